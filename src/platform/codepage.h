// Conversion between the system's narrow ("ANSI") text and UTF-16.
#pragma once

#include <cstddef>

// Both run as a sizing pass when `out` is null and return the number of units written
// (or needed). No terminator is counted or written.
std::size_t NarrowToWide(const char* narrow, std::size_t narrowLength, char16_t* out) noexcept;
std::size_t WideToNarrow(const char16_t* wide, std::size_t wideLength, char* out) noexcept;
