// The decryptions of PKCS#12 files: RC4, DES, two- and three-key DES-EDE, RC2,
// AES and Camellia in CBC mode with PKCS#5 padding (RC4 as a stream). Never
// derives keys and never parses: it gets the key, the IV and the ciphertext,
// and writes the plain bytes only into SecretBytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/secret_bytes.h"
#include "p12/read_error.h"

enum class CipherAlgorithm { Rc4, Des, DesEde2, DesEde3, Rc2, Aes, Camellia };

struct CipherChoice {
  CipherAlgorithm algorithm = CipherAlgorithm::Aes;
  std::size_t keyLength = 0;      // RC4 and RC2: 1..256 / 1..128; the others fix it (AES: 16/24/32)
  unsigned rc2EffectiveBits = 0;  // RC2 only: 1..1024
};

// 8 for DES, DES-EDE and RC2, 16 for AES and Camellia, 0 for RC4 (no IV, no
// padding).
std::size_t CipherBlockLength(CipherAlgorithm algorithm) noexcept;
// True when `keyLength` is a key length the algorithm takes.
bool CipherTakesKeyLength(CipherAlgorithm algorithm, std::size_t keyLength) noexcept;

// Decrypts `ciphertext` with `key` (cipher.keyLength bytes) and `iv` (one
// block; unused for RC4) into `plain`, padding removed. WrongPassword when the
// last block's padding is wrong: a wrong key, as a rule a wrong password.
// Malformed when the ciphertext is empty or not whole blocks: no key can have
// made it. On any status but Ok, `plain` holds nothing.
ReadStatus DecryptCiphertext(const CipherChoice& cipher, const std::uint8_t* key,
                             const std::uint8_t* iv, std::span<const std::uint8_t> ciphertext,
                             SecretBytes* plain) noexcept;
