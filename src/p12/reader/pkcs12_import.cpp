#include "p12/reader/pkcs12_import.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "p12/limits.h"
#include "p12/reader/bag_collector.h"
#include "p12/reader/form_trial.h"
#include "p12/reader/pkcs12_walk.h"
#include "p12/reader/protection.h"

namespace {

struct Decryption {
  EncryptionScheme scheme;
  DerivedKeys keys;
  DerivationPlan plan;
};

// Whether a decryption's failure may come from the form of the password: a wrong padding, or
// content that a right padding let through and that does not parse. A ciphertext whose length
// no key can have made fails with every form.
bool FormMayBeWrong(ReadStatus status, bool opened) noexcept {
  return status == ReadStatus::WrongPassword || (opened && IsMalformed(status));
}

DerivationKind KindOf(const ProtectedItem& item) noexcept {
  return item.kind == ItemKind::ShroudedKey ? DerivationKind::ShroudedKey
                                            : DerivationKind::EncryptedBag;
}

// The import's third job: the protected items collected, decrypted in batches whose
// derivations run together, and what each one holds collected in turn.
class BatchDecryptor {
 public:
  BatchDecryptor(Collected* collected, FormTrial* trial, DerivationBudget* budget) noexcept
      : collected_(collected), trial_(trial), budget_(budget) {}

  // Items found in decrypted parts wait for the next round. A round's items point into the
  // bytes kept before it, which are dropped when it ends: what those bytes held is in the store
  // now, or in the contents the round decrypted.
  ReadStatus DecryptPending() noexcept {
    while (!collected_->pending.empty()) {
      std::vector<ProtectedItem> round = std::move(collected_->pending);
      collected_->pending.clear();
      const std::size_t keptBefore = collected_->kept.size();
      for (std::size_t start = 0; start < round.size(); start += kBatchItemCount) {
        PASS_UP(
            DecryptBatch(round.data() + start, std::min(kBatchItemCount, round.size() - start)));
      }
      round.clear();
      std::vector<SecretBytes>& kept = collected_->kept;
      kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(keptBefore));
    }
    return ReadStatus::Ok;
  }

 private:
  // Every scheme of the batch is read before any derivation runs; then the derivations run
  // together and each item is decrypted. Without a known form, the first item finds it.
  ReadStatus DecryptBatch(ProtectedItem* items, std::size_t count) noexcept {
    std::unique_ptr<Decryption[]> decryptions(new (std::nothrow) Decryption[count]);
    std::unique_ptr<DerivationJob[]> jobs(new (std::nothrow) DerivationJob[2 * count]);
    if (decryptions == nullptr || jobs == nullptr) {
      return ReadStatus::NoMemory;
    }
    for (std::size_t i = 0; i < count; ++i) {
      const ReadStatus status = ParseEncryptionScheme(items[i].algorithm, &decryptions[i].scheme);
      PASS_UP(trial_->InDecryptedContent(status, items[i].insideDecrypted));
    }
    std::size_t first = 0;
    if (trial_->Chosen() == nullptr) {
      PASS_UP(FindForm(items[0], decryptions[0]));
      first = 1;
    }
    std::size_t jobCount = 0;
    for (std::size_t i = first; i < count; ++i) {
      const DerivationPlan& plan = decryptions[i].plan;
      PASS_UP(Plan(items[i], *trial_->Chosen(), &decryptions[i]));
      std::copy(plan.jobs, plan.jobs + plan.jobCount, jobs.get() + jobCount);
      jobCount += plan.jobCount;
    }
    RunDerivations(jobs.get(), jobCount);
    for (std::size_t i = first; i < count; ++i) {
      PASS_UP(DecryptWithEitherForm(items[i], decryptions[i]));
    }
    return ReadStatus::Ok;
  }

  // An item the chosen form does not open is tried with the other form of no password, in a run
  // of its own, what the first try collected rolled back; when neither opens it, it fails as the
  // chosen form made it fail.
  ReadStatus DecryptWithEitherForm(ProtectedItem& item, Decryption& decryption) noexcept {
    const CollectedMark mark = MarkCollected(*collected_);
    bool opened = false;
    const ReadStatus status = DecryptItem(item, decryption, &opened);
    const PasswordForm* other = trial_->OtherEmptyForm(decryption.scheme);
    if (other == nullptr || !FormMayBeWrong(status, opened)) {
      return status;
    }
    RollBackCollected(mark, collected_);
    PASS_UP(Plan(item, *other, &decryption));
    RunDerivations(decryption.plan.jobs, decryption.plan.jobCount);
    const ReadStatus otherStatus = DecryptItem(item, decryption, &opened);
    if (!FormMayBeWrong(otherStatus, opened)) {
      return otherStatus;
    }
    RollBackCollected(mark, collected_);
    return status;
  }

