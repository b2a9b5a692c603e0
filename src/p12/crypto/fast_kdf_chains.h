// The chains of compressions that the fast derivations run, whatever their digest: one PBKDF2
// output block or one PKCS#12 KDF job each, its values between runs of the loops, its output, and
// the lanes that run up to a number of chains at once. Each family's loops (fast_kdf.cpp on the
// SHA extensions, fast_kdf_sha512.cpp on SSE2) give the hashing around them through a policy F:
//   using Chain = fastkdf::Chain<Word, BlockLength>;
//   struct HmacKey;  // a PBKDF2 job's HMAC states after its padded key
//   static void StartHmacKey(const DerivationJob&, HmacKey&);
//   static void StartPbkdf2Block(const HmacKey&, Chain&);  // the chain up to U_1
//   static void StartPkcs12Block(Chain&);  // A_i's first iteration
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "common/wipe.h"
#include "p12/crypto/kdf.h"

namespace fastkdf {

// Every word array holds digest words in their usual order.
template <class Word, std::size_t BlockLength>
struct Chain {
  static constexpr std::size_t kBlockLength = BlockLength;  // the PKCS#12 KDF's v, HMAC's block

  const DerivationJob* job;
  std::uint32_t block;      // from 0
  std::uint32_t remaining;  // iterations of this block still to run
  Word inner[8];            // PBKDF2: the HMAC states after the padded key
  Word outer[8];
  Word value[8];  // the last digest: PBKDF2's U, the PKCS#12 KDF's A
  Word sum[8];    // PBKDF2: the xor of every U so far
  // The PKCS#12 KDF: what every block of I has had added so far, big-endian. The additions of
  // B + 1 after each output block add up to one number for all of I.
  std::uint8_t adjustment[BlockLength];
};

// The first `length` bytes of the big-endian words.
template <class Word>
void WordsToBytes(const Word* words, std::size_t length, std::uint8_t* bytes) {
  constexpr std::size_t kWordLength = sizeof(Word);
  for (std::size_t i = 0; i < length; ++i) {
    bytes[i] = static_cast<std::uint8_t>(words[i / kWordLength] >>
                                         (8 * (kWordLength - 1 - i % kWordLength)));
  }
}

// The PKCS#12 KDF (RFC 7292, B.2): block `offset` of S or P, `source` repeated.
template <std::size_t N>
void FillRepeated(const std::uint8_t* source, std::size_t sourceLength, std::size_t offset,
                  std::uint8_t (&block)[N]) {
  for (std::size_t i = 0; i < N; ++i) {
    block[i] = source[(offset + i) % sourceLength];
  }
}

// block += addend + carry, modulo 2^(8 N), big-endian.
template <std::size_t N>
void AddBlock(std::uint8_t (&block)[N], const std::uint8_t (&addend)[N], unsigned carry) {
  for (std::size_t i = N; i-- > 0;) {
    carry += block[i] + addend[i];
    block[i] = static_cast<std::uint8_t>(carry);
    carry >>= 8;
  }
}

// A_i's first iteration hashes D || I, I's blocks (S then P, each repeated) adjusted as far as
// the chain's block; the hash is left to the caller to finish.
template <class Hash, class Word, std::size_t N>
void HashDiversifiedInput(const Chain<Word, N>& chain, Hash& hash) {
  const DerivationJob& job = *chain.job;
  std::uint8_t block[N];
  std::memset(block, job.purpose, sizeof block);
  hash.Update(block, sizeof block);
  const std::uint8_t* const sources[2] = {job.salt, job.password};
  const std::size_t sourceLengths[2] = {job.saltLength, job.passwordLength};
  for (int s = 0; s < 2; ++s) {
    for (std::size_t offset = 0; offset < sourceLengths[s]; offset += N) {
      FillRepeated(sources[s], sourceLengths[s], offset, block);
      AddBlock(block, chain.adjustment, 0);
      hash.Update(block, sizeof block);
    }
  }
  WipeZero(block, sizeof block);
}

// Writes the block's output; true when the chain goes on with the job's next block.
template <class F>
bool EndBlock(typename F::Chain& chain) {
  using Chain = typename F::Chain;
  const DerivationJob& job = *chain.job;
  const std::size_t digestLength = DigestLength(job.digest);
  const std::size_t offset = chain.block * digestLength;
  const std::size_t length = std::min(digestLength, job.outLength - offset);
  if (job.method == DerivationMethod::Pbkdf2Hmac) {
    WordsToBytes(chain.sum, length, job.out + offset);
    return false;
  }
  WordsToBytes(chain.value, length, job.out + offset);
  if (offset + length == job.outLength) {
    return false;
  }
  std::uint8_t digest[kMaxDigestLength];
  WordsToBytes(chain.value, digestLength, digest);
  std::uint8_t repeated[Chain::kBlockLength];  // B
  FillRepeated(digest, digestLength, 0, repeated);
  AddBlock(chain.adjustment, repeated, 1);
  ++chain.block;
  F::StartPkcs12Block(chain);
  WipeZero(digest, sizeof digest);
  WipeZero(repeated, sizeof repeated);
  return true;
}

// The chains of one loop, in job order: every output block of a PBKDF2 job, with the job's HMAC
// key computed once; one chain per PKCS#12 KDF job.
template <class F>
class ChainSource {
 public:
  ChainSource(DerivationMethod method, Digest digest, DerivationJob* const* jobs, std::size_t count)
      : method_(method), digest_(digest), jobs_(jobs), count_(count) {}
  ChainSource(const ChainSource&) = delete;
  ChainSource& operator=(const ChainSource&) = delete;
  ~ChainSource() { WipeZero(&key_, sizeof key_); }

