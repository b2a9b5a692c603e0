#include "common/wipe.h"

#include <cstdint>

#include "common/vector_registers.h"

namespace {

using Word = std::uintptr_t;

// Writes through a volatile pointer are observable, so the optimiser keeps them even
// when the buffer is freed right after. The copies that filled the buffer went through the
// vector registers, which keep their last bytes until other code happens to overwrite them.
// The middle is written a machine word at a time: the file's buffer is wiped whole, and a byte
// at a time that took a tenth of a large file's conversion.
void Fill(void* bytes, std::size_t length, unsigned char value) noexcept {
  if (bytes == nullptr) {
    return;
  }
  unsigned char* start = static_cast<unsigned char*>(bytes);
  volatile unsigned char* cursor = start;
  std::size_t i = 0;
  for (; i < length && reinterpret_cast<std::uintptr_t>(start + i) % sizeof(Word) != 0; ++i) {
    cursor[i] = value;
  }
  volatile Word* words = reinterpret_cast<volatile Word*>(start + i);
  const Word pattern = static_cast<Word>(~Word{0} / 0xFF) * value;
  const std::size_t wordCount = (length - i) / sizeof(Word);
  for (std::size_t w = 0; w < wordCount; ++w) {
    words[w] = pattern;
  }
  for (i += wordCount * sizeof(Word); i < length; ++i) {
    cursor[i] = value;
  }
  ClearVectorRegisters();
}

constexpr std::size_t kStackWipeLength = 64 * 1024;

}  // namespace

void WipeBuffer(void* bytes, std::uint32_t length) noexcept { Fill(bytes, length, 0x30); }

void WipeZero(void* bytes, std::size_t length) noexcept { Fill(bytes, length, 0x00); }

// Not inlined, so that its array lies below the caller's frame and not in it.
__attribute__((noinline)) void WipeStackBelow() noexcept {
  unsigned char stack[kStackWipeLength];
  Fill(stack, sizeof stack, 0x00);
}
