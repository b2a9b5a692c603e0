#include "p12/reader/pkcs12_import.h"

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "p12/reader/derivation_observer.h"
#include "p12/reader/password_forms.h"
#include "p12/reader/pkcs12_walk.h"
#include "p12/reader/protection.h"

namespace {

// Protected items decrypted together, their derivations in one run: enough to keep the
// derivations interleaved, few enough that their keys and schemes take little memory.
constexpr std::size_t kBatchItemCount = 1024;

DerivationObserver derivationObserver = nullptr;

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

struct Decryption {
  EncryptionScheme scheme;
  DerivedKeys keys;
  DerivationPlan plan;
};

ImportStatus FromWalk(WalkStatus status) noexcept {
  switch (status) {
    case WalkStatus::Ok:
      return ImportStatus::Ok;
    case WalkStatus::Unsupported:
      return ImportStatus::Unsupported;
    case WalkStatus::NoMemory:
      return ImportStatus::NoMemory;
    case WalkStatus::Malformed:
      break;
  }
  return ImportStatus::Malformed;
}

ImportStatus FromScheme(SchemeStatus status) noexcept {
  switch (status) {
    case SchemeStatus::Ok:
      return ImportStatus::Ok;
    case SchemeStatus::Unsupported:
      return ImportStatus::Unsupported;
    case SchemeStatus::OverBounds:
      return ImportStatus::OverBounds;
    case SchemeStatus::NoMemory:
      return ImportStatus::NoMemory;
    case SchemeStatus::Malformed:
      break;
  }
  return ImportStatus::Malformed;
}

#define IMPORT(step)                           \
  do {                                         \
    const ImportStatus importStatus_ = (step); \
    if (importStatus_ != ImportStatus::Ok) {   \
      return importStatus_;                    \
    }                                          \
  } while (false)

class Pkcs12Import final : public SafeBagSink {
 public:
  explicit Pkcs12Import(Pkcs12Store* store) noexcept : store_(store) {}

  ImportStatus Run(ByteView file, const char16_t* password) noexcept {
    const PasswordFormsStatus formsStatus = MakePasswordForms(password, &forms_);
    if (formsStatus != PasswordFormsStatus::Ok) {
      return formsStatus == PasswordFormsStatus::NotUtf8 ? ImportStatus::WrongPassword
                                                         : ImportStatus::NoMemory;
    }
    if (forms_.formCount == 1) {
      formIndex_ = 0;  // the only one there is
    }
    IMPORT(FromWalk(ReadPfx(file, &pfx_)));
    if (!pfx_.macData.empty()) {
      IMPORT(VerifyMac(pfx_.macData, pfx_.authenticatedSafe.bytes));
    }
    IMPORT(Walked(ReadAuthenticatedSafe(pfx_.authenticatedSafe.bytes, this)));
    IMPORT(DecryptPending());
    PutKeysInFileOrder();
    return PutCertificatesInFileOrder();
  }

  WalkStatus TakeCertificate(ByteView certificate) noexcept override {
    try {
      const std::size_t offset = store_->certificateBytes.size();
      store_->certificateBytes.insert(store_->certificateBytes.end(), certificate.begin(),
                                      certificate.end());
      store_->certificates.push_back(
          {store_, 0, currentPart_, offset, static_cast<std::uint32_t>(certificate.size()), -1});
    } catch (const std::bad_alloc&) {
      return WalkStatus::NoMemory;
    }
    return WalkStatus::Ok;
  }

  WalkStatus TakePrivateKeyInfo(ByteView privateKeyInfo) noexcept override {
    return Stopped(AddKey(privateKeyInfo, {currentPart_, keyBagCount_++}));
  }

  WalkStatus TakeShroudedKey(ByteView algorithm, BerString* ciphertext) noexcept override {
    return Stopped(
        AddItem(ItemKind::ShroudedKey, {currentPart_, keyBagCount_++}, algorithm, ciphertext));
  }

  // Certificates after an encrypted part come after the ones it holds.
  WalkStatus TakeEncryptedSafeContents(ByteView algorithm,
                                       BerString* ciphertext) noexcept override {
    const std::uint32_t part = currentPart_ + 1;
    currentPart_ += 2;
    return Stopped(AddItem(ItemKind::EncryptedSafeContents, {part, 0}, algorithm, ciphertext));
  }

  WalkStatus KeepJoinedSafeContents(SecretBytes* bytes) noexcept override {
    return Stopped(Keep(std::move(*bytes)));
  }

