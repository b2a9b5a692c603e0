// SHA-1 and SHA-256 compression with the x86 SHA extensions, for the key derivations. Built only
// for x86, 32- and 64-bit; nothing but CpuHasShaNi() may run before CpuHasShaNi() said yes.
#pragma once

#include <cstdint>

// Whether this CPU has the SHA extensions and the SSSE3 and SSE4.1 shuffles that go with them.
// Asked once, on the first call.
bool CpuHasShaNi() noexcept;

// One compression of a 64-byte block into a state in the usual word order (a..h, a..e).
void Sha256CompressShaNi(std::uint32_t state[8], const std::uint8_t block[64]) noexcept;
void Sha1CompressShaNi(std::uint32_t state[5], const std::uint8_t block[64]) noexcept;
