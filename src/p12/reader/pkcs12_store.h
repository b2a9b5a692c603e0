// What an import keeps of a PKCS#12 file: the X.509 certificates in file order and the RSA
// private keys, each stored compactly (one byte pool for certificates, one wiping pool for
// key numbers), so that a file of very many bags costs little more than its size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/secret_bytes.h"
#include "p12/reader/key_index.h"
#include "p12/reader/rsa_key.h"
#include "p12/reader/work_budget.h"

struct Pkcs12Store;

struct StoredCertificate {
  Pkcs12Store* store;
  std::uint32_t index;  // place in file order
  std::uint32_t part;   // the ContentInfo it came from, for putting them in file order
  std::size_t offset;   // into certificateBytes
  std::uint32_t length;
  std::int64_t keyIndex;  // the key acquired for it, -1 until there is one
};

// The eight numbers of one RSA key as places in keyNumbers, in RsaKeyNumbers order.
struct StoredKey {
  std::uint32_t offsets[8];
  std::uint32_t lengths[8];
  std::uint32_t part;      // as for certificates
  std::uint32_t sequence;  // the key bags met before its own, for putting them in file order
};

struct Pkcs12Store {
  std::vector<std::uint8_t> certificateBytes;
  std::vector<StoredCertificate> certificates;
  SecretBytes keyNumbers;
  std::vector<StoredKey> keys;
  KeyIndex keyIndex;  // built once the keys are in file order
  WorkBudget budget;  // the import's, whose rest the key check draws on
};

// Views of a stored key's numbers, valid while the store is.
RsaKeyNumbers StoredKeyNumbers(const Pkcs12Store& store, const StoredKey& key) noexcept;

// How much the store holds at one moment, so that what came after can be taken back.
struct StoreMark {
  std::size_t certificateCount;
  std::size_t certificateBytesLength;
  std::size_t keyCount;
  std::size_t keyNumbersLength;
};

StoreMark MarkStore(const Pkcs12Store& store) noexcept;
// Drops every certificate and key added since `mark`; the key numbers dropped are wiped.
void RollBackStore(const StoreMark& mark, Pkcs12Store* store) noexcept;
