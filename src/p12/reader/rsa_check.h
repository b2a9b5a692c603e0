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

// The relation an unsound key breaks: the first that fails, in the order they are checked.
enum class RsaRelation {
  None,                // every relation checked holds
  PrimesAboveOne,      // p > 1 and q > 1
  PublicExponent,      // e odd and > 1
  Product,             // n = p·q
  CoefficientRange,    // 0 < qInv < p
  CoefficientInverse,  // qInv·q ≡ 1 mod p
  Exponent1,           // dp = d mod (p−1)
  Exponent2,           // dq = d mod (q−1)
  PrivateExponent,     // e·d ≡ 1 mod lcm(p−1, q−1)
  Prime1,              // p is a probable prime
  Prime2,              // q is a probable prime
};

struct RsaCheckResult {
  RsaCheck check;
  RsaRelation broken;  // None unless check is Unsound
};

// The cheap relations come first, the prime tests last, each charged to the import's work budget
// by its number's length before it runs: a file of many keys that hold every relation but a
// prime's primality would otherwise take minutes.
RsaCheckResult CheckRsaKey(const RsaKeyNumbers& numbers, WorkBudget* budget) noexcept;
