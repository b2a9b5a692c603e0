// The SHA-512 derivations on SSE2 against nettle's, per compression: one job alone and two jobs
// interleaved, PBKDF2-HMAC-SHA512 and the PKCS#12 KDF, and nettle's bare compression. Standalone
// (no Google Benchmark), so that the Windows build has it too and it runs under Wine, where the
// 32-bit loops are the ones that count.
// Usage: sha512_bench [ITERATIONS [RUNS]]: the best of RUNS (default 5) runs of ITERATIONS
// (default 100000) iterations each.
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
void Derive(DerivationMethod method, std::size_t jobCount, std::uint32_t iterationCount) {
  static const std::uint8_t password[] = "bench password";
  static const std::uint8_t salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  std::vector<std::uint8_t> out(32 * jobCount);
  std::vector<DerivationJob> jobs;
  for (std::size_t i = 0; i < jobCount; ++i) {
    jobs.push_back({method, Digest::Sha512, password, sizeof password - 1, salt, sizeof salt,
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
    std::fprintf(stderr, "usage: sha512_bench [ITERATIONS [RUNS]]\n");
    return 2;
  }
  const auto count = static_cast<std::uint32_t>(iterations);
  const double nettleCompression = BestNanoseconds(runs, count, [&] {
    sha512_ctx context;
    sha512_init(&context);
    std::uint8_t block[128] = {};
    for (std::uint32_t i = 0; i < count; ++i) {
      sha512_update(&context, sizeof block, block);
    }
    sha512_digest(&context, 64, block);
    sink ^= block[0];
  });
  std::printf("CPU has SSE2: %s\n", CpuHasSse2() ? "yes" : "no");
  std::printf("nettle sha512 compression: %.1f ns\n", nettleCompression);
  std::printf("%-12s %6s %12s %12s %8s\n", "derivation", "jobs", "nettle ns", "sse2 ns", "ratio");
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
      const double nettle =
          BestNanoseconds(runs, compressions, [&] { Derive(m.method, jobCount, count); });
      ChooseSha512Sse2(Sha512Sse2Choice::Always);
      const double sse2 =
          BestNanoseconds(runs, compressions, [&] { Derive(m.method, jobCount, count); });
      std::printf("%-12s %6zu %12.1f %12.1f %7.2fx\n", m.name, jobCount, nettle, sse2,
                  nettle / sse2);
    }
  }
  ChooseSha512Sse2(Sha512Sse2Choice::Detected);
  return sink == 0x5a ? 1 : 0;  // never in practice; the outputs must be read
}
