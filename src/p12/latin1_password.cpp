#include "p12/latin1_password.h"

#include "platform/utf8.h"

namespace {

bool IsHighSurrogate(char32_t unit) noexcept { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char32_t unit) noexcept { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Whether `units` hold an escaped byte and otherwise whole characters only. A lone surrogate
// that is no escape comes from no narrow argument and has no bytes to rebuild: the password
// stays as given, and the import refuses it as a wrong password.
bool HoldsEscapesOnly(const char16_t* units, std::size_t* count) noexcept {
  bool escaped = false;
  std::size_t i = 0;
  for (; units[i] != 0; ++i) {
    if (IsHighSurrogate(units[i]) && IsLowSurrogate(units[i + 1])) {
      ++i;
    } else if (IsByteEscape(units[i])) {
      escaped = true;
    } else if (IsHighSurrogate(units[i]) || IsLowSurrogate(units[i])) {
      return false;
    }
  }
  *count = i;
  return escaped;
}

bool RebuildBytes(const char16_t* units, std::size_t count, SecretBytes* bytes) noexcept {
  if (!bytes->Allocate(3 * count)) {  // a unit gives three bytes at most, a pair four
    return false;
  }
  std::size_t length = 0;
  for (std::size_t i = 0; i < count; ++i) {
    char32_t code = units[i];
    if (IsByteEscape(code)) {
      bytes->Bytes()[length++] = static_cast<std::uint8_t>(code - kByteEscapeBase);
      continue;
    }
    if (IsHighSurrogate(code)) {
      code = 0x10000 + ((code - 0xD800) << 10) + (units[++i] - 0xDC00);
    }
    length += EncodeUtf8(code, bytes->Bytes() + length);
  }
  bytes->SetLength(length);
  return true;
}

}  // namespace

Latin1PasswordStatus ReadEscapedPasswordAsLatin1(const char16_t* password,
                                                 SecretBytes* text) noexcept {
  std::size_t count = 0;
  if (password == nullptr || !HoldsEscapesOnly(password, &count)) {
    return Latin1PasswordStatus::AsGiven;
  }
  SecretBytes bytes;
  if (!RebuildBytes(password, count, &bytes) || !text->Allocate(2 * (bytes.Length() + 1))) {
    return Latin1PasswordStatus::NoMemory;
  }
  auto* units = reinterpret_cast<char16_t*>(text->Bytes());  // malloc's, aligned for any unit
  for (std::size_t i = 0; i < bytes.Length(); ++i) {
    units[i] = bytes.Bytes()[i];  // Latin-1's characters are the first 256 code points
  }
  return Latin1PasswordStatus::Latin1;  // Allocate zero-filled the terminator
}
