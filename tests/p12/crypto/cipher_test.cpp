/*
 * Encrypts known plaintext with OpenSSL and requires DecryptCiphertext to return it, for each row
 * of one cipher table. The same rows then drive the refusals: altered last blocks must read as
 * WrongPassword, and impossible lengths as Malformed. Keys, IVs and plaintext come from Pattern
 * with fixed seeds, so each run sees the same bytes. The OpenSSL providers have to be loaded
 * before the first encryption, which a global test environment does.
 */
#include "p12/crypto/cipher.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <memory>

#include "support/openssl_reference.h"

namespace {

// RC2, RC4 and single DES live in OpenSSL 3's legacy provider.
class LegacyProviders : public testing::Environment {
 public:
  void SetUp() override {
    legacy_ = OSSL_PROVIDER_load(nullptr, "legacy");
    // Loading a provider explicitly stops OpenSSL from loading the default one by itself, so
    // without this line AES and Camellia would be missing.
    default_ = OSSL_PROVIDER_load(nullptr, "default");
    ASSERT_NE(legacy_, nullptr);
    ASSERT_NE(default_, nullptr);
  }
  void TearDown() override {
    OSSL_PROVIDER_unload(legacy_);
    OSSL_PROVIDER_unload(default_);
  }

 private:
  OSSL_PROVIDER* legacy_ = nullptr;
  OSSL_PROVIDER* default_ = nullptr;
};
// Registration happens during static initialization, ahead of the test run. googletest owns the
// object and deletes it.
const auto* const kProviders = testing::AddGlobalTestEnvironment(new LegacyProviders);

struct CipherCase {
  const char* name;
  CipherChoice cipher;
  // A function rather than its result, so OpenSSL is first called inside a test and not during
  // static initialization.
  const EVP_CIPHER* (*reference)();
};

// The numbers are the key length in bytes and RC2's effective key bits, which are zero for the
// other ciphers. WrongKeyIsBadPadding picks its row by index, so a row added above AES-128 shifts
// it.
const CipherCase kCiphers[] = {
    {"RC4-128", {CipherAlgorithm::Rc4, 16, 0}, EVP_rc4},
    {"RC4-40", {CipherAlgorithm::Rc4, 5, 0}, EVP_rc4},
    {"DES-CBC", {CipherAlgorithm::Des, 8, 0}, EVP_des_cbc},
    {"DES-EDE-CBC", {CipherAlgorithm::DesEde2, 16, 0}, EVP_des_ede_cbc},
    {"DES-EDE3-CBC", {CipherAlgorithm::DesEde3, 24, 0}, EVP_des_ede3_cbc},
    {"RC2-40", {CipherAlgorithm::Rc2, 5, 40}, EVP_rc2_cbc},
    {"RC2-64", {CipherAlgorithm::Rc2, 8, 64}, EVP_rc2_cbc},
    {"RC2-128", {CipherAlgorithm::Rc2, 16, 128}, EVP_rc2_cbc},
    {"RC2 16-byte key, 32 bits", {CipherAlgorithm::Rc2, 16, 32}, EVP_rc2_cbc},
    {"RC2 16-byte key, 1024 bits", {CipherAlgorithm::Rc2, 16, 1024}, EVP_rc2_cbc},
    {"AES-128-CBC", {CipherAlgorithm::Aes, 16, 0}, EVP_aes_128_cbc},
    {"AES-192-CBC", {CipherAlgorithm::Aes, 24, 0}, EVP_aes_192_cbc},
    {"AES-256-CBC", {CipherAlgorithm::Aes, 32, 0}, EVP_aes_256_cbc},
    {"Camellia-128-CBC", {CipherAlgorithm::Camellia, 16, 0}, EVP_camellia_128_cbc},
    {"Camellia-192-CBC", {CipherAlgorithm::Camellia, 24, 0}, EVP_camellia_192_cbc},
    {"Camellia-256-CBC", {CipherAlgorithm::Camellia, 32, 0}, EVP_camellia_256_cbc},
};

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// OpenSSL's encryption, with PKCS#5 padding unless `padded` is false.
Bytes ReferenceEncrypt(const CipherCase& entry, const Bytes& key, const Bytes& iv,
                       const Bytes& plain, bool padded = true) {
  std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
  EVP_CIPHER_CTX* ctx = context.get();
  // The cipher is set first without a key: key length and RC2 bits must be in place before the
  // second init call expands the key.
  EXPECT_EQ(EVP_EncryptInit_ex(ctx, entry.reference(), nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(key.size())), 1);
  if (entry.cipher.algorithm == CipherAlgorithm::Rc2) {
    EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_SET_RC2_KEY_BITS,
                                  static_cast<int>(entry.cipher.rc2EffectiveBits), nullptr),
              1);
  }
  // The tests pass a 16-byte IV for every cipher. Those with 8-byte blocks read only its first
  // half, and RC4 reads none.
  EXPECT_EQ(EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), iv.data()), 1);
  EVP_CIPHER_CTX_set_padding(ctx, padded ? 1 : 0);
  // Padding adds at most one 16-byte block, so 32 spare bytes are enough. With AES, 17 bytes of
  // plaintext give 16 from the update and 16 from the final call, and the buffer of 49 is cut to
  // 32.
  Bytes out(plain.size() + 32);
  int length = 0, last = 0;
  EXPECT_EQ(
      EVP_EncryptUpdate(ctx, out.data(), &length, plain.data(), static_cast<int>(plain.size())), 1);
  EXPECT_EQ(EVP_EncryptFinal_ex(ctx, out.data() + length, &last), 1);
  out.resize(static_cast<std::size_t>(length + last));
  return out;
}

