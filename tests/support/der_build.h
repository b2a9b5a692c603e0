// Hand-made DER for tests that need a structure no producer writes.
#pragma once

#include <cstddef>
#include <string>

using DerBytes = std::string;

inline DerBytes Der(unsigned char tag, const DerBytes& content) {
  DerBytes length;
  if (content.size() < 0x80) {
    length.push_back(static_cast<char>(content.size()));
  } else {
    for (std::size_t rest = content.size(); rest > 0; rest >>= 8) {
      length.insert(length.begin(), static_cast<char>(rest & 0xFF));
    }
    length.insert(length.begin(), static_cast<char>(0x80 | length.size()));
  }
  return static_cast<char>(tag) + length + content;
}

inline DerBytes Repeated(const DerBytes& element, std::size_t count) {
  DerBytes all;
  all.reserve(element.size() * count);
  for (std::size_t i = 0; i < count; ++i) {
    all += element;
  }
  return all;
}

// Elements of `tag` nested `depth` deep, built from the inside out.
inline DerBytes Nested(std::size_t depth, unsigned char tag = 0x30) {
  DerBytes inner;
  for (std::size_t i = 0; i < depth; ++i) {
    inner = Der(tag, inner);
  }
  return inner;
}

// The same element with its length in `octets` long-form octets, leading zeros included: valid
// BER that DER would write shorter.
inline DerBytes DerWithLongLength(unsigned char tag, const DerBytes& content, std::size_t octets) {
  DerBytes length(octets, '\0');
  std::size_t rest = content.size();
  for (std::size_t i = octets; i > 0 && rest > 0; --i, rest >>= 8) {
    length[i - 1] = static_cast<char>(rest & 0xFF);
  }
  return static_cast<char>(tag) + (static_cast<char>(0x80 | octets) + length) + content;
}

// An OCTET STRING given in two segments, split in the middle of whatever it holds.
inline DerBytes SegmentedOctetString(const DerBytes& content) {
  std::size_t half = content.size() / 2;
  return Der(0x24, Der(0x04, content.substr(0, half)) + Der(0x04, content.substr(half)));
}
