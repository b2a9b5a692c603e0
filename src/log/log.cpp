/*
 * Appends one formatted line to the log file per call while the user's setting is a nonzero word.
 * The setting is looked up first, so with logging off no file is opened. Everything is then built
 * in fixed stack buffers, and a setting, file or user name that can't be had ends the call quietly
 * or gets a substitute, since the function returns nothing.
 */
#include "log/log.h"

#include <cstring>

#include "platform/format.h"
#include "platform/platform.h"

namespace {

constexpr char kSettingKey[] = "Software\\Halvorn, Inc.\\pkcs";
constexpr char kSettingValue[] = "LogError";
constexpr char kLineFormat[] = "%s - %s : %d:%d,  %d:%d:%d : %s : %x.\r\n";
constexpr std::uint32_t kNameSize = 1024;

bool LogIsOn(Platform& platform) {
  std::uint32_t word = 0;
  return platform.ReadUserSettingWord(kSettingKey, kSettingValue, &word) && word != 0;
}

void FormatMessage(char* out, const char* message, std::int32_t formatArgument) {
  // Zero means "no argument": the message is copied as it stands, so a percent sign in it stays
  // literal, and is cut to leave room for the terminator. Otherwise the message is itself the
  // format for that one number.
  if (formatArgument == 0) {
    std::size_t length = std::strlen(message);
    if (length > kFormatLimit - 1) {
      length = kFormatLimit - 1;
    }
    std::memcpy(out, message, length);
    out[length] = 0;
    return;
  }
  FormatArgument argument(formatArgument);
  FormatText(out, message, &argument, 1);
}

}  // namespace

void WriteLog(const char* label, const char* message, std::int32_t formatArgument,
              std::uint32_t value) noexcept {
  Platform& platform = CurrentPlatform();
  if (!LogIsOn(platform)) {
    return;
  }
  File log(platform.OpenForAppending(platform.LogFilePath()));
  if (!log.IsOpen()) {
    return;
  }
  char userName[kNameSize];
  if (!platform.UserName(userName, kNameSize)) {
    std::strcpy(userName, "default");
  }
  LocalTime now = platform.Now();
  char messageText[kFormatLimit];
  FormatMessage(messageText, message, formatArgument);

  // Order and count must match the nine conversions of kLineFormat: time comes before date, and
  // `value` prints in hexadecimal.
  const FormatArgument arguments[] = {
      label,
      userName,
      static_cast<std::uint32_t>(now.hour),
      static_cast<std::uint32_t>(now.minute),
      static_cast<std::uint32_t>(now.year),
      static_cast<std::uint32_t>(now.month),
      static_cast<std::uint32_t>(now.day),
      messageText,
      value,
  };
  char line[kFormatLimit];
  std::size_t length =
      FormatText(line, kLineFormat, arguments, sizeof arguments / sizeof arguments[0]);
  // One write per line, so that the lines of runs at the same time never interleave.
  platform.WriteFile(log.Handle(), line, static_cast<std::uint32_t>(length));
}
