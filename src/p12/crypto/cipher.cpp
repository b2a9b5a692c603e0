/*
 * Decrypts one ciphertext with an already derived key, by way of nettle, into a buffer the caller
 * supplies. DecryptCiphertext sends RC4 down a stream path and every other algorithm down a CBC
 * path that checks and strips the padding. On the CBC path, SetBlockKey fills a shared key
 * schedule and returns the block function that matches it, and the two must be used as a pair. Key
 * lengths are not checked while decrypting, so a caller needs CipherTakesKeyLength to have
 * accepted the length first.
 */
#include "p12/crypto/cipher.h"

#include <nettle/aes.h>
#include <nettle/arcfour.h>
#include <nettle/arctwo.h>
#include <nettle/camellia.h>
#include <nettle/cbc.h>
#include <nettle/des.h>

#include <cstring>

#include "common/wipe.h"

namespace {

// Sizes the chaining buffer in DecryptCbc, so it must be no smaller than the largest value
// CipherBlockLength returns.
constexpr std::size_t kMaxBlockLength = 16;

// Every key schedule used here; one at a time lives on the stack and is wiped
// when left.
union KeySchedule {
  arcfour_ctx rc4;
  des_ctx des;
  des3_ctx des3;
  arctwo_ctx rc2;
  aes128_ctx aes128;
  aes192_ctx aes192;
  aes256_ctx aes256;
  camellia128_ctx camellia128;
  camellia256_ctx camellia256;
};

// Wiping in the destructor covers every return path. The whole union is wiped, whichever member
// was set.
class WipedSchedule {
 public:
  WipedSchedule() noexcept { std::memset(&schedule, 0, sizeof schedule); }
  ~WipedSchedule() { WipeZero(&schedule, sizeof schedule); }
  WipedSchedule(const WipedSchedule&) = delete;
  WipedSchedule& operator=(const WipedSchedule&) = delete;

