#include "common/vector_registers.h"

#if defined(__x86_64__) || defined(__i386__)

#include <cpuid.h>

#include <cstdint>

namespace {

enum class VectorSet { None, Sse, Avx, Avx512 };

// XCR0 bits the operating system sets when it saves a register state on a context switch.
constexpr std::uint64_t kXcr0Avx = 0x6;      // xmm and the upper halves of ymm
constexpr std::uint64_t kXcr0Avx512 = 0xe6;  // the above, the opmasks and zmm's upper parts

std::uint64_t ReadXcr0() noexcept {
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return (std::uint64_t{high} << 32) | low;
}

VectorSet DetectVectorSet() noexcept {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) {
    return VectorSet::None;
  }
  const VectorSet base = (edx & bit_SSE) != 0 ? VectorSet::Sse : VectorSet::None;
  if ((ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0) {
    return base;
  }
  const std::uint64_t xcr0 = ReadXcr0();
  if ((xcr0 & kXcr0Avx) != kXcr0Avx) {
    return base;
  }
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0 && (ebx & bit_AVX512F) != 0 &&
      (xcr0 & kXcr0Avx512) == kXcr0Avx512) {
    return VectorSet::Avx512;
  }
  return VectorSet::Avx;
}

// vzeroall zeroes ymm0-15 (ymm0-7 in 32-bit mode) over their full width, zmm included.
__attribute__((target("avx"))) void ClearAvx() noexcept {
  __asm__ volatile("vzeroall"
                   :
                   :
                   : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7",
#if defined(__x86_64__)
                     "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15",
#endif
                     "memory");
}

#if defined(__x86_64__)
// zmm16-31 exist in 64-bit mode only. A 128-bit EVEX xor zeroes the whole zmm register without
// the clock penalty some CPUs take for 512-bit instructions.
__attribute__((target("avx512f"))) void ClearAvx512Upper() noexcept {
  __asm__ volatile(
      "vpxord %%xmm16, %%xmm16, %%xmm16\n\tvpxord %%xmm17, %%xmm17, %%xmm17\n\t"
      "vpxord %%xmm18, %%xmm18, %%xmm18\n\tvpxord %%xmm19, %%xmm19, %%xmm19\n\t"
      "vpxord %%xmm20, %%xmm20, %%xmm20\n\tvpxord %%xmm21, %%xmm21, %%xmm21\n\t"
      "vpxord %%xmm22, %%xmm22, %%xmm22\n\tvpxord %%xmm23, %%xmm23, %%xmm23\n\t"
      "vpxord %%xmm24, %%xmm24, %%xmm24\n\tvpxord %%xmm25, %%xmm25, %%xmm25\n\t"
      "vpxord %%xmm26, %%xmm26, %%xmm26\n\tvpxord %%xmm27, %%xmm27, %%xmm27\n\t"
      "vpxord %%xmm28, %%xmm28, %%xmm28\n\tvpxord %%xmm29, %%xmm29, %%xmm29\n\t"
      "vpxord %%xmm30, %%xmm30, %%xmm30\n\tvpxord %%xmm31, %%xmm31, %%xmm31"
      :
      :
      : "xmm16", "xmm17", "xmm18", "xmm19", "xmm20", "xmm21", "xmm22", "xmm23", "xmm24", "xmm25",
        "xmm26", "xmm27", "xmm28", "xmm29", "xmm30", "xmm31", "memory");
}
#endif

__attribute__((target("sse"))) void ClearSse() noexcept {
  __asm__ volatile(
      "xorps %%xmm0, %%xmm0\n\txorps %%xmm1, %%xmm1\n\txorps %%xmm2, %%xmm2\n\t"
      "xorps %%xmm3, %%xmm3\n\txorps %%xmm4, %%xmm4\n\txorps %%xmm5, %%xmm5\n\t"
      "xorps %%xmm6, %%xmm6\n\txorps %%xmm7, %%xmm7"
#if defined(__x86_64__)
      "\n\txorps %%xmm8, %%xmm8\n\txorps %%xmm9, %%xmm9\n\txorps %%xmm10, %%xmm10\n\t"
      "xorps %%xmm11, %%xmm11\n\txorps %%xmm12, %%xmm12\n\txorps %%xmm13, %%xmm13\n\t"
      "xorps %%xmm14, %%xmm14\n\txorps %%xmm15, %%xmm15"
#endif
      :
      :
      : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7",
#if defined(__x86_64__)
        "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15",
#endif
        "memory");
}

}  // namespace

void ClearVectorRegisters() noexcept {
  // Asked once: the answer cannot change while the process runs.
  static const VectorSet vectorSet = DetectVectorSet();
  switch (vectorSet) {
    case VectorSet::Avx512:
#if defined(__x86_64__)
      ClearAvx512Upper();
#endif
      ClearAvx();
      break;
    case VectorSet::Avx:
      ClearAvx();
      break;
    case VectorSet::Sse:
      ClearSse();
      break;
    case VectorSet::None:
      break;
  }
}

#else

void ClearVectorRegisters() noexcept {}

#endif
