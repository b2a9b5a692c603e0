#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/platform.h"
#include "platform/posix_signals.h"

namespace {

// All narrowed by the user's umask.
constexpr mode_t kDefaultMode = 0666;  // as every tool's files
constexpr mode_t kOwnerOnlyMode = 0600;
// The log is shared by every user: others may read it, never write to it.
constexpr mode_t kLogMode = 0644;

// A path built without the heap: the log must never fail for want of memory.
class PathBuffer {
 public:
  void Append(const char* text) {
    for (; *text != 0; ++text) {
      Append(*text);
    }
  }
  void Append(char c) {
    if (used_ + 1 < sizeof text_) {
      text_[used_++] = c;
      text_[used_] = 0;
    } else {
      fits_ = false;
    }
  }
  const char* Text() const { return text_; }
  bool Fits() const { return fits_; }

 private:
  char text_[PATH_MAX] = "";
  std::size_t used_ = 0;
  bool fits_ = true;
};

// Whether a file may have more names than the one it was opened by.
enum class LinkRule { Any, OnlyOne };

class PosixPlatform final : public Platform {
 public:
  PosixPlatform() noexcept { IgnoreWriteSignals(); }

  FileHandle OpenForReading(const char* name) override {
    return OpenRegularFile(name, O_RDONLY, 0, LinkRule::Any);
  }

  FileHandle CreateNewFile(const char* name, FileRights rights) override {
    mode_t mode = rights == FileRights::OwnerOnly ? kOwnerOnlyMode : kDefaultMode;
    int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    return fd < 0 ? Fail(errno) : fd;
  }

  // The log lives in a directory that every user may write to: a symbolic link, a hard link to
  // another file or a FIFO planted at its name must neither redirect the line nor make the
  // program wait.
  FileHandle OpenForAppending(const char* name) override {
    return OpenRegularFile(name, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, kLogMode,
                           LinkRule::OnlyOne);
  }

  std::uint32_t FileSize(FileHandle file) override {
    struct stat status;
    if (fstat(static_cast<int>(file), &status) != 0) {
      lastError_ = static_cast<std::uint32_t>(errno);
      return kInvalidFileSize;
    }
    if (static_cast<std::uint64_t>(status.st_size) >= kInvalidFileSize) {
      lastError_ = EFBIG;
      return kInvalidFileSize;
    }
    return static_cast<std::uint32_t>(status.st_size);
  }

  bool ReadFile(FileHandle file, void* bytes, std::uint32_t count) override {
    auto* cursor = static_cast<char*>(bytes);
    while (count > 0) {
      ssize_t got = read(static_cast<int>(file), cursor, count);
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got < 0) {
        lastError_ = static_cast<std::uint32_t>(errno);
        return false;
      }
      if (got == 0) {
        break;  // the file ended early; the caller's buffer keeps what it held
      }
      cursor += got;
      count -= static_cast<std::uint32_t>(got);
    }
    return true;
  }

  bool WriteFile(FileHandle file, const void* bytes, std::uint32_t count) override {
    const auto* cursor = static_cast<const char*>(bytes);
    while (count > 0) {
      ssize_t put = write(static_cast<int>(file), cursor, count);
      if (put < 0 && errno == EINTR) {
        continue;
      }
      if (put <= 0) {
        lastError_ = static_cast<std::uint32_t>(put < 0 ? errno : EIO);
        return false;
      }
      cursor += put;
      count -= static_cast<std::uint32_t>(put);
    }
    return true;
  }

  void CloseFile(FileHandle file) override { close(static_cast<int>(file)); }

  std::uint32_t LastError() override { return lastError_; }

  FileErrorKind ClassifyFileError(std::uint32_t error) override {
    if (error == EEXIST) {
      return FileErrorKind::Exists;
    }
    if (error == EACCES || error == EPERM) {
      return FileErrorKind::AccessDenied;
    }
    return FileErrorKind::Other;
  }

