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

// The time a job takes, in nanoseconds estimated on the slowest path this build has for its
// digest: what the import's work budget counts. The PKCS#12 KDF costs, for each output block,
// the diversifier, salt and password blocks and its iterations; PBKDF2 the HMAC keying (a
// password longer than a block hashed first), and for each output block the salt and its
// iterations (two compressions each); PBKDF1 the password and salt and its iterations.
std::uint64_t DerivationCost(const DerivationJob& job) noexcept;
