#include "p12/reader/pkcs12_import.h"

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "p12/limits.h"
#include "p12/reader/derivation_observer.h"
#include "p12/reader/password_forms.h"
#include "p12/reader/pkcs12_walk.h"
#include "p12/reader/protection.h"

namespace {

DerivationObserver derivationObserver = nullptr;

enum class ItemKind { EncryptedSafeContents, ShroudedKey };

// A protected item waiting for its key. The views point into the file, a kept buffer or
// `joined`, which holds the ciphertext when it came in pieces.
struct ProtectedItem {
  ItemKind kind;
  bool insideDecrypted;  // found in decrypted content
  std::uint32_t part;    // for the certificates it holds
  ByteView algorithm;
  ByteView ciphertext;
  SecretBytes joined;
};

struct Decryption {
  EncryptionScheme scheme;
  DerivedKeys keys;
  DerivationPlan plan;
};

class Pkcs12Import final : public SafeBagSink {
 public:
  explicit Pkcs12Import(Pkcs12Store* store) noexcept : store_(store) {}

  ReadStatus Run(ByteView file, const char16_t* password) noexcept {
    PASS_UP(MakePasswordForms(password, &forms_));
    if (forms_.formCount == 1) {
      formIndex_ = 0;  // the only one there is
    }
    PASS_UP(ReadPfx(file, &pfx_));
    if (!pfx_.macData.empty()) {
      PASS_UP(VerifyMac(pfx_.macData, pfx_.authenticatedSafe.bytes));
    }
    PASS_UP(Walked(ReadAuthenticatedSafe(pfx_.authenticatedSafe.bytes, this)));
    PASS_UP(DecryptPending());
    return PutCertificatesInFileOrder();
  }

  ReadStatus TakeCertificate(ByteView certificate) noexcept override {
    try {
      const std::size_t offset = store_->certificateBytes.size();
      store_->certificateBytes.insert(store_->certificateBytes.end(), certificate.begin(),
                                      certificate.end());
      store_->certificates.push_back(
          {store_, 0, currentPart_, offset, static_cast<std::uint32_t>(certificate.size()), -1});
    } catch (const std::bad_alloc&) {
      return ReadStatus::NoMemory;
    }
    return ReadStatus::Ok;
  }

  ReadStatus TakePrivateKeyInfo(ByteView privateKeyInfo) noexcept override {
    return AddKey(privateKeyInfo);
  }

  ReadStatus TakeShroudedKey(ByteView algorithm, BerString* ciphertext) noexcept override {
    return AddItem(ItemKind::ShroudedKey, currentPart_, algorithm, ciphertext);
  }

  // Certificates after an encrypted part come after the ones it holds.
  ReadStatus TakeEncryptedSafeContents(ByteView algorithm,
                                       BerString* ciphertext) noexcept override {
    const std::uint32_t part = currentPart_ + 1;
    currentPart_ += 2;
    return AddItem(ItemKind::EncryptedSafeContents, part, algorithm, ciphertext);
  }

  ReadStatus KeepJoinedSafeContents(SecretBytes* bytes) noexcept override {
    return Keep(std::move(*bytes));
  }

 private:
  const PasswordForm& Form(std::size_t index) const noexcept { return forms_.forms[index]; }

  // Decrypted bytes that do not parse tell a wrong password, unless the MAC proved it right.
  ReadStatus ContentFailure(bool insideDecrypted) const noexcept {
    return insideDecrypted && !macVerified_ ? ReadStatus::WrongPassword : ReadStatus::Malformed;
  }

  ReadStatus Walked(ReadStatus status) noexcept {
    return IsMalformed(status) ? ContentFailure(walkingDecrypted_) : status;
  }

  ReadStatus Keep(SecretBytes bytes) noexcept {
    try {
      kept_.push_back(std::move(bytes));
    } catch (const std::bad_alloc&) {
      return ReadStatus::NoMemory;
    }
    return ReadStatus::Ok;
  }

  ReadStatus AddItem(ItemKind kind, std::uint32_t part, ByteView algorithm,
                     BerString* ciphertext) noexcept {
    try {
      pending_.push_back({kind, walkingDecrypted_, part, algorithm, ciphertext->bytes,
                          std::move(ciphertext->joined)});
    } catch (const std::bad_alloc&) {
      return ReadStatus::NoMemory;
    }
    return ReadStatus::Ok;
  }

  ReadStatus AddKey(ByteView privateKeyInfo) noexcept {
    RsaKeyNumbers numbers;
    BerString keyBytes;
    bool isRsa = false;
    const ReadStatus status = ReadRsaPrivateKeyInfo(privateKeyInfo, &numbers, &keyBytes, &isRsa);
    if (status != ReadStatus::Ok) {
      return IsMalformed(status) ? ContentFailure(walkingDecrypted_) : status;
    }
    return isRsa ? StoreKey(numbers) : ReadStatus::Ok;  // another key: no certificate acquires it
  }

