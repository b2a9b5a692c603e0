// How string-table resources are held where executables carry none: as the program's own data.
#pragma once

#include <cstddef>
#include <cstdint>

struct StringTableBlock {
  std::uint16_t blockNumber;
  std::uint16_t language;
  const std::uint8_t* bytes;
};

struct StringTableModule {
  const StringTableBlock* blocks;
  std::size_t blockCount;
};

// Built from the program's resource script at build time.
extern const StringTableModule kProgramStringTable;
