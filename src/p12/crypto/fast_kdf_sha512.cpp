// CMake builds this file only for x86; elsewhere fast_kdf_absent.cpp stands in.
#if defined(__x86_64__) || defined(__i386__)

#include "p12/crypto/fast_kdf_sha512.h"

#include <nettle/nettle-meta.h>
#include <nettle/sha2.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "common/wipe.h"
#include "p12/crypto/fast_kdf_chains.h"
#include "p12/crypto/hash_state.h"
#include "p12/crypto/sha512_sse2.h"
#include "p12/crypto/sha512_sse2_rounds.h"

namespace {

// Two lanes: a vector register holds two 64-bit words. The import runs at most the MAC's one
// derivation, or the two parts' derivations, at a time.
constexpr int kLaneCount = 2;

constexpr std::size_t kBlockLength = 128;  // the PKCS#12 KDF's v, and HMAC's block

bool IsSha512Family(Digest digest) {
  return digest == Digest::Sha384 || digest == Digest::Sha512 || digest == Digest::Sha512_224 ||
         digest == Digest::Sha512_256;
}

// `length` bytes into big-endian words; the rest of the eight words is zero.
void BytesToWords(const std::uint8_t* bytes, std::size_t length, std::uint64_t (&words)[8]) {
  std::memset(words, 0, sizeof words);
  for (std::size_t i = 0; i < length; ++i) {
    words[i / 8] |= std::uint64_t{bytes[i]} << (56 - 8 * (i % 8));
  }
}

// One independent chain of compressions: one PBKDF2 output block, or one PKCS#12 KDF job (its
// blocks follow one another).
using Chain = fastkdf::Chain<std::uint64_t, kBlockLength>;

// HMAC's two contexts after its key block, padded with ipad and with opad; a password longer than
// the block is hashed first. On nettle: only the loops are ours.
struct HmacKey {
  sha512_ctx inner;
  sha512_ctx outer;
};

void StartHmacKey(const DerivationJob& job, HmacKey& key) {
  const nettle_hash& hash = DigestHash(job.digest);
  std::uint8_t keyBytes[kBlockLength] = {};
  if (job.passwordLength > kBlockLength) {
    hash.init(&key.inner);
    hash.update(&key.inner, job.passwordLength, job.password);
    hash.digest(&key.inner, hash.digest_size, keyBytes);
  } else if (job.passwordLength > 0) {
    std::memcpy(keyBytes, job.password, job.passwordLength);
  }
  std::uint8_t padded[kBlockLength];
  const std::pair<sha512_ctx*, std::uint8_t> pads[] = {{&key.inner, 0x36}, {&key.outer, 0x5c}};
  for (const auto& [context, padByte] : pads) {
    for (std::size_t i = 0; i < kBlockLength; ++i) {
      padded[i] = keyBytes[i] ^ padByte;
    }
    hash.init(context);
    hash.update(context, kBlockLength, padded);
  }
  WipeZero(keyBytes, sizeof keyBytes);
  WipeZero(padded, sizeof padded);
}

// PBKDF2 (RFC 8018, 5.2) with HMAC: the chain of output block `block` up to U_1.
void StartPbkdf2Block(const HmacKey& key, Chain& chain) {
  const DerivationJob& job = *chain.job;
  const nettle_hash& hash = DigestHash(job.digest);
  std::uint8_t blockIndex[4];
  for (int i = 0; i < 4; ++i) {
    blockIndex[i] = static_cast<std::uint8_t>((chain.block + 1) >> (24 - 8 * i));
  }
  sha512_ctx context = key.inner;
  hash.update(&context, job.saltLength, job.salt);
  hash.update(&context, sizeof blockIndex, blockIndex);
  std::uint8_t digest[kMaxDigestLength];
  hash.digest(&context, hash.digest_size, digest);
  context = key.outer;
  hash.update(&context, hash.digest_size, digest);
  hash.digest(&context, hash.digest_size, digest);
  BytesToWords(digest, hash.digest_size, chain.value);
  std::memcpy(chain.sum, chain.value, sizeof chain.sum);
  std::memcpy(chain.inner, key.inner.state, sizeof chain.inner);
  std::memcpy(chain.outer, key.outer.state, sizeof chain.outer);
  chain.remaining = job.iterationCount - 1;
  WipeZero(&context, sizeof context);
  WipeZero(digest, sizeof digest);
}

// The PKCS#12 KDF (RFC 7292, B.2) for v = 128: A_i's first iteration, the hash of D || I, with
// I's blocks adjusted as far as block i.
void StartPkcs12Block(Chain& chain) {
  const DerivationJob& job = *chain.job;
  HashState hash(DigestHash(job.digest));
  fastkdf::HashDiversifiedInput(chain, hash);
  std::uint8_t digest[kMaxDigestLength];
  hash.Digest(digest);
  BytesToWords(digest, DigestLength(job.digest), chain.value);
  chain.remaining = job.iterationCount - 1;
  WipeZero(digest, sizeof digest);
}

// The block after a digest: its first words kept (SHA-512/224's fourth word only in its high
// half), the padding and the length constant. Word i of the block is
// (state word i & keep[i]) | constant[i].
struct BlockForm {
  std::uint64_t keep[8];
  std::uint64_t constant[16];
};

BlockForm BlockFormOf(Digest digest, std::size_t messageLength) {
  const std::size_t digestLength = DigestLength(digest);
  BlockForm form = {};
  for (std::size_t i = 0; i < digestLength / 8; ++i) {
    form.keep[i] = ~std::uint64_t{0};
  }
  if (digestLength % 8 != 0) {
    form.keep[digestLength / 8] = ~std::uint64_t{0} << 32;
  }
  form.constant[digestLength / 8] = std::uint64_t{0x80} << (56 - 8 * (digestLength % 8));
  form.constant[15] = std::uint64_t{messageLength} * 8;
  return form;
}

// The loops: each runs `steps` iterations of one or two chains, the first in the vectors' low
// lanes, the second (or the first again) in their high lanes.

BRANTEX_SSE2_INLINE void LoadLanes(const std::uint64_t (&low)[8], const std::uint64_t (&high)[8],
                                   __m128i (&lanes)[8]) {
  for (int i = 0; i < 8; ++i) {
    lanes[i] = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(low + i)),
                                  _mm_loadl_epi64(reinterpret_cast<const __m128i*>(high + i)));
  }
}

