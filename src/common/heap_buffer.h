// A stage's working heap buffer: from AllocateBytes, released on every path. One that holds key
// material is overwritten with WipeBuffer over its length just before it goes back.
#pragma once

#include <cstdint>

class HeapBuffer {
 public:
  enum class Contents { Plain, KeyMaterial };

  explicit HeapBuffer(Contents contents) noexcept : contents_(contents) {}
  HeapBuffer(const HeapBuffer&) = delete;
  HeapBuffer& operator=(const HeapBuffer&) = delete;
  ~HeapBuffer();

  // False, with no buffer, when the allocation fails.
  bool Allocate(std::uint32_t length) noexcept;
  // The length in use, which is also what is wiped; never more than was allocated.
  void SetLength(std::uint32_t length) noexcept;

  std::uint8_t* Bytes() const noexcept { return bytes_; }
  std::uint32_t Length() const noexcept { return length_; }

 private:
  Contents contents_;
  std::uint8_t* bytes_ = nullptr;
  std::uint32_t allocated_ = 0;
  std::uint32_t length_ = 0;
};
