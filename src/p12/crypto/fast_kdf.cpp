// CMake builds this file only for x86; elsewhere fast_kdf_absent.cpp stands in.
#if defined(__x86_64__) || defined(__i386__)

#include "p12/crypto/fast_kdf.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "common/wipe.h"
#include "p12/crypto/fast_kdf_chains.h"
#include "p12/crypto/fast_kdf_sha512.h"
#include "p12/crypto/sha_ni.h"
#include "p12/crypto/sha_ni_rounds.h"

namespace {

using fastkdf::WordsToBytes;

// Lanes of one kind run at once. One chain leaves the SHA unit idle while each instruction
// waits for the last; on the EPYC this was measured on (bench/kdf_bench), PBKDF2-HMAC-SHA256
// took 33, 20, 17 and 16 ns per compression with 1, 2, 3 and 4 chains interleaved. In 32-bit
// mode, with eight vector registers instead of sixteen, the chains' message words spill, but four
// still came out fastest: under Wine (bench/kdf_lanes), 34, 26, 19 and 17 ns with 1 to 4.
constexpr int kMaxLanes = 4;

constexpr std::size_t kBlockLength = 64;  // the PKCS#12 KDF's v, and HMAC's block, for both

void InitialState(Digest digest, std::uint32_t (&state)[8]) {
  static constexpr std::uint32_t kSha256[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                               0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  static constexpr std::uint32_t kSha1[8] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476,
                                             0xc3d2e1f0};
  std::memcpy(state, digest == Digest::Sha256 ? kSha256 : kSha1, sizeof state);
}

void Compress(Digest digest, std::uint32_t (&state)[8], const std::uint8_t* block) {
  if (digest == Digest::Sha256) {
    Sha256CompressShaNi(state, block);
  } else {
    Sha1CompressShaNi(state, block);
  }
}

// The hashing around the loops (HMAC keys, salts, the PKCS#12 KDF's first hash of D || I):
// plain Merkle-Damgard over the one-block compressions.
class SetupHash {
 public:
  explicit SetupHash(Digest digest) : digest_(digest) { InitialState(digest, state_); }
  // Continues from a state that has taken in one block (HMAC's padded key).
  SetupHash(Digest digest, const std::uint32_t (&state)[8])
      : digest_(digest), totalLength_(kBlockLength) {
    std::memcpy(state_, state, sizeof state_);
  }
  SetupHash(const SetupHash&) = delete;
  SetupHash& operator=(const SetupHash&) = delete;
  ~SetupHash() {
    WipeZero(state_, sizeof state_);
    WipeZero(block_, sizeof block_);
  }

  void Update(const std::uint8_t* bytes, std::size_t length) {
    totalLength_ += length;
    while (length > 0) {
      const std::size_t taken = std::min(length, kBlockLength - blockLength_);
      std::memcpy(block_ + blockLength_, bytes, taken);
      blockLength_ += taken;
      bytes += taken;
      length -= taken;
      if (blockLength_ == kBlockLength) {
        Compress(digest_, state_, block_);
        blockLength_ = 0;
      }
    }
  }

  void Finish(std::uint32_t (&digestWords)[8]) {
    const std::uint64_t bitLength = totalLength_ * 8;
    block_[blockLength_++] = 0x80;
    if (blockLength_ > kBlockLength - 8) {
      std::memset(block_ + blockLength_, 0, kBlockLength - blockLength_);
      Compress(digest_, state_, block_);
      blockLength_ = 0;
    }
    std::memset(block_ + blockLength_, 0, kBlockLength - 8 - blockLength_);
    for (int i = 0; i < 8; ++i) {
      block_[kBlockLength - 1 - i] = static_cast<std::uint8_t>(bitLength >> (8 * i));
    }
    Compress(digest_, state_, block_);
    std::memcpy(digestWords, state_, sizeof digestWords);
  }

