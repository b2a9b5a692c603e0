// Base64Encode (both passes, line ends included) against OpenSSL's EVP_EncodeBlock (no line
// ends) on the same input, in the same run.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <random>
#include <vector>

#include "pem/pem.h"

namespace {

std::vector<std::uint8_t> Input(std::size_t length) {
  // The default-constructed sequence of a fixed seed is the same in each run, so both benchmarks
  // encode identical bytes.
  std::mt19937 generator(1);
  std::vector<std::uint8_t> bytes(length);
  for (std::uint8_t& byte : bytes) {
    byte = static_cast<std::uint8_t>(generator());
  }
  return bytes;
}

void BM_Base64Encode(benchmark::State& state) {
  std::vector<std::uint8_t> input = Input(static_cast<std::size_t>(state.range(0)));
  auto inputLength = static_cast<std::uint32_t>(input.size());
  std::uint32_t textLength = 0;
  // A null output asks for the length alone, so the buffer is allocated once, outside the timed
  // loop.
  Base64Encode(input.data(), inputLength, nullptr, &textLength);
  std::vector<char> text(textLength + 1);
  for (auto _ : state) {
    // The sizing pass is timed too, since a caller that doesn't know the length pays for both.
    Base64Encode(input.data(), inputLength, nullptr, &textLength);
    Base64Encode(input.data(), inputLength, text.data(), &textLength);
    benchmark::DoNotOptimize(text.data());
    benchmark::ClobberMemory();
  }
  // Counts input bytes, not text, so the two rates compare although line ends make one output
  // longer.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_EVP_EncodeBlock(benchmark::State& state) {
  std::vector<std::uint8_t> input = Input(static_cast<std::size_t>(state.range(0)));
  // Four characters for each started group of three bytes, plus the closing NUL: 1024 bytes make
  // 342 groups, so 1369.
  std::vector<unsigned char> text(4 * ((input.size() + 2) / 3) + 1);
  for (auto _ : state) {
    int length = EVP_EncodeBlock(text.data(), input.data(), static_cast<int>(input.size()));
    benchmark::DoNotOptimize(length);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// 1 KiB, 64 KiB and 16 MiB of input.
constexpr std::int64_t kSizes[] = {1 << 10, 64 << 10, 16 << 20};

void Sizes(benchmark::internal::Benchmark* benchmark) {
  for (std::int64_t size : kSizes) {
    benchmark->Arg(size);
  }
}

BENCHMARK(BM_Base64Encode)->Apply(Sizes);
BENCHMARK(BM_EVP_EncodeBlock)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