 private:
  const PasswordForm& Form(std::size_t index) const noexcept { return forms_.forms[index]; }

  // Decrypted bytes that do not parse tell a wrong password, unless the MAC proved it right.
  ImportStatus ContentFailure(bool insideDecrypted) const noexcept {
    return insideDecrypted && !macVerified_ ? ImportStatus::WrongPassword : ImportStatus::Malformed;
  }

  // What a sink call gives the walk: the import's own failure is kept for the end of the walk.
  WalkStatus Stopped(ImportStatus status) noexcept {
    if (status == ImportStatus::Ok) {
      return WalkStatus::Ok;
    }
    failure_ = status;
    return status == ImportStatus::NoMemory ? WalkStatus::NoMemory : WalkStatus::Malformed;
  }

  ImportStatus Walked(WalkStatus status) noexcept {
    if (status == WalkStatus::Ok) {
      return ImportStatus::Ok;
    }
    if (failure_ != ImportStatus::Ok) {
      return failure_;
    }
    return status == WalkStatus::Malformed ? ContentFailure(walkingDecrypted_) : FromWalk(status);
  }

  ImportStatus Keep(SecretBytes bytes) noexcept {
    try {
      kept_.push_back(std::move(bytes));
    } catch (const std::bad_alloc&) {
      return ImportStatus::NoMemory;
    }
    return ImportStatus::Ok;
  }

  ImportStatus AddItem(ItemKind kind, KeyPlace place, ByteView algorithm,
                       BerString* ciphertext) noexcept {
    try {
      pending_.push_back({kind, walkingDecrypted_, place.part, place.sequence, algorithm,
                          ciphertext->bytes, std::move(ciphertext->joined)});
    } catch (const std::bad_alloc&) {
      return ImportStatus::NoMemory;
    }
    return ImportStatus::Ok;
  }

  ImportStatus AddKey(ByteView privateKeyInfo, KeyPlace place) noexcept {
    RsaKeyNumbers numbers;
    BerString keyBytes;
    switch (ReadRsaPrivateKeyInfo(privateKeyInfo, &numbers, &keyBytes)) {
      case KeyInfoStatus::Rsa:
        return StoreKey(numbers, place);
      case KeyInfoStatus::NotRsa:
        return ImportStatus::Ok;  // kept out: no certificate can acquire it
      case KeyInfoStatus::OverBounds:
        return ImportStatus::OverBounds;
      case KeyInfoStatus::NoMemory:
        return ImportStatus::NoMemory;
      case KeyInfoStatus::Malformed:
        break;
    }
    return ContentFailure(walkingDecrypted_);
  }

  ImportStatus StoreKey(const RsaKeyNumbers& numbers, KeyPlace place) noexcept {
    const ByteView fields[] = {numbers.modulus,   numbers.publicExponent, numbers.privateExponent,
                               numbers.prime1,    numbers.prime2,         numbers.exponent1,
                               numbers.exponent2, numbers.coefficient};
    StoredKey key;
    key.part = place.part;
    key.sequence = place.sequence;
    for (std::size_t i = 0; i < 8; ++i) {
      key.offsets[i] = static_cast<std::uint32_t>(store_->keyNumbers.Length());
      key.lengths[i] = static_cast<std::uint32_t>(fields[i].size());
      if (!store_->keyNumbers.Append(fields[i].data(), fields[i].size())) {
        return ImportStatus::NoMemory;
      }
    }
    try {
      store_->keys.push_back(key);
    } catch (const std::bad_alloc&) {
      return ImportStatus::NoMemory;
    }
    return ImportStatus::Ok;
  }

  // Checks the jobs against the bounds and the budget and shows them to the observer, before
  // they run.
  ImportStatus Admit(DerivationKind kind, std::uint32_t iterationCount, const DerivationJob* jobs,
                     std::size_t jobCount) noexcept {
    std::uint64_t cost = 0;
    for (std::size_t i = 0; i < jobCount; ++i) {
      if (jobs[i].iterationCount > kMaxIterationCount) {
        return ImportStatus::OverBounds;
      }
      cost += DerivationCost(jobs[i]);
    }
    if (cost > kDerivationBudget - costSpent_) {
      return ImportStatus::OverBounds;
    }
    costSpent_ += cost;
    if (derivationObserver != nullptr) {
      derivationObserver(kind, iterationCount, cost);
    }
    return ImportStatus::Ok;
  }

