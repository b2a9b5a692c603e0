// The program's own string-table resources and the system's default language.
#pragma once

#include <cstdint>

using ModuleHandle = const void*;

enum class ResourceLookup { Found, NotFound, LoadFailed };

ModuleHandle ProgramModule() noexcept;
std::uint16_t SystemDefaultLanguage() noexcept;

// Finds string block `blockNumber` (counted from 1) of `language` in `module` and gives its bytes
// in place: 16 entries, each a little-endian unit count followed by that many UTF-16 units.
ResourceLookup LoadStringBlock(ModuleHandle module, std::uint16_t blockNumber,
                               std::uint16_t language, const std::uint8_t** bytes) noexcept;
