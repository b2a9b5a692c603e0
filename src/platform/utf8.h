// UTF-8 encoding of one code point: the one encoder that the code-page layer and the PKCS#12
// password forms share; and the escape by which a narrow text that is not UTF-8 keeps its bytes.
#pragma once

#include <cstddef>
#include <cstdint>

// A byte of a narrow text that is not part of valid UTF-8 (always 0x80 or above) travels as the
// unit kByteEscapeBase + byte: a lone low surrogate from U+DC80 to U+DCFF, which no UTF-8 decodes.
inline constexpr char16_t kByteEscapeBase = 0xDC00;

inline bool IsByteEscape(char32_t unit) noexcept { return unit >= 0xDC80 && unit <= 0xDCFF; }

// Writes the 1 to 4 bytes of `code` (at most U+10FFFF) to `out` and returns their count.
inline std::size_t EncodeUtf8(char32_t code, std::uint8_t* out) noexcept {
  if (code < 0x80) {
    out[0] = static_cast<std::uint8_t>(code);
    return 1;
  }
  if (code < 0x800) {
    out[0] = static_cast<std::uint8_t>(0xC0 | code >> 6);
    out[1] = static_cast<std::uint8_t>(0x80 | (code & 0x3F));
    return 2;
  }
  if (code < 0x10000) {
    out[0] = static_cast<std::uint8_t>(0xE0 | code >> 12);
    out[1] = static_cast<std::uint8_t>(0x80 | (code >> 6 & 0x3F));
    out[2] = static_cast<std::uint8_t>(0x80 | (code & 0x3F));
    return 3;
  }
  out[0] = static_cast<std::uint8_t>(0xF0 | code >> 18);
  out[1] = static_cast<std::uint8_t>(0x80 | (code >> 12 & 0x3F));
  out[2] = static_cast<std::uint8_t>(0x80 | (code >> 6 & 0x3F));
  out[3] = static_cast<std::uint8_t>(0x80 | (code & 0x3F));
  return 4;
}
