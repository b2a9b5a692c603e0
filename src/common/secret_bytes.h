// The one home of bytes that hold a secret: a password form, key material or decrypted content.
// Every release overwrites the whole buffer first, with a wipe the compiler cannot drop.
#pragma once

#include <cstddef>
#include <cstdint>

class SecretBytes {
 public:
  // KeyRule is the program's own rule for key buffers (WipeBuffer's 0x30 over the length in
  // use); the rest of the buffer, and every other secret, gets zeros.
  enum class Wipe { Zeros, KeyRule };

  SecretBytes() noexcept = default;
  explicit SecretBytes(Wipe wipe) noexcept : wipe_(wipe) {}
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes() { Clear(); }

  // A buffer of `length` bytes (zero-filled), in place of whatever was held, which is wiped and
  // released first. False, holding nothing, when the allocation fails.
  bool Allocate(std::size_t length) noexcept;
  // Room for at least `capacity` bytes, keeping the content; the old buffer is wiped.
  bool Reserve(std::size_t capacity) noexcept;
  // Adds bytes at the end, growing the buffer geometrically. False, content kept, on failure.
  bool Append(const std::uint8_t* bytes, std::size_t length) noexcept;
  bool Assign(const std::uint8_t* bytes, std::size_t length) noexcept;
  // The length in use, never more than the buffer holds.
  void SetLength(std::size_t length) noexcept;
  // Wipes and releases the buffer; afterwards it holds nothing.
  void Clear() noexcept;

  std::uint8_t* Bytes() noexcept { return bytes_; }
  const std::uint8_t* Bytes() const noexcept { return bytes_; }
  std::size_t Length() const noexcept { return length_; }
  std::size_t Capacity() const noexcept { return capacity_; }
  bool Empty() const noexcept { return length_ == 0; }

 private:
  void Take(SecretBytes& other) noexcept;

  Wipe wipe_ = Wipe::Zeros;
  std::uint8_t* bytes_ = nullptr;
  std::size_t length_ = 0;
  std::size_t capacity_ = 0;
};
