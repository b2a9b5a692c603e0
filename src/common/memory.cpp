/*
 * Wraps malloc and free with three optional process-wide hooks. The gate can refuse a request
 * before malloc is tried, the allocation observer hears only of blocks really obtained, and the
 * release observer runs while the bytes can still be read.
 */
#include "common/memory.h"

#include <cstdlib>

namespace {
AllocationGate currentGate = nullptr;
ReleaseObserver currentObserver = nullptr;
AllocationObserver currentAllocationObserver = nullptr;
}  // namespace

void* AllocateBytes(std::size_t count) noexcept {
  if (currentGate != nullptr && !currentGate(count)) {
    return nullptr;
  }
  // malloc(0) may return null; a zero-length buffer is still a buffer.
  void* bytes = std::malloc(count == 0 ? 1 : count);
  if (currentAllocationObserver != nullptr && bytes != nullptr) {
    // The observer gets the requested count, so a zero-length request is reported as 0 although
    // one byte was taken.
    currentAllocationObserver(bytes, count);
  }
  return bytes;
}

void ReleaseBytes(void* bytes) noexcept {
  if (currentObserver != nullptr && bytes != nullptr) {
    currentObserver(bytes);
  }
  std::free(bytes);
}

void SetAllocationGate(AllocationGate gate) noexcept { currentGate = gate; }

void SetReleaseObserver(ReleaseObserver observer) noexcept { currentObserver = observer; }

void SetAllocationObserver(AllocationObserver observer) noexcept {
  currentAllocationObserver = observer;
}
