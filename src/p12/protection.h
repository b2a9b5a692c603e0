// The password protection of PKCS#12 parts: encryption and MAC algorithm
// identifiers parsed into records, the derivations each needs for a password
// form, decryption and the MAC check. Never walks a file and never runs a
// derivation itself: the caller counts each job's cost first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/secret_bytes.h"
#include "p12/cipher.h"
#include "p12/kdf.h"

// Bounds every parameter is held to before anything is derived. Beyond these, parsing also
// holds: iterations at least 1; an IV of exactly one block; a PBKDF2 keyLength equal to the key
// size of a cipher that fixes it (AES, Camellia, DES, DES-EDE3), 1 to 128 bytes for RC2 (16 when
// absent), and 1 to kMaxMacKeyLength for PBMAC1, where it is required; RC2 effective key bits
// from 1 to 1024; a MAC exactly as long as its digest.
inline constexpr std::uint32_t kMaxIterationCount = 10'000'000;
inline constexpr std::size_t kMaxSaltLength = 256;
// HMAC keys longer than SHA-512's block are hashed down first, so none longer means anything.
inline constexpr std::size_t kMaxMacKeyLength = 128;

enum class SchemeStatus {
  Ok,
  Malformed,    // not a well-formed identifier of the algorithm it names (an empty
                // one too)
  Unsupported,  // well formed, but an algorithm not read here
  OverBounds,   // iterations, salt or key length beyond the bounds above
  NoMemory,     // joining a string given in pieces failed
};

// One password form as the derivations take it: the BMPString with its two-byte
// terminator (none for the absent password) for the PKCS#12 KDF, the UTF-8
// bytes for PBKDF1 and PBKDF2.
struct PasswordBytes {
  std::span<const std::uint8_t> bmp;
  std::span<const std::uint8_t> utf8;
};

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
SchemeStatus ParseEncryptionScheme(std::span<const std::uint8_t> algorithm,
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
DecryptStatus Decrypt(const EncryptionScheme& scheme, const DerivedKeys& keys,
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
SchemeStatus ParseMacData(std::span<const std::uint8_t> macData, MacScheme* scheme) noexcept;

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
