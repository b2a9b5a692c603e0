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
