// Byte strings for tests, and their hexadecimal forms.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// "0A1B…": two upper-case digits a byte, and back.
std::string ToHex(const Bytes& bytes);
Bytes FromHex(const std::string& hex);

// `length` bytes that differ from their neighbours, starting at `seed`.
Bytes Pattern(std::size_t length, std::uint8_t seed);
