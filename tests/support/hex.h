// A value as the log and the messages print it: lower-case hexadecimal, no leading zeros.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

inline std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}
