// The file-size limit of `ulimit -f` for the processes a test starts.
#pragma once

#include <sys/resource.h>

#include <csignal>
#include <stdexcept>

// While it lives, no file that this process or a process it starts writes may grow beyond
// `limit` bytes, and SIGXFSZ has its default action, so that a started program which does not
// ignore it is ended by the write that passes the limit. The test must write no file meanwhile.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t limit) {
    if (getrlimit(RLIMIT_FSIZE, &previous_) != 0) {
      throw std::runtime_error("getrlimit failed");
    }
    rlimit limited = previous_;
    limited.rlim_cur = limit;
    if (setrlimit(RLIMIT_FSIZE, &limited) != 0) {
      throw std::runtime_error("setrlimit failed");
    }
    previousAction_ = std::signal(SIGXFSZ, SIG_DFL);
  }
  ~ScopedFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previousAction_);
  }
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

 private:
  rlimit previous_{};
  void (*previousAction_)(int) = SIG_DFL;
};
