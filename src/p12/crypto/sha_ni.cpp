// CMake builds this file only for x86; elsewhere there is no fast path.
#if defined(__x86_64__) || defined(__i386__)

#include "p12/crypto/sha_ni.h"

#include <cpuid.h>

#include "p12/crypto/sha_ni_rounds.h"

namespace {

constexpr unsigned kLeaf1EcxSsse3 = 1u << 9;
constexpr unsigned kLeaf1EcxSse41 = 1u << 19;
constexpr unsigned kLeaf7EbxSha = 1u << 29;

bool DetectShaNi() noexcept {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) {
    return false;
  }
  const unsigned leaf1Ecx = ecx;
  if ((leaf1Ecx & kLeaf1EcxSsse3) == 0 || (leaf1Ecx & kLeaf1EcxSse41) == 0) {
    return false;
  }
  // The call returns 0 when the CPU has no leaf 7, which counts as having no SHA extensions.
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) {
    return false;
  }
  return (ebx & kLeaf7EbxSha) != 0;
}

}  // namespace

bool CpuHasShaNi() noexcept {
  // The static's initialiser runs once, even with concurrent first callers; later calls just read
  // the stored answer.
  static const bool hasShaNi = DetectShaNi();
  return hasShaNi;
}

BRANTEX_SHA_NI void Sha256CompressShaNi(std::uint32_t state[8],
                                        const std::uint8_t block[64]) noexcept {
  // Reverses the bytes within each word but keeps the word order: block bytes 61 62 63 80 become
  // 0x61626380 in lane 0.
  const __m128i swapWords = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  __m128i w[1][4];
  for (int i = 0; i < 4; ++i) {
    w[0][i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i)),
                               swapWords);
  }
  // The caller's array need only be aligned for 32-bit words, hence the unaligned loads and
  // stores.
  auto* words = reinterpret_cast<__m128i*>(state);
  shani::Sha256Lanes lanes[1] = {
      shani::Sha256LanesFromWords(_mm_loadu_si128(words), _mm_loadu_si128(words + 1))};
  shani::Sha256Compress(lanes, w);
  __m128i abcd, efgh;
  shani::Sha256WordsFromLanes(lanes[0], abcd, efgh);
  _mm_storeu_si128(words, abcd);
  _mm_storeu_si128(words + 1, efgh);
}

BRANTEX_SHA_NI void Sha1CompressShaNi(std::uint32_t state[5],
                                      const std::uint8_t block[64]) noexcept {
  // Reverses all sixteen bytes, which both turns each word big-endian and puts the first word in
  // lane 3, where the SHA-1 instructions expect it.
  const __m128i reverseBytes = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  __m128i w[1][4];
  for (int i = 0; i < 4; ++i) {
    w[0][i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i)),
                               reverseBytes);
  }
  // Shuffle 0x1B reverses the four lanes, moving a from lane 0 to lane 3; being its own inverse,
  // it also restores the order on the way out.
  shani::Sha1Lanes lanes[1] = {
      {_mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B),
       _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0)}};
  shani::Sha1Compress(lanes, w);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(lanes[0].abcd, 0x1B));
  // Only lane 3 belongs to the state. A whole-vector store here would run past the fifth word.
  state[4] = static_cast<std::uint32_t>(_mm_extract_epi32(lanes[0].e, 3));
}

#endif
