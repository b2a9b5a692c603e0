/*
 * Converts bytes to and from hexadecimal text and makes predictable test data.
 */
#include "support/bytes.h"

#include <cstdio>

std::string ToHex(const Bytes& bytes) {
  std::string hex;
  char digits[3];
  for (std::uint8_t byte : bytes) {
    std::snprintf(digits, sizeof digits, "%02X", byte);
    hex += digits;
  }
  return hex;
}

Bytes FromHex(const std::string& hex) {
  Bytes bytes;
  // An odd last digit is ignored: "0A1" gives the single byte 0A.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

Bytes Pattern(std::size_t length, std::uint8_t seed) {
  Bytes bytes(length);
  for (std::size_t i = 0; i < length; ++i) {
    // Seed 1 gives 1, 38, 75, wrapping modulo 256.
    bytes[i] = static_cast<std::uint8_t>(seed + 37 * i);
  }
  return bytes;
}
