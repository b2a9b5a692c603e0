#include "support/memory_scan.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports AddressSanitizer through __has_feature. The check is nested because a preprocessor
// without that macro cannot parse the call; GCC's __SANITIZE_ADDRESS__ is tested separately below.
#define BRANTEX_CLANG_ASAN 1
#endif
#endif
#ifndef BRANTEX_CLANG_ASAN
#define BRANTEX_CLANG_ASAN 0
#endif

// Inversion undoes itself, so the same function hides a plain value and restores a hidden one.
Bytes Inverted(const Bytes& bytes) {
  Bytes inverted(bytes.size());
  std::transform(bytes.begin(), bytes.end(), inverted.begin(),
                 [](std::uint8_t byte) { return static_cast<std::uint8_t>(~byte); });
  return inverted;
}

const Bytes kInvertedPassword = {0xB9, 0x96, 0x87, 0x8B, 0x8A, 0x8D, 0x9A, 0xD2, 0x8F, 0x88, 0xCE};

Bytes InvertedUtf16(const Bytes& invertedText, bool bigEndian) {
  Bytes units;
  for (std::uint8_t byte : invertedText) {
    // The high byte of each unit is zero, so this suits only text whose characters lie below
    // U+0100. An inverted 0x96 becomes FF 96 in big-endian order and 96 FF in little-endian order.
    const std::uint8_t zero = 0xFF;  // an inverted zero
    units.push_back(bigEndian ? zero : byte);
    units.push_back(bigEndian ? byte : zero);
  }
  return units;
}

Bytes InvertedKeyNumber(const std::string& file, const char* label, const char* next,
                        const Bytes& invertedUtf8) {
  // One buffer, reserved first, so that no copy of the password is left when it grows.
  std::string command;
  // The 256 spare bytes must hold the fixed command text and the password together; longer
  // additions need a larger reserve.
  command.reserve(file.size() + 256);
  command += "openssl pkcs12 -legacy -in '" + file + "' -nocerts -nodes -passin pass:";
  for (std::uint8_t byte : invertedUtf8) {
    // Each byte is restored straight into the command, so no separate plain password string
    // exists.
    command.push_back(static_cast<char>(~byte));
  }
  command += " 2>/dev/null | openssl rsa -noout -text 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  std::fill(command.begin(), command.end(), '\0');  // it names the password
  std::string text;
  char buffer[4096];
  for (std::size_t count; pipe != nullptr && (count = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    text.append(buffer, count);
  }
  if (pipe != nullptr) {
    pclose(pipe);
  }
  const std::size_t start = text.find(label);
  const std::size_t end = text.find(next);
  Bytes number;
  if (start == std::string::npos || end == std::string::npos) {
    return number;
  }
  unsigned value = 0;
  int digits = 0;
  // Colons, spaces and line ends between digits are skipped, and each pair of digits gives one
  // inverted byte. "00:c5" gives FF 3A, and dropping the leading FF below leaves 3A.
  for (std::size_t i = start + std::string(label).size(); i < end; ++i) {
    const char c = text[i];
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) {
      continue;
    }
    value = value << 4 | static_cast<unsigned>(digit);
    if (++digits % 2 == 0) {
      number.push_back(static_cast<std::uint8_t>(~value));
      value = 0;
    }
  }
  while (!number.empty() && number.front() == 0xFF) {
    number.erase(number.begin());  // the sign octet, inverted
  }
  return number;
}

Bytes InvertedPrime(const std::string& file, const Bytes& invertedUtf8) {
  return InvertedKeyNumber(file, "prime1:", "prime2:", invertedUtf8);
}

namespace {

struct Mapping {
  const std::uint8_t* bytes;
  std::size_t length;
};

// The list is read without touching the heap: a block freed after it was read can give the top of
// the heap back to the system, and the scan would then read past the heap's new end. Its buffers
// are static, so they hold nothing but the list.
std::size_t WritableMappings(Mapping* mappings, std::size_t capacity) {
  static char text[1 << 20];
  std::size_t textLength = 0;
  const int file = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  for (ssize_t count = 1; file >= 0 && count > 0 && textLength < sizeof text - 1;
       textLength += static_cast<std::size_t>(count)) {
    count = read(file, text + textLength, sizeof text - 1 - textLength);
    if (count < 0) {
      count = 0;
    }
  }
  if (file >= 0) {
    close(file);
  }
  text[textLength] = '\0';
  std::size_t mappingCount = 0;
  for (char* line = text; *line != '\0' && mappingCount < capacity;) {
    char* next = std::strchr(line, '\n');
    if (next != nullptr) {
      *next = '\0';
    }
    unsigned long begin = 0;
    unsigned long end = 0;
    char perms[5] = {};
    if (std::sscanf(line, "%lx-%lx %4s", &begin, &end, perms) == 3 && perms[0] == 'r' &&
        perms[1] == 'w' && std::strstr(line, "[vvar") == nullptr) {
      mappings[mappingCount++] = {reinterpret_cast<const std::uint8_t*>(begin), end - begin};
    }
    line = next == nullptr ? line + std::strlen(line) : next + 1;
  }
  return mappingCount;
}

}  // namespace

int CountInMemory(const Bytes& invertedNeedle) {
  Bytes needle = Inverted(invertedNeedle);
  int count = 0;
  static Mapping mappings[16384];
  const std::size_t mappingCount = WritableMappings(mappings, std::size(mappings));
  for (std::size_t m = 0; m < mappingCount; ++m) {
    const auto& [bytes, length] = mappings[m];
    const std::uint8_t* end = bytes + length;
    for (const std::uint8_t* at = bytes;
         (at = std::search(at, end, needle.begin(), needle.end())) != end; ++at) {
      // The needle made just now for this search does not count.
      if (at != needle.data()) {
        ++count;
      }
    }
  }
  // Else the freed needle would be found by a later scan, its first bytes taken by the
  // allocator: just what the scans for a freed block's remains look for.
  explicit_bzero(needle.data(), needle.size());
  return count;
}

bool UnderAddressSanitizer() {
#if defined(__SANITIZE_ADDRESS__) || BRANTEX_CLANG_ASAN
  return true;
#else
  return false;
#endif
}
