// N dependent SHA-256 compressions with the SHA extensions and nothing else: the least time a
// file whose derivations need N of them can take (bench/compare.sh runs it beside brantex).
// Usage: sha256_floor N. Prints the final state, so that the work cannot be left out.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "p12/crypto/sha_ni.h"
#include "p12/crypto/sha_ni_rounds.h"

namespace {

BRANTEX_SHA_NI void RunCompressions(std::uint64_t count, std::uint32_t (&words)[8]) {
  shani::Sha256Lanes state[1] = {
      shani::Sha256LanesFromWords(_mm_loadu_si128(reinterpret_cast<const __m128i*>(words)),
                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + 4)))};
  const __m128i block[4] = {_mm_set1_epi32(0x36363636), _mm_set1_epi32(0x36363636),
                            _mm_setr_epi32(static_cast<int>(0x80000000u), 0, 0, 0),
                            _mm_setr_epi32(0, 0, 0, 96 * 8)};
  for (std::uint64_t i = 0; i < count; ++i) {
    __m128i w[1][4] = {{block[0], block[1], block[2], block[3]}};
    shani::Sha256Compress(state, w);
  }
  __m128i abcd, efgh;
  shani::Sha256WordsFromLanes(state[0], abcd, efgh);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(words), abcd);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(words + 4), efgh);
}

}  // namespace

int main(int argc, char** argv) {
  char* end = nullptr;
  const std::uint64_t count = argc == 2 ? std::strtoull(argv[1], &end, 10) : 0;
  if (argc != 2 || *end != '\0') {
    std::fprintf(stderr, "usage: sha256_floor COMPRESSION_COUNT\n");
    return 2;
  }
  if (!CpuHasShaNi()) {
    std::fprintf(stderr, "sha256_floor: this CPU has no SHA extensions\n");
    return 2;
  }
  std::uint32_t words[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                            0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  RunCompressions(count, words);
  for (std::uint32_t word : words) {
    std::printf("%08x", word);
  }
  std::printf("\n");
  return 0;
}
