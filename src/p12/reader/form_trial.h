// The import's second job: finding the form of the password the file was made with. The MAC
// tells it when the file has one; otherwise the first protected item does, the first form
// whose decryption is not found wrong. With no password that form is only the first one tried
// for each later item, which producers may have made with the other. Every derivation, of the
// MAC key or of any item's keys, is admitted against the limits before it runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "p12/crypto/kdf.h"
#include "p12/read_error.h"
#include "p12/reader/bag_collector.h"
#include "p12/reader/derivation_observer.h"
#include "p12/reader/password_forms.h"
#include "p12/reader/protection.h"
#include "p12/reader/work_budget.h"

// The derivations of one import, drawn from its work budget.
class DerivationBudget {
 public:
  explicit DerivationBudget(WorkBudget* work) noexcept : work_(work) {}

  // OverBounds when a job's iterations exceed the bound or the jobs do not fit in the work
  // budget; otherwise takes their cost and shows them to the observer, before they run.
  ReadStatus Admit(DerivationKind kind, std::uint32_t iterationCount, const DerivationJob* jobs,
                   std::size_t jobCount) noexcept;

 private:
  WorkBudget* work_;
};

class FormTrial {
 public:
  explicit FormTrial(DerivationBudget* budget) noexcept : budget_(budget) {}

  // WrongPassword for a password no producer can have written a file with.
  ReadStatus MakeForms(const char16_t* password) noexcept;
  // The first form whose MAC verifies is the password's form for the whole file.
  ReadStatus VerifyMac(ByteView macData, ByteView content) noexcept;

  // Without a MAC: `attempt(form)` derives the item's keys from a form and decrypts it, and the
  // first form it does not find wrong is the password's. Whatever a wrong form's attempt
  // collected is rolled back: the bags a wrong key's bytes seemed to hold are noise, and the
  // key numbers among them secret.
  template <typename Attempt>
  ReadStatus FindByDecryption(const EncryptionScheme& scheme, Collected* collected,
                              Attempt attempt) noexcept {
    for (std::size_t index = 0; index < forms_.formCount; ++index) {
      if (!WorthTrying(index, scheme)) {
        continue;
      }
      const CollectedMark mark = MarkCollected(*collected);
      const ReadStatus status = attempt(forms_.forms[index]);
      if (status != ReadStatus::WrongPassword) {
        chosen_ = index;
        return status;
      }
      RollBackCollected(mark, collected);
    }
    return ReadStatus::WrongPassword;
  }

  // The password's form once known, else null.
  const PasswordForm* Chosen() const noexcept {
    return chosen_.has_value() ? &forms_.forms[*chosen_] : nullptr;
  }
  // For no password, the form to try an item with when the chosen one does not open it: the
  // MAC, or the first item, vouches only for its own form. Null for a typed password, and when
  // the item's derivation reads the same bytes from both forms.
  const PasswordForm* OtherEmptyForm(const EncryptionScheme& scheme) const noexcept;
  // Decrypted bytes that do not parse tell a wrong password, unless the MAC proved it right.
  ReadStatus InDecryptedContent(ReadStatus status, bool insideDecrypted) const noexcept {
    return IsMalformed(status) && insideDecrypted && !macVerified_ ? ReadStatus::WrongPassword
                                                                   : status;
  }

 private:
  // Forms only a MAC may confirm are left out, and so is a form whose derivation reads the same
  // bytes as the one before: it would fail the same way.
  bool WorthTrying(std::size_t index, const EncryptionScheme& scheme) const noexcept;

  DerivationBudget* budget_;
  PasswordForms forms_;
  std::optional<std::size_t> chosen_;
  bool macVerified_ = false;
};
