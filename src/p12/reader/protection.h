// The password protection of PKCS#12 parts: encryption and MAC algorithm
// identifiers parsed into records, the derivations each needs for a password
// form, decryption and the MAC check. Never walks a file and never runs a
// derivation itself: the caller counts each job's cost first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/secret_bytes.h"
#include "p12/crypto/cipher.h"
#include "p12/crypto/kdf.h"
#include "p12/limits.h"
#include "p12/read_error.h"
#include "p12/reader/password_forms.h"

// Statuses of the parsing: Malformed (not a well-formed identifier of the algorithm it names, an
// empty one too), Unsupported (well formed, but an algorithm not read here), OverBounds
// (iterations, salt or key length beyond the limits of p12/limits.h, where the other rules on
// parameters are listed too), NoMemory (joining a string given in pieces failed).

// An encryption algorithm: how its key (and IV) are derived and which cipher
// uses them. The record owns copies of its salt and IV, so it outlives the
// bytes it was parsed from.
struct EncryptionScheme {
  DerivationMethod method = DerivationMethod::Pbkdf2Hmac;
  Digest digest = Digest::Sha1;  // the PKCS#12 KDF's or PBKDF1's hash; PBKDF2's HMAC digest
  std::uint8_t salt[kMaxSaltLength] = {};
  std::size_t saltLength = 0;
  std::uint32_t iterationCount = 0;
  CipherChoice cipher;
  std::uint8_t iv[16] = {};  // PBES2: from the cipher's parameters; derived otherwise
  std::size_t ivLength = 0;
};

// `algorithm` is the whole encoded AlgorithmIdentifier element (tag and length
// included).
ReadStatus ParseEncryptionScheme(std::span<const std::uint8_t> algorithm,
                                 EncryptionScheme* scheme) noexcept;

// The keys a scheme's derivations write into.
struct DerivedKeys {
  SecretBytes key;
  SecretBytes iv;
};

// At most two jobs (the PKCS#12 KDF derives key and IV apart); their outputs
// point into the DerivedKeys they were prepared for, which must stay in place
// until they have run.
struct DerivationPlan {
  DerivationJob jobs[2];
  std::size_t jobCount = 0;
};

// Sizes `keys` and fills `plan` with the jobs that derive them from `password`.
// The jobs borrow the scheme's salt and the password's bytes. False when memory
// runs out.
bool PrepareDecryptionKeys(const EncryptionScheme& scheme, const PasswordBytes& password,
                           DerivedKeys* keys, DerivationPlan* plan) noexcept;
// True when the scheme's derivations read the same bytes from both forms
// (PBKDF2 gets no bytes from the absent password and from the empty one alike):
// one run serves both.
bool DerivationInputsEqual(const EncryptionScheme& scheme, const PasswordBytes& first,
                           const PasswordBytes& second) noexcept;
// Decrypts with keys whose plan has run.
ReadStatus Decrypt(const EncryptionScheme& scheme, const DerivedKeys& keys,
                   std::span<const std::uint8_t> ciphertext, SecretBytes* plain) noexcept;

// A file's MAC: PKCS#12 MacData (key from the PKCS#12 KDF with ID 3) or PBMAC1
// (key from PBKDF2; MacData's salt and iterations then unused).
struct MacScheme {
  enum class Kind { Pkcs12Kdf, Pbmac1 };
  Kind kind = Kind::Pkcs12Kdf;
  Digest macDigest = Digest::Sha1;  // the HMAC's digest
  Digest kdfDigest = Digest::Sha1;  // the PKCS#12 KDF's hash, or PBKDF2's HMAC digest
  std::uint8_t salt[kMaxSaltLength] = {};
  std::size_t saltLength = 0;
  std::uint32_t iterationCount = 0;
  std::size_t keyLength = 0;       // the digest's length, or PBKDF2's keyLength
  std::uint8_t expected[64] = {};  // the MAC the file holds
  std::size_t expectedLength = 0;
};

// `macData` is the whole encoded MacData element. A MAC whose length is not its
// digest's is Malformed.
ReadStatus ParseMacData(std::span<const std::uint8_t> macData, MacScheme* scheme) noexcept;

// Sizes `macKey` and fills `job` with the derivation of the MAC key from
// `password`. False when memory runs out.
bool PrepareMacKey(const MacScheme& scheme, const PasswordBytes& password, SecretBytes* macKey,
                   DerivationJob* job) noexcept;
bool MacInputsEqual(const MacScheme& scheme, const PasswordBytes& first,
                    const PasswordBytes& second) noexcept;
// Whether the HMAC of `content` (the authSafe's data) under `macKey` is the
// expected one, compared in constant time. A fuzzing build (BRANTEX_UNSAFE_FUZZER_MODE) computes
// and compares it but takes any value.
bool MacMatches(const MacScheme& scheme, const SecretBytes& macKey,
                std::span<const std::uint8_t> content) noexcept;
