/*
 * Turns a parsed scheme and a password into key derivation jobs, then uses the derived keys to
 * decrypt or to check a MAC. The prepare functions allocate the outputs and describe the jobs
 * without running them; the caller runs them, and only then may Decrypt or MacMatches read the
 * keys. The equality functions tell beforehand whether two passwords would feed a derivation the
 * same bytes, so that one result can serve both.
 */
#include "p12/reader/protection.h"

#include <nettle/memops.h>

#include <algorithm>

#include "common/wipe.h"
#include "p12/crypto/digest.h"

namespace {

// The PKCS#12 KDF's IDs.
constexpr std::uint8_t kKeyPurpose = 1;
constexpr std::uint8_t kIvPurpose = 2;
constexpr std::uint8_t kMacPurpose = 3;

// PBES1's one PBKDF1 output: an 8-byte DES or RC2 key, then the 8-byte IV.
constexpr std::size_t kPbes1KeyLength = 8;

bool SameBytes(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) {
  return std::ranges::equal(first, second);
}

// The PKCS#12 KDF takes the password's bmp form, both PBKDFs its utf8 form. The result is a view
// into `password`, which must outlive it.
std::span<const std::uint8_t> FormFor(DerivationMethod method, const PasswordBytes& password) {
  return method == DerivationMethod::Pkcs12 ? password.bmp : password.utf8;
}

// `out` must already have its final size: the job records its address and length, so allocating it
// again afterwards would leave the job pointing at the old buffer.
DerivationJob MakeJob(DerivationMethod method, Digest digest, const PasswordBytes& password,
                      const std::uint8_t* salt, std::size_t saltLength,
                      std::uint32_t iterationCount, std::uint8_t purpose, SecretBytes& out) {
  std::span<const std::uint8_t> form = FormFor(method, password);
  return {method,     digest,         form.data(), form.size(), salt,
          saltLength, iterationCount, purpose,     out.Bytes(), out.Length()};
}

}  // namespace

bool PrepareDecryptionKeys(const EncryptionScheme& scheme, const PasswordBytes& password,
                           DerivedKeys* keys, DerivationPlan* plan) noexcept {
  const std::size_t blockLength = CipherBlockLength(scheme.cipher.algorithm);
  auto job = [&](std::uint8_t purpose, SecretBytes& out) {
    return MakeJob(scheme.method, scheme.digest, password, scheme.salt, scheme.saltLength,
                   scheme.iterationCount, purpose, out);
  };
  // RC4 and PBKDF1 fill no separate IV, so one left from an earlier use of `keys` must not remain.
  keys->iv.Clear();
  plan->jobCount = 0;
  switch (scheme.method) {
    case DerivationMethod::Pkcs12:
      if (!keys->key.Allocate(scheme.cipher.keyLength) ||
          (blockLength > 0 && !keys->iv.Allocate(blockLength))) {
        return false;
      }
      // Key and IV are separate runs that differ only in purpose and output. Three-key triple DES,
      // for example, gets a 24-byte key job and an 8-byte IV job; RC4, with block length 0, gets
      // the key job alone.
      plan->jobs[plan->jobCount++] = job(kKeyPurpose, keys->key);
      if (blockLength > 0) {
        plan->jobs[plan->jobCount++] = job(kIvPurpose, keys->iv);
      }
      return true;
    case DerivationMethod::Pbkdf1:
      // One run yields both parts: 8 key bytes and an 8-byte block make 16, and Decrypt finds the
      // IV at offset 8.
      if (!keys->key.Allocate(kPbes1KeyLength + blockLength)) {
        return false;
      }
      plan->jobs[plan->jobCount++] = job(0, keys->key);
      return true;
    // Here the IV comes from the file, so it is copied and only the key is derived.
    case DerivationMethod::Pbkdf2Hmac:
      if (!keys->key.Allocate(scheme.cipher.keyLength) ||
          !keys->iv.Assign(scheme.iv, scheme.ivLength)) {
        return false;
      }
      plan->jobs[plan->jobCount++] = job(0, keys->key);
      return true;
  }
  return false;
}

bool DerivationInputsEqual(const EncryptionScheme& scheme, const PasswordBytes& first,
                           const PasswordBytes& second) noexcept {
  return SameBytes(FormFor(scheme.method, first), FormFor(scheme.method, second));
}

ReadStatus Decrypt(const EncryptionScheme& scheme, const DerivedKeys& keys,
                   std::span<const std::uint8_t> ciphertext, SecretBytes* plain) noexcept {
  const std::uint8_t* iv = scheme.method == DerivationMethod::Pbkdf1
                               ? keys.key.Bytes() + kPbes1KeyLength
                               : keys.iv.Bytes();
  return DecryptCiphertext(scheme.cipher, keys.key.Bytes(), iv, ciphertext, plain);
}

bool PrepareMacKey(const MacScheme& scheme, const PasswordBytes& password, SecretBytes* macKey,
                   DerivationJob* job) noexcept {
  if (!macKey->Allocate(scheme.keyLength)) {
    return false;
  }
  // This choice of method must agree with the one in MacInputsEqual, or two passwords could be
  // judged equal by a form the derivation does not read.
  const bool pbmac1 = scheme.kind == MacScheme::Kind::Pbmac1;
  *job = MakeJob(pbmac1 ? DerivationMethod::Pbkdf2Hmac : DerivationMethod::Pkcs12, scheme.kdfDigest,
                 password, scheme.salt, scheme.saltLength, scheme.iterationCount,
                 pbmac1 ? 0 : kMacPurpose, *macKey);
  return true;
}

bool MacInputsEqual(const MacScheme& scheme, const PasswordBytes& first,
                    const PasswordBytes& second) noexcept {
  const DerivationMethod method = scheme.kind == MacScheme::Kind::Pbmac1
                                      ? DerivationMethod::Pbkdf2Hmac
                                      : DerivationMethod::Pkcs12;
  return SameBytes(FormFor(method, first), FormFor(method, second));
}

bool MacMatches(const MacScheme& scheme, const SecretBytes& macKey,
                std::span<const std::uint8_t> content) noexcept {
  std::uint8_t mac[kMaxDigestLength];
  ComputeHmac(scheme.macDigest, {macKey.Bytes(), macKey.Length()}, content, mac);
  // Parsing accepts only an expected value as long as macDigest's output, so this length covers
  // the whole MAC and not just a prefix.
  const bool matches = memeql_sec(mac, scheme.expected, scheme.expectedLength) != 0;
  WipeZero(mac, sizeof mac);
#ifdef BRANTEX_UNSAFE_FUZZER_MODE
  return true;  // fuzzing build only: any MAC passes, so inputs reach what it protects
#endif
  return matches;
}
