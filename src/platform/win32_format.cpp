// Formatting is the system's own wsprintfA, which carries the 1,024-byte output limit.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>

#include "platform/format.h"

namespace {

// The most arguments any format of the program takes (the log line has nine).
constexpr std::size_t kMaxArguments = 12;

// wsprintfA reads each argument as one stack word: on 32-bit Windows a text pointer and a
// 32-bit number both fill exactly one, so every argument can be passed as a uintptr_t.
std::uintptr_t Word(const FormatArgument& argument) {
  if (argument.kind == FormatArgument::Kind::Text) {
    return reinterpret_cast<std::uintptr_t>(argument.text != nullptr ? argument.text : "");
  }
  return argument.number;
}

}  // namespace

std::size_t FormatText(char* out, const char* format, const FormatArgument* arguments,
                       std::size_t argumentCount) noexcept {
  std::uintptr_t words[kMaxArguments] = {};
  for (std::size_t i = 0; i < argumentCount && i < kMaxArguments; ++i) {
    words[i] = Word(arguments[i]);
  }
  // Passing more words than the format reads is harmless: the surplus is never looked at.
  int length = wsprintfA(out, format, words[0], words[1], words[2], words[3], words[4], words[5],
                         words[6], words[7], words[8], words[9], words[10], words[11]);
  // A cut output is reported as 1,024 characters by some implementations although the last
  // byte holds the terminator; the count given back is that of the characters in `out`.
  std::size_t count = length > 0 ? static_cast<std::size_t>(length) : 0;
  if (count > kFormatLimit - 1) {
    count = kFormatLimit - 1;
  }
  out[count] = 0;
  return count;
}
