/*
 * Refuses every operation without reading its arguments or writing its outputs: schemes, keys,
 * plans and jobs keep what the caller had in them. The status or false returned is therefore the
 * only result a caller can use.
 */
#include "p12/protection.h"

// Parsing lands once the BER reader is in; until then every identifier is
// refused.
SchemeStatus ParseEncryptionScheme(std::span<const std::uint8_t>, EncryptionScheme *) noexcept {
  return SchemeStatus::Unsupported;
}

bool PrepareDecryptionKeys(const EncryptionScheme &, const PasswordBytes &, DerivedKeys *,
                           DerivationPlan *) noexcept {
  return false;
}

// False keeps two password forms apart even when their bytes are equal, so neither is taken to
// share the other's derivation.
bool DerivationInputsEqual(const EncryptionScheme &, const PasswordBytes &,
                           const PasswordBytes &) noexcept {
  return false;
}

DecryptStatus Decrypt(const EncryptionScheme &, const DerivedKeys &, std::span<const std::uint8_t>,
                      SecretBytes *) noexcept {
  return DecryptStatus::NoMemory;
}

SchemeStatus ParseMacData(std::span<const std::uint8_t>, MacScheme *) noexcept {
  return SchemeStatus::Unsupported;
}

bool PrepareMacKey(const MacScheme &, const PasswordBytes &, SecretBytes *,
                   DerivationJob *) noexcept {
  return false;
}

bool MacInputsEqual(const MacScheme &, const PasswordBytes &, const PasswordBytes &) noexcept {
  return false;
}

bool MacMatches(const MacScheme &, const SecretBytes &, std::span<const std::uint8_t>) noexcept {
  return false;
}
