/*
 * Turns the bags a walk hands over into entries of one shared Collected. Certificates and plain
 * keys are copied at once into the store's buffers, with records that find them by offset, while
 * encrypted items join the pending list with views of their algorithm and ciphertext.
 * MarkCollected and RollBackCollected bracket an attempt that may prove wrong. Where a list has to
 * grow, bad_alloc is caught and returned as NoMemory, since an exception leaving a noexcept
 * function would end the program.
 */
#include "p12/reader/bag_collector.h"

#include <new>

#include "p12/reader/rsa_key.h"

namespace {

// The record is pushed only after its eight numbers are appended, so a listed key never points at
// unwritten bytes. For an empty buffer and fields of 256, 3 and 256 bytes, the offsets start 0,
// 256, 259.
ReadStatus StoreKey(const RsaKeyNumbers& numbers, KeyPlace place, Pkcs12Store* store) noexcept {
  const ByteView fields[] = {numbers.modulus,   numbers.publicExponent, numbers.privateExponent,
                             numbers.prime1,    numbers.prime2,         numbers.exponent1,
                             numbers.exponent2, numbers.coefficient};
  StoredKey key;
  key.part = place.part;
  key.sequence = place.sequence;
  for (std::size_t i = 0; i < 8; ++i) {
    key.offsets[i] = static_cast<std::uint32_t>(store->keyNumbers.Length());
    key.lengths[i] = static_cast<std::uint32_t>(fields[i].size());
    if (!store->keyNumbers.Append(fields[i].data(), fields[i].size())) {
      return ReadStatus::NoMemory;
    }
  }
  try {
    store->keys.push_back(key);
  } catch (const std::bad_alloc&) {
    return ReadStatus::NoMemory;
  }
  return ReadStatus::Ok;
}

}  // namespace

// keyBagCount is not part of the mark: key bags met after a rollback continue the numbering with a
// gap, still in rising order.
CollectedMark MarkCollected(const Collected& collected) noexcept {
  return {MarkStore(*collected.store), collected.pending.size(), collected.kept.size()};
}

void RollBackCollected(const CollectedMark& mark, Collected* collected) noexcept {
  RollBackStore(mark.store, collected->store);
  std::vector<ProtectedItem>& pending = collected->pending;
  // The marked counts must not exceed the present sizes, so nothing from before the mark may be
  // removed between marking and rolling back.
  pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(mark.pendingCount), pending.end());
  std::vector<SecretBytes>& kept = collected->kept;
  kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(mark.keptCount), kept.end());
}

ReadStatus Keep(SecretBytes bytes, Collected* collected) noexcept {
  try {
    collected->kept.push_back(std::move(bytes));
  } catch (const std::bad_alloc&) {
    return ReadStatus::NoMemory;
  }
  return ReadStatus::Ok;
}

ReadStatus AddKey(ByteView privateKeyInfo, WritableBytes writable, KeyPlace place,
                  Pkcs12Store* store) noexcept {
  RsaKeyNumbers numbers;
  BerString keyBytes;
  bool isRsa = false;
  PASS_UP(writable.empty() ? ReadRsaPrivateKeyInfo(privateKeyInfo, &numbers, &keyBytes, &isRsa)
                           : ReadRsaPrivateKeyInfo(writable, &numbers, &keyBytes, &isRsa));
  // A key of another kind gives Ok with nothing stored, so the walk goes on; its sequence number
  // stays used.
  return isRsa ? StoreKey(numbers, place, store) : ReadStatus::Ok;
}

ReadStatus BagCollector::TakeCertificate(ByteView certificate) noexcept {
  Pkcs12Store* store = collected_->store;
  const CertificateEncoding encoding = DefiniteCertificate(certificate);
  std::vector<std::uint8_t>& bytes = store->certificateBytes;
  // Taken before the inserts: with 1000 bytes held, a 4-byte header and an 800-byte body give
  // offset 1000 and length 804.
  const std::size_t offset = bytes.size();
  try {
    bytes.insert(bytes.end(), encoding.header, encoding.header + encoding.headerLength);
    bytes.insert(bytes.end(), encoding.body.begin(), encoding.body.end());
    const auto length = static_cast<std::uint32_t>(bytes.size() - offset);
    store->certificates.push_back({store, 0, part_, offset, length, -1});
  } catch (const std::bad_alloc&) {
    bytes.resize(offset);  // no header left without its body
    return ReadStatus::NoMemory;
  }
  return ReadStatus::Ok;
}

ReadStatus BagCollector::TakePrivateKeyInfo(ByteView privateKeyInfo,
                                            WritableBytes writable) noexcept {
  return AddKey(privateKeyInfo, writable, NextKeyPlace(), collected_->store);
}

ReadStatus BagCollector::TakeShroudedKey(ByteView algorithm, BerString* ciphertext) noexcept {
  return AddItem(ItemKind::ShroudedKey, NextKeyPlace(), algorithm, ciphertext);
}

ReadStatus BagCollector::TakeEncryptedSafeContents(ByteView algorithm,
                                                   BerString* ciphertext) noexcept {
  // From part_ 0, the item gets part 1 and part_ becomes 2, so certificates already taken sort
  // before its own and later ones after.
  const std::uint32_t part = part_ + 1;
  part_ += 2;
  return AddItem(ItemKind::EncryptedSafeContents, {part, 0}, algorithm, ciphertext);
}

ReadStatus BagCollector::KeepJoinedSafeContents(SecretBytes* bytes) noexcept {
  return Keep(std::move(*bytes), collected_);
}

ReadStatus BagCollector::AddItem(ItemKind kind, KeyPlace place, ByteView algorithm,
                                 BerString* ciphertext) noexcept {
  try {
    // The joined buffer changes owner here and stays in place when moved, so the ciphertext view
    // beside it remains valid.
    collected_->pending.push_back({kind, insideDecrypted_, place.part, place.sequence, algorithm,
                                   ciphertext->bytes, std::move(ciphertext->joined)});
  } catch (const std::bad_alloc&) {
    return ReadStatus::NoMemory;
  }
  return ReadStatus::Ok;
}
