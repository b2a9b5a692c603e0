/*
 * Owns one buffer at a time and funnels every way of giving it up (replacement, growth,
 * destruction) through Clear, which wipes before it frees. Moves hand over the pointer together
 * with the wipe rule, so no second copy of the bytes arises. Growth copies into a new block first
 * and only then clears the old one, so a failed allocation loses nothing.
 */
#include "common/secret_bytes.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/memory.h"
#include "common/wipe.h"

SecretBytes::SecretBytes(SecretBytes&& other) noexcept : wipe_(other.wipe_) { Take(other); }

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    Clear();
    // The rule changes only after Clear, so the old bytes are still wiped under the rule they were
    // held by.
    wipe_ = other.wipe_;
    Take(other);
  }
  return *this;
}

// Overwrites the pointer without releasing it, so the target must be empty before the call.
void SecretBytes::Take(SecretBytes& other) noexcept {
  bytes_ = other.bytes_;
  length_ = other.length_;
  capacity_ = other.capacity_;
  other.bytes_ = nullptr;
  other.length_ = 0;
  other.capacity_ = 0;
}

bool SecretBytes::Allocate(std::size_t length) noexcept {
  Clear();
  bytes_ = static_cast<std::uint8_t*>(AllocateBytes(length));
  if (bytes_ == nullptr) {
    return false;
  }
  std::memset(bytes_, 0, length);
  length_ = length;
  capacity_ = length;
  return true;
}

bool SecretBytes::Reserve(std::size_t capacity) noexcept {
  if (capacity <= capacity_) {
    return true;
  }
  auto* grown = static_cast<std::uint8_t*>(AllocateBytes(capacity));
  if (grown == nullptr) {
    return false;
  }
  if (length_ > 0) {
    std::memcpy(grown, bytes_, length_);
  }
  // Clear resets the length to zero, so it is saved across the call.
  const std::size_t length = length_;
  Clear();
  bytes_ = grown;
  length_ = length;
  capacity_ = capacity;
  return true;
}

// `bytes` must lie outside this buffer, because growing wipes and frees the old block before the
// copy below.
bool SecretBytes::Append(const std::uint8_t* bytes, std::size_t length) noexcept {
  if (length == 0) {
    return true;
  }
  if (length > capacity_ - length_) {
    if (length > SIZE_MAX - length_) {
      return false;
    }
    // Doubling keeps a string joined from many pieces linear in its length.
    const std::size_t needed = length_ + length;
    // With capacity 64 and length 60, adding 10 bytes needs 70 and reserves 128; a first small
    // piece reserves 64.
    const std::size_t doubled = capacity_ <= SIZE_MAX / 2 ? 2 * capacity_ : SIZE_MAX;
    if (!Reserve(std::max({needed, doubled, std::size_t{64}}))) {
      return false;
    }
  }
  std::memcpy(bytes_ + length_, bytes, length);
  length_ += length;
  return true;
}

bool SecretBytes::Assign(const std::uint8_t* bytes, std::size_t length) noexcept {
  if (!Allocate(length)) {
    return false;
  }
  if (length > 0) {
    std::memcpy(bytes_, bytes, length);
  }
  return true;
}

void SecretBytes::SetLength(std::size_t length) noexcept {
  length_ = length < capacity_ ? length : capacity_;
}

void SecretBytes::Clear() noexcept {
  if (bytes_ == nullptr) {
    return;
  }
  if (wipe_ == Wipe::KeyRule) {
    WipeBuffer(bytes_, static_cast<std::uint32_t>(length_));
    // The unused tail may still hold bytes from before SetLength shortened the content: with
    // capacity 64 and length 48, 48 bytes become 0x30 and 16 become zero.
    WipeZero(bytes_ + length_, capacity_ - length_);
  } else {
    WipeZero(bytes_, capacity_);
  }
  ReleaseBytes(bytes_);
  bytes_ = nullptr;
  length_ = 0;
  capacity_ = 0;
}
