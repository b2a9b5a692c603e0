// The keys of a store ordered by modulus, public exponent and file order: the keys of one public
// key are found by a binary search, whatever a file holds, and the first sound one in file order
// is chosen. Each key is checked at most once, and each public key looked up is decided once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/byte_view.h"
#include "p12/reader/rsa_check.h"

struct Pkcs12Store;

class KeyIndex {
 public:
  // Sorts the store's keys as they are now; false when memory runs out.
  bool Build(const Pkcs12Store& store) noexcept;

  // The place in the store of the first sound key in file order with this modulus and public
  // exponent; none when there is none, or when the store's work budget has no room left for
  // the prime tests.
  std::optional<std::size_t> FirstSoundKey(Pkcs12Store& store, ByteView modulus,
                                           ByteView publicExponent) noexcept;

 private:
  static constexpr std::int64_t kUndecided = -2;
  static constexpr std::int64_t kNone = -1;

  std::vector<std::uint32_t> order_;   // places in the store, sorted
  std::vector<std::int64_t> answers_;  // per sorted position that starts a public key's run
};