  // The first form whose MAC verifies is the password's form for the whole file.
  ImportStatus VerifyMac(ByteView macData, ByteView content) noexcept {
    MacScheme scheme;
    IMPORT(FromScheme(ParseMacData(macData, &scheme)));
    for (std::size_t index = 0; index < forms_.formCount; ++index) {
      if (index > 0 && MacInputsEqual(scheme, Form(index - 1).Bytes(), Form(index).Bytes())) {
        continue;  // the same key again, which has just failed
      }
      SecretBytes macKey;
      DerivationJob job;
      if (!PrepareMacKey(scheme, Form(index).Bytes(), &macKey, &job)) {
        return ImportStatus::NoMemory;
      }
      IMPORT(Admit(DerivationKind::Mac, scheme.iterationCount, &job, 1));
      RunDerivation(job);
      if (MacMatches(scheme, macKey, content)) {
        formIndex_ = index;
        macVerified_ = true;
        return ImportStatus::Ok;
      }
    }
    return ImportStatus::WrongPassword;
  }

  // Items found in decrypted parts wait for the next round.
  ImportStatus DecryptPending() noexcept {
    while (!pending_.empty()) {
      std::vector<ProtectedItem> round = std::move(pending_);
      pending_.clear();
      for (std::size_t start = 0; start < round.size(); start += kBatchItemCount) {
        IMPORT(DecryptBatch(round.data() + start, std::min(kBatchItemCount, round.size() - start)));
      }
    }
    return ImportStatus::Ok;
  }

  // Every scheme of the batch is read before any derivation runs; then the derivations run
  // together and each item is decrypted.
  ImportStatus DecryptBatch(ProtectedItem* items, std::size_t count) noexcept {
    std::unique_ptr<Decryption[]> decryptions(new (std::nothrow) Decryption[count]);
    std::unique_ptr<DerivationJob[]> jobs(new (std::nothrow) DerivationJob[2 * count]);
    if (decryptions == nullptr || jobs == nullptr) {
      return ImportStatus::NoMemory;
    }
    for (std::size_t i = 0; i < count; ++i) {
      const ImportStatus status =
          FromScheme(ParseEncryptionScheme(items[i].algorithm, &decryptions[i].scheme));
      if (status != ImportStatus::Ok) {
        return status == ImportStatus::Malformed ? ContentFailure(items[i].insideDecrypted)
                                                 : status;
      }
    }
    std::size_t first = 0;
    if (!formIndex_.has_value()) {
      IMPORT(FindFormByDecryption(items[0], decryptions[0]));
      first = 1;
    }
    std::size_t jobCount = 0;
    for (std::size_t i = first; i < count; ++i) {
      Decryption& decryption = decryptions[i];
      if (!PrepareDecryptionKeys(decryption.scheme, Form(*formIndex_).Bytes(), &decryption.keys,
                                 &decryption.plan)) {
        return ImportStatus::NoMemory;
      }
      IMPORT(Admit(KindOf(items[i]), decryption.scheme.iterationCount, decryption.plan.jobs,
                   decryption.plan.jobCount));
      for (std::size_t j = 0; j < decryption.plan.jobCount; ++j) {
        jobs[jobCount++] = decryption.plan.jobs[j];
      }
    }
    RunDerivations(jobs.get(), jobCount);
    for (std::size_t i = first; i < count; ++i) {
      IMPORT(DecryptItem(items[i], decryptions[i]));
    }
    return ImportStatus::Ok;
  }

  static DerivationKind KindOf(const ProtectedItem& item) noexcept {
    return item.kind == ItemKind::ShroudedKey ? DerivationKind::ShroudedKey
                                              : DerivationKind::EncryptedBag;
  }

  // Without a MAC, the first item tells the form: the first whose padding is right. A form
  // whose derivation reads the same bytes as the one before would fail the same way.
  ImportStatus FindFormByDecryption(ProtectedItem& item, Decryption& decryption) noexcept {
    for (std::size_t index = 0; index < forms_.formCount; ++index) {
      if (Form(index).needsMac ||
          (index > 0 && DerivationInputsEqual(decryption.scheme, Form(index - 1).Bytes(),
                                              Form(index).Bytes()))) {
        continue;
      }
      if (!PrepareDecryptionKeys(decryption.scheme, Form(index).Bytes(), &decryption.keys,
                                 &decryption.plan)) {
        return ImportStatus::NoMemory;
      }
      IMPORT(Admit(KindOf(item), decryption.scheme.iterationCount, decryption.plan.jobs,
                   decryption.plan.jobCount));
      RunDerivations(decryption.plan.jobs, decryption.plan.jobCount);
      formIndex_ = index;
      const ImportMark mark = Mark();
      const ImportStatus status = DecryptItem(item, decryption);
      if (status != ImportStatus::WrongPassword) {
        return status;
      }
      RollBack(mark);
      formIndex_.reset();
    }
    return ImportStatus::WrongPassword;
  }

