// Where the SHA extensions cannot exist, every derivation stays on nettle.
#include "p12/crypto/fast_kdf.h"

bool IsFastDerivation(const DerivationJob&) noexcept { return false; }

void RunFastDerivations(DerivationJob* const*, std::size_t) noexcept {}
