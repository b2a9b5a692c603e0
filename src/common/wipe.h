// Overwriting of buffers that held key material, in a way the compiler cannot drop.
#pragma once

#include <cstddef>
#include <cstdint>

// The program's own rule: key buffers read "0000…" (0x30) just before they are freed.
void WipeBuffer(void* bytes, std::uint32_t length) noexcept;

// For secrets outside that rule (texts, library data): zero bytes.
void WipeZero(void* bytes, std::size_t length) noexcept;
