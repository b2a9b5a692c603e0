/*
 * Sets both signals to ignored once, on the first call only.
 */
#include "platform/posix_signals.h"

#include <csignal>

void IgnoreWriteSignals() noexcept {
  static const bool ignored = [] {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    return true;
  }();
  (void)ignored;
}