 private:
  Digest digest_;
  std::uint32_t state_[8] = {};
  std::uint8_t block_[kBlockLength] = {};
  std::size_t blockLength_ = 0;
  std::uint64_t totalLength_ = 0;
};

// One independent chain of compressions: one PBKDF2 output block, or one PKCS#12 KDF job (its
// blocks follow one another).
using Chain = fastkdf::Chain<std::uint32_t, kBlockLength>;

// HMAC's two states after its key block, padded with ipad and with opad.
struct HmacKey {
  std::uint32_t inner[8];
  std::uint32_t outer[8];
};

// PBKDF2 (RFC 8018, 5.2) with HMAC: the chain of output block `block` up to U_1.
void StartPbkdf2Block(const HmacKey& key, Chain& chain) {
  const DerivationJob& job = *chain.job;
  std::memcpy(chain.inner, key.inner, sizeof chain.inner);
  std::memcpy(chain.outer, key.outer, sizeof chain.outer);
  std::uint8_t blockIndex[4];
  for (int i = 0; i < 4; ++i) {
    blockIndex[i] = static_cast<std::uint8_t>((chain.block + 1) >> (24 - 8 * i));
  }
  std::uint32_t innerDigest[8];
  std::uint8_t innerBytes[32];
  {
    SetupHash inner(job.digest, chain.inner);
    inner.Update(job.salt, job.saltLength);
    inner.Update(blockIndex, sizeof blockIndex);
    inner.Finish(innerDigest);
  }
  WordsToBytes(innerDigest, DigestLength(job.digest), innerBytes);
  SetupHash outer(job.digest, chain.outer);
  outer.Update(innerBytes, DigestLength(job.digest));
  outer.Finish(chain.value);
  std::memcpy(chain.sum, chain.value, sizeof chain.sum);
  chain.remaining = job.iterationCount - 1;
  WipeZero(innerDigest, sizeof innerDigest);
  WipeZero(innerBytes, sizeof innerBytes);
}

// HMAC's two states after its key block, padded with ipad and with opad; a password longer
// than the block is hashed first.
void HmacKeyStates(const DerivationJob& job, std::uint32_t (&inner)[8], std::uint32_t (&outer)[8]) {
  std::uint8_t key[kBlockLength] = {};
  if (job.passwordLength > kBlockLength) {
    std::uint32_t keyWords[8];
    SetupHash hash(job.digest);
    hash.Update(job.password, job.passwordLength);
    hash.Finish(keyWords);
    WordsToBytes(keyWords, DigestLength(job.digest), key);
    WipeZero(keyWords, sizeof keyWords);
  } else if (job.passwordLength > 0) {
    std::memcpy(key, job.password, job.passwordLength);
  }
  std::uint8_t padded[kBlockLength];
  for (std::size_t i = 0; i < kBlockLength; ++i) {
    padded[i] = key[i] ^ 0x36;
  }
  InitialState(job.digest, inner);
  Compress(job.digest, inner, padded);
  for (std::size_t i = 0; i < kBlockLength; ++i) {
    padded[i] = key[i] ^ 0x5c;
  }
  InitialState(job.digest, outer);
  Compress(job.digest, outer, padded);
  WipeZero(key, sizeof key);
  WipeZero(padded, sizeof padded);
}

// A_i's first iteration: the hash of D || I, with I's blocks adjusted as far as block i.
void StartPkcs12Block(Chain& chain) {
  SetupHash hash(chain.job->digest);
  fastkdf::HashDiversifiedInput(chain, hash);
  hash.Finish(chain.value);
  chain.remaining = chain.job->iterationCount - 1;
}

// The loops: each runs `steps` iterations of K chains, with every chain's values in registers
// from the first step to the last. The block after a digest is the digest's words and constant
// padding; `Sha` says where each of them sits in the registers.

constexpr int kPadWord = static_cast<int>(0x80000000u);  // the first padding word

struct Sha256Registers {
  using Lanes = shani::Sha256Lanes;
  static constexpr int kDigestLength = 32;

  BRANTEX_SHA_NI_INLINE static Lanes LanesOf(const std::uint32_t (&words)[8]) {
    __m128i vectors[2];
    Load(words, vectors);
    return shani::Sha256LanesFromWords(vectors[0], vectors[1]);
  }
  // Words a..h, a in lane 0: the first half of the block.
  BRANTEX_SHA_NI_INLINE static void Load(const std::uint32_t (&words)[8], __m128i (&vectors)[2]) {
    vectors[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words));
    vectors[1] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + 4));
  }
  BRANTEX_SHA_NI_INLINE static void Store(const __m128i (&vectors)[2], std::uint32_t (&words)[8]) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(words), vectors[0]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(words + 4), vectors[1]);
  }
  BRANTEX_SHA_NI_INLINE static void BlockStart(const Lanes& state, __m128i& first,
                                               __m128i& second) {
    shani::Sha256WordsFromLanes(state, first, second);
  }
  // Words 8..11 and 12..15 of the block after a digest, `messageLength` bytes hashed in all.
  BRANTEX_SHA_NI_INLINE static __m128i Padding() { return _mm_setr_epi32(kPadWord, 0, 0, 0); }
  BRANTEX_SHA_NI_INLINE static __m128i LengthWords(int messageLength) {
    return _mm_setr_epi32(0, 0, 0, messageLength * 8);
  }
  template <int K>
  BRANTEX_SHA_NI_INLINE static void Compress(Lanes (&state)[K], __m128i (&w)[K][4]) {
    shani::Sha256Compress(state, w);
  }
};

