// Whether the numbers of an RSA private key make one consistent two-prime key, judged on GMP's
// arithmetic. GMP's heap goes through memory functions that wipe every block they give back.
#pragma once

#include <cstdint>

#include "p12/reader/rsa_key.h"

// The prime tests of one import are bounded, since each costs up to a third of a second: a
// file of many keys that hold every relation but the primality of a prime would take minutes.
class PrimeTestBudget {
 public:
  // Takes the work of testing the primes of a key with this modulus; false, taking nothing,
  // when that is more than is left.
  bool Take(ByteView modulus) noexcept;

 private:
  double spent_ = 0;
};

enum class RsaCheck {
  Sound,
  Unsound,     // a relation between the numbers does not hold, or a prime is composite
  OverBudget,  // the numbers agree, but the budget has no room left for the prime tests
};

// p, q > 1 and probable primes; n = p·q; e odd and > 1; e·d ≡ 1 mod lcm(p−1, q−1);
// dp = d mod (p−1), dq = d mod (q−1); 0 < qInv < p and qInv·q ≡ 1 mod p. The cheap relations
// come first, the prime tests last and only when the budget has room for them.
RsaCheck CheckRsaKey(const RsaKeyNumbers& numbers, PrimeTestBudget* budget) noexcept;
