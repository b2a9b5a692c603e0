/*
 * Finds the stored private key that belongs to a certificate's public key. Build sorts the places
 * of the keys, not the keys themselves, by modulus and then exponent; FirstSoundKey searches that
 * order by halves and checks the matching keys until one is sound. Each answer is remembered, so
 * asking again for the same public key costs no second check. The store's key list must stay as it
 * was when Build ran, because the index holds positions in it.
 */
#include "p12/reader/key_index.h"

#include <algorithm>
#include <new>

#include "p12/reader/pkcs12_store.h"

namespace {

// Magnitudes have no leading zero octets, so the longer one is the larger.
int CompareMagnitudes(ByteView left, ByteView right) noexcept {
  if (left.size() != right.size()) {
    return left.size() < right.size() ? -1 : 1;
  }
  // This form of mismatch reads as many bytes from the right as the left has, so the sizes must
  // already be equal.
  const auto differ = std::mismatch(left.begin(), left.end(), right.begin());
  if (differ.first == left.end()) {
    return 0;
  }
  return *differ.first < *differ.second ? -1 : 1;
}

int ComparePublicKeys(ByteView leftModulus, ByteView leftExponent, ByteView rightModulus,
                      ByteView rightExponent) noexcept {
  const int modulus = CompareMagnitudes(leftModulus, rightModulus);
  return modulus != 0 ? modulus : CompareMagnitudes(leftExponent, rightExponent);
}

}  // namespace

bool KeyIndex::Build(const Pkcs12Store& store) noexcept {
  try {
    order_.resize(store.keys.size());
    answers_.assign(store.keys.size(), kUndecided);
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (std::size_t i = 0; i < order_.size(); ++i) {
    order_[i] = static_cast<std::uint32_t>(i);
  }
  const auto before = [&store](std::uint32_t left, std::uint32_t right) {
    const RsaKeyNumbers a = StoredKeyNumbers(store, store.keys[left]);
    const RsaKeyNumbers b = StoredKeyNumbers(store, store.keys[right]);
    const int order = ComparePublicKeys(a.modulus, a.publicExponent, b.modulus, b.publicExponent);
    // Equal public keys are ordered by place, which makes the earliest stored one the first to be
    // checked.
    return order != 0 ? order < 0 : left < right;
  };
  // The places are distinct, so the order is total and std::sort needs no extra memory.
  std::sort(order_.begin(), order_.end(), before);
  return true;
}

std::optional<std::size_t> KeyIndex::FirstSoundKey(Pkcs12Store& store, ByteView modulus,
                                                   ByteView publicExponent) noexcept {
  const auto keyBefore = [&store](std::uint32_t place, std::pair<ByteView, ByteView> wanted) {
    const RsaKeyNumbers numbers = StoredKeyNumbers(store, store.keys[place]);
    return ComparePublicKeys(numbers.modulus, numbers.publicExponent, wanted.first, wanted.second) <
           0;
  };
  // lower_bound gives the first entry not below the wanted key, which may be a larger key or the
  // end; hence the test with holds before it is used.
  const std::size_t first =
      static_cast<std::size_t>(std::lower_bound(order_.begin(), order_.end(),
                                                std::pair(modulus, publicExponent), keyBefore) -
                               order_.begin());
  const auto holds = [&](std::size_t at) {
    const RsaKeyNumbers numbers = StoredKeyNumbers(store, store.keys[order_[at]]);
    return ComparePublicKeys(numbers.modulus, numbers.publicExponent, modulus, publicExponent) == 0;
  };
  if (first == order_.size() || !holds(first)) {
    return std::nullopt;
  }
  // The run of this public key starts at `first`, in file order; its answer is kept there.
  if (answers_[first] == kUndecided) {
    // Written before the loop, so a run without a sound key is remembered too. With order_ 2, 0, 3
    // and keys 0 and 3 sharing the wanted public key, first is 1; if key 0 fails and key 3 is
    // sound, answers_[1] becomes 3.
    answers_[first] = kNone;
    for (std::size_t at = first; at < order_.size() && holds(at); ++at) {
      const RsaKeyNumbers numbers = StoredKeyNumbers(store, store.keys[order_[at]]);
      if (CheckRsaKey(numbers, &store.budget).check == RsaCheck::Sound) {
        answers_[first] = order_[at];
        break;
      }
    }
  }
  if (answers_[first] == kNone) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(answers_[first]);
}
