#include "platform/posix_resources.h"

#include "platform/resources.h"

namespace {
constexpr std::uint16_t kEnglishUnitedStates = 0x0409;
}

ModuleHandle ProgramModule() noexcept { return &kProgramStringTable; }

// There is no system language setting to follow; the table's own language is the default.
std::uint16_t SystemDefaultLanguage() noexcept { return kEnglishUnitedStates; }

ResourceLookup LoadStringBlock(ModuleHandle module, std::uint16_t blockNumber,
                               std::uint16_t language, const std::uint8_t** bytes) noexcept {
  const auto* table = static_cast<const StringTableModule*>(module);
  for (std::size_t i = 0; i < table->blockCount; ++i) {
    const StringTableBlock& block = table->blocks[i];
    if (block.blockNumber == blockNumber && block.language == language) {
      if (block.bytes == nullptr) {
        return ResourceLookup::LoadFailed;
      }
      *bytes = block.bytes;
      return ResourceLookup::Found;
    }
  }
  return ResourceLookup::NotFound;
}
