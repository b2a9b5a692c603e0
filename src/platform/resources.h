// The program's own string-table resources and the system's default language.
#pragma once

#include <cstddef>
#include <cstdint>

using ModuleHandle = const void*;

enum class ResourceLookup { Found, NotFound, LoadFailed };

// A string table as program data, in the blocks LoadStringBlock serves. The build makes the
// program's own from its resource script (src/app); where executables carry no resources, this
// is what the platform reads.
struct StringTableBlock {
  std::uint16_t blockNumber;
  std::uint16_t language;
  const std::uint8_t* bytes;  // null: a block that cannot be loaded
};

struct StringTableModule {
  const StringTableBlock* blocks;
  std::size_t blockCount;
  std::uint16_t language;  // the language the table was written in
};

// The module whose string table the program reads: the table the program hands over, or on
// Windows the executable itself, whose STRINGTABLE resource holds the same texts.
ModuleHandle ProgramModule(const StringTableModule& ownTable) noexcept;
// Windows asks the system. POSIX has no such setting, so there it is the module's own language.
std::uint16_t SystemDefaultLanguage(ModuleHandle module) noexcept;

// Finds string block `blockNumber` (counted from 1) of `language` in `module` and gives its bytes
// in place: 16 entries, each a little-endian unit count followed by that many UTF-16 units.
ResourceLookup LoadStringBlock(ModuleHandle module, std::uint16_t blockNumber,
                               std::uint16_t language, const std::uint8_t** bytes) noexcept;
