// The standard streams as the process's standard handles; bytes go out as given, untranslated.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/console.h"

namespace {

void WriteAll(DWORD which, const char* bytes, std::size_t length) noexcept {
  HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    return;
  }
  while (length > 0) {
    DWORD chunk = length > 0x10000 ? 0x10000 : static_cast<DWORD>(length);
    DWORD written = 0;
    if (!WriteFile(handle, bytes, chunk, &written, nullptr) || written == 0) {
      return;
    }
    bytes += written;
    length -= written;
  }
}

}  // namespace

void WriteStandardOutput(const char* bytes, std::size_t length) noexcept {
  WriteAll(STD_OUTPUT_HANDLE, bytes, length);
}

void WriteStandardError(const char* bytes, std::size_t length) noexcept {
  WriteAll(STD_ERROR_HANDLE, bytes, length);
}
