// The SHA-512 compression on SSE2, for the key derivations of the 32-bit program, where nettle's
// C code works its 64-bit words in pairs of 32-bit registers. Built only for x86, 32- and 64-bit;
// nothing but CpuHasSse2() may run before CpuHasSse2() said yes.
#pragma once

#include <cstdint>

// Whether this CPU has SSE2 (always so in 64-bit mode). Asked once, on the first call.
bool CpuHasSse2() noexcept;

// Whether the SHA-512 family's derivations run on SSE2: in 32-bit mode on a CPU with SSE2. In
// 64-bit mode nettle's own code is as fast, and they stay on nettle.
bool UseSha512Sse2() noexcept;

// For the tests only: the answer UseSha512Sse2() gives from now on. Always lets a 64-bit build
// run the SSE2 loops; Never stands for a CPU without SSE2.
enum class Sha512Sse2Choice { Detected, Always, Never };
void ChooseSha512Sse2(Sha512Sse2Choice choice) noexcept;

// One compression of a 128-byte block into a state of words a..h.
void Sha512CompressSse2(std::uint64_t state[8], const std::uint8_t block[128]) noexcept;
