// A read-only view of bytes: what parsers and digests take without copying.
#pragma once

#include <cstdint>
#include <span>

using ByteView = std::span<const std::uint8_t>;
