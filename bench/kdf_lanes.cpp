// The derivation loops per compression, one job and several interleaved: the SHA-512 family's on
// SSE2 against nettle's, and the SHA extensions' SHA-256 ones. Standalone (no Google Benchmark),
// so that the Windows build makes it too and it runs under Wine, where the 32-bit loops are the
// ones that count: compare its lines there and on Linux for the cost of 32-bit mode.
// Usage: kdf_lanes [ITERATIONS [RUNS]]: the best of RUNS (default 5) runs of ITERATIONS (default
// 100000) iterations each.
#include <nettle/nettle-meta.h>
#include <nettle/sha2.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "p12/crypto/kdf.h"
#include "p12/crypto/sha512_sse2.h"
#include "p12/crypto/sha_ni.h"

namespace {

using Clock = std::chrono::steady_clock;

// The best of `runs` runs, in nanoseconds per compression.
double BestNanoseconds(int runs, double compressionCount, const std::function<void()>& run) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const Clock::time_point start = Clock::now();
    run();
    const std::chrono::duration<double, std::nano> elapsed = Clock::now() - start;
    best = std::min(best, elapsed.count() / compressionCount);
  }
  return best;
}

std::uint8_t sink = 0;  // the outputs' bytes, so that no run can be left out

// `jobCount` derivations of one 32-byte key block each, run together.
void Derive(DerivationMethod method, Digest digest, std::size_t jobCount,
            std::uint32_t iterationCount) {
  static const std::uint8_t password[] = "bench password";
  static const std::uint8_t salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  std::vector<std::uint8_t> out(32 * jobCount);
  std::vector<DerivationJob> jobs;
  for (std::size_t i = 0; i < jobCount; ++i) {
    jobs.push_back({method, digest, password, sizeof password - 1, salt, sizeof salt,
                    iterationCount, static_cast<std::uint8_t>(1 + i), out.data() + 32 * i, 32});
  }
  RunDerivations(jobs.data(), jobs.size());
  for (std::uint8_t byte : out) {
    sink ^= byte;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const long iterations = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 100000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  if (iterations <= 0 || runs <= 0) {
    std::fprintf(stderr, "usage: kdf_lanes [ITERATIONS [RUNS]]\n");
    return 2;
  }
  const auto count = static_cast<std::uint32_t>(iterations);
  std::printf("CPU has SSE2: %s, SHA extensions: %s\n", CpuHasSse2() ? "yes" : "no",
              CpuHasShaNi() ? "yes" : "no");
  // nettle's bare compressions, whole blocks through each hash's update, for the budget's weights.
  std::printf("nettle, nanoseconds per compression:");
  for (Digest digest : {Digest::Md5, Digest::Sha1, Digest::Sha256, Digest::Sha512}) {
    const nettle_hash& hash = DigestHash(digest);
    std::printf(" %s %.1f", hash.name, BestNanoseconds(runs, count, [&] {
                  alignas(sha512_ctx) std::uint8_t context[sizeof(sha512_ctx)];
                  std::uint8_t block[128] = {};
                  hash.init(context);
                  for (std::uint32_t i = 0; i < count; ++i) {
                    hash.update(context, hash.block_size, block);
                  }
                  hash.digest(context, hash.digest_size, block);
                  sink ^= block[0];
                }));
  }
  std::printf("\n");
  std::printf("SHA-512, nanoseconds per compression of one job:\n");
  std::printf("%-12s %6s %12s %12s %8s\n", "derivation", "jobs", "nettle", "sse2", "ratio");
  const struct {
    const char* name;
    DerivationMethod method;
    double compressionsPerIteration;
  } methods[] = {{"pbkdf2-hmac", DerivationMethod::Pbkdf2Hmac, 2},
                 {"pkcs12-kdf", DerivationMethod::Pkcs12, 1}};
  for (const auto& m : methods) {
    for (std::size_t jobCount : {1, 2}) {
      // Nanoseconds per compression of one job.
      const double compressions = m.compressionsPerIteration * count * jobCount;
      ChooseSha512Sse2(Sha512Sse2Choice::Never);
      const double nettle = BestNanoseconds(
          runs, compressions, [&] { Derive(m.method, Digest::Sha512, jobCount, count); });
      ChooseSha512Sse2(Sha512Sse2Choice::Always);
      const double sse2 = BestNanoseconds(
          runs, compressions, [&] { Derive(m.method, Digest::Sha512, jobCount, count); });
      std::printf("%-12s %6zu %12.1f %12.1f %7.2fx\n", m.name, jobCount, nettle, sse2,
                  nettle / sse2);
    }
  }
  ChooseSha512Sse2(Sha512Sse2Choice::Detected);
  if (CpuHasShaNi()) {
    std::printf("SHA-256 on the SHA extensions, nanoseconds per compression of one job:\n");
    for (const auto& m : methods) {
      std::printf("%-12s", m.name);
      for (std::size_t jobCount : {1, 2, 3, 4}) {
        const double compressions = m.compressionsPerIteration * count * jobCount;
        std::printf(" %zu: %5.1f", jobCount, BestNanoseconds(runs, compressions, [&] {
                      Derive(m.method, Digest::Sha256, jobCount, count);
                    }));
      }
      std::printf("\n");
    }
  }
  return sink == 0x5a ? 1 : 0;  // never in practice; the outputs must be read
}
