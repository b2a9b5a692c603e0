/*
 * Keys HMAC once and then serves many messages: the constructor saves the hash contexts reached
 * after the outer and inner padded key blocks, and each Digest copies them back instead of hashing
 * the key again.
 */
#include "p12/crypto/hash_state.h"

#include <cstring>

#include "p12/crypto/digest.h"

HmacState::HmacState(const nettle_hash& hash, std::span<const std::uint8_t> key) noexcept
    : hash_(hash) {
  // A key longer than the block is replaced by its digest.
  std::uint8_t keyDigest[kMaxDigestLength];
  // With SHA-256, a 65-byte key becomes its 32-byte digest, while a 64-byte key is used as it
  // stands.
  if (key.size() > hash_.block_size) {
    hash_.init(state_);
    hash_.update(state_, key.size(), key.data());
    hash_.digest(state_, hash_.digest_size, keyDigest);
    key = {keyDigest, hash_.digest_size};
  }
  StartPadded(outer_, key, 0x5C);
  StartPadded(inner_, key, 0x36);
  std::memcpy(state_, inner_, hash_.context_size);
  WipeZero(keyDigest, sizeof keyDigest);
}

void HmacState::Digest(std::uint8_t* out, std::size_t length) noexcept {
  std::uint8_t innerDigest[kMaxDigestLength];
  hash_.digest(state_, hash_.digest_size, innerDigest);
  std::memcpy(state_, outer_, hash_.context_size);
  hash_.update(state_, hash_.digest_size, innerDigest);
  hash_.digest(state_, length, out);
  std::memcpy(state_, inner_, hash_.context_size);
  WipeZero(innerDigest, sizeof innerDigest);
}

void HmacState::StartPadded(std::uint8_t* context, std::span<const std::uint8_t> key,
                            std::uint8_t padByte) noexcept {
  std::uint8_t pad[kMaxHashBlockLength];
  std::memset(pad, padByte, hash_.block_size);
  // The key must fit in one block, which the constructor ensures; bytes past its end keep the bare
  // pad value, as if it were zero-filled.
  for (std::size_t i = 0; i < key.size(); ++i) {
    pad[i] ^= key[i];
  }
  hash_.init(context);
  hash_.update(context, hash_.block_size, pad);
  WipeZero(pad, sizeof pad);
}
