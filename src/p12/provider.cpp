/*
 * Keeps one process-wide pointer to the replacement provider, null meaning the native one. Scopes
 * restore what they found, so they must end in reverse order.
 */
#include "p12/provider.h"

namespace {
Pkcs12Provider* current = nullptr;
}

Pkcs12Provider& CurrentPkcs12Provider() noexcept {
  return current != nullptr ? *current : NativePkcs12Provider();
}

ScopedPkcs12Provider::ScopedPkcs12Provider(Pkcs12Provider& replacement) noexcept
    : previous_(current) {
  current = &replacement;
}

ScopedPkcs12Provider::~ScopedPkcs12Provider() { current = previous_; }