  // Sizes the item's keys and admits the jobs that derive them from `form`.
  ReadStatus Plan(const ProtectedItem& item, const PasswordForm& form,
                  Decryption* decryption) noexcept {
    if (!PrepareDecryptionKeys(decryption->scheme, form.Bytes(), &decryption->keys,
                               &decryption->plan)) {
      return ReadStatus::NoMemory;
    }
    return budget_->Admit(KindOf(item), decryption->scheme.iterationCount, decryption->plan.jobs,
                          decryption->plan.jobCount);
  }

  // Each form the trial offers derives the item's keys in a run of its own and decrypts it.
  ReadStatus FindForm(ProtectedItem& item, Decryption& decryption) noexcept {
    return trial_->FindByDecryption(decryption.scheme, collected_, [&](const PasswordForm& form) {
      PASS_UP(Plan(item, form, &decryption));
      RunDerivations(decryption.plan.jobs, decryption.plan.jobCount);
      bool opened = false;
      return DecryptItem(item, decryption, &opened);
    });
  }

  // A wrong padding gives WrongPassword; a length no key can have made, Malformed. `opened`
  // tells whether the padding was right, whatever the content then gave.
  ReadStatus DecryptItem(ProtectedItem& item, const Decryption& decryption, bool* opened) noexcept {
    SecretBytes plain;
    const ReadStatus status = Decrypt(decryption.scheme, decryption.keys, item.ciphertext, &plain);
    *opened = status == ReadStatus::Ok;
    PASS_UP(trial_->InDecryptedContent(status, item.insideDecrypted));
    if (item.kind == ItemKind::ShroudedKey) {
      return TakeDecryptedKey(plain, {item.part, item.sequence});
    }
    return TakeDecryptedSafeContents(item.part, std::move(plain));
  }

  ReadStatus TakeDecryptedKey(SecretBytes& plain, KeyPlace place) noexcept {
    const WritableBytes bytes(plain.Bytes(), plain.Length());
    return trial_->InDecryptedContent(AddKey(bytes, bytes, place, collected_->store), true);
  }

  // The bytes stay while the shrouded keys found in them wait.
  ReadStatus TakeDecryptedSafeContents(std::uint32_t part, SecretBytes plain) noexcept {
    const WritableBytes contents(plain.Bytes(), plain.Length());
    PASS_UP(Keep(std::move(plain), collected_));
    BagCollector collector(collected_, true, part);
    return trial_->InDecryptedContent(ReadSafeContents(contents, &collector), true);
  }

  Collected* collected_;
  FormTrial* trial_;
  DerivationBudget* budget_;
};

// Plain keys entered the store during the walk, shrouded ones after their decryption.
void PutKeysInFileOrder(Pkcs12Store* store) noexcept {
  const auto byPlace = [](const StoredKey& left, const StoredKey& right) {
    return left.part != right.part ? left.part < right.part : left.sequence < right.sequence;
  };
  std::sort(store->keys.begin(), store->keys.end(), byPlace);  // in place: no allocation
}

ReadStatus PutCertificatesInFileOrder(Pkcs12Store* store) noexcept {
  std::vector<StoredCertificate>& certificates = store->certificates;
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

// An authSafe joined from pieces is the import's own copy: kept while the items found in it
// wait, and walked as writable, so that the strings in pieces inside it are joined in place.
ReadStatus WalkAuthenticatedSafe(BerString* authenticatedSafe, Collected* collected,
                                 BagCollector* collector) noexcept {
  if (authenticatedSafe->joined.Empty()) {
    return ReadAuthenticatedSafe(authenticatedSafe->bytes, collector);
  }
  SecretBytes& joined = authenticatedSafe->joined;
  const WritableBytes bytes(joined.Bytes(), joined.Length());
  PASS_UP(Keep(std::move(joined), collected));
  return ReadAuthenticatedSafe(bytes, collector);
}

}  // namespace

ReadStatus ImportPkcs12(ByteView file, const char16_t* password, Pkcs12Store* store) noexcept {
  DerivationBudget budget(&store->budget);
  FormTrial trial(&budget);
  PASS_UP(trial.MakeForms(password));
  Pfx pfx;
  PASS_UP(ReadPfx(file, &pfx));
  if (!pfx.macData.empty()) {
    PASS_UP(trial.VerifyMac(pfx.macData, pfx.authenticatedSafe.bytes));
  }
  Collected collected{store, {}, {}};
  BagCollector collector(&collected, false, 0);
  PASS_UP(WalkAuthenticatedSafe(&pfx.authenticatedSafe, &collected, &collector));
  BatchDecryptor decryptor(&collected, &trial, &budget);
  PASS_UP(decryptor.DecryptPending());
  PutKeysInFileOrder(store);
  return PutCertificatesInFileOrder(store);
}
