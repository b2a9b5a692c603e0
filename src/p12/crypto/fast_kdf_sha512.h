// The key derivations of fast_kdf.h on the SHA-512 family (SHA-384, SHA-512, SHA-512/224,
// SHA-512/256), where UseSha512Sse2() (sha512_sse2.h) says they run on SSE2: PBKDF2 with HMAC and
// the PKCS#12 KDF, two chains at once, one in each half of the vector registers. Writes exactly
// the bytes that running each job alone on nettle writes.
#pragma once

#include <cstddef>

#include "p12/crypto/kdf.h"

// Whether RunFastSha512Derivations runs this job: PBKDF2 with HMAC or the PKCS#12 KDF, with a
// digest of the SHA-512 family, at least one iteration, where UseSha512Sse2() says yes.
bool IsFastSha512Derivation(const DerivationJob& job) noexcept;

// Runs the jobs that IsFastSha512Derivation accepts, leaving the others alone, their output
// untouched.
void RunFastSha512Derivations(DerivationJob* const* jobs, std::size_t count) noexcept;