struct Sha1Registers {
  using Lanes = shani::Sha1Lanes;
  static constexpr int kDigestLength = 20;

  BRANTEX_SHA_NI_INLINE static Lanes LanesOf(const std::uint32_t (&words)[8]) {
    return {_mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(words)), 0x1B),
            _mm_set_epi32(static_cast<int>(words[4]), 0, 0, 0)};
  }
  // Words a..e, a in lane 3, and the first padding word: the block's first eight words.
  BRANTEX_SHA_NI_INLINE static void Load(const std::uint32_t (&words)[8], __m128i (&vectors)[2]) {
    vectors[0] = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(words)), 0x1B);
    vectors[1] = _mm_set_epi32(static_cast<int>(words[4]), kPadWord, 0, 0);
  }
  BRANTEX_SHA_NI_INLINE static void Store(const __m128i (&vectors)[2], std::uint32_t (&words)[8]) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(words), _mm_shuffle_epi32(vectors[0], 0x1B));
    words[4] = static_cast<std::uint32_t>(_mm_extract_epi32(vectors[1], 3));
  }
  BRANTEX_SHA_NI_INLINE static void BlockStart(const Lanes& state, __m128i& first,
                                               __m128i& second) {
    first = state.abcd;
    second = _mm_blend_epi16(_mm_set_epi32(0, kPadWord, 0, 0), state.e, 0xC0);
  }
  BRANTEX_SHA_NI_INLINE static __m128i Padding() { return _mm_setzero_si128(); }
  BRANTEX_SHA_NI_INLINE static __m128i LengthWords(int messageLength) {
    return _mm_set_epi32(0, 0, 0, messageLength * 8);
  }
  template <int K>
  BRANTEX_SHA_NI_INLINE static void Compress(Lanes (&state)[K], __m128i (&w)[K][4]) {
    shani::Sha1Compress(state, w);
  }
};

// PBKDF2's U_i = HMAC(P, U_i-1), two compressions from the HMAC states, and T ^= U_i.
template <class Sha>
struct Pbkdf2Loop {
  template <int K>
  BRANTEX_SHA_NI static void Run(Chain* const* chains, std::uint32_t steps) {
    const __m128i padding = Sha::Padding();
    const __m128i length = Sha::LengthWords(64 + Sha::kDigestLength);
    typename Sha::Lanes inner[K], outer[K];
    __m128i value[K][2], sum[K][2];
    for (int k = 0; k < K; ++k) {
      inner[k] = Sha::LanesOf(chains[k]->inner);
      outer[k] = Sha::LanesOf(chains[k]->outer);
      Sha::Load(chains[k]->value, value[k]);
      Sha::Load(chains[k]->sum, sum[k]);
    }
    for (std::uint32_t step = 0; step < steps; ++step) {
      typename Sha::Lanes state[K];
      __m128i w[K][4];
      for (int k = 0; k < K; ++k) {
        state[k] = inner[k];
        w[k][0] = value[k][0];
        w[k][1] = value[k][1];
        w[k][2] = padding;
        w[k][3] = length;
      }
      Sha::Compress(state, w);
      for (int k = 0; k < K; ++k) {
        Sha::BlockStart(state[k], w[k][0], w[k][1]);
        w[k][2] = padding;
        w[k][3] = length;
        state[k] = outer[k];
      }
      Sha::Compress(state, w);
      for (int k = 0; k < K; ++k) {
        Sha::BlockStart(state[k], value[k][0], value[k][1]);
        sum[k][0] = _mm_xor_si128(sum[k][0], value[k][0]);
        sum[k][1] = _mm_xor_si128(sum[k][1], value[k][1]);
      }
    }
    for (int k = 0; k < K; ++k) {
      Sha::Store(value[k], chains[k]->value);
      Sha::Store(sum[k], chains[k]->sum);
    }
  }
};

