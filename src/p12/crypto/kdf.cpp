#include "p12/crypto/kdf.h"

#include <nettle/nettle-meta.h>

#include <algorithm>
#include <cstring>

#include "common/wipe.h"
#include "p12/crypto/digest.h"
#include "p12/crypto/fast_kdf.h"
#include "p12/crypto/hash_state.h"

namespace {

// Block `index` of the input's repetition to a whole number of v-byte blocks
// (RFC 7292 B.2, steps 2 and 3), written without building the whole repetition.
void RepeatedBlock(const std::uint8_t* bytes, std::size_t length, std::size_t index,
                   std::size_t blockLength, std::uint8_t* block) noexcept {
  std::size_t offset = index * blockLength % length;
  for (std::size_t i = 0; i < blockLength; ++i) {
    block[i] = bytes[offset];
    offset = offset + 1 == length ? 0 : offset + 1;
  }
}

std::size_t BlockCount(std::size_t length, std::size_t blockLength) noexcept {
  return (length + blockLength - 1) / blockLength;
}

// sum = (sum + addend + carry) mod 2^(8 length), both big-endian.
void AddBigEndian(std::uint8_t* sum, const std::uint8_t* addend, std::size_t length,
                  unsigned carry) noexcept {
  for (std::size_t i = length; i-- > 0;) {
    carry += static_cast<unsigned>(sum[i]) + addend[i];
    sum[i] = static_cast<std::uint8_t>(carry);
    carry >>= 8;
  }
}

// Each round adds B + 1 to every block of I, so after k rounds every block is
// its first value plus the same sum of k (B + 1): keeping that one sum spares a
// working copy of the password.
void HashBlocksWithOffset(HashState& hash, const std::uint8_t* bytes, std::size_t length,
                          std::size_t blockLength, const std::uint8_t* offset) noexcept {
  std::uint8_t block[kMaxHashBlockLength];
  for (std::size_t index = 0; index < BlockCount(length, blockLength); ++index) {
    RepeatedBlock(bytes, length, index, blockLength, block);
    AddBigEndian(block, offset, blockLength, 0);
    hash.Update(block, blockLength);
  }
  WipeZero(block, sizeof block);
}

void DerivePkcs12(const DerivationJob& job) noexcept {
  const nettle_hash& hashInfo = DigestHash(job.digest);
  const std::size_t blockLength = hashInfo.block_size;
  const std::size_t digestLength = hashInfo.digest_size;
  std::uint8_t diversifier[kMaxHashBlockLength];
  std::memset(diversifier, job.purpose, blockLength);
  std::uint8_t offset[kMaxHashBlockLength] = {};
  std::uint8_t digest[kMaxDigestLength];
  std::uint8_t repeated[kMaxHashBlockLength];
  HashState hash(hashInfo);
  for (std::size_t done = 0; done < job.outLength;) {
    hash.Update(diversifier, blockLength);
    HashBlocksWithOffset(hash, job.salt, job.saltLength, blockLength, offset);
    HashBlocksWithOffset(hash, job.password, job.passwordLength, blockLength, offset);
    hash.Digest(digest);
    for (std::uint32_t round = 1; round < job.iterationCount; ++round) {
      hash.Update(digest, digestLength);
      hash.Digest(digest);
    }
    std::size_t take = std::min(digestLength, job.outLength - done);
    std::memcpy(job.out + done, digest, take);
    done += take;
    RepeatedBlock(digest, digestLength, 0, blockLength, repeated);
    AddBigEndian(offset, repeated, blockLength, 1);
  }
  WipeZero(offset, sizeof offset);
  WipeZero(digest, sizeof digest);
  WipeZero(repeated, sizeof repeated);
}

// T1 = H(P || S), Ti = H(Ti-1); the key is the first bytes of the last. Longer
// outputs than the digest do not exist: the rest is left zero.
void DerivePbkdf1(const DerivationJob& job) noexcept {
  const nettle_hash& hashInfo = DigestHash(job.digest);
  std::uint8_t digest[kMaxDigestLength];
  HashState hash(hashInfo);
  hash.Update(job.password, job.passwordLength);
  hash.Update(job.salt, job.saltLength);
  hash.Digest(digest);
  for (std::uint32_t round = 1; round < job.iterationCount; ++round) {
    hash.Update(digest, hashInfo.digest_size);
    hash.Digest(digest);
  }
  std::size_t take = std::min<std::size_t>(hashInfo.digest_size, job.outLength);
  std::memcpy(job.out, digest, take);
  std::memset(job.out + take, 0, job.outLength - take);
  WipeZero(digest, sizeof digest);
}

// PBKDF2 (RFC 8018, 5.2), with T and U kept where they are wiped: nettle's pbkdf2 leaves both
// on the stack. Zero iterations, which a parsed scheme never has, run as one.
void DerivePbkdf2(const DerivationJob& job) noexcept {
  const nettle_hash& hashInfo = DigestHash(job.digest);
  const std::size_t digestLength = hashInfo.digest_size;
  HmacState hmac(hashInfo, {job.password, job.passwordLength});
  std::uint8_t block[kMaxDigestLength];
  std::uint8_t chain[kMaxDigestLength];
  std::uint32_t blockIndex = 1;
  for (std::size_t done = 0; done < job.outLength; done += digestLength, ++blockIndex) {
    const std::uint8_t indexBytes[4] = {
        static_cast<std::uint8_t>(blockIndex >> 24), static_cast<std::uint8_t>(blockIndex >> 16),
        static_cast<std::uint8_t>(blockIndex >> 8), static_cast<std::uint8_t>(blockIndex)};
    hmac.Update(job.salt, job.saltLength);
    hmac.Update(indexBytes, sizeof indexBytes);
    hmac.Digest(chain);
    std::memcpy(block, chain, digestLength);
    for (std::uint32_t round = 1; round < job.iterationCount; ++round) {
      hmac.Update(chain, digestLength);
      hmac.Digest(chain);
      for (std::size_t i = 0; i < digestLength; ++i) {
        block[i] ^= chain[i];
      }
    }
    std::memcpy(job.out + done, block, std::min(digestLength, job.outLength - done));
  }
  WipeZero(block, sizeof block);
  WipeZero(chain, sizeof chain);
}

// The one place a job is run; a faster path for several jobs at once goes
// beside it.
void RunOneDerivation(const DerivationJob& job) noexcept {
  switch (job.method) {
    case DerivationMethod::Pkcs12:
      DerivePkcs12(job);
      return;
    case DerivationMethod::Pbkdf1:
      DerivePbkdf1(job);
      return;
    case DerivationMethod::Pbkdf2Hmac:
      DerivePbkdf2(job);
      return;
  }
}

}  // namespace

