// printf-style formatting with the platform's 1,024-byte output limit.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t kFormatLimit = 1024;  // bytes, terminator included

// One argument of a format: a narrow text for %s, a 32-bit number for %d, %u or %x.
struct FormatArgument {
  enum class Kind { Text, Number } kind;
  const char* text;
  std::uint32_t number;

  FormatArgument(const char* value) noexcept : kind(Kind::Text), text(value), number(0) {}
  FormatArgument(std::int32_t value) noexcept
      : kind(Kind::Number), text(nullptr), number(static_cast<std::uint32_t>(value)) {}
  FormatArgument(std::uint32_t value) noexcept : kind(Kind::Number), text(nullptr), number(value) {}
};

// Writes at most kFormatLimit - 1 characters and a terminator into `out` (which holds at least
// kFormatLimit bytes) and returns the number of characters. Knows %s, %d, %u, %x and %%.
std::size_t FormatText(char* out, const char* format, const FormatArgument* arguments,
                       std::size_t argumentCount) noexcept;