// The PKCS#12 KDF's A = H(A), one compression from the initial state.
template <class Sha>
struct Pkcs12Loop {
  template <int K>
  BRANTEX_SHA_NI static void Run(Chain* const* chains, std::uint32_t steps) {
    const __m128i padding = Sha::Padding();
    const __m128i length = Sha::LengthWords(Sha::kDigestLength);
    std::uint32_t initialWords[8];
    InitialState(Sha::kDigestLength == 32 ? Digest::Sha256 : Digest::Sha1, initialWords);
    const typename Sha::Lanes initial = Sha::LanesOf(initialWords);
    __m128i value[K][2];
    for (int k = 0; k < K; ++k) {
      Sha::Load(chains[k]->value, value[k]);
    }
    for (std::uint32_t step = 0; step < steps; ++step) {
      typename Sha::Lanes state[K];
      __m128i w[K][4];
      for (int k = 0; k < K; ++k) {
        state[k] = initial;
        w[k][0] = value[k][0];
        w[k][1] = value[k][1];
        w[k][2] = padding;
        w[k][3] = length;
      }
      Sha::Compress(state, w);
      for (int k = 0; k < K; ++k) {
        Sha::BlockStart(state[k], value[k][0], value[k][1]);
      }
    }
    for (int k = 0; k < K; ++k) {
      Sha::Store(value[k], chains[k]->value);
    }
  }
};

using Kernel = void (*)(Chain* const* chains, std::uint32_t steps);

template <class Loop, std::size_t... LaneIndex>
constexpr std::array<Kernel, kMaxLanes> KernelsOf(std::index_sequence<LaneIndex...>) {
  return {&Loop::template Run<static_cast<int>(LaneIndex) + 1>...};
}

template <class Loop>
constexpr std::array<Kernel, kMaxLanes> kKernels =
    KernelsOf<Loop>(std::make_index_sequence<kMaxLanes>{});

// The hashing around the loops, for the chains (fast_kdf_chains.h).
struct ShaNiChains {
  using Chain = ::Chain;
  using HmacKey = ::HmacKey;
  static void StartHmacKey(const DerivationJob& job, HmacKey& key) {
    HmacKeyStates(job, key.inner, key.outer);
  }
  static void StartPbkdf2Block(const HmacKey& key, Chain& chain) { ::StartPbkdf2Block(key, chain); }
  static void StartPkcs12Block(Chain& chain) { ::StartPkcs12Block(chain); }
};

// Runs kMaxLanes chains at once, each loop on as many lanes as there are chains.
void RunChains(DerivationMethod method, Digest digest, const std::array<Kernel, kMaxLanes>& kernels,
               DerivationJob* const* jobs, std::size_t count) {
  fastkdf::RunChains<ShaNiChains, kMaxLanes>(
      method, digest, jobs, count, [&](Chain* const* lanes, int laneCount, std::uint32_t steps) {
        kernels[laneCount - 1](lanes, steps);
      });
}

}  // namespace

bool IsFastDerivation(const DerivationJob& job) noexcept {
  const bool method =
      job.method == DerivationMethod::Pbkdf2Hmac || job.method == DerivationMethod::Pkcs12;
  const bool digest = job.digest == Digest::Sha1 || job.digest == Digest::Sha256;
  return (method && digest && job.iterationCount > 0 && CpuHasShaNi()) ||
         IsFastSha512Derivation(job);
}

void RunFastDerivations(DerivationJob* const* jobs, std::size_t count) noexcept {
  RunFastSha512Derivations(jobs, count);
  if (!CpuHasShaNi()) {
    return;
  }
  RunChains(DerivationMethod::Pbkdf2Hmac, Digest::Sha256, kKernels<Pbkdf2Loop<Sha256Registers>>,
            jobs, count);
  RunChains(DerivationMethod::Pbkdf2Hmac, Digest::Sha1, kKernels<Pbkdf2Loop<Sha1Registers>>, jobs,
            count);
  RunChains(DerivationMethod::Pkcs12, Digest::Sha256, kKernels<Pkcs12Loop<Sha256Registers>>, jobs,
            count);
  RunChains(DerivationMethod::Pkcs12, Digest::Sha1, kKernels<Pkcs12Loop<Sha1Registers>>, jobs,
            count);
}

#endif