  bool ReadUserSettingWord(const char* keyPath, const char* valueName,
                           std::uint32_t* word) override {
    PathBuffer path;
    if (!SettingPath(keyPath, valueName, path)) {
      return false;
    }
    int fd = open(path.Text(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      return false;
    }
    // One byte more than a word, to tell "longer than four bytes" apart.
    unsigned char data[5] = {0, 0, 0, 0, 0};
    std::size_t length = 0;
    bool ok = ReadUpTo(fd, data, sizeof data, &length);
    close(fd);
    if (!ok || length > 4) {
      return false;
    }
    *word = static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
            static_cast<std::uint32_t>(data[2]) << 16 | static_cast<std::uint32_t>(data[3]) << 24;
    return true;
  }

  bool UserName(char* buffer, std::uint32_t size) override {
    return LoginField(&passwd::pw_name, buffer, size);
  }

  LocalTime Now() override {
    std::time_t now = std::time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local) == nullptr) {
      return LocalTime{1970, 1, 1, 0, 0, 0};
    }
    return LocalTime{static_cast<std::uint16_t>(local.tm_year + 1900),
                     static_cast<std::uint16_t>(local.tm_mon + 1),
                     static_cast<std::uint16_t>(local.tm_mday),
                     static_cast<std::uint16_t>(local.tm_hour),
                     static_cast<std::uint16_t>(local.tm_min),
                     static_cast<std::uint16_t>(local.tm_sec)};
  }

  const char* LogFilePath() override { return "/var/tmp/brantex.log"; }

 private:
  FileHandle Fail(int error) {
    lastError_ = static_cast<std::uint32_t>(error);
    return kInvalidFile;
  }

  FileHandle FailAndClose(int fd, int error) {
    close(fd);
    return Fail(error);
  }

  // Opened without blocking, so that a FIFO cannot make the program wait, and kept only when it
  // is a regular file: a directory gives EISDIR, anything else EINVAL, and a second name where
  // only one is allowed EMLINK.
  FileHandle OpenRegularFile(const char* name, int flags, mode_t mode, LinkRule links) {
    int fd = open(name, flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode);
    if (fd < 0) {
      return Fail(errno);
    }
    struct stat status;
    if (fstat(fd, &status) != 0) {
      return FailAndClose(fd, errno);
    }
    if (!S_ISREG(status.st_mode)) {
      return FailAndClose(fd, S_ISDIR(status.st_mode) ? EISDIR : EINVAL);
    }
    if (links == LinkRule::OnlyOne && status.st_nlink != 1) {
      return FailAndClose(fd, EMLINK);
    }
    int statusFlags = fcntl(fd, F_GETFL);
    if (statusFlags < 0 || fcntl(fd, F_SETFL, statusFlags & ~O_NONBLOCK) != 0) {
      return FailAndClose(fd, errno);
    }
    return fd;
  }

  static bool ReadUpTo(int fd, unsigned char* data, std::size_t capacity, std::size_t* length) {
    while (*length < capacity) {
      ssize_t got = read(fd, data + *length, capacity - *length);
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got < 0) {
        return false;
      }
      if (got == 0) {
        break;
      }
      *length += static_cast<std::size_t>(got);
    }
    return true;
  }

  // The named field (name or home directory) of the real user's login entry; false when there
  // is none or it does not fit.
  static bool LoginField(char* passwd::*field, char* buffer, std::size_t size) {
    struct passwd entry;
    struct passwd* found = nullptr;
    char scratch[4096];
    if (getpwuid_r(getuid(), &entry, scratch, sizeof scratch, &found) != 0 || found == nullptr ||
        found->*field == nullptr) {
      return false;
    }
    std::size_t length = std::strlen(found->*field);
    if (length == 0 || length >= size) {
      return false;
    }
    std::memcpy(buffer, found->*field, length + 1);
    return true;
  }

  // "Software\Vendor\product" + value lives at $XDG_CONFIG_HOME/Vendor/product/value, with
  // $XDG_CONFIG_HOME defaulting to ~/.config.
  static bool SettingPath(const char* keyPath, const char* valueName, PathBuffer& path) {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/') {
      path.Append(config);
    } else {
      const char* home = std::getenv("HOME");
      char entryHome[PATH_MAX];
      if (home == nullptr || home[0] == 0) {
        if (!LoginField(&passwd::pw_dir, entryHome, sizeof entryHome)) {
          return false;
        }
        home = entryHome;
      }
      path.Append(home);
      path.Append("/.config");
    }
    constexpr char kPrefix[] = "Software\\";
    if (std::strncmp(keyPath, kPrefix, sizeof kPrefix - 1) == 0) {
      keyPath += sizeof kPrefix - 1;
    }
    path.Append("/");
    for (const char* at = keyPath; *at != 0; ++at) {
      path.Append(*at == '\\' ? '/' : *at);
    }
    path.Append("/");
    path.Append(valueName);
    return path.Fits();
  }

  std::uint32_t lastError_ = 0;
};

}  // namespace

Platform& NativePlatform() noexcept {
  static PosixPlatform native;
  return native;
}
