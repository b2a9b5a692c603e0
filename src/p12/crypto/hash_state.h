// Hash and HMAC states on the stack for any of the digests, wiped when they go
// out of scope.
#pragma once

#include <nettle/nettle-meta.h>
#include <nettle/sha2.h>
#include <nettle/sha3.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/wipe.h"

// The largest context among the digests read: SHA3-224's, whose block is the longest, or
// sha512_ctx.
inline constexpr std::size_t kMaxHashContextLength =
    std::max(sizeof(sha512_ctx), sizeof(sha3_224_ctx));
inline constexpr std::size_t kMaxHashContextAlignment =
    std::max(alignof(sha512_ctx), alignof(sha3_224_ctx));

class HashState {
 public:
  explicit HashState(const nettle_hash& hash) noexcept : hash_(hash) { hash_.init(context_); }
  ~HashState() { WipeZero(context_, sizeof context_); }
  HashState(const HashState&) = delete;
  HashState& operator=(const HashState&) = delete;

  void Update(const std::uint8_t* bytes, std::size_t length) noexcept {
    hash_.update(context_, length, bytes);
  }
  // Writes the whole digest and starts the state afresh.
  void Digest(std::uint8_t* out) noexcept { hash_.digest(context_, hash_.digest_size, out); }

 private:
  const nettle_hash& hash_;
  alignas(kMaxHashContextAlignment) std::uint8_t context_[kMaxHashContextLength];
};

// HMAC (RFC 2104) on nettle's hash functions. The key's pads, a long key's digest and the inner
// digest are kept only in buffers wiped before each call returns: nettle's own hmac functions
// leave them on the stack.
class HmacState {
 public:
  HmacState(const nettle_hash& hash, std::span<const std::uint8_t> key) noexcept;
  ~HmacState() {
    WipeZero(outer_, sizeof outer_);
    WipeZero(inner_, sizeof inner_);
    WipeZero(state_, sizeof state_);
  }
  HmacState(const HmacState&) = delete;
  HmacState& operator=(const HmacState&) = delete;

  void Update(const std::uint8_t* bytes, std::size_t length) noexcept {
    hash_.update(state_, length, bytes);
  }
  // Writes `length` bytes of the MAC (at most the digest size) and starts again
  // under the key.
  void Digest(std::uint8_t* out, std::size_t length) noexcept;
  void Digest(std::uint8_t* out) noexcept { Digest(out, hash_.digest_size); }

 private:
  // `context` started on one block of the key XOR `padByte`.
  void StartPadded(std::uint8_t* context, std::span<const std::uint8_t> key,
                   std::uint8_t padByte) noexcept;

  const nettle_hash& hash_;
  alignas(kMaxHashContextAlignment) std::uint8_t outer_[kMaxHashContextLength];
  alignas(kMaxHashContextAlignment) std::uint8_t inner_[kMaxHashContextLength];
  alignas(kMaxHashContextAlignment) std::uint8_t state_[kMaxHashContextLength];
};
