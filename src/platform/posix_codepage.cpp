// Narrow text is UTF-8. A byte that is not part of valid UTF-8 becomes its escape unit
// (platform/utf8.h) and turns back into that byte, so that any argument (a file name above all)
// survives byte for byte.
#include <cstdint>

#include "platform/codepage.h"
#include "platform/utf8.h"

namespace {

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Length of the valid UTF-8 sequence at `at`, or 0 when the byte there must be escaped.
std::size_t SequenceLength(const unsigned char* at, std::size_t left, char32_t* code) {
  unsigned char lead = at[0];
  if (lead < 0x80) {
    *code = lead;
    return 1;
  }
  std::size_t length;
  char32_t minimum;
  char32_t value;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, minimum = 0x80, value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, minimum = 0x800, value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, minimum = 0x10000, value = lead & 0x07;
  } else {
    return 0;
  }
  if (left < length) {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (!IsContinuation(at[i])) {
      return 0;
    }
    value = value << 6 | (at[i] & 0x3F);
  }
  // Overlong forms, encoded surrogates and values past U+10FFFF are not valid UTF-8.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return 0;
  }
  *code = value;
  return length;
}

void Put16(char16_t* out, std::size_t* count, char16_t unit) {
  if (out != nullptr) {
    out[*count] = unit;
  }
  ++*count;
}

void Put8(char* out, std::size_t* count, std::uint32_t byte) {
  if (out != nullptr) {
    out[*count] = static_cast<char>(byte);
  }
  ++*count;
}

}  // namespace

std::size_t NarrowToWide(const char* narrow, std::size_t narrowLength, char16_t* out) noexcept {
  const auto* bytes = reinterpret_cast<const unsigned char*>(narrow);
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < narrowLength) {
    char32_t code = 0;
    std::size_t length = SequenceLength(bytes + i, narrowLength - i, &code);
    if (length == 0) {
      Put16(out, &count, static_cast<char16_t>(kByteEscapeBase + bytes[i]));
      ++i;
      continue;
    }
    if (code >= 0x10000) {
      code -= 0x10000;
      Put16(out, &count, static_cast<char16_t>(0xD800 + (code >> 10)));
      Put16(out, &count, static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      Put16(out, &count, static_cast<char16_t>(code));
    }
    i += length;
  }
  return count;
}

std::size_t WideToNarrow(const char16_t* wide, std::size_t wideLength, char* out) noexcept {
  std::size_t count = 0;
  for (std::size_t i = 0; i < wideLength; ++i) {
    std::uint32_t code = wide[i];
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < wideLength && wide[i + 1] >= 0xDC00 &&
        wide[i + 1] <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (wide[i + 1] - 0xDC00u);
      ++i;
    } else if (IsByteEscape(code)) {
      Put8(out, &count, code - kByteEscapeBase);  // an escaped byte goes back as it came
      continue;
    } else if (code >= 0xD800 && code <= 0xDFFF) {
      Put8(out, &count, '?');  // a lone surrogate has no narrow form
      continue;
    }
    std::uint8_t bytes[4];
    const std::size_t length = EncodeUtf8(code, bytes);
    for (std::size_t k = 0; k < length; ++k) {
      Put8(out, &count, bytes[k]);
    }
  }
  return count;
}
