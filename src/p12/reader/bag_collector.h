// The import's first job: collecting what the walks hand over. Certificates and RSA keys go
// into the store, protected items wait for their key, and the SafeContents that views point
// into are kept. What has been collected can be marked and rolled back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/secret_bytes.h"
#include "p12/read_error.h"
#include "p12/reader/pkcs12_store.h"
#include "p12/reader/pkcs12_walk.h"

enum class ItemKind { EncryptedSafeContents, ShroudedKey };

// Where a key bag stands in file order: its part, and the key bags met before it.
struct KeyPlace {
  std::uint32_t part;
  std::uint32_t sequence;
};

// A protected item waiting for its key. The views point into the file, a kept buffer or
// `joined`, which holds the ciphertext when it came in pieces.
struct ProtectedItem {
  ItemKind kind;
  bool insideDecrypted;    // found in decrypted content
  std::uint32_t part;      // for the certificates it holds, or the key's place
  std::uint32_t sequence;  // a shrouded key's place among the key bags
  ByteView algorithm;
  ByteView ciphertext;
  SecretBytes joined;
};

struct Collected {
  Pkcs12Store* store;
  std::vector<ProtectedItem> pending;
  std::vector<SecretBytes> kept;  // the joined authSafe, decrypted and joined SafeContents
  std::uint32_t keyBagCount = 0;  // key bags met so far, shrouded ones included
};

// How much has been collected at one moment, so that what came after can be taken back.
struct CollectedMark {
  StoreMark store;
  std::size_t pendingCount;
  std::size_t keptCount;
};

CollectedMark MarkCollected(const Collected& collected) noexcept;
// Drops what came after `mark`, wiping the key numbers and the kept bytes dropped.
void RollBackCollected(const CollectedMark& mark, Collected* collected) noexcept;

// Keeps bytes that views of collected items point into; they stay in place when moved.
ReadStatus Keep(SecretBytes bytes, Collected* collected) noexcept;

// Stores the key of a PrivateKeyInfo, with its place in file order, when it is an RSA key of
// two primes and leaves any other out, since no certificate can acquire it. Malformed bytes
// give Malformed: only the caller knows whether they were decrypted. `writable` is the same
// bytes when they may be rewritten (a key in pieces is then joined in place), else empty.
ReadStatus AddKey(ByteView privateKeyInfo, WritableBytes writable, KeyPlace place,
                  Pkcs12Store* store) noexcept;

// The sink of one walk: over the AuthenticatedSafe, or over the SafeContents decrypted for one
// protected item. Its certificates come in file order by `part`, which each encrypted
// SafeContents advances by two: the certificates it holds come between the ones before and
// after it.
class BagCollector final : public SafeBagSink {
 public:
  BagCollector(Collected* collected, bool insideDecrypted, std::uint32_t part) noexcept
      : collected_(collected), insideDecrypted_(insideDecrypted), part_(part) {}

  ReadStatus TakeCertificate(ByteView certificate) noexcept override;
  ReadStatus TakePrivateKeyInfo(ByteView privateKeyInfo, WritableBytes writable) noexcept override;
  ReadStatus TakeShroudedKey(ByteView algorithm, BerString* ciphertext) noexcept override;
  ReadStatus TakeEncryptedSafeContents(ByteView algorithm, BerString* ciphertext) noexcept override;
  ReadStatus KeepJoinedSafeContents(SecretBytes* bytes) noexcept override;

 private:
  ReadStatus AddItem(ItemKind kind, KeyPlace place, ByteView algorithm,
                     BerString* ciphertext) noexcept;
  KeyPlace NextKeyPlace() noexcept { return {part_, collected_->keyBagCount++}; }

  Collected* collected_;
  bool insideDecrypted_;
  std::uint32_t part_;
};
