// Narrow text is the system's ANSI code page, converted by the system itself.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <climits>

#include "platform/codepage.h"

namespace {

// The callers size first and then convert into a buffer of exactly that size, so the sizing
// pass is repeated here to tell the system how much room `out` has.
int ClampLength(std::size_t length) {
  return length > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(length);
}

}  // namespace

std::size_t NarrowToWide(const char* narrow, std::size_t narrowLength, char16_t* out) noexcept {
  if (narrowLength == 0) {
    return 0;
  }
  int length = ClampLength(narrowLength);
  int needed = MultiByteToWideChar(CP_ACP, 0, narrow, length, nullptr, 0);
  if (out == nullptr || needed <= 0) {
    return needed > 0 ? static_cast<std::size_t>(needed) : 0;
  }
  int written =
      MultiByteToWideChar(CP_ACP, 0, narrow, length, reinterpret_cast<LPWSTR>(out), needed);
  return written > 0 ? static_cast<std::size_t>(written) : 0;
}

std::size_t WideToNarrow(const char16_t* wide, std::size_t wideLength, char* out) noexcept {
  if (wideLength == 0) {
    return 0;
  }
  int length = ClampLength(wideLength);
  auto* units = reinterpret_cast<LPCWSTR>(wide);
  int needed = WideCharToMultiByte(CP_ACP, 0, units, length, nullptr, 0, nullptr, nullptr);
  if (out == nullptr || needed <= 0) {
    return needed > 0 ? static_cast<std::size_t>(needed) : 0;
  }
  int written = WideCharToMultiByte(CP_ACP, 0, units, length, out, needed, nullptr, nullptr);
  return written > 0 ? static_cast<std::size_t>(written) : 0;
}
