// The message table is the executable's own STRINGTABLE resource.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/resources.h"

// The table's texts are the executable's own STRINGTABLE resource, read from there.
ModuleHandle ProgramModule(const StringTableModule&) noexcept { return GetModuleHandleA(nullptr); }

std::uint16_t SystemDefaultLanguage(ModuleHandle) noexcept { return GetSystemDefaultLangID(); }

ResourceLookup LoadStringBlock(ModuleHandle module, std::uint16_t blockNumber,
                               std::uint16_t language, const std::uint8_t** bytes) noexcept {
  auto* instance = static_cast<HMODULE>(const_cast<void*>(module));
  HRSRC found = FindResourceExA(instance, RT_STRING, MAKEINTRESOURCEA(blockNumber), language);
  if (found == nullptr) {
    return ResourceLookup::NotFound;
  }
  HGLOBAL loaded = LoadResource(instance, found);
  if (loaded == nullptr) {
    return ResourceLookup::LoadFailed;
  }
  // A loaded resource stays mapped for the life of the module; there is nothing to unlock.
  const void* block = LockResource(loaded);
  if (block == nullptr) {
    return ResourceLookup::LoadFailed;
  }
  *bytes = static_cast<const std::uint8_t*>(block);
  return ResourceLookup::Found;
}