BRANTEX_SSE2_INLINE void StoreLanes(const __m128i (&lanes)[8], int laneCount,
                                    std::uint64_t (&low)[8], std::uint64_t (&high)[8]) {
  for (int i = 0; i < 8; ++i) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(low + i), lanes[i]);
    if (laneCount == 2) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(high + i),
                       _mm_unpackhi_epi64(lanes[i], lanes[i]));
    }
  }
}

struct BlockVectors {
  __m128i keep[8];
  __m128i constant[16];
};

BRANTEX_SSE2_INLINE void LoadBlockForm(const BlockForm& form, BlockVectors& vectors) {
  for (int i = 0; i < 8; ++i) {
    vectors.keep[i] = _mm_set1_epi64x(static_cast<long long>(form.keep[i]));
  }
  for (int i = 0; i < 16; ++i) {
    vectors.constant[i] = _mm_set1_epi64x(static_cast<long long>(form.constant[i]));
  }
}

BRANTEX_SSE2_INLINE void BlockAfter(const __m128i (&state)[8], const BlockVectors& form,
                                    __m128i (&w)[16]) {
  for (int i = 0; i < 8; ++i) {
    w[i] = _mm_or_si128(_mm_and_si128(state[i], form.keep[i]), form.constant[i]);
  }
  for (int i = 8; i < 16; ++i) {
    w[i] = form.constant[i];
  }
}