  ReadStatus StoreKey(const RsaKeyNumbers& numbers) noexcept {
    const ByteView fields[] = {numbers.modulus,   numbers.publicExponent, numbers.privateExponent,
                               numbers.prime1,    numbers.prime2,         numbers.exponent1,
                               numbers.exponent2, numbers.coefficient};
    StoredKey key;
    for (std::size_t i = 0; i < 8; ++i) {
      key.offsets[i] = static_cast<std::uint32_t>(store_->keyNumbers.Length());
      key.lengths[i] = static_cast<std::uint32_t>(fields[i].size());
      if (!store_->keyNumbers.Append(fields[i].data(), fields[i].size())) {
        return ReadStatus::NoMemory;
      }
    }
    try {
      store_->keys.push_back(key);
    } catch (const std::bad_alloc&) {
      return ReadStatus::NoMemory;
    }
    return ReadStatus::Ok;
  }

  // Checks the jobs against the bounds and the budget and shows them to the observer, before
  // they run.
  ReadStatus Admit(DerivationKind kind, std::uint32_t iterationCount, const DerivationJob* jobs,
                   std::size_t jobCount) noexcept {
    std::uint64_t cost = 0;
    for (std::size_t i = 0; i < jobCount; ++i) {
      if (jobs[i].iterationCount > kMaxIterationCount) {
        return ReadStatus::OverBounds;
      }
      cost += DerivationCost(jobs[i]);
    }
    if (cost > kDerivationBudget - costSpent_) {
      return ReadStatus::OverBounds;
    }
    costSpent_ += cost;
    if (derivationObserver != nullptr) {
      derivationObserver(kind, iterationCount, cost);
    }
    return ReadStatus::Ok;
  }

  // The first form whose MAC verifies is the password's form for the whole file.
  ReadStatus VerifyMac(ByteView macData, ByteView content) noexcept {
    MacScheme scheme;
    PASS_UP(ParseMacData(macData, &scheme));
    for (std::size_t index = 0; index < forms_.formCount; ++index) {
      if (index > 0 && MacInputsEqual(scheme, Form(index - 1).Bytes(), Form(index).Bytes())) {
        continue;  // the same key again, which has just failed
      }
      SecretBytes macKey;
      DerivationJob job;
      if (!PrepareMacKey(scheme, Form(index).Bytes(), &macKey, &job)) {
        return ReadStatus::NoMemory;
      }
      PASS_UP(Admit(DerivationKind::Mac, scheme.iterationCount, &job, 1));
      RunDerivation(job);
      if (MacMatches(scheme, macKey, content)) {
        formIndex_ = index;
        macVerified_ = true;
        return ReadStatus::Ok;
      }
    }
    return ReadStatus::WrongPassword;
  }

  // Items found in decrypted parts wait for the next round.
  ReadStatus DecryptPending() noexcept {
    while (!pending_.empty()) {
      std::vector<ProtectedItem> round = std::move(pending_);
      pending_.clear();
      for (std::size_t start = 0; start < round.size(); start += kBatchItemCount) {
        PASS_UP(
            DecryptBatch(round.data() + start, std::min(kBatchItemCount, round.size() - start)));
      }
    }
    return ReadStatus::Ok;
  }

  // Every scheme of the batch is read before any derivation runs; then the derivations run
  // together and each item is decrypted.
  ReadStatus DecryptBatch(ProtectedItem* items, std::size_t count) noexcept {
    std::unique_ptr<Decryption[]> decryptions(new (std::nothrow) Decryption[count]);
    std::unique_ptr<DerivationJob[]> jobs(new (std::nothrow) DerivationJob[2 * count]);
    if (decryptions == nullptr || jobs == nullptr) {
      return ReadStatus::NoMemory;
    }
    for (std::size_t i = 0; i < count; ++i) {
      const ReadStatus status = ParseEncryptionScheme(items[i].algorithm, &decryptions[i].scheme);
      if (status != ReadStatus::Ok) {
        return IsMalformed(status) ? ContentFailure(items[i].insideDecrypted) : status;
      }
    }
    std::size_t first = 0;
    if (!formIndex_.has_value()) {
      PASS_UP(FindFormByDecryption(items[0], decryptions[0]));
      first = 1;
    }
    std::size_t jobCount = 0;
    for (std::size_t i = first; i < count; ++i) {
      Decryption& decryption = decryptions[i];
      if (!PrepareDecryptionKeys(decryption.scheme, Form(*formIndex_).Bytes(), &decryption.keys,
                                 &decryption.plan)) {
        return ReadStatus::NoMemory;
      }
      PASS_UP(Admit(KindOf(items[i]), decryption.scheme.iterationCount, decryption.plan.jobs,
                    decryption.plan.jobCount));
      for (std::size_t j = 0; j < decryption.plan.jobCount; ++j) {
        jobs[jobCount++] = decryption.plan.jobs[j];
      }
    }
    RunDerivations(jobs.get(), jobCount);
    for (std::size_t i = first; i < count; ++i) {
      PASS_UP(DecryptItem(items[i], decryptions[i]));
    }
    return ReadStatus::Ok;
  }

