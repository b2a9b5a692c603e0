// The hashes and HMAC of PKCS#12 files, on nettle. Never keeps a key: every
// state is wiped before it is left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

enum class Digest {
  Md5,
  Sha1,
  Sha224,
  Sha256,
  Sha384,
  Sha512,
  Sha512_224,
  Sha512_256,
  Sha3_224,
  Sha3_256,
  Sha3_384,
  Sha3_512
};

struct nettle_hash;

inline constexpr std::size_t kMaxDigestLength = 64;
// SHA3-224's rate; the SHA-512 family's block is 128.
inline constexpr std::size_t kMaxHashBlockLength = 144;

const nettle_hash& DigestHash(Digest digest) noexcept;
std::size_t DigestLength(Digest digest) noexcept;
// The hash's input block: 64 bytes for MD5, SHA-1 and SHA-256, 128 for the
// SHA-512 family, the rate for SHA-3 (144, 136, 104 and 72 bytes).
std::size_t DigestBlockLength(Digest digest) noexcept;
bool IsSha3(Digest digest) noexcept;

// HMAC of `message` under `key`, its DigestLength(digest) bytes written to
// `mac`.
void ComputeHmac(Digest digest, std::span<const std::uint8_t> key,
                 std::span<const std::uint8_t> message, std::uint8_t* mac) noexcept;
