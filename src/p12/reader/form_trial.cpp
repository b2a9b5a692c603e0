/*
 * Tries the forms of a password in order until one fits, and remembers its index for the rest of
 * the import. VerifyMac settles it from the file's MAC, and a form whose derivation would read the
 * same input as the one before is passed over. MakeForms has to run first, and a derivation runs
 * only after Admit has charged its cost.
 */
#include "p12/reader/form_trial.h"

#include "p12/limits.h"

namespace {

DerivationObserver derivationObserver = nullptr;

}  // namespace

void SetDerivationObserver(DerivationObserver observer) noexcept { derivationObserver = observer; }

ReadStatus DerivationBudget::Admit(DerivationKind kind, std::uint32_t iterationCount,
                                   const DerivationJob* jobs, std::size_t jobCount) noexcept {
  std::uint64_t cost = 0;
  for (std::size_t i = 0; i < jobCount; ++i) {
    if (jobs[i].iterationCount > kMaxIterationCount) {
      return ReadStatus::OverBounds;
    }
    // The costs are summed and taken once, so two jobs are admitted together or not at all, and a
    // job over the iteration bound returns before anything is charged.
    cost += DerivationCost(jobs[i]);
  }
  if (!work_->TakeDerivation(cost)) {
    return ReadStatus::OverBounds;
  }
  if (derivationObserver != nullptr) {
    derivationObserver(kind, iterationCount, cost);
  }
  return ReadStatus::Ok;
}

ReadStatus FormTrial::MakeForms(const char16_t* password) noexcept {
  PASS_UP(MakePasswordForms(password, &forms_));
  if (forms_.formCount == 1) {
    // Chosen() then answers without a MAC or a trial decryption.
    chosen_ = 0;  // the only one there is
  }
  return ReadStatus::Ok;
}

ReadStatus FormTrial::VerifyMac(ByteView macData, ByteView content) noexcept {
  MacScheme scheme;
  PASS_UP(ParseMacData(macData, &scheme));
  for (std::size_t index = 0; index < forms_.formCount; ++index) {
    const PasswordBytes form = forms_.forms[index].Bytes();
    if (index > 0 && MacInputsEqual(scheme, forms_.forms[index - 1].Bytes(), form)) {
      continue;  // the same key again, which has just failed
    }
    SecretBytes macKey;
    DerivationJob job;
    if (!PrepareMacKey(scheme, form, &macKey, &job)) {
      return ReadStatus::NoMemory;
    }
    PASS_UP(budget_->Admit(DerivationKind::Mac, scheme.iterationCount, &job, 1));
    RunDerivation(job);
    if (MacMatches(scheme, macKey, content)) {
      chosen_ = index;
      macVerified_ = true;
      return ReadStatus::Ok;
    }
  }
  return ReadStatus::WrongPassword;
}

bool FormTrial::WorthTrying(std::size_t index, const EncryptionScheme& scheme) const noexcept {
  const PasswordForm& form = forms_.forms[index];
  return !form.needsMac &&
         (index == 0 ||
          !DerivationInputsEqual(scheme, forms_.forms[index - 1].Bytes(), form.Bytes()));
}

const PasswordForm* FormTrial::OtherEmptyForm(const EncryptionScheme& scheme) const noexcept {
  if (!forms_.eachPartEither || !chosen_.has_value()) {
    return nullptr;
  }
  const PasswordForm& chosen = forms_.forms[*chosen_];
  // Swaps index 0 and 1, which relies on eachPartEither being set only when there are exactly two
  // forms.
  const PasswordForm& other = forms_.forms[1 - *chosen_];
  return DerivationInputsEqual(scheme, chosen.Bytes(), other.Bytes()) ? nullptr : &other;
}
