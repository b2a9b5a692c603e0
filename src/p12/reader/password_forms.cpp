/*
 * Encodes a password into UTF-8 first, which also rejects bad surrogates, and only then into
 * big-endian units. The UTF-8 result decides whether a second form is needed, and its bytes then
 * go through the same big-endian encoder as if each were a unit. formCount is raised only once the
 * forms it counts are complete, so a failure never counts a half-built one.
 */
#include "p12/reader/password_forms.h"

#include "platform/utf8.h"

namespace {

std::size_t UnitCount(const char16_t* text) noexcept {
  std::size_t count = 0;
  while (text[count] != 0) {
    ++count;
  }
  return count;
}

bool IsHighSurrogate(char32_t unit) noexcept { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char32_t unit) noexcept { return unit >= 0xDC00 && unit <= 0xDFFF; }

ReadStatus EncodeUtf8Password(const char16_t* password, std::size_t unitCount,
                              SecretBytes* utf8) noexcept {
  // Three bytes at most for each unit; a pair of units gives four.
  if (!utf8->Allocate(3 * unitCount)) {
    return ReadStatus::NoMemory;
  }
  std::size_t length = 0;
  for (std::size_t i = 0; i < unitCount; ++i) {
    char32_t code = password[i];
    // A valid pair is consumed whole below, so a low surrogate met here has no high one before it.
    if (IsLowSurrogate(code)) {
      return ReadStatus::WrongPassword;
    }
    if (IsHighSurrogate(code)) {
      if (i + 1 == unitCount || !IsLowSurrogate(password[i + 1])) {
        return ReadStatus::WrongPassword;
      }
      // The increment steps over the low half. For D83D DE00: 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600.
      code = 0x10000 + ((code - 0xD800) << 10) + (password[++i] - 0xDC00);
    }
    length += EncodeUtf8(code, utf8->Bytes() + length);
  }
  // The buffer was sized for the worst case; without the cut, its unused tail would count as
  // password bytes.
  utf8->SetLength(length);
  return ReadStatus::Ok;
}

// Big-endian units and the two-byte terminator: each unit of `units` given as a 16-bit value.
template <typename Unit>
bool EncodeBmpString(const Unit* units, std::size_t unitCount, SecretBytes* bmp) noexcept {
  if (!bmp->Allocate(2 * unitCount + 2)) {
    return false;
  }
  for (std::size_t i = 0; i < unitCount; ++i) {
    const unsigned unit = units[i];
    bmp->Bytes()[2 * i] = static_cast<std::uint8_t>(unit >> 8);
    bmp->Bytes()[2 * i + 1] = static_cast<std::uint8_t>(unit);
  }
  return true;  // Allocate zero-filled the terminator
}

bool IsAscii(const SecretBytes& utf8) noexcept {
  for (std::size_t i = 0; i < utf8.Length(); ++i) {
    if (utf8.Bytes()[i] >= 0x80) {
      return false;
    }
  }
  return true;
}

ReadStatus MakeAbsentPasswordForms(PasswordForms* forms) noexcept {
  // The absent form holds no bytes at all; the empty one only the terminator.
  if (!forms->forms[1].bmp.Allocate(2)) {
    return ReadStatus::NoMemory;
  }
  forms->formCount = 2;
  forms->eachPartEither = true;
  return ReadStatus::Ok;
}

}  // namespace

ReadStatus MakePasswordForms(const char16_t* password, PasswordForms* forms) noexcept {
  for (PasswordForm& form : forms->forms) {
    form.bmp.Clear();
    form.utf8.Clear();
    form.needsMac = false;
  }
  forms->formCount = 0;
  forms->eachPartEither = false;
  if (password == nullptr) {
    return MakeAbsentPasswordForms(forms);
  }
  const std::size_t unitCount = UnitCount(password);
  PasswordForm& unicode = forms->forms[0];
  ReadStatus status = EncodeUtf8Password(password, unitCount, &unicode.utf8);
  if (status != ReadStatus::Ok) {
    // Characters before the bad surrogate may already have been written.
    unicode.utf8.Clear();
    return status;
  }
  if (!EncodeBmpString(password, unitCount, &unicode.bmp)) {
    return ReadStatus::NoMemory;
  }
  forms->formCount = 1;
  // For ASCII each UTF-8 byte equals its unit, so a second form would be identical.
  if (IsAscii(unicode.utf8)) {
    return ReadStatus::Ok;
  }
  PasswordForm& bytewise = forms->forms[1];
  // For U+00E9 the first form is 00 E9 00 00; this one, from C3 A9, is 00 C3 00 A9 00 00.
  if (!EncodeBmpString(unicode.utf8.Bytes(), unicode.utf8.Length(), &bytewise.bmp) ||
      !bytewise.utf8.Assign(unicode.utf8.Bytes(), unicode.utf8.Length())) {
    return ReadStatus::NoMemory;
  }
  bytewise.needsMac = true;
  forms->formCount = 2;
  return ReadStatus::Ok;
}