Bytes Plain(const SecretBytes& plain) {
  return Bytes(plain.Bytes(), plain.Bytes() + plain.Length());
}

class CipherTest : public testing::TestWithParam<CipherCase> {};

TEST_P(CipherTest, DecryptsWhatOpenSslEncrypts) {
  const CipherCase& entry = GetParam();
  const Bytes key = Pattern(entry.cipher.keyLength, 0x11);
  const Bytes iv = Pattern(16, 0x5C);
  // The lengths lie on and around the 8- and 16-byte block edges. A whole number of blocks gains a
  // full block of padding. Length 0 gives RC4 an empty ciphertext, which must read as Ok, though
  // block ciphers refuse one.
  for (std::size_t plainLength : {0, 1, 7, 8, 15, 16, 17, 100}) {
    SCOPED_TRACE(plainLength);
    const Bytes plain = Pattern(plainLength, 0xA0);
    const Bytes ciphertext = ReferenceEncrypt(entry, key, iv, plain);
    SecretBytes decrypted;
    ASSERT_EQ(DecryptCiphertext(entry.cipher, key.data(), iv.data(), ciphertext, &decrypted),
              ReadStatus::Ok);
    EXPECT_EQ(Plain(decrypted), plain);
  }
}

// Last blocks no padding ends: a wrong key as a rule ends in one of these.
TEST_P(CipherTest, RefusesBadPaddingAndLength) {
  const CipherCase& entry = GetParam();
  const std::size_t blockLength = CipherBlockLength(entry.cipher.algorithm);
  if (blockLength == 0) {
    GTEST_SKIP() << "a stream cipher has no padding";
  }
  const Bytes key = Pattern(entry.cipher.keyLength, 0x22);
  const Bytes iv = Pattern(16, 0x33);
  // zeroPad ends in a count of 0, and overlong claims one byte more than a block: 9 for 8-byte
  // blocks, 17 for 16-byte ones.
  Bytes zeroPad(blockLength, 0x41),
      overlong(blockLength, static_cast<std::uint8_t>(blockLength + 1)), mixed(blockLength, 0x03);
  zeroPad.back() = 0;
  mixed[blockLength - 2] = 0x02;  // ends 02 03: claims three bytes of 03
  for (const Bytes& lastBlock : {zeroPad, overlong, mixed}) {
    Bytes plain = Pattern(blockLength, 0x01);
    plain.insert(plain.end(), lastBlock.begin(), lastBlock.end());
    // Padding is off because lastBlock already fills the second block. OpenSSL would otherwise
    // append a valid padding block and the decryption would succeed.
    const Bytes ciphertext = ReferenceEncrypt(entry, key, iv, plain, false);
    SecretBytes decrypted;
    EXPECT_EQ(DecryptCiphertext(entry.cipher, key.data(), iv.data(), ciphertext, &decrypted),
              ReadStatus::WrongPassword);
    EXPECT_TRUE(decrypted.Empty());
  }
  const Bytes whole = ReferenceEncrypt(entry, key, iv, Pattern(20, 0x07));
  // The 20 bytes encrypt to 24 or 32, so the lengths tried are 0, 7 and 23, or 0, 15 and 31. None
  // is a positive multiple of the block.
  for (std::size_t length : {std::size_t{0}, blockLength - 1, whole.size() - 1}) {
    SecretBytes decrypted;
    EXPECT_EQ(
        DecryptCiphertext(entry.cipher, key.data(), iv.data(), {whole.data(), length}, &decrypted),
        ReadStatus::Malformed);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryCipher, CipherTest, testing::ValuesIn(kCiphers),
                         [](const testing::TestParamInfo<CipherCase>& info) {
                           std::string name = info.param.name;
                           // googletest allows only letters, digits and underscores here, so two
                           // table names must not differ in punctuation alone.
                           for (char& c : name) {
                             c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           }
                           return name;
                         });

// A key one bit off fails its padding (WrongPassword), never garbage handed on as content.
TEST(CipherTest, WrongKeyIsBadPadding) {
  const CipherCase& aes = kCiphers[10];  // AES-128-CBC
  const Bytes key = Pattern(16, 0x44), iv = Pattern(16, 0x55);
  const Bytes ciphertext = ReferenceEncrypt(aes, key, iv, Pattern(32, 0x66));
  ASSERT_EQ(ciphertext.size(), 48u);
  Bytes wrongKey = key;
  // Every AES key bit matters, whereas DES ignores the low bit of each key byte. About one wrong
  // key in 256 yields valid padding by chance, so other patterns here could make the test fail.
  wrongKey[0] ^= 1;
  SecretBytes decrypted;
  EXPECT_EQ(DecryptCiphertext(aes.cipher, wrongKey.data(), iv.data(), ciphertext, &decrypted),
            ReadStatus::WrongPassword);
}

}  // namespace
