// The derivations against their published vectors and OpenSSL. The Windows test program, which
// has no OpenSSL (BRANTEX_WITHOUT_OPENSSL), runs all but the OpenSSL comparisons.
#include "p12/crypto/kdf.h"

#include <gtest/gtest.h>
#ifndef BRANTEX_WITHOUT_OPENSSL
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#endif

#include <optional>
#include <string>

#ifndef BRANTEX_WITHOUT_OPENSSL
#include "support/openssl_reference.h"
#else
#include "support/kdf_vectors.h"
#endif

namespace {

// SHA-3 too, whose block (its rate, up to 144 bytes) is the PKCS#12 KDF's v and HMAC's block.
constexpr Digest kAllDigests[] = {Digest::Md5,        Digest::Sha1,       Digest::Sha224,
                                  Digest::Sha256,     Digest::Sha384,     Digest::Sha512,
                                  Digest::Sha512_224, Digest::Sha512_256, Digest::Sha3_224,
                                  Digest::Sha3_256,   Digest::Sha3_384,   Digest::Sha3_512};

Bytes Derive(DerivationMethod method, Digest digest, const Bytes& password, const Bytes& salt,
             std::uint32_t iterationCount, std::uint8_t purpose, std::size_t outLength) {
  // The buffer is sized before the job is built, because the job holds a raw pointer to it and
  // takes the wanted length from its size. The password and salt are borrowed in the same way, so
  // the three must outlive RunDerivation.
  Bytes out(outLength);
  // The job is filled by position, each pointer followed by its length. The purpose matters to the
  // PKCS#12 method; the PBKDF1 and PBKDF2 tests pass 0.
  DerivationJob job{method,      digest,         password.data(), password.size(), salt.data(),
                    salt.size(), iterationCount, purpose,         out.data(),      out.size()};
  RunDerivation(job);
  return out;
}

TEST(Pbkdf2Test, PublishedVectors) {
  auto check = [](const Pbkdf2Vector& vector) {
    SCOPED_TRACE(vector.password + " / " + std::to_string(vector.iterationCount));
    Bytes expected = FromHex(vector.expectedHex);
    EXPECT_EQ(Derive(DerivationMethod::Pbkdf2Hmac, vector.digest, ToBytes(vector.password),
                     ToBytes(vector.salt), vector.iterationCount, 0, expected.size()),
              expected);
  };
  for (const Pbkdf2Vector& vector : kPbkdf2Vectors) {
    check(vector);
  }
  for (const Pbkdf2Vector& vector : kPbkdf2Sha512Vectors) {
    check(vector);
  }
}

#ifndef BRANTEX_WITHOUT_OPENSSL
// Passwords: absent (no bytes in either form), empty (the BMPString's terminator only), ASCII,
// non-ASCII, and longer than a SHA-512 block so that P spans several blocks.
const std::optional<std::string> kPasswords[] = {std::nullopt, "", "password",
                                                 "p\xC3\xA4ssw\xC3\xB6rd \xE2\x82\xAC",
                                                 std::string(150, 'k') + "!"};
// Salts: none, the usual 8 and 20 bytes, and bytes of 0xFF whose sums carry across octets.
const Bytes kSalts[] = {{}, FromHex("0123456789abcdef"), Bytes(20, 0x5A), Bytes(9, 0xFF)};
constexpr std::uint32_t kIterationCounts[] = {1, 2, 2048};
constexpr std::size_t kOutLengths[] = {8, 16, 24, 32, 64};

// A password through OpenSSL's own UTF-8 conversion, so that the BMPString form is checked too.
Bytes ReferencePkcs12(const std::optional<std::string>& password, const Bytes& salt,
                      std::uint8_t purpose, std::uint32_t iterationCount, std::size_t outLength,
                      Digest digest) {
  // An absent password has no bytes at all, while OpenSSL's conversion of an empty one yields the
  // two-byte terminator. The two derive different keys, so the absent case takes the reference
  // that accepts raw bytes.
  if (!password.has_value()) {
    return ReferencePkcs12Kdf(digest, {}, salt, purpose, iterationCount, outLength);
  }
  Bytes out(outLength);
  // An ASSERT needs a function returning void, so a failure here is recorded and the buffer is
  // still returned. The const_cast is there because OpenSSL declares the salt as a non-const
  // pointer.
  EXPECT_EQ(
      PKCS12_key_gen_utf8(password->c_str(), static_cast<int>(password->size()),
                          const_cast<unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                          purpose, static_cast<int>(iterationCount), static_cast<int>(outLength),
                          out.data(), ReferenceDigest(digest)),
      1);
  return out;
}

// The parameter is the digest. The PBKDF2 comparison below shares this fixture to be run over the
// same digests.
class Pkcs12KdfTest : public testing::TestWithParam<Digest> {};

// Every ID, output length, count, password and salt against OpenSSL's own KDF.
TEST_P(Pkcs12KdfTest, MatchesOpenSsl) {
  for (const auto& password : kPasswords) {
    // An absent password stays at zero bytes, whereas BmpForm of an empty string still holds a
    // terminator.
    const Bytes bmp = password.has_value() ? BmpForm(*password) : Bytes{};
    for (const Bytes& salt : kSalts) {
      // In PKCS#12 ID 1 derives a key, 2 an IV and 3 a MAC key.
      for (std::uint8_t purpose : {1, 2, 3}) {
        for (std::uint32_t iterationCount : kIterationCounts) {
          for (std::size_t outLength : kOutLengths) {
            // The purpose is widened to int, as a std::uint8_t would be streamed as a character.
            SCOPED_TRACE(testing::Message()
                         << "password " << password.value_or("(absent)") << ", salt " << salt.size()
                         << " bytes, ID " << int{purpose} << ", " << iterationCount
                         << " iterations, " << outLength << " bytes");
            EXPECT_EQ(
                Derive(DerivationMethod::Pkcs12, GetParam(), bmp, salt, iterationCount, purpose,
                       outLength),
                ReferencePkcs12(password, salt, purpose, iterationCount, outLength, GetParam()));
          }
        }
      }
    }
  }
}

// PBKDF2 with each HMAC digest, outputs of one and several blocks, against OpenSSL.
TEST_P(Pkcs12KdfTest, Pbkdf2MatchesOpenSsl) {
  for (const auto& password : kPasswords) {
    // PBKDF2 takes the UTF-8 bytes with no terminator, so absent and empty passwords come to the
    // same input here.
    const std::string utf8 = password.value_or("");
    for (const Bytes& salt : kSalts) {
      for (std::uint32_t iterationCount : kIterationCounts) {
        // The type is spelled out so that the list holds std::size_t and not int. 100 bytes need
        // two blocks with SHA-512 and seven with MD5, the last one cut short.
        for (std::size_t outLength : {std::size_t{16}, std::size_t{32}, std::size_t{100}}) {
          SCOPED_TRACE(testing::Message() << "password " << utf8 << ", salt " << salt.size() << ", "
                                          << iterationCount << ", " << outLength);
          Bytes expected(outLength);
          // Stops on failure, since the comparison below would otherwise run against a buffer
          // OpenSSL did not fill.
          ASSERT_EQ(PKCS5_PBKDF2_HMAC(utf8.data(), static_cast<int>(utf8.size()), salt.data(),
                                      static_cast<int>(salt.size()),
                                      static_cast<int>(iterationCount), ReferenceDigest(GetParam()),
                                      static_cast<int>(outLength), expected.data()),
                    1);
          EXPECT_EQ(Derive(DerivationMethod::Pbkdf2Hmac, GetParam(), ToBytes(utf8), salt,
                           iterationCount, 0, outLength),
                    expected);
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryDigest, Pkcs12KdfTest, testing::ValuesIn(kAllDigests));

// PBKDF1 as PBES1 uses it (8-byte salt, key and IV from one 16-byte output) against
// EVP_BytesToKey, which for outputs within one digest is PBKDF1.
TEST(Pbkdf1Test, MatchesOpenSslKeyAndIv) {
  const Bytes salt = FromHex("a1b2c3d4e5f60718");
  // The 16 bytes are MD5's whole output and a cut of SHA-1's 20. A longer output would make
  // EVP_BytesToKey chain a further digest, which PBKDF1 does not do.
  for (Digest digest : {Digest::Md5, Digest::Sha1}) {
    for (const std::string password : {"", "password", "p\xC3\xA4ssw\xC3\xB6rd"}) {
      for (std::uint32_t iterationCount : kIterationCounts) {
        SCOPED_TRACE(testing::Message() << password << ", " << iterationCount);
        Bytes expected(16);
        // DES-CBC has an 8-byte key and an 8-byte IV, so the two halves of the buffer receive them
        // in that order. The return value is the key length, hence 8 and not 1.
        ASSERT_EQ(
            EVP_BytesToKey(EVP_des_cbc(), ReferenceDigest(digest), salt.data(),
                           reinterpret_cast<const unsigned char*>(password.data()),
                           static_cast<int>(password.size()), static_cast<int>(iterationCount),
                           expected.data(), expected.data() + 8),
            8);
        EXPECT_EQ(Derive(DerivationMethod::Pbkdf1, digest, ToBytes(password), salt, iterationCount,
                         0, 16),
                  expected);
      }
    }
  }
}

#endif

struct CostCase {
  DerivationMethod method;
  Digest digest;
  std::uint32_t iterationCount;
  std::size_t outLength;
  std::size_t passwordLength;
  std::size_t saltLength;
  std::uint64_t linuxCost;
  std::uint64_t windowsCost;
};

// Compressions weighed in nanoseconds per digest family, iterations apart from hashed blocks:
// the PKCS#12 KDF per output block (2 + salt blocks + password blocks) blocks and iterations - 1
// rounds; PBKDF2 its keying (the password hashed when longer than a block, then 2) and per output
// block the padded blocks of the inner pad, salt and index, and 2 x (iterations - 1) rounds;
// PBKDF1 the padded password and salt and iterations - 1 rounds.
const CostCase kCostCases[] = {
    {DerivationMethod::Pbkdf2Hmac, Digest::Sha256, 600'000, 32, 11, 8, 164'400'434, 210'000'398},
    {DerivationMethod::Pbkdf2Hmac, Digest::Sha256, 1000, 33, 11, 8, 548'514, 700'422},
    {DerivationMethod::Pbkdf2Hmac, Digest::Sha512, 10'000'000, 64, 11, 16, 3'620'000'694,
     17'140'002'542},
    {DerivationMethod::Pbkdf2Hmac, Digest::Sha1, 1, 20, 100'000, 8, 211'545, 211'545},
    {DerivationMethod::Pkcs12, Digest::Sha1, 2048, 24, 22, 8, 304'036, 332'694},
    {DerivationMethod::Pkcs12, Digest::Sha1, 1, 24, 200'002, 8, 844'830, 844'830},
    {DerivationMethod::Pkcs12, Digest::Sha512_224, 100, 28, 0, 0, 18'447, 86'971},
    {DerivationMethod::Pkcs12, Digest::Md5, 10, 64, 130, 65, 7272, 7624},
    {DerivationMethod::Pkcs12, Digest::Sha3_256, 2048, 32, 22, 8, 707'911, 2'656'441},
    {DerivationMethod::Pbkdf2Hmac, Digest::Sha3_512, 1000, 100, 11, 8, 1'381'164, 5'183'184},
    {DerivationMethod::Pbkdf2Hmac, Digest::Sha3_224, 1, 28, 200, 8, 2544, 8364},
    {DerivationMethod::Pbkdf1, Digest::Md5, 1000, 16, 50, 8, 90'198, 99'191},
    {DerivationMethod::Pbkdf1, Digest::Sha1, 10'000'000, 16, 11, 8, 740'000'061, 810'000'054},
};

TEST(DerivationCostTest, WeighsEveryCompressionOfTheJob) {
  for (const CostCase& cost : kCostCases) {
    DerivationJob job{
        cost.method,         cost.digest, nullptr, cost.passwordLength, nullptr, cost.saltLength,
        cost.iterationCount, 1,           nullptr, cost.outLength};
#ifdef _WIN32
    const std::uint64_t expected = cost.windowsCost;
#else
    const std::uint64_t expected = cost.linuxCost;
#endif
    EXPECT_EQ(DerivationCost(job), expected)
        << static_cast<int>(cost.method) << " " << static_cast<int>(cost.digest);
  }
}

// Several jobs in one call give what each gives alone.
TEST(RunDerivationsTest, JobsRunTogetherAsAlone) {
  const Bytes password = BmpForm("secret"), salt = FromHex("0011223344556677");
  // Each buffer must have the length that its job states below.
  Bytes together[3] = {Bytes(24), Bytes(8), Bytes(20)};
  // The jobs differ in method, digest, count and blocks needed: 24 bytes take two SHA-1 blocks, 8
  // take one, and the last job ends after 3 iterations. The first two share password and salt and
  // differ in ID and length, so mixed-up jobs would show.
  DerivationJob jobs[3] = {
      {DerivationMethod::Pkcs12, Digest::Sha1, password.data(), password.size(), salt.data(),
       salt.size(), 2048, 1, together[0].data(), 24},
      {DerivationMethod::Pkcs12, Digest::Sha1, password.data(), password.size(), salt.data(),
       salt.size(), 2048, 2, together[1].data(), 8},
      {DerivationMethod::Pbkdf2Hmac, Digest::Sha256, password.data(), password.size(), salt.data(),
       salt.size(), 3, 0, together[2].data(), 20}};
  RunDerivations(jobs, 3);
  EXPECT_EQ(together[0],
            Derive(DerivationMethod::Pkcs12, Digest::Sha1, password, salt, 2048, 1, 24));
  EXPECT_EQ(together[1],
            Derive(DerivationMethod::Pkcs12, Digest::Sha1, password, salt, 2048, 2, 8));
  EXPECT_EQ(together[2],
            Derive(DerivationMethod::Pbkdf2Hmac, Digest::Sha256, password, salt, 3, 0, 20));
}

}  // namespace
