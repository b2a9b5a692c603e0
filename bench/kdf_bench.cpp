// A 600,000-iteration PBKDF2-HMAC-SHA256 and PKCS#12 KDF (SHA-256, 32 bytes: the MAC key and
// the encryption keys of today's default files) through nettle, OpenSSL and the loops on the
// SHA extensions, in one process. Prints the ratios of the loops to nettle at the end.
#include <benchmark/benchmark.h>
#include <nettle/pbkdf2.h>
#include <nettle/sha2.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "p12/crypto/fast_kdf.h"
#include "p12/crypto/sha_ni.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The ratio lines spell this count out in their text, so the two have to change together.
constexpr std::uint32_t kIterationCount = 600000;
constexpr std::size_t kKeyLength = 32;
const Bytes kUtf8Password = {'F', 'i', 'x', 't', 'u', 'r', 'e', '-', 'p', 'w', '1'};
const Bytes kSalt = {0x41, 0x9c, 0x06, 0x2e, 0x71, 0xd8, 0x13, 0xb5};

// Puts a zero high byte before each character, which is right for ASCII only. With the two-byte
// terminator the 11 characters become 24 bytes.
Bytes BmpPassword() {
  Bytes bmp;
  for (std::uint8_t byte : kUtf8Password) {
    bmp.push_back(0);
    bmp.push_back(byte);
  }
  bmp.insert(bmp.end(), {0, 0});
  return bmp;
}

// The PKCS#12 KDF for one 32-byte block, as a reader on nettle's SHA-256 runs it.
void NettlePkcs12Sha256(const Bytes& bmpPassword, std::uint8_t purpose, std::uint8_t* out) {
  std::uint8_t block[64];
  sha256_ctx context;
  sha256_init(&context);
  std::fill(block, block + 64, purpose);
  sha256_update(&context, 64, block);
  // Salt comes before password, each repeated to fill one 64-byte block: the 8-byte salt fits
  // eight times, the 24-byte password twice and then its first 16 bytes. One block per source is
  // enough only for lengths from 1 to 64.
  for (const Bytes* source : {&kSalt, &bmpPassword}) {
    for (std::size_t i = 0; i < 64; ++i) {
      block[i] = (*source)[i % source->size()];
    }
    sha256_update(&context, 64, block);
  }
  // Nettle's digest call also resets the context, so the loop below needs no further init.
  sha256_digest(&context, SHA256_DIGEST_SIZE, out);
  // Starts at 1 because the digest above was the first iteration; 599,999 remain, each hashing the
  // previous 32 bytes in place.
  for (std::uint32_t i = 1; i < kIterationCount; ++i) {
    sha256_update(&context, SHA256_DIGEST_SIZE, out);
    sha256_digest(&context, SHA256_DIGEST_SIZE, out);
  }
}

// The job only points at the password, the salt and `out`, so these must outlive it and `out` must
// not be resized. The 3 is the purpose, the same value the nettle and OpenSSL runs of the PKCS#12
// KDF get.
DerivationJob Job(DerivationMethod method, const Bytes& password, Bytes& out) {
  return {method,       Digest::Sha256, password.data(), password.size(),
          kSalt.data(), kSalt.size(),   kIterationCount, 3,
          out.data(),   out.size()};
}

