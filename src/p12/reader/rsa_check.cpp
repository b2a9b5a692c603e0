#include "p12/reader/rsa_check.h"

#include <gmp.h>

#include <cstdlib>
#include <cstring>

#include "common/text_value.h"
#include "common/wipe.h"

namespace {

// mpz_probab_prime_p runs Baillie-PSW (a strong base-2 test and a strong Lucas test) for up to
// 24 repetitions, and a Miller-Rabin round with a random base for each one beyond. Baillie-PSW
// has no known pseudoprime; each further round would add a tenth of a second on an 8,192-bit
// prime.
constexpr int kPrimeTestRepetitions = 24;

// GMP cannot be told that an allocation failed: running out of memory here ends the program as
// running out of it in a text does. Every block is wiped before it goes back to the C heap.
void* Allocate(std::size_t length) {
  void* bytes = std::malloc(length == 0 ? 1 : length);
  if (bytes == nullptr) {
    TextValueOutOfMemory();
  }
  return bytes;
}

void Free(void* bytes, std::size_t length) {
  WipeZero(bytes, length);
  std::free(bytes);
}

void* Reallocate(void* old, std::size_t oldLength, std::size_t newLength) {
  void* bytes = Allocate(newLength);
  std::memcpy(bytes, old, oldLength < newLength ? oldLength : newLength);
  Free(old, oldLength);
  return bytes;
}

// GMP keeps one set of memory functions for the whole process, read by every mpz call; they
// are set once, before the first number of the first check, and stay for the process's life.
void UseWipingMemory() noexcept {
  static const bool installed = (mp_set_memory_functions(Allocate, Reallocate, Free), true);
  static_cast<void>(installed);
}

// Owns one GMP number; clearing it hands its limbs to Free, which wipes them.
class Number {
 public:
  Number() noexcept { mpz_init(value_); }
  explicit Number(ByteView magnitude) noexcept : Number() {
    mpz_import(value_, magnitude.size(), 1, 1, 1, 0, magnitude.data());
  }
  Number(const Number&) = delete;
  Number& operator=(const Number&) = delete;
  ~Number() { mpz_clear(value_); }

  mpz_ptr get() noexcept { return value_; }
  mpz_srcptr get() const noexcept { return value_; }

 private:
  mpz_t value_;
};

struct Key {
  explicit Key(const RsaKeyNumbers& numbers) noexcept
      : n(numbers.modulus),
        e(numbers.publicExponent),
        d(numbers.privateExponent),
        p(numbers.prime1),
        q(numbers.prime2),
        dp(numbers.exponent1),
        dq(numbers.exponent2),
        qInv(numbers.coefficient) {}
  Number n, e, d, p, q, dp, dq, qInv;
};

bool Equal(const Number& left, const Number& right) noexcept {
  return mpz_cmp(left.get(), right.get()) == 0;
}

// p, q > 1, e odd and > 1, n = p·q.
RsaRelation ProductBroken(const Key& key) noexcept {
  if (mpz_cmp_ui(key.p.get(), 1) <= 0 || mpz_cmp_ui(key.q.get(), 1) <= 0) {
    return RsaRelation::PrimesAboveOne;
  }
  if (mpz_cmp_ui(key.e.get(), 1) <= 0 || mpz_even_p(key.e.get())) {
    return RsaRelation::PublicExponent;
  }
  Number product;
  mpz_mul(product.get(), key.p.get(), key.q.get());
  return Equal(product, key.n) ? RsaRelation::None : RsaRelation::Product;
}

// 0 < qInv < p and qInv·q ≡ 1 mod p.
RsaRelation CoefficientBroken(const Key& key) noexcept {
  if (mpz_sgn(key.qInv.get()) <= 0 || mpz_cmp(key.qInv.get(), key.p.get()) >= 0) {
    return RsaRelation::CoefficientRange;
  }
  Number product;
  mpz_mul(product.get(), key.qInv.get(), key.q.get());
  mpz_mod(product.get(), product.get(), key.p.get());
  return mpz_cmp_ui(product.get(), 1) == 0 ? RsaRelation::None : RsaRelation::CoefficientInverse;
}

// dp = d mod (p−1), dq = d mod (q−1), e·d ≡ 1 mod lcm(p−1, q−1); p, q > 1 already.
RsaRelation ExponentsBroken(const Key& key) noexcept {
  Number pMinusOne;
  Number qMinusOne;
  mpz_sub_ui(pMinusOne.get(), key.p.get(), 1);
  mpz_sub_ui(qMinusOne.get(), key.q.get(), 1);
  Number reduced;
  mpz_mod(reduced.get(), key.d.get(), pMinusOne.get());
  if (!Equal(reduced, key.dp)) {
    return RsaRelation::Exponent1;
  }
  mpz_mod(reduced.get(), key.d.get(), qMinusOne.get());
  if (!Equal(reduced, key.dq)) {
    return RsaRelation::Exponent2;
  }
  Number lcm;
  mpz_lcm(lcm.get(), pMinusOne.get(), qMinusOne.get());
  Number product;
  mpz_mul(product.get(), key.e.get(), key.d.get());
  mpz_mod(product.get(), product.get(), lcm.get());
  return mpz_cmp_ui(product.get(), 1) == 0 ? RsaRelation::None : RsaRelation::PrivateExponent;
}

RsaRelation BrokenRelation(const Key& key) noexcept {
  RsaRelation broken = ProductBroken(key);
  if (broken == RsaRelation::None) {
    broken = CoefficientBroken(key);
  }
  if (broken == RsaRelation::None) {
    broken = ExponentsBroken(key);
  }
  return broken;
}

// Each test is charged by its own number's length before it runs; `relation` is the one a
// composite breaks.
RsaCheckResult TestPrime(const Number& number, RsaRelation relation, WorkBudget* budget) noexcept {
  if (!budget->TakePrimeTest(PrimeTestCost(mpz_sizeinbase(number.get(), 2)))) {
    return {RsaCheck::OverBudget, RsaRelation::None};
  }
  if (mpz_probab_prime_p(number.get(), kPrimeTestRepetitions) == 0) {
    return {RsaCheck::Unsound, relation};
  }
  return {RsaCheck::Sound, RsaRelation::None};
}

}  // namespace

RsaCheckResult CheckRsaKey(const RsaKeyNumbers& numbers, WorkBudget* budget) noexcept {
  UseWipingMemory();
  const Key key(numbers);
  const RsaRelation broken = BrokenRelation(key);
  if (broken != RsaRelation::None) {
    return {RsaCheck::Unsound, broken};
  }
  const RsaCheckResult p = TestPrime(key.p, RsaRelation::Prime1, budget);
  return p.check == RsaCheck::Sound ? TestPrime(key.q, RsaRelation::Prime2, budget) : p;
}
