// The bounds the reader holds every file to, checked before the work they bound is done, so that
// a hostile file gets its answer in bounded time and memory; and the size of a decryption batch,
// which bounds the memory a batch takes.
#pragma once

#include <cstddef>
#include <cstdint>

// Constructed elements nested inside one another, the outermost counting as one.
inline constexpr std::size_t kBerMaxDepth = 64;

// Beyond these, parsing also holds: iterations at least 1; an IV of exactly one block; a PBKDF2
// keyLength equal to the key size of a cipher that fixes it (AES, Camellia, DES, DES-EDE3), 1 to
// 128 bytes for RC2 (16 when absent), and 1 to kMaxMacKeyLength for PBMAC1, where it is
// required; RC2 effective key bits from 1 to 1024; a MAC exactly as long as its digest.
inline constexpr std::uint32_t kMaxIterationCount = 10'000'000;
inline constexpr std::size_t kMaxSaltLength = 256;
// HMAC keys longer than SHA-512's block are hashed down first, so none longer means anything.
inline constexpr std::size_t kMaxMacKeyLength = 128;

// Where OpenSSL's and CryptoAPI's RSA stop; a longer key is refused from its modulus' header,
// before its numbers are copied out.
inline constexpr std::size_t kMaxModulusBits = 16384;

// The work of one import, derivations (password forms tried included) and the key check's prime
// tests together, in nanoseconds of estimated time (p12/reader/work_budget.h). On Linux about
// what 40 million SHA-256 compressions take with the SHA extensions, so that a file of many keys
// whose primes are composite, or of derivations at the iteration bound, gets its answer in
// under two seconds. The 32-bit Windows build hashes SHA-512 five times and tests primes three
// times slower: its budget is larger, so that it refuses no real file either.
#ifdef _WIN32
inline constexpr std::uint64_t kWorkBudget = 4'000'000'000;
#else
inline constexpr std::uint64_t kWorkBudget = 1'500'000'000;
#endif

// Protected items decrypted together, their derivations in one run: enough to keep the
// derivations interleaved, few enough that their keys and schemes take little memory.
inline constexpr std::size_t kBatchItemCount = 1024;
