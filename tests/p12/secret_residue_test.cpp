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

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BRANTEX_CLANG_ASAN 1
#endif
#endif
#ifndef BRANTEX_CLANG_ASAN
#define BRANTEX_CLANG_ASAN 0
#endif

namespace {

const std::string kData = BRANTEX_TEST_DATA "/p12/";

// Needles are kept inverted, so that the test's own copies never match.
Bytes Inverted(const Bytes& bytes) {
  Bytes inverted(bytes.size());
  std::transform(bytes.begin(), bytes.end(), inverted.begin(),
                 [](std::uint8_t byte) { return static_cast<std::uint8_t>(~byte); });
  return inverted;
}

// "Fixture-pw1", inverted.
const Bytes kInvertedPassword = {0xB9, 0x96, 0x87, 0x8B, 0x8A, 0x8D, 0x9A, 0xD2, 0x8F, 0x88, 0xCE};

Bytes InvertedUtf16(const Bytes& invertedText, bool bigEndian) {
  Bytes units;
  for (std::uint8_t byte : invertedText) {
    const std::uint8_t zero = 0xFF;  // an inverted zero
    units.push_back(bigEndian ? zero : byte);
    units.push_back(bigEndian ? byte : zero);
  }
  return units;
}

// A number of the file's key (the text between `label` and `next` in `openssl rsa -text`),
// inverted, from `openssl` in hexadecimal, so that the raw bytes never appear in this process
// uninverted.
Bytes InvertedKeyNumber(const std::string& file, const char* label, const char* next) {
  // One buffer, reserved first, so that no copy of the password is left when it grows.
  std::string command;
  command.reserve(file.size() + 256);
  command += "openssl pkcs12 -legacy -in '" + file + "' -nocerts -nodes -passin pass:";
  for (std::uint8_t byte : kInvertedPassword) {
    command.push_back(static_cast<char>(~byte));
  }
  command += " 2>/dev/null | openssl rsa -noout -text 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  std::fill(command.begin(), command.end(), '\0');  // it names the password
  std::string text;
  char buffer[4096];
  for (std::size_t count; pipe != nullptr && (count = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    text.append(buffer, count);
  }
  if (pipe != nullptr) {
    pclose(pipe);
  }
  const std::size_t start = text.find(label);
  const std::size_t end = text.find(next);
  Bytes number;
  if (start == std::string::npos || end == std::string::npos) {
    return number;
  }
  unsigned value = 0;
  int digits = 0;
  for (std::size_t i = start + std::string(label).size(); i < end; ++i) {
    const char c = text[i];
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) {
      continue;
    }
    value = value << 4 | static_cast<unsigned>(digit);
    if (++digits % 2 == 0) {
      number.push_back(static_cast<std::uint8_t>(~value));
      value = 0;
    }
  }
  while (!number.empty() && number.front() == 0xFF) {
    number.erase(number.begin());  // the sign octet, inverted
  }
  return number;
}

// Each writable mapping of the process: heap, anonymous memory, stacks and data.
std::vector<std::pair<const std::uint8_t*, std::size_t>> WritableMappings() {
  std::vector<std::pair<const std::uint8_t*, std::size_t>> mappings;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    unsigned long begin = 0;
    unsigned long end = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &begin, &end, perms) == 3 && perms[0] == 'r' &&
        perms[1] == 'w' && line.find("[vvar") == std::string::npos) {
      mappings.push_back({reinterpret_cast<const std::uint8_t*>(begin), end - begin});
    }
  }
  return mappings;
}

// How often the needle occurs in writable memory.
int CountInMemory(const Bytes& invertedNeedle) {
  const Bytes needle = Inverted(invertedNeedle);
  int count = 0;
  for (const auto& [bytes, length] : WritableMappings()) {
    const std::uint8_t* end = bytes + length;
    for (const std::uint8_t* at = bytes;
         (at = std::search(at, end, needle.begin(), needle.end())) != end; ++at) {
      // The needle made just now for this search does not count.
      if (at != needle.data()) {
        ++count;
      }
    }
  }
  return count;
}

ResultCode ConvertAndRelease(const std::string& file) {
  CmdParams params;
  params.Reset();
  params.p12File = TextValue(file.c_str());
  std::u16string password;
  for (std::uint8_t byte : kInvertedPassword) {
    password.push_back(static_cast<char16_t>(static_cast<std::uint8_t>(~byte)));
  }
  params.password = TextValue(password.data(), password.size());
  std::fill(password.begin(), password.end(), u'\0');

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
#if defined(__SANITIZE_ADDRESS__) || BRANTEX_CLANG_ASAN
  // AddressSanitizer's shadow takes terabytes of mappings that fault when read; the scan is for
  // the Release build, whose memory is the program's own.
  GTEST_SKIP() << "no scan of process memory under AddressSanitizer";
#endif
  const struct {
    const char* file;
    ResultCode result;
  } cases[] = {
      {"ossl_default.p12", S_OK},
      {"ossl_legacy.p12", S_OK},
      {"ossl_nomac.p12", S_OK},
      {"ossl_big_exponent.p12", CONV_E_KEY_EXTRACTION},            // the export failure
      {"soundness/wrong_coefficient.p12", CONV_E_NO_CERTIFICATE},  // refused by the check
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Bytes prime = InvertedKeyNumber(kData + c.file, "prime1:", "prime2:");
    const Bytes privateExponent = InvertedKeyNumber(kData + c.file, "privateExponent:", "prime1:");
    ASSERT_FALSE(prime.empty());
    ASSERT_FALSE(privateExponent.empty());
    ASSERT_EQ(ConvertAndRelease(kData + c.file), c.result);
    for (const Bytes& number : {prime, privateExponent}) {
      EXPECT_EQ(CountInMemory(number), 0);
      // A freed block's first 16 bytes take the allocator's own pointers, so the little-endian
      // form is looked for without its lowest 16 bytes too.
      const Bytes littleEndian(number.rbegin(), number.rend());
      EXPECT_EQ(CountInMemory(littleEndian), 0);
      EXPECT_EQ(CountInMemory(Bytes(littleEndian.begin() + kAllocatorHeader, littleEndian.end())),
                0);
    }
    EXPECT_EQ(CountInMemory(kInvertedPassword), 0);
    EXPECT_EQ(CountInMemory(InvertedUtf16(kInvertedPassword, false)), 0);
    EXPECT_EQ(CountInMemory(InvertedUtf16(kInvertedPassword, true)), 0);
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
#if defined(__SANITIZE_ADDRESS__) || BRANTEX_CLANG_ASAN
  GTEST_SKIP() << "AddressSanitizer keeps locals off the stack";
#endif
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
