// The SHA-512 compression on SSE2, for two independent messages at once: each xmm register holds
// one 64-bit word of both, the first message's in the low lane. In 32-bit mode SSE2's 64-bit lanes
// (paddq, the 64-bit shifts, the logic) do in one instruction what takes two to four in the
// general registers; the second message comes for the same instructions. Only x86 sources include
// this, and every function here runs only after CpuHasSse2() (sha512_sse2.h) said yes.
#pragma once

#include <emmintrin.h>

#include <array>
#include <cstdint>
#include <utility>

// As for the SHA extensions (sha_ni_rounds.h): the rest of a 32-bit program stays free of SSE2,
// and in 32-bit mode these functions align the stack they spill vectors to themselves.
#if defined(__i386__)
#define BRANTEX_SSE2 __attribute__((target("sse2"), force_align_arg_pointer))
#else
#define BRANTEX_SSE2 __attribute__((target("sse2")))
#endif
#define BRANTEX_SSE2_INLINE __attribute__((target("sse2"), always_inline)) inline

namespace sse2sha512 {

alignas(16) inline constexpr std::uint64_t kRoundConstants[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc,
    0x3956c25bf348b538, 0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118,
    0xd807aa98a3030242, 0x12835b0145706fbe, 0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2,
    0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235, 0xc19bf174cf692694,
    0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5,
    0x983e5152ee66dfab, 0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4,
    0xc6e00bf33da88fc2, 0xd5a79147930aa725, 0x06ca6351e003826f, 0x142929670a0e6e70,
    0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed, 0x53380d139d95b3df,
    0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30,
    0xd192e819d6ef5218, 0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8,
    0x19a4c116b8d2d0c8, 0x1e376c085141ab53, 0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8,
    0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373, 0x682e6ff3d6b2b8a3,
    0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b,
    0xca273eceea26619c, 0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178,
    0x06f067aa72176fba, 0x0a637dc5a2c898a6, 0x113f9804bef90dae, 0x1b710b35131c471b,
    0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc, 0x431d67c49c100d4c,
    0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817};

// Each constant in both lanes, so that a round adds it with one aligned load.
struct alignas(16) ConstantPair {
  std::uint64_t low;
  std::uint64_t high;
};
inline constexpr std::array<ConstantPair, 80> kRoundConstantPairs = [] {
  std::array<ConstantPair, 80> pairs{};
  for (int i = 0; i < 80; ++i) {
    pairs[i] = {kRoundConstants[i], kRoundConstants[i]};
  }
  return pairs;
}();

// SSE2 has no rotation: each is two shifts, and the xors of a sigma take their halves apart.
template <int N>
BRANTEX_SSE2_INLINE __m128i RotateRightHalves(__m128i x, __m128i& left) {
  left = _mm_slli_epi64(x, 64 - N);
  return _mm_srli_epi64(x, N);
}

template <int A, int B, int C>
BRANTEX_SSE2_INLINE __m128i BigSigma(__m128i x) {
  __m128i leftA, leftB, leftC;
  const __m128i rightA = RotateRightHalves<A>(x, leftA);
  const __m128i rightB = RotateRightHalves<B>(x, leftB);
  const __m128i rightC = RotateRightHalves<C>(x, leftC);
  return _mm_xor_si128(_mm_xor_si128(_mm_xor_si128(rightA, leftA), _mm_xor_si128(rightB, leftB)),
                       _mm_xor_si128(rightC, leftC));
}

// The schedule's sigmas: two rotations and a shift.
template <int A, int B, int Shift>
BRANTEX_SSE2_INLINE __m128i SmallSigma(__m128i x) {
  __m128i leftA, leftB;
  const __m128i rightA = RotateRightHalves<A>(x, leftA);
  const __m128i rightB = RotateRightHalves<B>(x, leftB);
  return _mm_xor_si128(_mm_xor_si128(_mm_xor_si128(rightA, leftA), _mm_xor_si128(rightB, leftB)),
                       _mm_srli_epi64(x, Shift));
}

// Round T: the working words rotate through s (a is s[-T mod 8]), so that no word moves; `bc`
// carries b ^ c, which the round before computed as its a ^ b, for Maj. `kw` is the round's
// constant plus its schedule word.
template <int T>
BRANTEX_SSE2_INLINE void Round(__m128i (&s)[8], __m128i& bc, __m128i kw) {
  const __m128i& a = s[(8 - T % 8) % 8];
  const __m128i& b = s[(9 - T % 8) % 8];
  const __m128i& e = s[(12 - T % 8) % 8];
  const __m128i& f = s[(13 - T % 8) % 8];
  const __m128i& g = s[(14 - T % 8) % 8];
  __m128i& d = s[(11 - T % 8) % 8];
  __m128i& h = s[(15 - T % 8) % 8];
  const __m128i choice = _mm_xor_si128(_mm_and_si128(_mm_xor_si128(f, g), e), g);
  const __m128i t1 =
      _mm_add_epi64(_mm_add_epi64(h, kw), _mm_add_epi64(choice, BigSigma<14, 18, 41>(e)));
  const __m128i ab = _mm_xor_si128(a, b);
  const __m128i majority = _mm_xor_si128(_mm_and_si128(ab, bc), b);
  bc = ab;
  d = _mm_add_epi64(d, t1);
  h = _mm_add_epi64(t1, _mm_add_epi64(BigSigma<28, 34, 39>(a), majority));
}

// Sixteen rounds, from round `base`, with the schedule's words made beside them. `schedule.Next<T,
// Ahead>(base)` gives round base + T's constant plus schedule word and, while Ahead, makes word
// base + T + 16. Made beside the rounds, the schedule fills the time each round waits for the last.
template <bool Ahead, class Schedule, int... T>
BRANTEX_SSE2_INLINE void SixteenRounds(__m128i (&s)[8], __m128i& bc, Schedule& schedule, int base,
                                       std::integer_sequence<int, T...>) {
  (Round<T>(s, bc, schedule.template Next<T, Ahead>(base)), ...);
}

// The 80 rounds into `state`, words a..h: a loop of sixteen, whose code the CPU keeps decoded,
// where 80 unrolled rounds would not fit.
template <class Schedule>
BRANTEX_SSE2_INLINE void Rounds(__m128i (&state)[8], Schedule& schedule) {
  __m128i s[8];
  for (int i = 0; i < 8; ++i) {
    s[i] = state[i];
  }
  __m128i bc = _mm_xor_si128(s[1], s[2]);
  for (int base = 0; base < 64; base += 16) {
    SixteenRounds<true>(s, bc, schedule, base, std::make_integer_sequence<int, 16>{});
  }
  SixteenRounds<false>(s, bc, schedule, 64, std::make_integer_sequence<int, 16>{});
  for (int i = 0; i < 8; ++i) {
    state[i] = _mm_add_epi64(state[i], s[i]);
  }
}

BRANTEX_SSE2_INLINE __m128i ScheduleWord(__m128i minus16, __m128i minus15, __m128i minus7,
                                         __m128i minus2) {
  return _mm_add_epi64(_mm_add_epi64(minus16, SmallSigma<1, 8, 7>(minus15)),
                       _mm_add_epi64(minus7, SmallSigma<19, 61, 6>(minus2)));
}

// Two messages: word t of both in w[t % 16].
struct LaneSchedule {
  __m128i w[16];

