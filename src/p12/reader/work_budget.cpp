#include "p12/reader/work_budget.h"

#include <cmath>

#include "p12/limits.h"

namespace {

// ns = kScale * bits^kExponent, from bench/cost_weights ("fit", its exponent over random primes
// of 512 to 4,096 bits, its scale raised to cover Mersenne primes up to 11,213 bits as well), and
// checked on a random prime of 8,192 bits (194 ms on Linux against the fit's 206). GMP's
// multiplication grows slower than the power at larger sizes, so the fit errs high there.
#ifdef _WIN32
// 32-bit Windows: build-win-bench/bench/cost_weights.exe under Wine 8 on the Linux machine below.
constexpr double kScale = 0.0538;
constexpr double kExponent = 2.579;
#else
// 64-bit Linux: build-release/bench/cost_weights on an AMD EPYC (the build machine, SHA-NI).
constexpr double kScale = 0.0211;
constexpr double kExponent = 2.553;
#endif

}  // namespace

std::uint64_t PrimeTestCost(std::size_t bitLength) noexcept {
  return static_cast<std::uint64_t>(
      std::ceil(kScale * std::pow(static_cast<double>(bitLength), kExponent)));
}

bool WorkBudget::TakeDerivation(std::uint64_t cost) noexcept {
  // The prime tests of a kMaxModulusBits key: two primes of half its length.
  return Take(cost, kWorkBudget - 2 * PrimeTestCost(kMaxModulusBits / 2));
}

bool WorkBudget::TakePrimeTest(std::uint64_t cost) noexcept { return Take(cost, kWorkBudget); }

bool WorkBudget::Take(std::uint64_t cost, std::uint64_t limit) noexcept {
  if (spent_ > limit || cost > limit - spent_) {
    return false;
  }
  spent_ += cost;
  return true;
}