void RunDerivations(DerivationJob* jobs, std::size_t count) noexcept {
  // The jobs the SHA extensions can run go together, so that their chains interleave; the rest
  // run one by one on nettle.
  constexpr std::size_t kFastGroupCount = 16;
  DerivationJob* fast[kFastGroupCount];
  std::size_t fastCount = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (!IsFastDerivation(jobs[i])) {
      RunOneDerivation(jobs[i]);
      continue;
    }
    fast[fastCount++] = &jobs[i];
    if (fastCount == kFastGroupCount) {
      RunFastDerivations(fast, fastCount);
      fastCount = 0;
    }
  }
  RunFastDerivations(fast, fastCount);
}

namespace {

// Nanoseconds per compression on the slowest path the build has for each digest, measured by
// bench/cost_weights (the largest figure of its runs): `iteration`
// for an iteration's compressions (the larger of its "iteration" and "hmac/2" rows), `block` for
// hashed input (its "kdf block" row, which holds the PKCS#12 KDF's work on each block of the
// password). Digests of one compression function take the largest rows among them; a SHA-3
// permutation counts as its compression.
struct Weight {
  std::uint64_t iteration;
  std::uint64_t block;
};

#ifdef _WIN32
// 32-bit Windows: build-win-bench/bench/cost_weights.exe under Wine 8 on the machine of the Linux
// rows (the largest figure of four runs). The iteration rows are nettle's 32-bit code, slower
// than our loops; SHA-1's block row is the SHA-extension loop's, SHA-512's the SSE2 loop's, each
// slower on a block than nettle. SHA-512's iterations are nettle's C code of today.
constexpr Weight kMd5Weight = {99, 145};
constexpr Weight kSha1Weight = {81, 135};
constexpr Weight kSha256Weight = {175, 187};   // SHA-224 and SHA-256
constexpr Weight kSha512Weight = {857, 1064};  // SHA-384, SHA-512, SHA-512/224, SHA-512/256
constexpr Weight kSha3Weight = {1295, 1394};   // SHA3-224, SHA3-256, SHA3-384, SHA3-512
#else
// 64-bit Linux: NETTLE_FAT_OVERRIDE=none build-release/bench/cost_weights on an AMD EPYC, so that
// neither nettle nor our loops use the SHA extensions (a CPU without them). SHA-1's block row
// is the SHA-extension loop's, slower on a block than nettle's.
constexpr Weight kMd5Weight = {90, 144};
constexpr Weight kSha1Weight = {74, 135};
constexpr Weight kSha256Weight = {137, 177};  // SHA-224 and SHA-256
constexpr Weight kSha512Weight = {181, 264};  // SHA-384, SHA-512, SHA-512/224, SHA-512/256
constexpr Weight kSha3Weight = {345, 424};    // SHA3-224, SHA3-256, SHA3-384, SHA3-512
#endif

Weight WeightOf(Digest digest) noexcept {
  switch (digest) {
    case Digest::Md5:
      return kMd5Weight;
    case Digest::Sha1:
      return kSha1Weight;
    case Digest::Sha224:
    case Digest::Sha256:
      return kSha256Weight;
    case Digest::Sha384:
    case Digest::Sha512:
    case Digest::Sha512_224:
    case Digest::Sha512_256:
      return kSha512Weight;
    case Digest::Sha3_224:
    case Digest::Sha3_256:
    case Digest::Sha3_384:
    case Digest::Sha3_512:
      break;
  }
  return kSha3Weight;
}

// The compressions of hashing `length` bytes, the padding included: SHA-3's takes one octet at
// the least, the others' an octet and a length field of an eighth of the block.
std::uint64_t PaddedBlockCount(std::uint64_t length, Digest digest) noexcept {
  const std::uint64_t blockLength = DigestBlockLength(digest);
  const std::uint64_t lengthField = IsSha3(digest) ? 0 : blockLength / 8;
  return (length + lengthField + blockLength) / blockLength;
}

}  // namespace