  template <int T, bool Ahead>
  BRANTEX_SSE2_INLINE __m128i Next(int base) {
    const __m128i kw = _mm_add_epi64(
        w[T], _mm_load_si128(reinterpret_cast<const __m128i*>(&kRoundConstantPairs[base + T])));
    if constexpr (Ahead) {
      w[T] = ScheduleWord(w[T], w[(T + 1) % 16], w[(T + 9) % 16], w[(T + 14) % 16]);
    }
    return kw;
  }
};

// The lanes' second half of one pair and first half of the next: words 2i + 1 and 2i + 2.
BRANTEX_SSE2_INLINE __m128i Straddle(__m128i first, __m128i second) {
  return _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(first), _mm_castsi128_pd(second), 1));
}

// One message, its words in pairs: pairs[(t / 2) % 8] holds words t and t + 1 (t even), made two
// at a time (word t needs words t - 2 and t - 1 only from word t - 2 back), for half the work of
// two lanes.
struct PairSchedule {
  __m128i pairs[8];
  __m128i kw;  // the current pair plus its constants

  template <int T, bool Ahead>
  BRANTEX_SSE2_INLINE __m128i Next(int base) {
    if constexpr (T % 2 == 1) {
      return _mm_unpackhi_epi64(kw, kw);
    } else {
      constexpr int i = T / 2;
      __m128i& pair = pairs[i];
      kw = _mm_add_epi64(
          pair, _mm_load_si128(reinterpret_cast<const __m128i*>(kRoundConstants + base + T)));
      if constexpr (Ahead) {
        pair = ScheduleWord(pair, Straddle(pair, pairs[(i + 1) % 8]),
                            Straddle(pairs[(i + 4) % 8], pairs[(i + 5) % 8]), pairs[(i + 7) % 8]);
      }
      return kw;
    }
  }
};

// One compression of two messages' blocks, word i of both in block[i], into their states.
BRANTEX_SSE2_INLINE void CompressTwo(__m128i (&state)[8], const __m128i (&block)[16]) {
  LaneSchedule schedule;
  for (int t = 0; t < 16; ++t) {
    schedule.w[t] = block[t];
  }
  Rounds(state, schedule);
}

// One compression of one message's block, word i in block[i]'s low lane, into the states' low
// lanes (the high lanes carry nothing).
BRANTEX_SSE2_INLINE void CompressOne(__m128i (&state)[8], const __m128i (&block)[16]) {
  PairSchedule schedule;
  for (int i = 0; i < 8; ++i) {
    schedule.pairs[i] = _mm_unpacklo_epi64(block[2 * i], block[2 * i + 1]);
  }
  Rounds(state, schedule);
}

}  // namespace sse2sha512

// CompressTwo, or CompressOne when `laneCount` is 1: out of line, so that the program holds one
// copy of each set of rounds (sha512_sse2.cpp).
BRANTEX_SSE2 void Sha512CompressLanes(__m128i (&state)[8], const __m128i (&block)[16],
                                      int laneCount) noexcept;