  static DerivationKind KindOf(const ProtectedItem& item) noexcept {
    return item.kind == ItemKind::ShroudedKey ? DerivationKind::ShroudedKey
                                              : DerivationKind::EncryptedBag;
  }

  // Without a MAC, the first item tells the form: the first whose padding is right. A form
  // whose derivation reads the same bytes as the one before would fail the same way.
  ReadStatus FindFormByDecryption(ProtectedItem& item, Decryption& decryption) noexcept {
    for (std::size_t index = 0; index < forms_.formCount; ++index) {
      if (Form(index).needsMac ||
          (index > 0 && DerivationInputsEqual(decryption.scheme, Form(index - 1).Bytes(),
                                              Form(index).Bytes()))) {
        continue;
      }
      if (!PrepareDecryptionKeys(decryption.scheme, Form(index).Bytes(), &decryption.keys,
                                 &decryption.plan)) {
        return ReadStatus::NoMemory;
      }
      PASS_UP(Admit(KindOf(item), decryption.scheme.iterationCount, decryption.plan.jobs,
                    decryption.plan.jobCount));
      RunDerivations(decryption.plan.jobs, decryption.plan.jobCount);
      formIndex_ = index;
      const ImportMark mark = Mark();
      const ReadStatus status = DecryptItem(item, decryption);
      if (status != ReadStatus::WrongPassword) {
        return status;
      }
      RollBack(mark);
      formIndex_.reset();
    }
    return ReadStatus::WrongPassword;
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
  }

  ReadStatus DecryptItem(ProtectedItem& item, const Decryption& decryption) noexcept {
    SecretBytes plain;
    // A wrong padding says WrongPassword; a length no key can have made is Malformed.
    const ReadStatus status = Decrypt(decryption.scheme, decryption.keys, item.ciphertext, &plain);
    if (status != ReadStatus::Ok) {
      return IsMalformed(status) ? ContentFailure(item.insideDecrypted) : status;
    }
    return item.kind == ItemKind::ShroudedKey
               ? TakeDecryptedKey(plain)
               : TakeDecryptedSafeContents(item.part, std::move(plain));
  }

  ReadStatus TakeDecryptedKey(const SecretBytes& plain) noexcept {
    walkingDecrypted_ = true;
    const ReadStatus status = AddKey({plain.Bytes(), plain.Length()});
    walkingDecrypted_ = false;
    return status;
  }

  // The bytes stay while the shrouded keys found in them wait.
  ReadStatus TakeDecryptedSafeContents(std::uint32_t part, SecretBytes plain) noexcept {
    const ByteView contents(plain.Bytes(), plain.Length());
    PASS_UP(Keep(std::move(plain)));
    walkingDecrypted_ = true;
    currentPart_ = part;
    const ReadStatus status = Walked(ReadSafeContents(contents, this));
    walkingDecrypted_ = false;
    return status;
  }

  ReadStatus PutCertificatesInFileOrder() noexcept {
    std::vector<StoredCertificate>& certificates = store_->certificates;
    const auto byPart = [](const StoredCertificate& left, const StoredCertificate& right) {
      return left.part < right.part;
    };
    try {
      std::stable_sort(certificates.begin(), certificates.end(), byPart);
    } catch (const std::bad_alloc&) {
      return ReadStatus::NoMemory;
    }
    for (std::size_t i = 0; i < certificates.size(); ++i) {
      certificates[i].index = static_cast<std::uint32_t>(i);
    }
    return ReadStatus::Ok;
  }

  Pkcs12Store* store_;
  PasswordForms forms_;
  Pfx pfx_;
  std::optional<std::size_t> formIndex_;  // the password's form, once known
  bool macVerified_ = false;
  bool walkingDecrypted_ = false;
  std::uint32_t currentPart_ = 0;
  std::uint64_t costSpent_ = 0;
  std::vector<ProtectedItem> pending_;
  std::vector<SecretBytes> kept_;  // decrypted and joined SafeContents
};

}  // namespace

ReadStatus ImportPkcs12(ByteView file, const char16_t* password, Pkcs12Store* store) noexcept {
  Pkcs12Import import(store);
  return import.Run(file, password);
}

void SetDerivationObserver(DerivationObserver observer) noexcept { derivationObserver = observer; }
