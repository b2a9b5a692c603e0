// Runs imports through the native provider as the driver does, releases everything, then scans
// every writable mapping of the process (heap, stack, data) for the password's encodings and for
// a prime and the private exponent of the key: none may be left, on success, on the export
// failure and after a key the check refuses alike. Then runs derivations and a
// MAC on nettle's hashes and scans the stack they used for the HMAC pad and the derived blocks.
// A binary of its own, so that no other test's memory is scanned.
#include <gtest/gtest.h>
#include <nettle/sha2.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app/cmd_params.h"
#include "common/memory.h"
#include "common/wipe.h"
#include "p12/ber/ber_reader.h"
#include "p12/crypto/digest.h"
#include "p12/crypto/hash_state.h"
#include "p12/crypto/kdf.h"
#include "p12/derived_secrets.h"
#include "p12/p12.h"
#include "p12/reader/protection.h"
#include "support/bytes.h"
#include "support/files.h"
#include "support/memory_scan.h"

namespace {

const std::string kData = BRANTEX_TEST_DATA "/p12/";

// "pässwörd" in Latin-1, as a Latin-1 console types it, and in UTF-8, inverted.
const Bytes kInvertedLatin1Password = {0x8F, 0x1B, 0x8C, 0x8C, 0x88, 0x09, 0x8D, 0x9B};
const Bytes kInvertedLatin1PasswordUtf8 = {0x8F, 0x3C, 0x5B, 0x8C, 0x8C,
                                           0x88, 0x3C, 0x49, 0x8D, 0x9B};

// The password given as the narrow argument of `invertedBytes`, as the command line gives it.
ResultCode ConvertAndRelease(const std::string& file, const Bytes& invertedBytes) {
  CmdParams params;
  params.Reset();
  params.p12File = TextValue(file.c_str());
  std::string password;
  for (std::uint8_t byte : invertedBytes) {
    password.push_back(static_cast<char>(~byte));
  }
  params.password = TextValue(password.c_str());
  std::fill(password.begin(), password.end(), '\0');

  std::uint8_t* keyBytes = nullptr;
  std::uint32_t keyLength = 0;
  std::uint8_t* certBytes = nullptr;
  std::uint32_t certLength = 0;
  const ResultCode result = _GetKeyAndCert(params, &keyBytes, &keyLength, &certBytes, &certLength);
  // As the driver releases them.
  if (keyBytes != nullptr && keyLength > 0) {
    WipeBuffer(keyBytes, keyLength);
  }
  ReleaseBytes(keyBytes);
  ReleaseBytes(certBytes);
  params.Reset();
  return result;
}

constexpr std::ptrdiff_t kAllocatorHeader = 16;

// The key check runs on GMP, whose limbs hold the numbers little-endian: a prime and the
// private exponent are looked for in both byte orders, also after a key the check refuses.
TEST(SecretResidueTest, NoPasswordFormNorKeyNumberOutlivesTheImport) {
  if (UnderAddressSanitizer()) {
    // AddressSanitizer's shadow takes terabytes of mappings that fault when read; the scan is
    // for the Release build, whose memory is the program's own.
    GTEST_SKIP() << "no scan of process memory under AddressSanitizer";
  }
  const struct {
    const char* file;
    ResultCode result;
    const Bytes& typed;  // the argument's bytes, each one character of the password
    const Bytes& utf8;
  } cases[] = {
      {"ossl_default.p12", S_OK, kInvertedPassword, kInvertedPassword},
      {"ossl_legacy.p12", S_OK, kInvertedPassword, kInvertedPassword},
      {"ossl_nomac.p12", S_OK, kInvertedPassword, kInvertedPassword},
      {"ossl_big_exponent.p12", CONV_E_KEY_EXTRACTION, kInvertedPassword,
       kInvertedPassword},  // the export failure
      {"soundness/wrong_coefficient.p12", CONV_E_NO_CERTIFICATE, kInvertedPassword,
       kInvertedPassword},  // refused by the check
      // Bytes that are not UTF-8, read again as Latin-1 text.
      {"openssl/ossl_latin1_password.p12", S_OK, kInvertedLatin1Password,
       kInvertedLatin1PasswordUtf8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string file = kData + c.file;
    const Bytes prime = InvertedKeyNumber(file, "prime1:", "prime2:", c.utf8);
    const Bytes privateExponent = InvertedKeyNumber(file, "privateExponent:", "prime1:", c.utf8);
    ASSERT_FALSE(prime.empty());
    ASSERT_FALSE(privateExponent.empty());
    ASSERT_EQ(ConvertAndRelease(file, c.typed), c.result);
    for (const Bytes& number : {prime, privateExponent}) {
      EXPECT_EQ(CountInMemory(number), 0);
      // A freed block's first 16 bytes take the allocator's own pointers, so the little-endian
      // form is looked for without its lowest 16 bytes too.
      const Bytes littleEndian(number.rbegin(), number.rend());
      EXPECT_EQ(CountInMemory(littleEndian), 0);
      EXPECT_EQ(CountInMemory(Bytes(littleEndian.begin() + kAllocatorHeader, littleEndian.end())),
                0);
    }
    EXPECT_EQ(CountInMemory(c.typed), 0);
    EXPECT_EQ(CountInMemory(c.utf8), 0);
    EXPECT_EQ(CountInMemory(InvertedUtf16(c.typed, false)), 0);
    EXPECT_EQ(CountInMemory(InvertedUtf16(c.typed, true)), 0);
  }
}

// Zeroes the stack below the caller's frame, where computing the needles left its own copies.
[[gnu::noinline]] void ScrubStackBelow() {
  volatile std::uint8_t area[256 * 1024];
  for (std::size_t i = 0; i < sizeof area; ++i) {
    area[i] = 0;
  }
}

// A row per cipher family: the keys each decryption derives, the key schedules the cipher set and
// the HMAC states of the MAC key and of PBKDF2's password are gone once the import is; none of
// them is in memory before it either, so that only the import can have left one.
TEST(SecretResidueTest, NoDerivedKeyScheduleNorHmacStateOutlivesTheImport) {
  if (UnderAddressSanitizer()) {
    GTEST_SKIP() << "no scan of process memory under AddressSanitizer";
  }
  const struct {
    const char* family;
    const char* file;
  } cases[] = {
      {"AES", "ossl_default.p12"},
      {"Camellia", "openssl/ossl_pbes2_camellia_256_cbc.p12"},
      {"DES", "openssl/ossl_pbes2_des_cbc.p12"},
      {"DES-EDE2", "openssl/ossl_pbe_sha1_2des.p12"},
      {"DES-EDE3", "openssl/ossl_pbe_sha1_3des.p12"},
      {"RC2", "openssl/ossl_pbe_sha1_rc2_128.p12"},
      {"RC4", "openssl/ossl_pbe_sha1_rc4_128.p12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.family);
    const std::string file = kData + c.file;
    const std::vector<SecretNeedle> needles = DerivedSecretNeedles(file, kInvertedPassword);
    ASSERT_FALSE(needles.empty());
    ScrubStackBelow();
    for (const SecretNeedle& needle : needles) {
      ASSERT_EQ(CountInMemory(needle.inverted), 0) << needle.what << ", before the import";
    }
    ASSERT_EQ(ConvertAndRelease(file, kInvertedPassword), S_OK);
    for (const SecretNeedle& needle : needles) {
      EXPECT_EQ(CountInMemory(needle.inverted), 0) << needle.what;
      // What the allocator's pointers leave of a freed block of it.
      if (needle.inverted.size() >= kAllocatorHeader + 8) {
        EXPECT_EQ(
            CountInMemory(Bytes(needle.inverted.begin() + kAllocatorHeader, needle.inverted.end())),
            0)
            << needle.what << ", past its first 16 bytes";
      }
    }
  }
}

// The lowest address of the main thread's stack mapping, 0 when there is none.
std::uintptr_t StackMappingBegin() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    unsigned long begin = 0;
    unsigned long end = 0;
    if (line.find("[stack]") != std::string::npos &&
        std::sscanf(line.c_str(), "%lx-%lx", &begin, &end) == 2) {
      return begin;
    }
  }
  return 0;
}

struct Needle {
  const std::uint8_t* inverted;
  std::size_t length;
};

constexpr std::uintptr_t kScanLength = 64 * 1024;

// Counts each needle in the stack just below this function's frame, where the frames of the call
// its caller made just before lay. Calls nothing while it reads, so that nothing overwrites them.
[[gnu::noinline]] void CountBelowFrame(const Needle* needles, std::size_t needleCount,
                                       std::uintptr_t stackBegin, int* counts) {
  volatile std::uint8_t marker = 0;
  const std::uintptr_t top = reinterpret_cast<std::uintptr_t>(&marker);
  const std::uintptr_t begin = top - stackBegin > kScanLength ? top - kScanLength : stackBegin;
  for (std::size_t n = 0; n < needleCount; ++n) {
    counts[n] = 0;
    for (std::uintptr_t at = begin; at + needles[n].length <= top; ++at) {
      std::size_t matched = 0;
      while (matched < needles[n].length &&
             *reinterpret_cast<const volatile std::uint8_t*>(at + matched) ==
                 static_cast<std::uint8_t>(~needles[n].inverted[matched])) {
        ++matched;
      }
      counts[n] += matched == needles[n].length ? 1 : 0;
    }
  }
}

const Bytes kStackSalt = {0x5A, 0x17, 0xC3, 0x08, 0x9E, 0x61, 0xF4, 0x2D};

[[gnu::noinline]] void DerivePbkdf2Sha512(const Bytes& password, std::uint32_t iterationCount,
                                          Bytes& out) {
  DerivationJob job{DerivationMethod::Pbkdf2Hmac,
                    Digest::Sha512,
                    password.data(),
                    password.size(),
                    kStackSalt.data(),
                    kStackSalt.size(),
                    iterationCount,
                    0,
                    out.data(),
                    out.size()};
  RunDerivation(job);
}

[[gnu::noinline]] void MacSha256(const Bytes& key, Bytes& mac) {
  ComputeHmac(Digest::Sha256, {key.data(), key.size()}, {kStackSalt.data(), kStackSalt.size()},
              mac.data());
}

Bytes Hash(Digest digest, const Bytes& first, const Bytes& second = {}) {
  Bytes out(DigestLength(digest));
  HashState hash(DigestHash(digest));
  hash.Update(first.data(), first.size());
  hash.Update(second.data(), second.size());
  hash.Digest(out.data());
  return out;
}

// HMAC's inner pad: the key, or its digest when longer than the block, XOR 0x36 over one block.
Bytes InnerPad(Digest digest, const Bytes& key) {
  const Bytes shortKey = key.size() > DigestBlockLength(digest) ? Hash(digest, key) : key;
  Bytes pad(DigestBlockLength(digest), 0x36);
  for (std::size_t i = 0; i < shortKey.size(); ++i) {
    pad[i] ^= shortKey[i];
  }
  return pad;
}

Bytes Xor(Bytes first, const Bytes& second) {
  for (std::size_t i = 0; i < first.size(); ++i) {
    first[i] ^= second[i];
  }
  return first;
}

std::vector<Needle> NeedlesOf(const std::vector<Bytes>& inverted) {
  std::vector<Needle> needles;
  for (const Bytes& bytes : inverted) {
    needles.push_back({bytes.data(), bytes.size()});
  }
  return needles;
}

// nettle's pbkdf2 and hmac functions leave T, U, the key's pad, a long key's digest and the inner
// digest in stack buffers they never clear. The needles (made first, inverted, on the heap) are
// looked for right after a second, identical run, below the frame it ran in.
TEST(StackResidueTest, NoHmacPadNorDerivedBlockOutlivesTheCall) {
  if (UnderAddressSanitizer()) {
    GTEST_SKIP() << "AddressSanitizer keeps locals off the stack";
  }
  const std::uintptr_t stackBegin = StackMappingBegin();
  ASSERT_NE(stackBegin, 0u);
  // A password within one SHA-512 block, and one longer, which HMAC hashes first.
  for (const Bytes& password : {Pattern(24, 0x41), Pattern(150, 0x29)}) {
    SCOPED_TRACE(password.size());
    Bytes twoRounds(64);
    Bytes threeRounds(64);
    DerivePbkdf2Sha512(password, 2, twoRounds);
    DerivePbkdf2Sha512(password, 3, threeRounds);
    std::vector<Bytes> inverted = {Inverted(InnerPad(Digest::Sha512, password)),
                                   Inverted(threeRounds), Inverted(Xor(twoRounds, threeRounds))};
    for (const SecretNeedle& state : HmacStateNeedles(nettle_sha512, password)) {
      inverted.push_back(state.inverted);
    }
    if (password.size() > DigestBlockLength(Digest::Sha512)) {
      inverted.push_back(Inverted(Hash(Digest::Sha512, password)));
    }
    const std::vector<Needle> needles = NeedlesOf(inverted);
    std::vector<int> counts(needles.size());
    Bytes out(64);
    DerivePbkdf2Sha512(password, 3, out);
    CountBelowFrame(needles.data(), needles.size(), stackBegin, counts.data());
    EXPECT_EQ(counts, std::vector<int>(needles.size(), 0))
        << "pad, T, last U, outer and inner state, key digest";
  }
  // The MAC check: its key's pad and the inner digest.
  const Bytes key = Pattern(32, 0x13);
  const Bytes pad = InnerPad(Digest::Sha256, key);
  std::vector<Bytes> inverted = {Inverted(pad), Inverted(Hash(Digest::Sha256, pad, kStackSalt))};
  for (const SecretNeedle& state : HmacStateNeedles(nettle_sha256, key)) {
    inverted.push_back(state.inverted);
  }
  const std::vector<Needle> needles = NeedlesOf(inverted);
  std::vector<int> counts(needles.size());
  Bytes mac(32);
  MacSha256(key, mac);
  CountBelowFrame(needles.data(), needles.size(), stackBegin, counts.data());
  EXPECT_EQ(counts, std::vector<int>(needles.size(), 0))
      << "pad, inner digest, outer and inner state";
}

// One EncryptedPrivateKeyInfo derived for and decrypted as the import does it, under the
// password whose UTF-8 is inverted here.
[[gnu::noinline]] ReadStatus DeriveAndDecrypt(const Bytes& encryptedKeyInfo,
                                              const Bytes& invertedPassword) {
  BerReader reader(encryptedKeyInfo);
  ByteView algorithm;
  BerString ciphertext;
  EncryptionScheme scheme;
  if (reader.EnterSequence() != ReadStatus::Ok ||
      reader.ReadElement(&algorithm) != ReadStatus::Ok ||
      reader.ReadOctetString(&ciphertext) != ReadStatus::Ok ||
      ParseEncryptionScheme(algorithm, &scheme) != ReadStatus::Ok) {
    return ReadStatus::Malformed;
  }
  Bytes utf8 = Inverted(invertedPassword);
  Bytes bmp;
  for (std::size_t i = 0; i < utf8.size(); i += utf8[i] < 0x80 ? 1 : 2) {  // Latin-1 letters
    const unsigned unit = utf8[i] < 0x80 ? utf8[i] : (utf8[i] & 0x1F) << 6 | (utf8[i + 1] & 0x3F);
    bmp.push_back(0);
    bmp.push_back(static_cast<std::uint8_t>(unit));
  }
  bmp.insert(bmp.end(), {0, 0});
  DerivedKeys keys;
  DerivationPlan plan;
  if (!PrepareDecryptionKeys(scheme, {bmp, utf8}, &keys, &plan)) {
    return ReadStatus::NoMemory;
  }
  RunDerivations(plan.jobs, plan.jobCount);
  SecretBytes plain;
  const ReadStatus status = Decrypt(scheme, keys, ciphertext.bytes, &plain);
  WipeZero(utf8.data(), utf8.size());
  WipeZero(bmp.data(), bmp.size());
  return status;
}

// A row per cipher family: the derived key, the key schedule as the decryption leaves it and,
// for PBKDF2 on nettle's HMAC, the password's inner and outer states are not left in the frames
// the decryption ran in.
TEST(StackResidueTest, NoCipherKeyNorScheduleOutlivesTheDecryption) {
  if (UnderAddressSanitizer()) {
    GTEST_SKIP() << "AddressSanitizer keeps locals off the stack";
  }
  const std::uintptr_t stackBegin = StackMappingBegin();
  ASSERT_NE(stackBegin, 0u);
  const struct {
    const char* family;
    const char* file;
  } cases[] = {
      {"AES", "v2prf_hmacWithSHA512.der"},  // SHA-512: PBKDF2 on nettle's hashes
      {"Camellia", "v2_camellia-256-cbc.der"}, {"DES", "v2_des-cbc.der"},
      {"DES-EDE2", "v1_PBE-SHA1-2DES.der"},    {"DES-EDE3", "v1_PBE-SHA1-3DES.der"},
      {"RC2", "v1_PBE-SHA1-RC2-128.der"},      {"RC4", "v1_PBE-SHA1-RC4-128.der"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.family);
    const std::string file = BRANTEX_TEST_DATA "/p12-unit/pkcs8/" + std::string(c.file);
    const std::vector<SecretNeedle> secrets = DerivedItemNeedles(file, kInvertedLatin1PasswordUtf8);
    ASSERT_FALSE(secrets.empty());
    std::vector<Needle> needles;
    for (const SecretNeedle& secret : secrets) {
      needles.push_back({secret.inverted.data(), secret.inverted.size()});
    }
    std::vector<int> counts(needles.size());
    const Bytes encryptedKeyInfo = ReadBytes(file);
    ScrubStackBelow();
    ASSERT_EQ(DeriveAndDecrypt(encryptedKeyInfo, kInvertedLatin1PasswordUtf8), ReadStatus::Ok);
    CountBelowFrame(needles.data(), needles.size(), stackBegin, counts.data());
    for (std::size_t i = 0; i < secrets.size(); ++i) {
      EXPECT_EQ(counts[i], 0) << secrets[i].what;
    }
  }
}

}  // namespace
