/*
 * Resolves stored offsets into views of the shared number buffer, and cuts the store back to
 * earlier sizes. The views hold only while that buffer is neither reallocated nor cut.
 */
#include "p12/reader/pkcs12_store.h"

#include "common/wipe.h"

RsaKeyNumbers StoredKeyNumbers(const Pkcs12Store& store, const StoredKey& key) noexcept {
  ByteView numbers[8];
  for (std::size_t i = 0; i < 8; ++i) {
    numbers[i] = ByteView(store.keyNumbers.Bytes() + key.offsets[i], key.lengths[i]);
  }
  return {numbers[0], numbers[1], numbers[2], numbers[3],
          numbers[4], numbers[5], numbers[6], numbers[7]};
}

StoreMark MarkStore(const Pkcs12Store& store) noexcept {
  return {store.certificates.size(), store.certificateBytes.size(), store.keys.size(),
          store.keyNumbers.Length()};
}

void RollBackStore(const StoreMark& mark, Pkcs12Store* store) noexcept {
  store->certificates.resize(mark.certificateCount);
  store->certificateBytes.resize(mark.certificateBytesLength);
  store->keys.resize(mark.keyCount);
  SecretBytes& numbers = store->keyNumbers;
  if (numbers.Length() > mark.keyNumbersLength) {
    // Wiped before SetLength, because the size of the tail is computed from the old length.
    WipeZero(numbers.Bytes() + mark.keyNumbersLength, numbers.Length() - mark.keyNumbersLength);
    numbers.SetLength(mark.keyNumbersLength);
  }
}
