// What the GnuTLS provider shows its tests: every key derivation it starts, with its kind and
// iteration count, so that a test can count the derivations of one import.
#pragma once

#include <cstdint>

enum class DerivationKind { Mac, EncryptedBag, ShroudedKey };

// Null stops observing.
using DerivationObserver = void (*)(DerivationKind kind, std::uint32_t iterationCount);
void SetDerivationObserver(DerivationObserver observer) noexcept;
