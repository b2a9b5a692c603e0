// Executables carry no resources here: the module is the string table the program hands over.
#include "platform/resources.h"

namespace {
// The handle carries no type, so the cast holds only for a pointer to a StringTableModule, such as
// ProgramModule returns.
const StringTableModule& TableOf(ModuleHandle module) {
  return *static_cast<const StringTableModule*>(module);
}
}  // namespace

ModuleHandle ProgramModule(const StringTableModule& ownTable) noexcept { return &ownTable; }

std::uint16_t SystemDefaultLanguage(ModuleHandle module) noexcept {
  return TableOf(module).language;
}

ResourceLookup LoadStringBlock(ModuleHandle module, std::uint16_t blockNumber,
                               std::uint16_t language, const std::uint8_t** bytes) noexcept {
  const StringTableModule& table = TableOf(module);
  for (std::size_t i = 0; i < table.blockCount; ++i) {
    const StringTableBlock& block = table.blocks[i];
    // Number and language must both match: block 1 stored for 0x0409 is NotFound when asked for in
    // 0x0407.
    if (block.blockNumber == blockNumber && block.language == language) {
      // A null block ends the search as LoadFailed and leaves `*bytes` unset.
      if (block.bytes == nullptr) {
        return ResourceLookup::LoadFailed;
      }
      *bytes = block.bytes;
      return ResourceLookup::Found;
    }
  }
  return ResourceLookup::NotFound;
}
