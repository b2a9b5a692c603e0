// Heap buffers for every stage: allocation reports failure as a null pointer and never throws.
#pragma once

#include <cstddef>

void* AllocateBytes(std::size_t count) noexcept;
void ReleaseBytes(void* bytes) noexcept;

// Tests decide allocation by allocation whether it succeeds; null restores normal allocation.
using AllocationGate = bool (*)(std::size_t count);
void SetAllocationGate(AllocationGate gate) noexcept;

// Tests see every buffer just before it is released, to check that it was wiped.
using ReleaseObserver = void (*)(const void* bytes);
void SetReleaseObserver(ReleaseObserver observer) noexcept;

// Tests see every buffer as it is handed out, with its size, to check its wiping on release.
using AllocationObserver = void (*)(const void* bytes, std::size_t count);
void SetAllocationObserver(AllocationObserver observer) noexcept;