  KeySchedule schedule;
};

// nettle's block functions take their own context types; CBC calls them through
// void.
template <typename Context,
          void (*Decrypt)(const Context*, std::size_t, std::uint8_t*, const std::uint8_t*)>
void BlockDecrypt(const void* context, std::size_t length, std::uint8_t* out,
                  const std::uint8_t* in) {
  // The cast holds only if `context` really points at a Context, which is why the functions that
  // set a key also choose the instantiation.
  Decrypt(static_cast<const Context*>(context), length, out, in);
}

// nettle's RC2 takes its context as mutable, though it does not change it.
void Rc2Decrypt(const void* context, std::size_t length, std::uint8_t* out,
                const std::uint8_t* in) {
  arctwo_decrypt(static_cast<arctwo_ctx*>(const_cast<void*>(context)), length, out, in);
}

// Two-key DES-EDE is three-key DES-EDE with K1 K2 K1.
void SetDesEde2Key(des3_ctx* context, const std::uint8_t* key) noexcept {
  // A 16-octet key A B, 8 octets each, becomes the 24 octets A B A. The local copy is key
  // material, hence the wipe once the schedule is set.
  std::uint8_t threeKeys[DES3_KEY_SIZE];
  std::memcpy(threeKeys, key, 2 * DES_KEY_SIZE);
  std::memcpy(threeKeys + 2 * DES_KEY_SIZE, key, DES_KEY_SIZE);
  des3_set_key(context,
               threeKeys);  // a weak key still decrypts; nothing to refuse
  WipeZero(threeKeys, sizeof threeKeys);
}

nettle_cipher_func* SetAesKey(KeySchedule& schedule, std::size_t keyLength,
                              const std::uint8_t* key) noexcept {
  if (keyLength == AES128_KEY_SIZE) {
    aes128_set_decrypt_key(&schedule.aes128, key);
    return BlockDecrypt<aes128_ctx, aes128_decrypt>;
  }
  if (keyLength == AES192_KEY_SIZE) {
    aes192_set_decrypt_key(&schedule.aes192, key);
    return BlockDecrypt<aes192_ctx, aes192_decrypt>;
  }
  // Any length other than 16 or 24 lands here and 32 octets of `key` are read, so the length must
  // have been checked before.
  aes256_set_decrypt_key(&schedule.aes256, key);
  return BlockDecrypt<aes256_ctx, aes256_decrypt>;
}

nettle_cipher_func* SetCamelliaKey(KeySchedule& schedule, std::size_t keyLength,
                                   const std::uint8_t* key) noexcept {
  if (keyLength == CAMELLIA128_KEY_SIZE) {
    camellia128_set_decrypt_key(&schedule.camellia128, key);
    return BlockDecrypt<camellia128_ctx, camellia128_crypt>;
  }
  // nettle keeps 192-bit and 256-bit Camellia keys in the same context type, so both share one
  // block function. Camellia runs the same function in both directions; the decrypt schedule is
  // what makes it decrypt.
  if (keyLength == CAMELLIA192_KEY_SIZE) {
    camellia192_set_decrypt_key(&schedule.camellia256, key);
  } else {
    camellia256_set_decrypt_key(&schedule.camellia256, key);
  }
  return BlockDecrypt<camellia256_ctx, camellia256_crypt>;
}

// Sets the decryption schedule of a block cipher and gives its block function.
nettle_cipher_func* SetBlockKey(const CipherChoice& cipher, const std::uint8_t* key,
                                KeySchedule& schedule) noexcept {
  switch (cipher.algorithm) {
    case CipherAlgorithm::Des:
      des_set_key(&schedule.des,
                  key);  // a weak key still decrypts; nothing to refuse
      return BlockDecrypt<des_ctx, des_decrypt>;
    case CipherAlgorithm::DesEde2:
      SetDesEde2Key(&schedule.des3, key);
      return BlockDecrypt<des3_ctx, des3_decrypt>;
    case CipherAlgorithm::DesEde3:
      des3_set_key(&schedule.des3, key);
      return BlockDecrypt<des3_ctx, des3_decrypt>;
    case CipherAlgorithm::Rc2:
      arctwo_set_key_ekb(&schedule.rc2, cipher.keyLength, key, cipher.rc2EffectiveBits);
      WipeStackBelow();  // nettle expands the key in a local buffer it leaves as it is
      return Rc2Decrypt;
    case CipherAlgorithm::Aes:
      return SetAesKey(schedule, cipher.keyLength, key);
    case CipherAlgorithm::Camellia:
      return SetCamelliaKey(schedule, cipher.keyLength, key);
    // RC4 has no block function. DecryptCiphertext never brings it here, so DecryptCbc uses the
    // result without a null test.
    case CipherAlgorithm::Rc4:
      break;
  }
  return nullptr;
}

// The padding's length when the last block ends in a valid PKCS#5 padding, else
// 0. Reads the whole block either way, so the time does not tell where it
// failed.
std::size_t PaddingLength(const std::uint8_t* lastBlock, std::size_t blockLength) noexcept {
  const std::uint8_t padLength = lastBlock[blockLength - 1];
  // The bitwise operators evaluate both sides, where `||` and `&&` would stop early depending on
  // the plaintext.
  unsigned bad = (padLength == 0) | (padLength > blockLength);
  for (std::size_t i = 0; i < blockLength; ++i) {
    // With 8-octet blocks and a last octet of 3, this is true for i = 5, 6 and 7, and each of
    // those octets must be 3.
    const bool inPadding = blockLength - i <= padLength;
    bad |= inPadding & (lastBlock[i] != padLength);
  }
  return bad ? 0 : padLength;
}

ReadStatus DecryptRc4(const CipherChoice& cipher, const std::uint8_t* key,
                      std::span<const std::uint8_t> ciphertext, SecretBytes* plain) noexcept {
  // Empty input is a valid empty result here, whereas the CBC path refuses it.
  if (ciphertext.empty()) {
    plain->Clear();
    return ReadStatus::Ok;
  }
  if (!plain->Allocate(ciphertext.size())) {
    return ReadStatus::NoMemory;
  }
  WipedSchedule wiped;
  arcfour_set_key(&wiped.schedule.rc4, cipher.keyLength, key);
  arcfour_crypt(&wiped.schedule.rc4, ciphertext.size(), plain->Bytes(), ciphertext.data());
  // RC4 carries no padding, so Ok says nothing about whether the key was right.
  return ReadStatus::Ok;
}

ReadStatus DecryptCbc(const CipherChoice& cipher, const std::uint8_t* key, const std::uint8_t* iv,
                      std::span<const std::uint8_t> ciphertext, SecretBytes* plain) noexcept {
  const std::size_t blockLength = CipherBlockLength(cipher.algorithm);
  // Padding adds at least one octet, so even empty plaintext encrypts to a full block. The
  // remainder is defined because RC4, whose block length is 0, never gets here.
  if (ciphertext.empty() || ciphertext.size() % blockLength != 0) {
    plain->Clear();
    return ReadStatus::Malformed;
  }
  if (!plain->Allocate(ciphertext.size())) {
    return ReadStatus::NoMemory;
  }
  WipedSchedule wiped;
  nettle_cipher_func* decrypt = SetBlockKey(cipher, key, wiped.schedule);
  // cbc_decrypt overwrites its IV argument with the last ciphertext block, so it works on a copy
  // and the caller's `iv` stays unchanged.
  std::uint8_t chain[kMaxBlockLength];
  std::memcpy(chain, iv, blockLength);
  cbc_decrypt(&wiped.schedule, decrypt, blockLength, chain, ciphertext.size(), plain->Bytes(),
              ciphertext.data());
  WipeZero(chain, sizeof chain);
  const std::size_t padLength =
      PaddingLength(plain->Bytes() + ciphertext.size() - blockLength, blockLength);
  // A wrong key shows up as broken padding, but it can also produce valid padding by chance, so Ok
  // is not proof of the right password.
  if (padLength == 0) {
    plain->Clear();
    return ReadStatus::WrongPassword;
  }
  // For example, 24 octets ending in 03 03 03 leave 21.
  plain->SetLength(ciphertext.size() - padLength);
  return ReadStatus::Ok;
}

}  // namespace

