// The SHA-extension derivations give the bytes of nettle's PBKDF2 and of OpenSSL's PKCS#12 KDF,
// alone and interleaved, and the compressions give the published digests. The Windows test
// program, which has no OpenSSL (BRANTEX_WITHOUT_OPENSSL), runs all but the OpenSSL comparison.
#include "p12/crypto/fast_kdf.h"

#include <gtest/gtest.h>
#include <nettle/pbkdf2.h>
#ifndef BRANTEX_WITHOUT_OPENSSL
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#endif

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "p12/crypto/sha512_sse2.h"
#include "p12/crypto/sha_ni.h"
#include "support/fast_kdf_jobs.h"
#ifndef BRANTEX_WITHOUT_OPENSSL
#include "support/openssl_reference.h"
#else
#include "support/kdf_vectors.h"
#endif

namespace {

Bytes Of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Writes two lower-case digits per byte, the high four bits first, which is how the expected
// digests below are spelled: 0xA9 gives "a9".
std::string Hex(const Bytes& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (std::uint8_t byte : bytes) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

// The SHA-512 family's loops (fast_kdf_sha512_test.cpp) off, so that only the SHA extensions'
// take jobs here.
class FastKdfTest : public testing::Test {
 protected:
  // GTEST_SKIP returns from SetUp at once, so without the SHA extensions the SHA-512 choice is not
  // touched and the test body does not run. TearDown still runs then, and only sets the choice to
  // Detected.
  void SetUp() override {
    if (!CpuHasShaNi()) {
      GTEST_SKIP() << "this CPU has no SHA extensions";
    }
    ChooseSha512Sse2(Sha512Sse2Choice::Never);
  }
  // The choice is made through a free function and outlives the fixture object, so it is put back
  // for tests that run later in the same program.
  void TearDown() override { ChooseSha512Sse2(Sha512Sse2Choice::Detected); }
};

// Any digest but SHA-256 falls through to SHA-1, so callers may pass only the two in kDigests. The
// lengths come from the vectors, and nettle takes the iteration count ahead of the salt.
Bytes NettlePbkdf2(Digest digest, const Bytes& password, const Bytes& salt,
                   std::uint32_t iterationCount, std::size_t outLength) {
  Bytes out(outLength);
  auto* run = digest == Digest::Sha256 ? pbkdf2_hmac_sha256 : pbkdf2_hmac_sha1;
  run(password.size(), password.data(), iterationCount, salt.size(), salt.data(), out.size(),
      out.data());
  return out;
}

#ifndef BRANTEX_WITHOUT_OPENSSL
// OPENSSL_utf82uni gives big-endian UTF-16 with a two-byte zero terminator, in a buffer the caller
// must free; the bytes are copied out first. "a" becomes 00 61 00 00, and the empty string becomes
// 00 00, which is not the same password as no bytes at all.
Bytes BmpString(const std::string& utf8) {
  unsigned char* bmp = nullptr;
  int bmpLength = 0;
  EXPECT_NE(OPENSSL_utf82uni(utf8.data(), static_cast<int>(utf8.size()), &bmp, &bmpLength),
            nullptr);
  Bytes bytes(bmp, bmp + bmpLength);
  OPENSSL_free(bmp);
  return bytes;
}
#else
Bytes BmpString(const std::string& utf8) { return BmpForm(utf8); }
#endif

// This is 65 bytes, one more than the 64-byte block of SHA-1 and SHA-256, so HMAC must hash it
// first. Shortening it by a single character would lose that case. As a BMPString it is 132 bytes
// and spans three blocks.
const std::string kLongPassword =
    "a password of more than sixty-four bytes, hashed for its HMAC key";

const Digest kDigests[] = {Digest::Sha1, Digest::Sha256};
// Chosen around the digest sizes of 20 and 32 bytes: less than one output block, exactly one, and
// several with the last one cut. 65 bytes take four SHA-1 blocks, or three SHA-256 blocks of which
// the last gives one byte.
const std::size_t kOutLengths[] = {8, 16, 20, 24, 32, 40, 64, 65};
// A count of 1 has no repeated rounds after the first hash, and 2 has exactly one, so both ends of
// the iteration loop are covered.
const std::uint32_t kIterationCounts[] = {1, 2, 2048};
// No salt, the usual 8 bytes, and 70 bytes, which do not fit in one 64-byte block. Of receives a C
// string for the second, so that literal could not hold a zero byte.
const Bytes kSalts[] = {{}, Of("\x01\x02\x03\x04\x05\x06\x07\x08"), Of(std::string(70, 's'))};

// Each digest at the higher counts the fixtures' producers use (1,024 to 600,000), with their
// key, IV and MAC-key lengths, beyond the full table.
struct LongCase {
  Digest digest;
  std::uint32_t iterationCount;
  std::size_t outLength;
};
const LongCase kLongCases[] = {
    {Digest::Sha1, 1024, 24},     {Digest::Sha1, 2000, 8},      {Digest::Sha1, 2000, 24},
    {Digest::Sha1, 10000, 24},    {Digest::Sha1, 10000, 65},    {Digest::Sha1, 51200, 20},
    {Digest::Sha1, 102400, 16},   {Digest::Sha1, 600000, 5},    {Digest::Sha256, 10000, 32},
    {Digest::Sha256, 10000, 65},  {Digest::Sha256, 20000, 32},  {Digest::Sha256, 51200, 16},
    {Digest::Sha256, 102400, 24}, {Digest::Sha256, 600000, 16}, {Digest::Sha256, 600000, 32}};

// Calls the compression functions directly, with the padding done by hand, so a failure here
// points at them and not at the derivations built on top.
TEST_F(FastKdfTest, CompressionsGiveTheNistDigests) {
  const struct {
    Digest digest;
    std::string message;
    const char* digestHex;
  } cases[] = {
      {Digest::Sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {Digest::Sha1, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {Digest::Sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {Digest::Sha256, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Bytes padded = Of(c.message);
    padded.push_back(0x80);
    // Leaves room for the 8-byte length and rounds up to whole 64-byte blocks. "abc" with its 0x80
    // is 4 bytes and gives 64; the 56-byte message is 57 and gives 128, so the state must also
    // carry over from one block to the next.
    padded.resize((padded.size() + 8 + 63) / 64 * 64);
    const std::uint64_t bitLength = c.message.size() * 8;
    for (int i = 0; i < 8; ++i) {
      // The length in bits goes in big-endian at the very end: 24 for "abc" makes the last byte
      // 0x18, and 448 makes the last two 0x01 0xC0.
      padded[padded.size() - 1 - i] = static_cast<std::uint8_t>(bitLength >> (8 * i));
    }
    // Starts as SHA-256's initial state. SHA-1 overwrites the first five words, and the three left
    // over are not read into its digest.
    std::uint32_t state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                              0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    if (c.digest == Digest::Sha1) {
      const std::uint32_t sha1[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
      std::memcpy(state, sha1, sizeof sha1);
    }
    for (std::size_t offset = 0; offset < padded.size(); offset += 64) {
      if (c.digest == Digest::Sha1) {
        Sha1CompressShaNi(state, padded.data() + offset);
      } else {
        Sha256CompressShaNi(state, padded.data() + offset);
      }
    }
    Bytes digest;
    for (int i = 0; i < (c.digest == Digest::Sha1 ? 5 : 8); ++i) {
      // Each state word is written out high byte first, as both digests are defined, whatever the
      // byte order of the machine.
      for (int shift = 24; shift >= 0; shift -= 8) {
        digest.push_back(static_cast<std::uint8_t>(state[i] >> shift));
      }
    }
    EXPECT_EQ(Hex(digest), c.digestHex);
  }
}

TEST_F(FastKdfTest, Pbkdf2GivesThePublishedVectors) {
  for (const Pbkdf2Vector& vector : kPbkdf2Vectors) {
    SCOPED_TRACE(vector.password + " " + std::to_string(vector.iterationCount));
    const Bytes password = Of(vector.password);
    const Bytes salt = Of(vector.salt);
    const Bytes expected = FromHex(vector.expectedHex);
    Bytes out(expected.size());
    EXPECT_EQ(RunAlone(Job(DerivationMethod::Pbkdf2Hmac, vector.digest, password, salt,
                           vector.iterationCount, 0, out)),
              expected);
  }
}

TEST_F(FastKdfTest, Pbkdf2MatchesNettle) {
  const Bytes passwords[] = {
      {}, Of("Fixture-pw1"), Of("p\xc3\xa4sswort \xe2\x82\xac"), Of(kLongPassword)};
  // The trace names every parameter, since hundreds of combinations pass through this one
  // comparison.
  auto check = [](Digest digest, const Bytes& password, const Bytes& salt,
                  std::uint32_t iterationCount, std::size_t outLength) {
    SCOPED_TRACE(std::to_string(static_cast<int>(digest)) + " password " + Hex(password) +
                 " salt " + Hex(salt) + " count " + std::to_string(iterationCount) + " length " +
                 std::to_string(outLength));
    Bytes out(outLength);
    EXPECT_EQ(
        RunAlone(Job(DerivationMethod::Pbkdf2Hmac, digest, password, salt, iterationCount, 0, out)),
        NettlePbkdf2(digest, password, salt, iterationCount, outLength));
  };
  for (Digest digest : kDigests) {
    for (std::size_t outLength : kOutLengths) {
      for (std::uint32_t iterationCount : kIterationCounts) {
        for (const Bytes& password : passwords) {
          for (const Bytes& salt : kSalts) {
            check(digest, password, salt, iterationCount, outLength);
          }
        }
      }
    }
  }
  // Each high count runs once, with the ASCII password and the 8-byte salt, instead of being
  // multiplied by the whole table.
  for (const LongCase& c : kLongCases) {
    check(c.digest, passwords[1], kSalts[1], c.iterationCount, c.outLength);
  }
}

#ifndef BRANTEX_WITHOUT_OPENSSL
TEST_F(FastKdfTest, Pkcs12KdfMatchesOpenssl) {
  // Zero-length (the null password), the terminator alone, ASCII, non-ASCII, longer than v.
  const Bytes passwords[] = {{},
                             BmpString(""),
                             BmpString("Fixture-pw1"),
                             BmpString("p\xc3\xa4sswort \xe2\x82\xac \xf0\x9f\x94\x91"),
                             BmpString(kLongPassword)};
  auto check = [](Digest digest, const Bytes& password, const Bytes& salt,
                  std::uint32_t iterationCount, std::uint8_t purpose, std::size_t outLength) {
    SCOPED_TRACE(std::to_string(static_cast<int>(digest)) + " password " + Hex(password) +
                 " salt " + Hex(salt) + " count " + std::to_string(iterationCount) + " id " +
                 std::to_string(purpose) + " length " + std::to_string(outLength));
    Bytes out(outLength);
    // The two sides order their arguments differently: Job takes the count before the purpose, the
    // reference the purpose before the count. Both are integers, so a swap would still compile.
    EXPECT_EQ(RunAlone(Job(DerivationMethod::Pkcs12, digest, password, salt, iterationCount,
                           purpose, out)),
              ReferencePkcs12Kdf(digest, password, salt, purpose, iterationCount, outLength));
  };
  for (Digest digest : kDigests) {
    // PKCS#12 defines these IDs as 1 for the key, 2 for the IV and 3 for the MAC key.
    for (std::uint8_t purpose = 1; purpose <= 3; ++purpose) {
      for (std::size_t outLength : kOutLengths) {
        for (std::uint32_t iterationCount : kIterationCounts) {
          for (const Bytes& password : passwords) {
            for (const Bytes& salt : kSalts) {
              check(digest, password, salt, iterationCount, purpose, outLength);
            }
          }
        }
      }
    }
  }
  for (const LongCase& c : kLongCases) {
    // Index 2 is the same ASCII password that index 1 is in the nettle test; this table has the
    // lone terminator ahead of it.
    check(c.digest, passwords[2], kSalts[1], c.iterationCount, 3, c.outLength);
  }
  // The UTF-8 entry point, to show the BMPString form above is OpenSSL's.
  const std::string utf8 = "p\xc3\xa4sswort";
  // A copy, because PKCS12_key_gen_utf8 takes its salt through a non-const pointer.
  Bytes salt = kSalts[1];
  Bytes expected(24);
  ASSERT_EQ(PKCS12_key_gen_utf8(utf8.c_str(), static_cast<int>(utf8.size()), salt.data(),
                                static_cast<int>(salt.size()), 1, 2048, 24, expected.data(),
                                EVP_sha256()),
            1);
  Bytes out(24);
  EXPECT_EQ(
      RunAlone(Job(DerivationMethod::Pkcs12, Digest::Sha256, BmpString(utf8), salt, 2048, 1, out)),
      expected);
}
#endif

TEST_F(FastKdfTest, InterleavedJobsGiveTheBytesOfEachJobAlone) {
  const Bytes password = BmpString("Fixture-pw1");
  const Bytes utf8Password = Of("Fixture-pw1");
  const DerivationMethod methods[] = {DerivationMethod::Pbkdf2Hmac, DerivationMethod::Pkcs12};
  // Counts that end together, apart and one at a time, so lanes are refilled mid-run.
  const std::uint32_t counts[] = {1, 2, 300, 300, 5, 1000, 64, 2048, 299};
  std::vector<Bytes> outputs, alone;
  std::vector<DerivationJob> jobs;
  // Room for more than the 40 outputs, so the vector does not reallocate while the jobs refer to
  // their bytes.
  outputs.reserve(64);
  for (std::size_t i = 0; i < 40; ++i) {
    // The different moduli mix the parameters. Job 5, for example, is PKCS#12 on SHA-1 with 40
    // bytes of output, the 70-byte salt, 1000 iterations and purpose 3.
    const DerivationMethod method = methods[i % 2];
    const Digest digest = kDigests[(i / 2) % 2];
    outputs.emplace_back(kOutLengths[i % 8]);
    jobs.push_back(Job(method, digest, method == DerivationMethod::Pkcs12 ? password : utf8Password,
                       kSalts[i % 3], counts[i % 9], static_cast<std::uint8_t>(1 + i % 3),
                       outputs.back()));
    alone.push_back(RunAlone(jobs.back()));
    // Clears what the run alone may have left, so the comparison at the end can succeed only with
    // bytes written by the joint run.
    std::fill(outputs.back().begin(), outputs.back().end(), 0);
  }
  // Gathered only once jobs is complete, since a push_back may move its elements and leave earlier
  // pointers dangling.
  std::vector<DerivationJob*> pointers;
  for (DerivationJob& job : jobs) {
    pointers.push_back(&job);
  }
  RunFastDerivations(pointers.data(), pointers.size());
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(outputs[i], alone[i]);
  }
}

TEST_F(FastKdfTest, TakesOnlyHmacAndPkcs12OnSha1AndSha256) {
  const Bytes password = Of("pw");
  const Bytes salt = kSalts[1];
  Bytes out(32);
  // A zero count is refused even for a supported method and digest. The SHA-512 and SHA-384 rows
  // rely on SetUp having turned that family's loops off.
  const struct {
    DerivationMethod method;
    Digest digest;
    std::uint32_t iterationCount;
    bool fast;
  } cases[] = {
      {DerivationMethod::Pbkdf2Hmac, Digest::Sha1, 1, true},
      {DerivationMethod::Pbkdf2Hmac, Digest::Sha256, 1, true},
      {DerivationMethod::Pkcs12, Digest::Sha1, 1, true},
      {DerivationMethod::Pkcs12, Digest::Sha256, 1, true},
      {DerivationMethod::Pbkdf2Hmac, Digest::Sha256, 0, false},
      {DerivationMethod::Pkcs12, Digest::Sha1, 0, false},
      {DerivationMethod::Pbkdf1, Digest::Sha1, 1, false},
      {DerivationMethod::Pbkdf2Hmac, Digest::Sha224, 1, false},
      {DerivationMethod::Pbkdf2Hmac, Digest::Sha512, 1, false},
      {DerivationMethod::Pkcs12, Digest::Md5, 1, false},
      {DerivationMethod::Pkcs12, Digest::Sha384, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.method)) + " " +
                 std::to_string(static_cast<int>(c.digest)));
    DerivationJob job = Job(c.method, c.digest, password, salt, c.iterationCount, 1, out);
    EXPECT_EQ(IsFastDerivation(job), c.fast);
    if (!c.fast) {  // and a job it refuses is left alone
      // A known non-zero pattern, so that even a refused job whose output was merely zeroed would
      // be noticed.
      std::fill(out.begin(), out.end(), 0xA5);
      DerivationJob* jobs[] = {&job};
      RunFastDerivations(jobs, 1);
      EXPECT_EQ(out, Bytes(32, 0xA5));
    }
  }
}

}  // namespace