std::uint64_t DerivationCost(const DerivationJob& job) noexcept {
  const std::uint64_t v = DigestBlockLength(job.digest);
  const std::uint64_t digestLength = DigestLength(job.digest);
  const std::uint64_t outputBlockCount = (job.outLength + digestLength - 1) / digestLength;
  const std::uint64_t laterRounds = job.iterationCount > 1 ? job.iterationCount - 1 : 0;
  const Weight weight = WeightOf(job.digest);
  std::uint64_t blocks = 0;
  std::uint64_t rounds = 0;
  switch (job.method) {
    case DerivationMethod::Pkcs12:
      // Per output block: D, S and P in whole blocks and the padding, then one compression
      // for each later iteration.
      blocks = outputBlockCount *
               (2 + BlockCount(job.saltLength, v) + BlockCount(job.passwordLength, v));
      rounds = outputBlockCount * laterRounds;
      break;
    case DerivationMethod::Pbkdf1:
      blocks = PaddedBlockCount(std::uint64_t{job.passwordLength} + job.saltLength, job.digest);
      rounds = laterRounds;
      break;
    case DerivationMethod::Pbkdf2Hmac:
      // The keying: a long password hashed, then the two padded key blocks. Per output block:
      // the salt and the block's index after the inner pad, and the outer hash; then two
      // compressions for each later iteration.
      blocks = (job.passwordLength > v ? PaddedBlockCount(job.passwordLength, job.digest) : 0) + 2 +
               outputBlockCount * PaddedBlockCount(v + job.saltLength + 4, job.digest);
      rounds = outputBlockCount * 2 * laterRounds;
      break;
  }
  return blocks * weight.block + rounds * weight.iteration;
}
