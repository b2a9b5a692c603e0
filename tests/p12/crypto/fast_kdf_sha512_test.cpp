// The SHA-512 family's derivations on SSE2 give nettle's bytes, alone and two at a time, and the
// compression gives the published digests; without SSE2 every such job stays on nettle. A 64-bit
// build, which leaves these jobs on nettle, is made to run the loops here; the Windows test
// program runs them as the 32-bit program does.
#include <gtest/gtest.h>
#include <nettle/nettle-meta.h>
#include <nettle/sha2.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "p12/crypto/fast_kdf.h"
#include "p12/crypto/sha512_sse2.h"
#include "support/fast_kdf_jobs.h"
#include "support/kdf_vectors.h"

namespace {

const Digest kSha512Family[] = {Digest::Sha384, Digest::Sha512, Digest::Sha512_224,
                                Digest::Sha512_256};

// The SSE2 loops on for the test's duration, or the CPU's own answer when it has no SSE2.
class Sha512Sse2Test : public testing::Test {
 protected:
  void SetUp() override {
    if (!CpuHasSse2()) {
      GTEST_SKIP() << "this CPU has no SSE2";
    }
    ChooseSha512Sse2(Sha512Sse2Choice::Always);
  }
  void TearDown() override { ChooseSha512Sse2(Sha512Sse2Choice::Detected); }
};

// The job on nettle, as a CPU without SSE2 runs it.
Bytes RunNettle(DerivationJob job) {
  ChooseSha512Sse2(Sha512Sse2Choice::Never);
  RunDerivation(job);
  ChooseSha512Sse2(Sha512Sse2Choice::Always);
  return Bytes(job.out, job.out + job.outLength);
}

// FIPS 180-4's examples (NIST's one- and two-block messages) for each digest of the family, from
// nettle's initial states.
TEST_F(Sha512Sse2Test, CompressionGivesTheNistDigests) {
  const std::string abc = "abc";
  const std::string twoBlocks =
      "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmn"
      "opqrsmnopqrstnopqrstu";
  const struct {
    Digest digest;
    const std::string& message;
    const char* digestHex;
  } cases[] = {
      {Digest::Sha512, abc,
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
       "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
      {Digest::Sha512, twoBlocks,
       "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
       "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
      {Digest::Sha384, abc,
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed"
       "8086072ba1e7cc2358baeca134c825a7"},
      {Digest::Sha384, twoBlocks,
       "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712"
       "fcc7c71a557e2db966c3e9fa91746039"},
      {Digest::Sha512_224, abc, "4634270f707b6a54daae7530460842e20e37ed265ceee9a43e8924aa"},
      {Digest::Sha512_224, twoBlocks, "23fec5bb94d60b23308192640b0c453335d664734fe40e7268674af9"},
      {Digest::Sha512_256, abc, "53048e2681941ef99b2e29b76b4c7dabe4c2d0c634fc6d46e0e2f13107e7af23"},
      {Digest::Sha512_256, twoBlocks,
       "3928e184fb8690f840da3988121d31be65cb9d3ef83ee6146feac861e19b563a"},
  };
  for (const auto& c : cases) {
    const nettle_hash& hash = DigestHash(c.digest);
    SCOPED_TRACE(std::string(hash.name) + " " + c.message);
    Bytes padded = ToBytes(c.message);
    padded.push_back(0x80);
    padded.resize((padded.size() + 16 + 127) / 128 * 128);
    const std::uint64_t bitLength = c.message.size() * 8;
    for (int i = 0; i < 8; ++i) {
      padded[padded.size() - 1 - i] = static_cast<std::uint8_t>(bitLength >> (8 * i));
    }
    sha512_ctx context;
    hash.init(&context);
    for (std::size_t offset = 0; offset < padded.size(); offset += 128) {
      Sha512CompressSse2(context.state, padded.data() + offset);
    }
    Bytes digest;
    for (std::size_t i = 0; i < hash.digest_size; ++i) {
      digest.push_back(static_cast<std::uint8_t>(context.state[i / 8] >> (56 - 8 * (i % 8))));
    }
    EXPECT_EQ(digest, FromHex(c.digestHex));
  }
}

TEST_F(Sha512Sse2Test, Pbkdf2GivesThePublishedVectors) {
  for (const Pbkdf2Vector& vector : kPbkdf2Sha512Vectors) {
    SCOPED_TRACE(vector.password + " " + std::to_string(vector.iterationCount));
    const Bytes password = ToBytes(vector.password);
    const Bytes salt = ToBytes(vector.salt);
    const Bytes expected = FromHex(vector.expectedHex);
    Bytes out(expected.size());
    EXPECT_EQ(RunAlone(Job(DerivationMethod::Pbkdf2Hmac, vector.digest, password, salt,
                           vector.iterationCount, 0, out)),
              expected);
  }
}

// Every digest of the family with both methods, at output lengths around its digest length and
// the block (PBKDF2's several output blocks run two at a time), passwords and salts of none, a few
// and more than one 128-byte block, and counts that run the loops zero, one and many times.
TEST_F(Sha512Sse2Test, DerivationsMatchNettle) {
  const Bytes passwords[] = {{}, BmpForm("Fixture-pw1"), ToBytes(std::string(129, 'p'))};
  const Bytes salts[] = {{}, FromHex("0102030405060708"), Bytes(130, 0xFF)};
  const std::size_t outLengths[] = {8, 16, 28, 32, 48, 64, 65, 129};
  const std::uint32_t iterationCounts[] = {1, 2, 300};
  for (DerivationMethod method : {DerivationMethod::Pbkdf2Hmac, DerivationMethod::Pkcs12}) {
    for (Digest digest : kSha512Family) {
      for (std::size_t outLength : outLengths) {
        for (std::uint32_t iterationCount : iterationCounts) {
          for (const Bytes& password : passwords) {
            for (const Bytes& salt : salts) {
              SCOPED_TRACE(std::to_string(static_cast<int>(method)) + " " +
                           DigestHash(digest).name + " password " + ToHex(password) + " salt " +
                           ToHex(salt) + " count " + std::to_string(iterationCount) + " length " +
                           std::to_string(outLength));
              Bytes out(outLength);
              const DerivationJob job = Job(method, digest, password, salt, iterationCount, 3, out);
              const Bytes expected = RunNettle(job);
              std::fill(out.begin(), out.end(), 0);
              EXPECT_EQ(RunAlone(job), expected);
            }
          }
        }
      }
    }
  }
}

TEST_F(Sha512Sse2Test, InterleavedJobsGiveTheBytesOfEachJobAlone) {
  const Bytes bmpPassword = BmpForm("Fixture-pw1");
  const Bytes utf8Password = ToBytes("Fixture-pw1");
  const Bytes salt = FromHex("0102030405060708");
  // Counts that end together, apart and one at a time, so that a lane is refilled mid-run.
  const std::uint32_t counts[] = {1, 2, 300, 300, 5, 1000, 64, 2048, 299};
  const std::size_t outLengths[] = {16, 32, 64, 65, 24, 129, 48};
  std::vector<Bytes> outputs;
  std::vector<Bytes> expected;
  std::vector<DerivationJob> jobs;
  outputs.reserve(36);
  for (std::size_t i = 0; i < 36; ++i) {
    const DerivationMethod method =
        i % 2 == 0 ? DerivationMethod::Pbkdf2Hmac : DerivationMethod::Pkcs12;
    outputs.emplace_back(outLengths[i % 7]);
    jobs.push_back(Job(method, kSha512Family[(i / 2) % 4],
                       method == DerivationMethod::Pkcs12 ? bmpPassword : utf8Password, salt,
                       counts[i % 9], static_cast<std::uint8_t>(1 + i % 3), outputs.back()));
    expected.push_back(RunNettle(jobs.back()));
    std::fill(outputs.back().begin(), outputs.back().end(), 0);
  }
  std::vector<DerivationJob*> pointers;
  for (DerivationJob& job : jobs) {
    pointers.push_back(&job);
  }
  RunFastDerivations(pointers.data(), pointers.size());
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(outputs[i], expected[i]);
  }
}

// Which jobs the SSE2 loops take, with SSE2 and as on a CPU without it; a job they refuse is left
// alone, and the derivation runs on nettle instead.
TEST_F(Sha512Sse2Test, TakesOnlyHmacAndPkcs12OnTheSha512FamilyAndFallsBackToNettle) {
  const Bytes password = ToBytes("password");
  const Bytes salt = ToBytes("salt");
  const struct {
    DerivationMethod method;
    Digest digest;
    std::uint32_t iterationCount;
    bool fast;
  } cases[] = {
      {DerivationMethod::Pbkdf2Hmac, Digest::Sha512, 1, true},
      {DerivationMethod::Pbkdf2Hmac, Digest::Sha384, 2, true},
      {DerivationMethod::Pkcs12, Digest::Sha512_224, 1, true},
      {DerivationMethod::Pkcs12, Digest::Sha512_256, 1, true},
      {DerivationMethod::Pbkdf2Hmac, Digest::Sha512, 0, false},
      {DerivationMethod::Pkcs12, Digest::Sha384, 0, false},
      {DerivationMethod::Pbkdf1, Digest::Sha512, 1, false},
  };
  for (Sha512Sse2Choice choice : {Sha512Sse2Choice::Always, Sha512Sse2Choice::Never}) {
    ChooseSha512Sse2(choice);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(static_cast<int>(choice)) + " " +
                   std::to_string(static_cast<int>(c.method)) + " " + DigestHash(c.digest).name +
                   " " + std::to_string(c.iterationCount));
      Bytes out(64, 0xA5);
      DerivationJob job = Job(c.method, c.digest, password, salt, c.iterationCount, 1, out);
      const bool fast = c.fast && choice == Sha512Sse2Choice::Always;
      EXPECT_EQ(IsFastDerivation(job), fast);
      if (!fast) {
        DerivationJob* jobs[] = {&job};
        RunFastDerivations(jobs, 1);
        EXPECT_EQ(out, Bytes(64, 0xA5));
      }
    }
  }
  // Without SSE2, the published vector on nettle.
  const Pbkdf2Vector& vector = kPbkdf2Sha512Vectors[2];
  Bytes out(64);
  DerivationJob job = Job(DerivationMethod::Pbkdf2Hmac, Digest::Sha512, password, salt,
                          vector.iterationCount, 0, out);
  EXPECT_FALSE(IsFastDerivation(job));
  RunDerivation(job);
  EXPECT_EQ(out, FromHex(vector.expectedHex));
  // Left to the CPU: SSE2 in 32-bit mode only.
  ChooseSha512Sse2(Sha512Sse2Choice::Detected);
#if defined(__i386__)
  EXPECT_TRUE(IsFastDerivation(job));
#else
  EXPECT_FALSE(IsFastDerivation(job));
#endif
}

}  // namespace
