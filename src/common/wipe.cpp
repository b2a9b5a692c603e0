#include "common/wipe.h"

#include "common/vector_registers.h"

namespace {

// Writes through a volatile pointer are observable, so the optimiser keeps them even
// when the buffer is freed right after. The copies that filled the buffer went through the
// vector registers, which keep their last bytes until other code happens to overwrite them.
void Fill(void* bytes, std::size_t length, unsigned char value) noexcept {
  if (bytes == nullptr) {
    return;
  }
  volatile unsigned char* cursor = static_cast<volatile unsigned char*>(bytes);
  for (std::size_t i = 0; i < length; ++i) {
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
