#include <unistd.h>

#include <cerrno>

#include "platform/console.h"
#include "platform/posix_signals.h"

namespace {

void WriteAll(int fd, const char* bytes, std::size_t length) noexcept {
  IgnoreWriteSignals();
  while (length > 0) {
    ssize_t put = write(fd, bytes, length);
    if (put < 0 && errno == EINTR) {
      continue;
    }
    if (put <= 0) {
      return;
    }
    bytes += put;
    length -= static_cast<std::size_t>(put);
  }
}

}  // namespace

void WriteStandardOutput(const char* bytes, std::size_t length) noexcept {
  WriteAll(STDOUT_FILENO, bytes, length);
}

void WriteStandardError(const char* bytes, std::size_t length) noexcept {
  WriteAll(STDERR_FILENO, bytes, length);
}
