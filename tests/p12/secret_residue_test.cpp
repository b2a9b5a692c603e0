// Runs imports through the native provider as the driver does, releases everything, then scans
// every writable mapping of the process (heap, stack, data) for the password's encodings and for
// a prime and the private exponent of the key: none may be left, on success, on the export
// failure and after a key the check refuses alike. Then runs derivations and a
// MAC on nettle's hashes and scans the stack they used for the HMAC pad and the derived blocks.
// A binary of its own, so that no other test's memory is scanned.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app/cmd_params.h"
#include "common/memory.h"
#include "common/wipe.h"
#include "p12/crypto/digest.h"
#include "p12/crypto/hash_state.h"
#include "p12/crypto/kdf.h"
#include "p12/p12.h"
#include "support/bytes.h"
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
    if (password.size() > DigestBlockLength(Digest::Sha512)) {
      inverted.push_back(Inverted(Hash(Digest::Sha512, password)));
    }
    const std::vector<Needle> needles = NeedlesOf(inverted);
    std::vector<int> counts(needles.size());
    Bytes out(64);
    DerivePbkdf2Sha512(password, 3, out);
    CountBelowFrame(needles.data(), needles.size(), stackBegin, counts.data());
    EXPECT_EQ(counts, std::vector<int>(needles.size(), 0)) << "pad, T, last U, key digest";
  }
  // The MAC check: its key's pad and the inner digest.
  const Bytes key = Pattern(32, 0x13);
  const Bytes pad = InnerPad(Digest::Sha256, key);
  const std::vector<Bytes> inverted = {Inverted(pad),
                                       Inverted(Hash(Digest::Sha256, pad, kStackSalt))};
  const std::vector<Needle> needles = NeedlesOf(inverted);
  std::vector<int> counts(needles.size());
  Bytes mac(32);
  MacSha256(key, mac);
  CountBelowFrame(needles.data(), needles.size(), stackBegin, counts.data());
  EXPECT_EQ(counts, std::vector<int>(needles.size(), 0)) << "pad, inner digest";
}

}  // namespace
