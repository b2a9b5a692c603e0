// The key derivations of PKCS#12 files: the PKCS#12 KDF (RFC 7292, Appendix B), PBKDF1 and
// PBKDF2 with HMAC (RFC 8018). Never sees a file: only password forms, salts and counts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "p12/crypto/digest.h"

enum class DerivationMethod { Pkcs12, Pbkdf1, Pbkdf2Hmac };

// One derivation, with its inputs borrowed and its output written to `out`. `password` is the
// form the method takes: the BMPString bytes (with their terminator) for the PKCS#12 KDF, the
// UTF-8 bytes for PBKDF1 and PBKDF2.
struct DerivationJob {
  DerivationMethod method;
  Digest digest;  // PBKDF2: the digest of its HMAC
  const std::uint8_t* password;
  std::size_t passwordLength;
  const std::uint8_t* salt;
  std::size_t saltLength;
  std::uint32_t iterationCount;
  std::uint8_t purpose;  // the PKCS#12 KDF's ID: 1 key, 2 IV, 3 MAC key; unused otherwise
  std::uint8_t* out;
  std::size_t outLength;
};

// Runs every job. Independent jobs may be interleaved on the one thread; the bytes written are
// those of running each job alone.
void RunDerivations(DerivationJob* jobs, std::size_t count) noexcept;
inline void RunDerivation(DerivationJob& job) noexcept { RunDerivations(&job, 1); }

// The work a job costs, in compression calls weighted by digest (1 for MD5 and the SHA-256
// family, 2 for the SHA-512 family, 9 for SHA-3, whose permutation is its compression): what the
// import's budget counts. That is iterations x output blocks (of the digest's size) x
// compressions per iteration (2 for PBKDF2's HMAC, 1 for the PKCS#12 KDF and PBKDF1) x the
// weight.
std::uint64_t DerivationCost(const DerivationJob& job) noexcept;