void BM_Pbkdf2Nettle(benchmark::State& state) {
  Bytes out(kKeyLength);
  for (auto _ : state) {
    pbkdf2_hmac_sha256(kUtf8Password.size(), kUtf8Password.data(), kIterationCount, kSalt.size(),
                       kSalt.data(), out.size(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_Pbkdf2Openssl(benchmark::State& state) {
  Bytes out(kKeyLength);
  for (auto _ : state) {
    PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(kUtf8Password.data()),
                      static_cast<int>(kUtf8Password.size()), kSalt.data(),
                      static_cast<int>(kSalt.size()), kIterationCount, EVP_sha256(),
                      static_cast<int>(out.size()), out.data());
    benchmark::DoNotOptimize(out.data());
  }
}

// `range(0)` independent jobs in one call: the time per job is the time / range(0).
void RunFast(benchmark::State& state, DerivationMethod method, const Bytes& password) {
  // Returns before the timed loop; the reporter then leaves the run out of the ratios because it
  // is marked as an error.
  if (!CpuHasShaNi()) {
    state.SkipWithError("this CPU has no SHA extensions");
    return;
  }
  const auto jobCount = static_cast<std::size_t>(state.range(0));
  // Sized in full at once, so the output pointers stored in the jobs stay valid.
  std::vector<Bytes> outputs(jobCount, Bytes(kKeyLength));
  std::vector<DerivationJob> jobs;
  std::vector<DerivationJob*> pointers;
  for (Bytes& out : outputs) {
    jobs.push_back(Job(method, password, out));
  }
  // Addresses are taken in a second loop, once `jobs` has stopped growing: a push_back that
  // reallocates would leave earlier pointers dangling.
  for (DerivationJob& job : jobs) {
    pointers.push_back(&job);
  }
  for (auto _ : state) {
    RunFastDerivations(pointers.data(), pointers.size());
    benchmark::DoNotOptimize(outputs.data());
  }
  state.counters["jobs"] = static_cast<double>(jobCount);
}

void BM_Pbkdf2Fast(benchmark::State& state) {
  RunFast(state, DerivationMethod::Pbkdf2Hmac, kUtf8Password);
}

void BM_Pkcs12Nettle(benchmark::State& state) {
  const Bytes bmpPassword = BmpPassword();
  Bytes out(kKeyLength);
  for (auto _ : state) {
    NettlePkcs12Sha256(bmpPassword, 3, out.data());
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_Pkcs12Openssl(benchmark::State& state) {
  Bytes bmpPassword = BmpPassword();
  // PKCS12_key_gen_uni takes non-const pointers, so it gets copies rather than the shared
  // constants.
  Bytes salt = kSalt;
  Bytes out(kKeyLength);
  for (auto _ : state) {
    PKCS12_key_gen_uni(bmpPassword.data(), static_cast<int>(bmpPassword.size()), salt.data(),
                       static_cast<int>(salt.size()), 3, kIterationCount,
                       static_cast<int>(out.size()), out.data(), EVP_sha256());
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_Pkcs12Fast(benchmark::State& state) {
  RunFast(state, DerivationMethod::Pkcs12, BmpPassword());
}

BENCHMARK(BM_Pbkdf2Nettle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pbkdf2Openssl)->Unit(benchmark::kMillisecond);
// The argument is the number of jobs per call and becomes part of the run's name, as in
// "BM_Pbkdf2Fast/2", which PrintRatios looks up. The unit matters too: the adjusted times are in
// it, and they are printed as ms.
BENCHMARK(BM_Pbkdf2Fast)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pkcs12Nettle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pkcs12Openssl)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pkcs12Fast)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

// The console report, then each fast run's time per job against nettle's.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // With --benchmark_repetitions, the median of the repetitions.
    for (const Run& run : runs) {
      if (run.error_occurred) {
        continue;
      }
      if (run.run_type == Run::RT_Iteration) {
        // emplace keeps the first repetition's time, while the assignment below replaces it with
        // the median when one is reported. Both use the run name without the aggregate suffix, so
        // they meet under one key.
        times_.emplace(run.run_name.str(), run.GetAdjustedRealTime());
      } else if (run.aggregate_name == "median") {
        times_[run.run_name.str()] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    // The ratios wait until here because nettle's time and all the fast times must have been
    // collected first.
    ConsoleReporter::Finalize();
    PrintRatios("BM_Pbkdf2", "PBKDF2-HMAC-SHA256");
    PrintRatios("BM_Pkcs12", "PKCS#12 KDF, SHA-256");
  }

 private:
  void PrintRatios(const std::string& prefix, const char* label) const {
    const auto nettle = times_.find(prefix + "Nettle");
    // A filter on the command line can leave nettle's run out, and then there is nothing to
    // compare with.
    if (nettle == times_.end()) {
      return;
    }
    // Covers the larger of the two registered ranges; a job count that was not run is simply not
    // found.
    for (int jobCount = 1; jobCount <= 4; ++jobCount) {
      const auto fast = times_.find(prefix + "Fast/" + std::to_string(jobCount));
      if (fast != times_.end()) {
        // The stored time is for the whole call, so it is divided by the job count first. If 3
        // jobs take 300 ms and nettle takes 200 ms, this prints 100.0 ms and 0.50x; below 1 is
        // faster than nettle.
        std::printf(
            "%s, 600,000 iterations: %d job(s) interleaved, %.1f ms per job, %.2fx nettle\n", label,
            jobCount, fast->second / jobCount, fast->second / jobCount / nettle->second);
      }
    }
  }

  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize has removed the flags it knows from argv, so whatever is left is an error.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
