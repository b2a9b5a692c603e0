#include <array>
#include <bit>
#include <cstring>

#include "pem/pem.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint32_t kGroupsPerLine = 19;  // 76 characters
constexpr std::uint32_t kLineInput = 3 * kGroupsPerLine;

// Two Base64 characters for every 12-bit value: a group of three bytes takes two lookups.
constexpr std::array<char, 2 * 4096> MakePairTable() {
  std::array<char, 2 * 4096> table{};
  for (std::size_t value = 0; value < 4096; ++value) {
    table[2 * value] = kAlphabet[value >> 6];
    table[2 * value + 1] = kAlphabet[value & 63];
  }
  return table;
}

constexpr std::array<char, 2 * 4096> kPairs = MakePairTable();

inline void PutPair(char* out, std::uint32_t value) { std::memcpy(out, &kPairs[2 * value], 2); }

inline void EncodeGroup(const std::uint8_t* in, char* out) {
  std::uint32_t v = std::uint32_t{in[0]} << 16 | std::uint32_t{in[1]} << 8 | in[2];
  PutPair(out, v >> 12);
  PutPair(out + 2, v & 0xFFF);
}

// One unaligned load; the compilers turn the swap into a single instruction.
inline std::uint64_t LoadBigEndian64(const std::uint8_t* in) {
  std::uint64_t v;
  std::memcpy(&v, in, sizeof v);
  if constexpr (std::endian::native == std::endian::little) {
    v = (v & 0x00000000FFFFFFFFull) << 32 | v >> 32;
    v = (v & 0x0000FFFF0000FFFFull) << 16 | (v & 0xFFFF0000FFFF0000ull) >> 16;
    v = (v & 0x00FF00FF00FF00FFull) << 8 | (v & 0xFF00FF00FF00FF00ull) >> 8;
  }
  return v;
}

// Two groups from one eight-byte load; the last two bytes loaded are not used.
inline void EncodeTwoGroups(const std::uint8_t* in, char* out) {
  std::uint64_t v = LoadBigEndian64(in);
  PutPair(out, static_cast<std::uint32_t>(v >> 52));
  PutPair(out + 2, static_cast<std::uint32_t>(v >> 40) & 0xFFF);
  PutPair(out + 4, static_cast<std::uint32_t>(v >> 28) & 0xFFF);
  PutPair(out + 6, static_cast<std::uint32_t>(v >> 16) & 0xFFF);
}

// 57 bytes to 76 characters and CR LF. The eight-byte loads end at byte 56 at the latest, so
// they stay inside the line.
inline char* EncodeLine(const std::uint8_t* in, char* out) {
  for (std::uint32_t pair = 0; pair < kGroupsPerLine / 2; ++pair) {
    EncodeTwoGroups(in + 6 * pair, out + 8 * pair);
  }
  EncodeGroup(in + kLineInput - 3, out + 72);
  out[76] = '\r';
  out[77] = '\n';
  return out + 78;
}

// The last one or two bytes, padded with "=".
char* EncodeTail(const std::uint8_t* in, std::uint32_t count, char* out) {
  std::uint32_t b0 = in[0];
  std::uint32_t b1 = count == 2 ? in[1] : 0;
  out[0] = kAlphabet[b0 >> 2];
  out[1] = kAlphabet[(b0 & 0x03) << 4 | b1 >> 4];
  out[2] = count == 2 ? kAlphabet[(b1 & 0x0F) << 2] : '=';
  out[3] = '=';
  return out + 4;
}

}  // namespace

void Base64Encode(const std::uint8_t* input, std::uint32_t inputLength, char* output,
                  std::uint32_t* outputLength) noexcept {
  if (output == nullptr) {
    std::uint32_t characters = 4 * (inputLength / 3);
    if (inputLength % 3 != 0) {
      characters += 4;
    }
    *outputLength = characters + 2 * (characters / 76);
    return;
  }
  char* out = output;
  const std::uint8_t* in = input;
  for (std::uint32_t line = inputLength / kLineInput; line > 0; --line) {
    out = EncodeLine(in, out);
    in += kLineInput;
  }
  std::uint32_t rest = inputLength % kLineInput;
  for (std::uint32_t group = rest / 3; group > 0; --group) {
    EncodeGroup(in, out);
    in += 3;
    out += 4;
  }
  if (rest % 3 != 0) {
    out = EncodeTail(in, rest % 3, out);
  }
  // 55 and 56 bytes also make a 19th group, which completes the line.
  if (rest / 3 + (rest % 3 != 0 ? 1 : 0) == kGroupsPerLine) {
    out[0] = '\r';
    out[1] = '\n';
    out += 2;
  }
  *outputLength = static_cast<std::uint32_t>(out - output);
}
