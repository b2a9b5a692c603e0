// The standard streams as the process's standard handles. Every line feed goes out as CR LF, as
// the Windows C runtime writes a text-mode stream, also when the output is a file or a pipe.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/console.h"

namespace {

bool WriteChunk(HANDLE handle, const char* bytes, DWORD length) noexcept {
  while (length > 0) {
    DWORD written = 0;
    if (!WriteFile(handle, bytes, length, &written, nullptr) || written == 0) {
      return false;
    }
    bytes += written;
    length -= written;
  }
  return true;
}

void WriteAll(DWORD which, const char* bytes, std::size_t length) noexcept {
  HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    return;
  }
  char chunk[4096];
  DWORD used = 0;
  for (std::size_t i = 0; i < length; ++i) {
    // Room for a CR LF pair at every step.
    if (used + 2 > sizeof chunk) {
      if (!WriteChunk(handle, chunk, used)) {
        return;
      }
      used = 0;
    }
    if (bytes[i] == '\n') {
      chunk[used++] = '\r';
    }
    chunk[used++] = bytes[i];
  }
  WriteChunk(handle, chunk, used);
}

}  // namespace

void WriteStandardOutput(const char* bytes, std::size_t length) noexcept {
  WriteAll(STD_OUTPUT_HANDLE, bytes, length);
}

void WriteStandardError(const char* bytes, std::size_t length) noexcept {
  WriteAll(STD_ERROR_HANDLE, bytes, length);
}
