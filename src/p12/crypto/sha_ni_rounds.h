// The SHA-1 and SHA-256 compressions on the x86 SHA extensions, in registers, for K independent
// messages at once. The K chains' instructions interleave, so that the unit's throughput, not
// one chain's latency, sets the pace. Only x86 sources include this, and every function here
// runs only after CpuHasShaNi() (sha_ni.h) said yes.
#pragma once

#include <immintrin.h>

#include <cstdint>
#include <utility>

// Functions that use the SHA extensions carry this, so that the rest of the program stays
// plain x86 code. In 32-bit mode they also align the stack themselves: Windows promises only 4
// bytes there, and the vectors they spill are read by instructions that need 16.
#if defined(__i386__)
#define BRANTEX_SHA_NI __attribute__((target("sha,sse4.1,ssse3"), force_align_arg_pointer))
#else
#define BRANTEX_SHA_NI __attribute__((target("sha,sse4.1,ssse3")))
#endif
// The pieces of a loop: forced inline, or the compiler's size limits leave a loop that passes
// its state through memory on every call.
#define BRANTEX_SHA_NI_INLINE __attribute__((target("sha,sse4.1,ssse3"), always_inline)) inline

namespace shani {

// A SHA-256 state as the instructions take it: lanes 3..0 hold A B E F and C D G H.
struct Sha256Lanes {
  __m128i abef;
  __m128i cdgh;
};

// A SHA-1 state as the instructions take it: lanes 3..0 hold A B C D, and E is in lane 3.
struct Sha1Lanes {
  __m128i abcd;
  __m128i e;
};

// Message blocks are four vectors of big-endian words taken as integers: SHA-256 has word 0 in
// lane 0, SHA-1 has word 0 in lane 3.

alignas(16) inline constexpr std::uint32_t kSha256RoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Four rounds of each chain, with the schedule's next four words computed first from the last
// sixteen (w[k][G % 4] holds words 4G-16..4G-13 until it is replaced).
template <int G, int K>
BRANTEX_SHA_NI_INLINE void Sha256Group(Sha256Lanes (&state)[K], __m128i (&w)[K][4]) {
  const __m128i roundConstants =
      _mm_load_si128(reinterpret_cast<const __m128i*>(kSha256RoundConstants + 4 * G));
  for (int k = 0; k < K; ++k) {
    if constexpr (G >= 4) {
      __m128i& next = w[k][G & 3];
      next = _mm_sha256msg1_epu32(next, w[k][(G + 1) & 3]);
      next = _mm_add_epi32(next, _mm_alignr_epi8(w[k][(G + 3) & 3], w[k][(G + 2) & 3], 4));
      next = _mm_sha256msg2_epu32(next, w[k][(G + 3) & 3]);
    }
    __m128i words = _mm_add_epi32(w[k][G & 3], roundConstants);
    state[k].cdgh = _mm_sha256rnds2_epu32(state[k].cdgh, state[k].abef, words);
    words = _mm_shuffle_epi32(words, 0x0E);
    state[k].abef = _mm_sha256rnds2_epu32(state[k].abef, state[k].cdgh, words);
  }
}

template <int K, int... G>
BRANTEX_SHA_NI_INLINE void Sha256Groups(Sha256Lanes (&state)[K], __m128i (&w)[K][4],
                                        std::integer_sequence<int, G...>) {
  (Sha256Group<G>(state, w), ...);
}

// One compression of each chain's block `w` (used up) into its state.
template <int K>
BRANTEX_SHA_NI_INLINE void Sha256Compress(Sha256Lanes (&state)[K], __m128i (&w)[K][4]) {
  Sha256Lanes start[K];
  for (int k = 0; k < K; ++k) {
    start[k] = state[k];
  }
  Sha256Groups(state, w, std::make_integer_sequence<int, 16>{});
  for (int k = 0; k < K; ++k) {
    state[k].abef = _mm_add_epi32(state[k].abef, start[k].abef);
    state[k].cdgh = _mm_add_epi32(state[k].cdgh, start[k].cdgh);
  }
}

// From words a..d and e..h (a in lane 0) to the instructions' layout.
BRANTEX_SHA_NI_INLINE Sha256Lanes Sha256LanesFromWords(__m128i abcd, __m128i efgh) {
  const __m128i cdab = _mm_shuffle_epi32(abcd, 0xB1);
  const __m128i efgh3 = _mm_shuffle_epi32(efgh, 0x1B);  // e in lane 3
  return {_mm_alignr_epi8(cdab, efgh3, 8), _mm_blend_epi16(efgh3, cdab, 0xF0)};
}

// Back to words a..d and e..h, a in lane 0: also the first eight words of a block that starts
// with the digest.
BRANTEX_SHA_NI_INLINE void Sha256WordsFromLanes(const Sha256Lanes& state, __m128i& abcd,
                                                __m128i& efgh) {
  const __m128i feba = _mm_shuffle_epi32(state.abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(state.cdgh, 0xB1);
  abcd = _mm_blend_epi16(feba, dchg, 0xF0);
  efgh = _mm_alignr_epi8(dchg, feba, 8);
}

// Four rounds of each chain (round function G / 5), the schedule as for SHA-256. `previous`
// carries each chain's A B C D from before the last four rounds, for the next E.
template <int G, int K>
BRANTEX_SHA_NI_INLINE void Sha1Group(Sha1Lanes (&state)[K], __m128i (&previous)[K],
                                     __m128i (&w)[K][4]) {
  for (int k = 0; k < K; ++k) {
    if constexpr (G >= 4) {
      __m128i& next = w[k][G & 3];
      next = _mm_sha1msg1_epu32(next, w[k][(G + 1) & 3]);
      next = _mm_xor_si128(next, w[k][(G + 2) & 3]);
      next = _mm_sha1msg2_epu32(next, w[k][(G + 3) & 3]);
    }
    __m128i e;
    if constexpr (G == 0) {
      e = _mm_add_epi32(state[k].e, w[k][0]);
    } else {
      e = _mm_sha1nexte_epu32(previous[k], w[k][G & 3]);
    }
    previous[k] = state[k].abcd;
    state[k].abcd = _mm_sha1rnds4_epu32(state[k].abcd, e, G / 5);
  }
}

template <int K, int... G>
BRANTEX_SHA_NI_INLINE void Sha1Groups(Sha1Lanes (&state)[K], __m128i (&previous)[K],
                                      __m128i (&w)[K][4], std::integer_sequence<int, G...>) {
  (Sha1Group<G>(state, previous, w), ...);
}

// One compression of each chain's block `w` (used up) into its state. Lanes 0..2 of E keep
// what they held.
template <int K>
BRANTEX_SHA_NI_INLINE void Sha1Compress(Sha1Lanes (&state)[K], __m128i (&w)[K][4]) {
  Sha1Lanes start[K];
  __m128i previous[K];
  for (int k = 0; k < K; ++k) {
    start[k] = state[k];
  }
  Sha1Groups(state, previous, w, std::make_integer_sequence<int, 20>{});
  for (int k = 0; k < K; ++k) {
    state[k].abcd = _mm_add_epi32(state[k].abcd, start[k].abcd);
    state[k].e = _mm_sha1nexte_epu32(previous[k], start[k].e);
  }
}

}  // namespace shani