  // The next chain, started, in `chain`; false when there is none left.
  bool Next(typename F::Chain& chain) {
    while (jobIndex_ < count_ && !HasBlock(*jobs_[jobIndex_], block_)) {
      ++jobIndex_;
      block_ = 0;
    }
    if (jobIndex_ == count_) {
      return false;
    }
    const DerivationJob& job = *jobs_[jobIndex_];
    std::memset(&chain, 0, sizeof chain);
    chain.job = &job;
    chain.block = block_;
    if (method_ == DerivationMethod::Pkcs12) {
      F::StartPkcs12Block(chain);
      ++jobIndex_;
      return true;
    }
    if (block_ == 0) {
      F::StartHmacKey(job, key_);
    }
    F::StartPbkdf2Block(key_, chain);
    ++block_;
    return true;
  }

 private:
  bool HasBlock(const DerivationJob& job, std::uint32_t block) const {
    if (job.method != method_ || job.digest != digest_ || job.iterationCount == 0) {
      return false;
    }
    return block * DigestLength(digest_) < job.outLength;
  }

  DerivationMethod method_;
  Digest digest_;
  DerivationJob* const* jobs_;
  std::size_t count_;
  std::size_t jobIndex_ = 0;
  std::uint32_t block_ = 0;
  typename F::HmacKey key_ = {};
};

// Runs up to MaxLanes chains of the jobs' (method, digest) at once, for as many steps as the
// shortest has left; a lane whose chain ends takes the next one. runSteps(lanes, laneCount,
// steps) runs the loop.
template <class F, int MaxLanes, class RunSteps>
void RunChains(DerivationMethod method, Digest digest, DerivationJob* const* jobs,
               std::size_t count, const RunSteps& runSteps) {
  using Chain = typename F::Chain;
  ChainSource<F> source(method, digest, jobs, count);
  Chain slots[MaxLanes];
  Chain* lanes[MaxLanes];
  for (int i = 0; i < MaxLanes; ++i) {
    lanes[i] = &slots[i];
  }
  int laneCount = 0;
  for (;;) {
    while (laneCount < MaxLanes && source.Next(*lanes[laneCount])) {
      ++laneCount;
    }
    if (laneCount == 0) {
      break;
    }
    std::uint32_t steps = lanes[0]->remaining;
    for (int i = 1; i < laneCount; ++i) {
      steps = std::min(steps, lanes[i]->remaining);
    }
    if (steps > 0) {
      runSteps(lanes, laneCount, steps);
      for (int i = 0; i < laneCount; ++i) {
        lanes[i]->remaining -= steps;
      }
    }
    // Backwards, so that the lane swapped in from the end has been looked at already.
    for (int i = laneCount - 1; i >= 0; --i) {
      if (lanes[i]->remaining == 0 && !EndBlock<F>(*lanes[i])) {
        std::swap(lanes[i], lanes[--laneCount]);
      }
    }
  }
  WipeZero(slots, sizeof slots);
}

}  // namespace fastkdf
