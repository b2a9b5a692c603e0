// What the import shows its tests: every key derivation it is about to run, with what it
// protects, its iteration count and its cost as the import's budget counts it.
#pragma once

#include <cstdint>

enum class DerivationKind { Mac, EncryptedBag, ShroudedKey };

// Null stops observing.
using DerivationObserver = void (*)(DerivationKind kind, std::uint32_t iterationCount,
                                    std::uint64_t cost);
void SetDerivationObserver(DerivationObserver observer) noexcept;
