// Whether the numbers of an RSA private key make one consistent two-prime key, judged on GMP's
// arithmetic. GMP's heap goes through memory functions that wipe every block they give back.
#pragma once

#include <cstdint>

#include "p12/reader/rsa_key.h"
#include "p12/reader/work_budget.h"

enum class RsaCheck {
  Sound,
  Unsound,     // a relation between the numbers does not hold, or a prime is composite
  OverBudget,  // the numbers agree, but the budget has no room left for a prime's test
};

// p, q > 1 and probable primes; n = p·q; e odd and > 1; e·d ≡ 1 mod lcm(p−1, q−1);
// dp = d mod (p−1), dq = d mod (q−1); 0 < qInv < p and qInv·q ≡ 1 mod p. The cheap relations
// come first, the prime tests last, each charged to the import's work budget by its number's
// length before it runs: a file of many keys that hold every relation but a prime's primality
// would otherwise take minutes.
RsaCheck CheckRsaKey(const RsaKeyNumbers& numbers, WorkBudget* budget) noexcept;
