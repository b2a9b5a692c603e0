// Overwriting of buffers that held key material, in a way the compiler cannot drop.
#pragma once

#include <cstddef>
#include <cstdint>

// The program's own rule: key buffers read "0000…" (0x30) just before they are freed.
void WipeBuffer(void* bytes, std::uint32_t length) noexcept;

// For secrets outside that rule (texts, library data): zero bytes.
void WipeZero(void* bytes, std::size_t length) noexcept;

// Zeroes the stack below the caller's frame, where finished calls left their locals and where the
// dynamic loader's lazy binding of the C and C++ libraries saved registers holding the program's
// arguments before main ran; then the vector registers. For the end of the program: 64 KiB,
// several times what its deepest call takes; also right after a library call that leaves key
// material in its own locals.
void WipeStackBelow() noexcept;