  // What the import holds before a form is tried: a form that fails must leave nothing, since
  // the bags a wrong key's bytes seemed to hold are noise, and the key numbers among them secret.
  struct ImportMark {
    StoreMark store;
    std::size_t pendingCount;
    std::size_t keptCount;
    std::uint32_t part;
  };

  ImportMark Mark() const noexcept {
    return {MarkStore(*store_), pending_.size(), kept_.size(), currentPart_};
  }

  void RollBack(const ImportMark& mark) noexcept {
    RollBackStore(mark.store, store_);
    pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(mark.pendingCount),
                   pending_.end());
    kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(mark.keptCount), kept_.end());
    currentPart_ = mark.part;
    failure_ = ImportStatus::Ok;
  }

  ImportStatus DecryptItem(ProtectedItem& item, const Decryption& decryption) noexcept {
    SecretBytes plain;
    switch (Decrypt(decryption.scheme, decryption.keys, item.ciphertext, &plain)) {
      case DecryptStatus::Ok:
        break;
      case DecryptStatus::BadPadding:
        return ImportStatus::WrongPassword;
      case DecryptStatus::BadLength:
        return ContentFailure(item.insideDecrypted);
      case DecryptStatus::NoMemory:
        return ImportStatus::NoMemory;
    }
    return item.kind == ItemKind::ShroudedKey
               ? TakeDecryptedKey(plain, {item.part, item.sequence})
               : TakeDecryptedSafeContents(item.part, std::move(plain));
  }

  ImportStatus TakeDecryptedKey(const SecretBytes& plain, KeyPlace place) noexcept {
    walkingDecrypted_ = true;
    const ImportStatus status = AddKey({plain.Bytes(), plain.Length()}, place);
    walkingDecrypted_ = false;
    return status;
  }

  // The bytes stay while the shrouded keys found in them wait.
  ImportStatus TakeDecryptedSafeContents(std::uint32_t part, SecretBytes plain) noexcept {
    const ByteView contents(plain.Bytes(), plain.Length());
    IMPORT(Keep(std::move(plain)));
    walkingDecrypted_ = true;
    currentPart_ = part;
    const ImportStatus status = Walked(ReadSafeContents(contents, this));
    walkingDecrypted_ = false;
    return status;
  }

  // Plain keys entered the store during the walk, shrouded ones after their decryption.
  void PutKeysInFileOrder() noexcept {
    const auto byPlace = [](const StoredKey& left, const StoredKey& right) {
      return left.part != right.part ? left.part < right.part : left.sequence < right.sequence;
    };
    std::sort(store_->keys.begin(), store_->keys.end(), byPlace);  // in place: no allocation
  }

  ImportStatus PutCertificatesInFileOrder() noexcept {
    std::vector<StoredCertificate>& certificates = store_->certificates;
    const auto byPart = [](const StoredCertificate& left, const StoredCertificate& right) {
      return left.part < right.part;
    };
    try {
      std::stable_sort(certificates.begin(), certificates.end(), byPart);
    } catch (const std::bad_alloc&) {
      return ImportStatus::NoMemory;
    }
    for (std::size_t i = 0; i < certificates.size(); ++i) {
      certificates[i].index = static_cast<std::uint32_t>(i);
    }
    return ImportStatus::Ok;
  }

  Pkcs12Store* store_;
  PasswordForms forms_;
  Pfx pfx_;
  std::optional<std::size_t> formIndex_;  // the password's form, once known
  bool macVerified_ = false;
  bool walkingDecrypted_ = false;
  std::uint32_t currentPart_ = 0;
  std::uint32_t keyBagCount_ = 0;
  std::uint64_t costSpent_ = 0;
  ImportStatus failure_ = ImportStatus::Ok;
  std::vector<ProtectedItem> pending_;
  std::vector<SecretBytes> kept_;  // decrypted and joined SafeContents
};

}  // namespace

ImportStatus ImportPkcs12(ByteView file, const char16_t* password, Pkcs12Store* store) noexcept {
  Pkcs12Import import(store);
  return import.Run(file, password);
}

void SetDerivationObserver(DerivationObserver observer) noexcept { derivationObserver = observer; }
