// CMake builds this file only for x86; elsewhere there is no fast path.
#if defined(__x86_64__) || defined(__i386__)

#include "p12/crypto/sha512_sse2.h"

#include <cpuid.h>

#include "p12/crypto/sha512_sse2_rounds.h"

namespace {

constexpr unsigned kLeaf1EdxSse2 = 1u << 26;

bool DetectSse2() noexcept {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // A zero return means the CPU does not offer CPUID leaf 1, which counts as having no SSE2.
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) {
    return false;
  }
  return (edx & kLeaf1EdxSse2) != 0;
}

Sha512Sse2Choice choice = Sha512Sse2Choice::Detected;

}  // namespace

bool CpuHasSse2() noexcept {
  // The static's initialisation runs CPUID once, even if several threads make the first call
  // together.
  static const bool hasSse2 = DetectSse2();
  return hasSse2;
}

bool UseSha512Sse2() noexcept {
  switch (choice) {
    case Sha512Sse2Choice::Always:
      // Always still asks the CPU, so it cannot send SSE2 instructions to one that lacks them.
      return CpuHasSse2();
    case Sha512Sse2Choice::Never:
      return false;
    case Sha512Sse2Choice::Detected:
      break;
  }
#if defined(__i386__)
  return CpuHasSse2();
#else
  return false;
#endif
}

void ChooseSha512Sse2(Sha512Sse2Choice newChoice) noexcept { choice = newChoice; }

BRANTEX_SSE2 void Sha512CompressLanes(__m128i (&state)[8], const __m128i (&block)[16],
                                      int laneCount) noexcept {
  if (laneCount == 2) {
    sse2sha512::CompressTwo(state, block);
  } else {
    // Only the low lanes hold a result here; the high lanes come out meaningless.
    sse2sha512::CompressOne(state, block);
  }
}

BRANTEX_SSE2 void Sha512CompressSse2(std::uint64_t state[8],
                                     const std::uint8_t block[128]) noexcept {
  __m128i w[16];
  for (int i = 0; i < 16; ++i) {
    std::uint64_t word = 0;
    for (int j = 0; j < 8; ++j) {
      // Big-endian whatever the host's order: bytes 01 02 ... 08 give 0x0102030405060708.
      word = word << 8 | block[8 * i + j];
    }
    w[i] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&word));
  }
  __m128i lanes[8];
  for (int i = 0; i < 8; ++i) {
    // Loading one word at a time needs no 16-byte alignment from the caller's state.
    lanes[i] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(state + i));
  }
  Sha512CompressLanes(lanes, w, 1);
  for (int i = 0; i < 8; ++i) {
    // The compression has already added the old state, so this overwrites it.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(state + i), lanes[i]);
  }
}

#endif
