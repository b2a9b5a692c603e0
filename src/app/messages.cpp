#include "app/messages.h"

#include <string>

#include "app/string_table.h"
#include "common/memory.h"
#include "log/log.h"
#include "platform/format.h"

namespace {

constexpr std::uint16_t kTableLanguage = 0x0409;  // English (United States)
constexpr std::uint16_t kOtherFailureId = 5;

struct MessageEntry {
  ResultCode result;
  std::uint16_t messageId;
};

constexpr MessageEntry kMessageIds[] = {
    {S_OK, 4},
    {CONV_E_USAGE, 1},
    {CONV_E_INVALID_PARAMS, 2},
    {CONV_E_NO_P12_FILE, 3},
    {CONV_E_P12_READ, 6},
    {CONV_E_NOT_PKCS12, 8},
    {CONV_E_P12_DECODE, 9},
    {CONV_E_NO_CERTIFICATE, 10},
    {CONV_E_KEY_EXTRACTION, 11},
    {CONV_E_OUTPUT_ACCESS_DENIED, 12},
    {CONV_E_KEY_FILE_EXISTS, 13},
    {CONV_E_KEY_FILE_CREATE, 14},
    {CONV_E_KEY_FILE_WRITE, 15},
    {CONV_E_CERT_FILE_EXISTS, 16},
    {CONV_E_CERT_FILE_CREATE, 17},
    {CONV_E_CERT_FILE_WRITE, 18},
    {CONV_E_BAD_PASSWORD, 19},
    {CONV_E_P12_OPEN, 20},
    {E_OUTOFMEMORY, 7},
};

// A block's 16-bit little-endian units: the entries' unit counts and their characters alike.
std::uint16_t ReadUnit(const std::uint8_t* at) {
  return static_cast<std::uint16_t>(at[0] | at[1] << 8);
}

TextValue FormatWithCode(const TextValue& text, ResultCode result) {
  std::size_t narrowLength = text.NarrowLength();
  // The message and its code need the text's length plus 16; the formatter may write up to its
  // own limit, so the buffer is never smaller than that.
  std::size_t size = narrowLength + 16 > kFormatLimit ? narrowLength + 16 : kFormatLimit;
  char* buffer = static_cast<char*>(AllocateBytes(size));
  if (buffer == nullptr) {
    return text;
  }
  FormatArgument argument(ResultBits(result));
  FormatText(buffer, text.Narrow(), &argument, 1);
  TextValue formatted(buffer);
  ReleaseBytes(buffer);
  return formatted;
}

}  // namespace

std::uint16_t MessageIdFor(ResultCode result) noexcept {
  for (const MessageEntry& entry : kMessageIds) {
    if (entry.result == result) {
      return entry.messageId;
    }
  }
  return kOtherFailureId;
}

// The table is written in English (United States) alone, and a lookup in any other language
// would find nothing: a system of another language reads it too.
std::uint16_t _GetMessageLanguage(ModuleHandle module) noexcept {
  std::uint16_t language = SystemDefaultLanguage(module);
  return language == kTableLanguage ? language : kTableLanguage;
}

ResultCode _LoadTableString(ModuleHandle module, std::uint16_t language, std::uint16_t messageId,
                            char16_t** text) noexcept {
  *text = nullptr;
  auto blockNumber = static_cast<std::uint16_t>(messageId / 16 + 1);
  unsigned index = messageId % 16;
  const std::uint8_t* block = nullptr;
  switch (LoadStringBlock(module, blockNumber, language, &block)) {
    case ResourceLookup::NotFound:
      return E_FAIL;
    case ResourceLookup::LoadFailed:
      return E_OUTOFMEMORY;
    case ResourceLookup::Found:
      break;
  }
  const std::uint8_t* at = block;
  for (unsigned i = 0; i < index; ++i) {
    at += 2 + 2 * ReadUnit(at);
  }
  std::uint16_t count = ReadUnit(at);
  auto* copy = static_cast<char16_t*>(AllocateBytes(count * 2u + 2u));
  if (copy == nullptr) {
    return E_OUTOFMEMORY;
  }
  for (std::uint16_t i = 0; i < count; ++i) {
    copy[i] = static_cast<char16_t>(ReadUnit(at + 2 + 2 * i));
  }
  copy[count] = 0;
  *text = copy;
  return S_OK;
}

TextValue _GetResultString(ResultCode result) {
  char16_t* entry = nullptr;
  const ModuleHandle module = ProgramModule(kProgramStringTable);
  if (_LoadTableString(module, _GetMessageLanguage(module), MessageIdFor(result), &entry) != S_OK) {
    WriteLog("_GetResultString().", "Error loading string.", 0, 0);
    return TextValue("Error getting status.");
  }
  TextValue message(entry, std::char_traits<char16_t>::length(entry));
  ReleaseBytes(entry);
  if (result == CONV_E_USAGE || result == S_OK) {
    return message;
  }
  return FormatWithCode(message, result);
}
