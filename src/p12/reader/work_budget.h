// The work one import may do, in one unit: nanoseconds of estimated time, each kind of work
// weighed by what it costs on the slowest path the build has (DerivationCost for the
// derivations, PrimeTestCost for the key check's prime tests). The budget is checked before the
// work runs and kept in the store, so that the key check draws on what the import left.
#pragma once

#include <cstddef>
#include <cstdint>

// The estimated time of mpz_probab_prime_p on a prime of this many bits: a composite stops
// sooner, so charging the cost of a prime covers both.
std::uint64_t PrimeTestCost(std::size_t bitLength) noexcept;

class WorkBudget {
 public:
  // Derivations never take the share that the prime tests of one key of kMaxModulusBits need,
  // so that a file with a sound key is never left without its check. False, taking nothing,
  // when the work does not fit beside that share.
  bool TakeDerivation(std::uint64_t cost) noexcept;
  // False, taking nothing, when the test does not fit in what is left.
  bool TakePrimeTest(std::uint64_t cost) noexcept;

 private:
  bool Take(std::uint64_t cost, std::uint64_t limit) noexcept;

  std::uint64_t spent_ = 0;
};
