// Derivation jobs over test bytes, and a job run alone through the fast derivations, for the
// tests of the SHA-extension and the SSE2 loops.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "p12/crypto/fast_kdf.h"
#include "support/bytes.h"

inline DerivationJob Job(DerivationMethod method, Digest digest, const Bytes& password,
                         const Bytes& salt, std::uint32_t iterationCount, std::uint8_t purpose,
                         Bytes& out) {
  return {method,      digest,         password.data(), password.size(), salt.data(),
          salt.size(), iterationCount, purpose,         out.data(),      out.size()};
}

// The job on the fast loops, alone: its output.
inline Bytes RunAlone(DerivationJob job) {
  EXPECT_TRUE(IsFastDerivation(job));
  DerivationJob* jobs[] = {&job};
  RunFastDerivations(jobs, 1);
  return Bytes(job.out, job.out + job.outLength);
}
