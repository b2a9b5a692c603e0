// The weights of the import's work budget (DerivationCost and the prime tests' cost), measured on
// the slowest path the build has: per digest, the nanoseconds of one compression as nettle runs a
// PKCS#12 KDF iteration, half a PBKDF2-HMAC iteration, and a block of a long password in the
// PKCS#12 KDF as RunDerivation runs it (on the loops this CPU picks, where they are slower on a
// block than nettle); and mpz_probab_prime_p on Mersenne primes up to 11,213 bits and random
// primes up to 4,096 bits, fitted to a power of the bit length. On 64-bit Linux run it with
// NETTLE_FAT_OVERRIDE=none, so that nettle leaves the SHA extensions out; the Windows build
// runs as cost_weights.exe under Wine. Prints one row per measure; each weight in DerivationCost's
// table is the largest row of its digest family over several runs.
// Usage: cost_weights [ROUNDS]   (ROUNDS repeats every measure and keeps the fastest, default 5)
#include <gmp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "p12/crypto/digest.h"
#include "p12/crypto/hash_state.h"
#include "p12/crypto/kdf.h"

namespace {

struct Named {
  Digest digest;
  const char* name;
};

constexpr Named kDigests[] = {{Digest::Md5, "MD5"},
                              {Digest::Sha1, "SHA-1"},
                              {Digest::Sha224, "SHA-224"},
                              {Digest::Sha256, "SHA-256"},
                              {Digest::Sha384, "SHA-384"},
                              {Digest::Sha512, "SHA-512"},
                              {Digest::Sha512_224, "SHA-512/224"},
                              {Digest::Sha3_224, "SHA3-224"},
                              {Digest::Sha3_256, "SHA3-256"},
                              {Digest::Sha3_384, "SHA3-384"},
                              {Digest::Sha3_512, "SHA3-512"}};

int rounds = 5;

// The fastest of `rounds` runs of `work`, in nanoseconds, divided by `units`.
template <typename Work>
double Fastest(double units, Work work) {
  double best = 1e300;
  for (int round = 0; round < rounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
    best = std::min(best, spent.count());
  }
  return best / units;
}

double HashIteration(Digest digest) {
  constexpr int kCount = 400'000;
  std::uint8_t value[kMaxDigestLength] = {1};
  HashState hash(DigestHash(digest));
  return Fastest(kCount, [&] {
    for (int i = 0; i < kCount; ++i) {
      hash.Update(value, DigestLength(digest));
      hash.Digest(value);
    }
  });
}

double HmacHalfIteration(Digest digest) {
  constexpr int kCount = 200'000;
  const std::uint8_t key[16] = {2};
  std::uint8_t value[kMaxDigestLength] = {1};
  HmacState hmac(DigestHash(digest), key);
  return Fastest(2.0 * kCount, [&] {
    for (int i = 0; i < kCount; ++i) {
      hmac.Update(value, DigestLength(digest));
      hmac.Digest(value);
    }
  });
}

// One iteration over a password of 64 KiB: all but a few compressions are its blocks.
double KdfPasswordBlock(Digest digest) {
  std::vector<std::uint8_t> password(65536, 0x41);
  const std::uint8_t salt[8] = {3};
  std::uint8_t out[kMaxDigestLength];
  DerivationJob job{DerivationMethod::Pkcs12,
                    digest,
                    password.data(),
                    password.size(),
                    salt,
                    sizeof salt,
                    1,
                    1,
                    out,
                    DigestLength(digest)};
  const double blockCount =
      static_cast<double>(password.size()) / static_cast<double>(DigestBlockLength(digest));
  return Fastest(blockCount * 20, [&] {
    for (int i = 0; i < 20; ++i) {
      RunDerivation(job);
    }
  });
}

// The test of a prime runs to its end, a composite's mostly stops at its first round: primes are
// what the cost covers. Mersenne primes are cheap for the base-2 round, random ones are not.
// One test per run: gmp.h declares the test pure, so a loop of them would run it once.
double PrimeTest(mpz_srcptr prime) {
  int sound = 0;
  const double ns = Fastest(1, [&] { sound += mpz_probab_prime_p(prime, 24) != 0; });
  if (sound == 0) {
    std::fprintf(stderr, "a number meant prime was not found prime\n");
  }
  return ns;
}

struct Row {
  double bits;
  double ns;
  bool random;
};

std::vector<Row> PrimeRows() {
  std::vector<Row> rows;
  gmp_randstate_t state;
  gmp_randinit_default(state);
  gmp_randseed_ui(state, 12);
  mpz_t prime;
  mpz_init(prime);
  for (unsigned bits : {512u, 1024u, 2048u, 3072u, 4096u}) {
    mpz_urandomb(prime, state, bits);
    mpz_setbit(prime, bits - 1);
    mpz_nextprime(prime, prime);
    rows.push_back({static_cast<double>(bits), PrimeTest(prime), true});
  }
  for (unsigned exponent : {4423u, 9689u, 11213u}) {
    mpz_ui_pow_ui(prime, 2, exponent);
    mpz_sub_ui(prime, prime, 1);
    rows.push_back({static_cast<double>(exponent), PrimeTest(prime), false});
  }
  mpz_clear(prime);
  gmp_randclear(state);
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 || (argc == 2 && (rounds = std::atoi(argv[1])) < 1)) {
    std::fprintf(stderr, "usage: cost_weights [ROUNDS]\n");
    return 2;
  }
  std::printf("%-12s %12s %12s %12s   (ns per compression)\n", "digest", "iteration", "hmac/2",
              "kdf block");
  for (const Named& named : kDigests) {
    std::printf("%-12s %12.1f %12.1f %12.1f\n", named.name, HashIteration(named.digest),
                HmacHalfIteration(named.digest), KdfPasswordBlock(named.digest));
  }
  // ns = a * bits^k: k by least squares in logs over the random primes, a raised to cover
  // every row.
  std::printf("\n%-22s %14s\n", "prime", "ns per test");
  const std::vector<Row> rows = PrimeRows();
  double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (const Row& row : rows) {
    std::printf("%-8s %5.0f bits %14.0f\n", row.random ? "random" : "Mersenne", row.bits, row.ns);
    if (row.random) {
      const double x = std::log(row.bits), y = std::log(row.ns);
      n += 1, sx += x, sy += y, sxx += x * x, sxy += x * y;
    }
  }
  const double k = (n * sxy - sx * sy) / (n * sxx - sx * sx);
  double logA = -1e300;
  for (const Row& row : rows) {
    logA = std::max(logA, std::log(row.ns) - k * std::log(row.bits));
  }
  std::printf("fit: ns = %.6g * bits^%.3f (covering every row); 8,192 bits: %.0f ns\n",
              std::exp(logA), k, std::exp(logA) * std::pow(8192.0, k));
  return 0;
}
