#include "platform/platform.h"

namespace {
Platform* current = nullptr;
}

Platform& CurrentPlatform() noexcept { return current != nullptr ? *current : NativePlatform(); }

ScopedPlatform::ScopedPlatform(Platform& replacement) noexcept : previous_(current) {
  current = &replacement;
}

ScopedPlatform::~ScopedPlatform() { current = previous_; }
