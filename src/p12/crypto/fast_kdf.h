// The key derivations that the x86 SHA extensions run faster than nettle does: PBKDF2 with HMAC
// and the PKCS#12 KDF on SHA-1 and SHA-256, with their independent chains interleaved on the one
// thread; and, where SSE2 beats nettle (fast_kdf_sha512.h), the same on the SHA-512 family.
// Writes exactly the bytes that running each job alone on nettle writes.
#pragma once

#include <cstddef>

#include "p12/crypto/kdf.h"

// Whether RunFastDerivations runs this job: PBKDF2 with HMAC or the PKCS#12 KDF, with SHA-1 or
// SHA-256, at least one iteration, on a CPU with the SHA extensions, or one that
// IsFastSha512Derivation takes. Always false where the fast path is not built.
bool IsFastDerivation(const DerivationJob& job) noexcept;

// Runs the jobs, each one accepted by IsFastDerivation, with the compressions of up to four
// independent chains (the PBKDF2 output blocks, the PKCS#12 KDF jobs) interleaved. A job that
// IsFastDerivation refuses is left alone, its output untouched.
void RunFastDerivations(DerivationJob* const* jobs, std::size_t count) noexcept;
