// The key check over numbers built here: each row breaks one relation and keeps every other
// one, so that each check is the only one that can refuse its row.
#include "p12/reader/rsa_check.h"

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct KeyValues {
  mpz_class n, e, d, p, q, dp, dq, qInv;
};

mpz_class NextPrime(const mpz_class& from) {
  mpz_class prime;
  mpz_nextprime(prime.get_mpz_t(), from.get_mpz_t());
  return prime;
}

mpz_class Inverse(const mpz_class& value, const mpz_class& modulus) {
  mpz_class inverse;
  EXPECT_NE(mpz_invert(inverse.get_mpz_t(), value.get_mpz_t(), modulus.get_mpz_t()), 0);
  return inverse;
}

mpz_class Lcm(const mpz_class& a, const mpz_class& b) {
  mpz_class lcm;
  mpz_lcm(lcm.get_mpz_t(), a.get_mpz_t(), b.get_mpz_t());
  return lcm;
}

// Every other number computed from p, q and e = 65537, whether p and q are primes or not.
KeyValues KeyOf(const mpz_class& p, const mpz_class& q) {
  KeyValues key{p * q, 65537, 0, p, q, 0, 0, 0};
  key.d = Inverse(key.e, Lcm(p - 1, q - 1));
  key.dp = key.d % (p - 1);
  key.dq = key.d % (q - 1);
  key.qInv = Inverse(q, p);
  return key;
}

mpz_class PowerOfTwo(unsigned long exponent) {
  mpz_class power;
  mpz_ui_pow_ui(power.get_mpz_t(), 2, exponent);
  return power;
}

// A 512-bit key whose primes lie just above fixed points, so that every run checks the same key.
KeyValues SoundKey(unsigned long offset) {
  const mpz_class p = NextPrime(PowerOfTwo(255) + PowerOfTwo(254) + offset);
  const mpz_class q = NextPrime(PowerOfTwo(255) + PowerOfTwo(253) + offset);
  return KeyOf(p, q);
}

// Big-endian magnitudes without leading zero octets, as the key reader gives them.
std::vector<std::uint8_t> Magnitude(const mpz_class& value) {
  std::vector<std::uint8_t> bytes((mpz_sizeinbase(value.get_mpz_t(), 2) + 7) / 8);
  std::size_t written = 0;
  mpz_export(bytes.data(), &written, 1, 1, 1, 0, value.get_mpz_t());
  bytes.resize(written);
  return bytes;
}

RsaCheckResult Check(const KeyValues& key) {
  const std::vector<std::uint8_t> fields[] = {
      Magnitude(key.n), Magnitude(key.e),  Magnitude(key.d),  Magnitude(key.p),
      Magnitude(key.q), Magnitude(key.dp), Magnitude(key.dq), Magnitude(key.qInv)};
  const RsaKeyNumbers numbers{fields[0], fields[1], fields[2], fields[3],
                              fields[4], fields[5], fields[6], fields[7]};
  WorkBudget budget;
  return CheckRsaKey(numbers, &budget);
}

struct RelationCase {
  const char* name;
  std::function<KeyValues()> key;
  RsaRelation broken;
};

void PrintTo(const RelationCase& row, std::ostream* out) { *out << row.name; }

class RsaCheckTest : public testing::TestWithParam<RelationCase> {};

// The sound key passes; each other row is refused for its own relation.
TEST_P(RsaCheckTest, RefusesTheRelationEachKeyBreaks) {
  const RelationCase& row = GetParam();
  const RsaCheckResult result = Check(row.key());
  EXPECT_EQ(result.broken, row.broken);
  EXPECT_EQ(result.check, row.broken == RsaRelation::None ? RsaCheck::Sound : RsaCheck::Unsound);
}

KeyValues Edited(const std::function<void(KeyValues*)>& edit) {
  KeyValues key = SoundKey(0);
  edit(&key);
  return key;
}

const RelationCase kRelationCases[] = {
    {"sound", [] { return SoundKey(0); }, RsaRelation::None},
    // The certificate's n and e with the other numbers of another sound key.
    {"n_of_another_key",
     [] {
       KeyValues key = SoundKey(1u << 20);
       key.n = SoundKey(0).n;
       return key;
     },
     RsaRelation::Product},
    {"dp_plus_2", [] { return Edited([](KeyValues* k) { k->dp += 2; }); }, RsaRelation::Exponent1},
    {"dq_plus_2", [] { return Edited([](KeyValues* k) { k->dq += 2; }); }, RsaRelation::Exponent2},
    // dp and dq agree with the new d: only e·d ≡ 1 tells.
    {"d_plus_2_with_its_dp_dq",
     [] {
       return Edited([](KeyValues* k) {
         k->d += 2;
         k->dp = k->d % (k->p - 1);
         k->dq = k->d % (k->q - 1);
       });
     },
     RsaRelation::PrivateExponent},
    // Still an inverse of q modulo p, but not below p.
    {"qInv_plus_p", [] { return Edited([](KeyValues* k) { k->qInv += k->p; }); },
     RsaRelation::CoefficientRange},
    {"qInv_zero", [] { return Edited([](KeyValues* k) { k->qInv = 0; }); },
     RsaRelation::CoefficientRange},
    {"qInv_plus_1", [] { return Edited([](KeyValues* k) { k->qInv += 1; }); },
     RsaRelation::CoefficientInverse},
    // n = n·1 and qInv = 1 hold; without the guard, d mod (q−1) divides by zero.
    {"q_1_p_n",
     [] {
       return Edited([](KeyValues* k) {
         k->p = k->n;
         k->q = 1;
         k->dp = k->d % (k->n - 1);
         k->dq = 0;
         k->qInv = 1;
       });
     },
     RsaRelation::PrimesAboveOne},
    {"p_1_q_n",
     [] {
       return Edited([](KeyValues* k) {
         k->q = k->n;
         k->p = 1;
         k->dp = 0;
         k->dq = k->d % (k->n - 1);
         k->qInv = 0;
       });
     },
     RsaRelation::PrimesAboveOne},
    {"e_1", [] { return Edited([](KeyValues* k) { k->e = 1; }); }, RsaRelation::PublicExponent},
    {"e_even", [] { return Edited([](KeyValues* k) { k->e = 65536; }); },
     RsaRelation::PublicExponent},
    // Every relation holds for a composite in place of a prime; only the prime test tells.
    {"p_composite",
     [] {
       const KeyValues sound = SoundKey(0);
       return KeyOf(sound.p * NextPrime(1000003), sound.q);
     },
     RsaRelation::Prime1},
    {"q_composite",
     [] {
       const KeyValues sound = SoundKey(0);
       return KeyOf(sound.p, sound.q * NextPrime(1000033));
     },
     RsaRelation::Prime2},
};

INSTANTIATE_TEST_SUITE_P(Relations, RsaCheckTest, testing::ValuesIn(kRelationCases),
                         [](const testing::TestParamInfo<RelationCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
