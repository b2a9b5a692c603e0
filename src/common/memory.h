// Heap buffers for every stage: allocation reports failure as a null pointer and never throws.
#pragma once

#include <cstddef>

void* AllocateBytes(std::size_t count) noexcept;
void ReleaseBytes(void* bytes) noexcept;

// Tests decide allocation by allocation whether it succeeds; null restores normal allocation.
using AllocationGate = bool (*)(std::size_t count);
void SetAllocationGate(AllocationGate gate) noexcept;