std::size_t CipherBlockLength(CipherAlgorithm algorithm) noexcept {
  switch (algorithm) {
    case CipherAlgorithm::Rc4:
      return 0;
    case CipherAlgorithm::Des:
    case CipherAlgorithm::DesEde2:
    case CipherAlgorithm::DesEde3:
    case CipherAlgorithm::Rc2:
      return 8;
    case CipherAlgorithm::Aes:
    case CipherAlgorithm::Camellia:
      return 16;
  }
  return 0;
}

// This guards the key setters, which read as many octets as the algorithm and length imply.
bool CipherTakesKeyLength(CipherAlgorithm algorithm, std::size_t keyLength) noexcept {
  switch (algorithm) {
    case CipherAlgorithm::Rc4:
      return keyLength >= ARCFOUR_MIN_KEY_SIZE && keyLength <= ARCFOUR_MAX_KEY_SIZE;
    case CipherAlgorithm::Rc2:
      return keyLength >= ARCTWO_MIN_KEY_SIZE && keyLength <= ARCTWO_MAX_KEY_SIZE;
    case CipherAlgorithm::Des:
      return keyLength == DES_KEY_SIZE;
    case CipherAlgorithm::DesEde2:
      return keyLength == 2 * DES_KEY_SIZE;
    case CipherAlgorithm::DesEde3:
      return keyLength == DES3_KEY_SIZE;
    case CipherAlgorithm::Aes:
    case CipherAlgorithm::Camellia:
      return keyLength == 16 || keyLength == 24 || keyLength == 32;
  }
  return false;
}

// `iv` is not read for RC4; otherwise it must hold one block. `plain` is cleared on Malformed and
// WrongPassword, so no rejected plaintext remains in it.
ReadStatus DecryptCiphertext(const CipherChoice& cipher, const std::uint8_t* key,
                             const std::uint8_t* iv, std::span<const std::uint8_t> ciphertext,
                             SecretBytes* plain) noexcept {
  if (cipher.algorithm == CipherAlgorithm::Rc4) {
    return DecryptRc4(cipher, key, ciphertext, plain);
  }
  return DecryptCbc(cipher, key, iv, ciphertext, plain);
}
