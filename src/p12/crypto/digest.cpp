/*
 * Maps each Digest to nettle's own description of that hash; the lengths and the HMAC all read
 * from it, so a new hash needs its case in DigestHash and, if it is a SHA-3, a place in IsSha3.
 */
#include "p12/crypto/digest.h"

#include <nettle/nettle-meta.h>

#include "common/wipe.h"
#include "p12/crypto/hash_state.h"

const nettle_hash& DigestHash(Digest digest) noexcept {
  switch (digest) {
    case Digest::Md5:
      return nettle_md5;
    case Digest::Sha1:
      return nettle_sha1;
    case Digest::Sha224:
      return nettle_sha224;
    case Digest::Sha256:
      return nettle_sha256;
    case Digest::Sha384:
      return nettle_sha384;
    case Digest::Sha512:
      return nettle_sha512;
    case Digest::Sha512_224:
      return nettle_sha512_224;
    case Digest::Sha512_256:
      return nettle_sha512_256;
    case Digest::Sha3_224:
      return nettle_sha3_224;
    case Digest::Sha3_256:
      return nettle_sha3_256;
    case Digest::Sha3_384:
      return nettle_sha3_384;
    case Digest::Sha3_512:
      return nettle_sha3_512;
  }
  // No enumerator gets here: only a value cast from outside the enum falls back to SHA-1, as the
  // reference must bind to something.
  return nettle_sha1;
}

std::size_t DigestLength(Digest digest) noexcept { return DigestHash(digest).digest_size; }

// Truncation shortens the digest, not the block: Sha512_224 gives 28 bytes but still takes
// 128-byte blocks.
std::size_t DigestBlockLength(Digest digest) noexcept { return DigestHash(digest).block_size; }

bool IsSha3(Digest digest) noexcept {
  return digest == Digest::Sha3_224 || digest == Digest::Sha3_256 || digest == Digest::Sha3_384 ||
         digest == Digest::Sha3_512;
}

// `mac` needs room for the whole digest, 20 bytes for SHA-1 and up to kMaxDigestLength for
// SHA-512.
void ComputeHmac(Digest digest, std::span<const std::uint8_t> key,
                 std::span<const std::uint8_t> message, std::uint8_t* mac) noexcept {
  HmacState hmac(DigestHash(digest), key);
  hmac.Update(message.data(), message.size());
  hmac.Digest(mac);
}