// PBKDF2's U_i = HMAC(P, U_i-1), two compressions from the HMAC states, and T ^= U_i.
BRANTEX_SSE2 void RunPbkdf2Steps(Chain* const* chains, int laneCount, const BlockForm& blockForm,
                                 std::uint32_t steps) {
  Chain& low = *chains[0];
  Chain& high = *chains[laneCount - 1];
  BlockVectors form;
  LoadBlockForm(blockForm, form);
  __m128i inner[8], outer[8], value[8], sum[8];
  LoadLanes(low.inner, high.inner, inner);
  LoadLanes(low.outer, high.outer, outer);
  LoadLanes(low.value, high.value, value);
  LoadLanes(low.sum, high.sum, sum);
  for (std::uint32_t step = 0; step < steps; ++step) {
    __m128i w[16];
    BlockAfter(value, form, w);
    __m128i state[8];
    for (int i = 0; i < 8; ++i) {
      state[i] = inner[i];
    }
    Sha512CompressLanes(state, w, laneCount);
    BlockAfter(state, form, w);
    for (int i = 0; i < 8; ++i) {
      value[i] = outer[i];
    }
    Sha512CompressLanes(value, w, laneCount);
    for (int i = 0; i < 8; ++i) {
      sum[i] = _mm_xor_si128(sum[i], value[i]);
    }
  }
  StoreLanes(value, laneCount, low.value, high.value);
  StoreLanes(sum, laneCount, low.sum, high.sum);
}

// The PKCS#12 KDF's A = H(A), one compression from the initial state.
BRANTEX_SSE2 void RunPkcs12Steps(Chain* const* chains, int laneCount, const BlockForm& blockForm,
                                 std::uint32_t steps) {
  Chain& low = *chains[0];
  Chain& high = *chains[laneCount - 1];
  sha512_ctx context;
  DigestHash(low.job->digest).init(&context);
  BlockVectors form;
  LoadBlockForm(blockForm, form);
  __m128i initial[8], value[8];
  LoadLanes(context.state, context.state, initial);
  LoadLanes(low.value, high.value, value);
  for (std::uint32_t step = 0; step < steps; ++step) {
    __m128i w[16];
    BlockAfter(value, form, w);
    for (int i = 0; i < 8; ++i) {
      value[i] = initial[i];
    }
    Sha512CompressLanes(value, w, laneCount);
  }
  StoreLanes(value, laneCount, low.value, high.value);
}

// The hashing around the loops, for the chains (fast_kdf_chains.h).
struct Sse2Chains {
  using Chain = ::Chain;
  using HmacKey = ::HmacKey;
  static void StartHmacKey(const DerivationJob& job, HmacKey& key) { ::StartHmacKey(job, key); }
  static void StartPbkdf2Block(const HmacKey& key, Chain& chain) { ::StartPbkdf2Block(key, chain); }
  static void StartPkcs12Block(Chain& chain) { ::StartPkcs12Block(chain); }
};

// Runs two chains at once, or the last one alone.
void RunChains(DerivationMethod method, Digest digest, DerivationJob* const* jobs,
               std::size_t count) {
  const bool pbkdf2 = method == DerivationMethod::Pbkdf2Hmac;
  const std::size_t digestLength = DigestLength(digest);
  const BlockForm blockForm =
      BlockFormOf(digest, pbkdf2 ? kBlockLength + digestLength : digestLength);
  fastkdf::RunChains<Sse2Chains, kLaneCount>(
      method, digest, jobs, count, [&](Chain* const* lanes, int laneCount, std::uint32_t steps) {
        (pbkdf2 ? RunPbkdf2Steps : RunPkcs12Steps)(lanes, laneCount, blockForm, steps);
      });
}

}  // namespace

bool IsFastSha512Derivation(const DerivationJob& job) noexcept {
  const bool method =
      job.method == DerivationMethod::Pbkdf2Hmac || job.method == DerivationMethod::Pkcs12;
  return method && IsSha512Family(job.digest) && job.iterationCount > 0 && UseSha512Sse2();
}

void RunFastSha512Derivations(DerivationJob* const* jobs, std::size_t count) noexcept {
  if (!UseSha512Sse2()) {
    return;
  }
  for (DerivationMethod method : {DerivationMethod::Pbkdf2Hmac, DerivationMethod::Pkcs12}) {
    for (Digest digest : {Digest::Sha512, Digest::Sha384, Digest::Sha512_256, Digest::Sha512_224}) {
      RunChains(method, digest, jobs, count);
    }
  }
}

#endif
