// A stage's working heap buffer for bytes that hold no secret (a certificate, its text, the key
// provider's information): from AllocateBytes, released unwiped on every path. Secrets go in
// SecretBytes instead.
#pragma once

#include <cstdint>

class HeapBuffer {
 public:
  HeapBuffer() noexcept = default;
  HeapBuffer(const HeapBuffer&) = delete;
  HeapBuffer& operator=(const HeapBuffer&) = delete;
  ~HeapBuffer();

  // A buffer of `length` bytes in place of whatever was held, which is released first. False,
  // holding nothing, when the allocation fails.
  bool Allocate(std::uint32_t length) noexcept;
  // The length in use; never more than was allocated.
  void SetLength(std::uint32_t length) noexcept;

  std::uint8_t* Bytes() noexcept { return bytes_; }
  const std::uint8_t* Bytes() const noexcept { return bytes_; }
  std::uint32_t Length() const noexcept { return length_; }

 private:
  void Release() noexcept;

  std::uint8_t* bytes_ = nullptr;
  std::uint32_t allocated_ = 0;
  std::uint32_t length_ = 0;
};
