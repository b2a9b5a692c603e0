// Clearing of the SIMD registers, which library copies and compares leave holding whatever
// bytes passed through them last, key bytes included.
#pragma once

// Zeroes every vector register the CPU and the operating system have: zmm0-31 with AVX-512,
// ymm0-15 with AVX, else xmm0-15 (xmm0-7 and their wider forms on 32-bit x86). Nothing on
// other CPUs.
void ClearVectorRegisters() noexcept;
