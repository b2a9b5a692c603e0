#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/platform.h"

namespace {

constexpr mode_t kDefaultMode = 0666;  // narrowed by the user's umask, as every tool's files
constexpr mode_t kOwnerOnlyMode = 0600;

class PosixPlatform final : public Platform {
 public:
  FileHandle OpenForReading(const char* name) override {
    // Non-blocking, so that a FIFO cannot make the program wait; only regular files are read.
    int fd = open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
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
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      return FailAndClose(fd, errno);
    }
    return fd;
  }

  FileHandle CreateNewFile(const char* name, FileRights rights) override {
    mode_t mode = rights == FileRights::OwnerOnly ? kOwnerOnlyMode : kDefaultMode;
    int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    return fd < 0 ? Fail(errno) : fd;
  }

  FileHandle OpenForAppending(const char* name) override {
    int fd = open(name, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kDefaultMode);
    return fd < 0 ? Fail(errno) : fd;
  }

  std::uint32_t FileSize(FileHandle file) override {
    struct stat status;
    if (fstat(static_cast<int>(file), &status) != 0) {
      lastError_ = static_cast<std::uint32_t>(errno);
      return 0xFFFFFFFFu;
    }
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(status.st_size));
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
      if (put < 0) {
        lastError_ = static_cast<std::uint32_t>(errno);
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
    std::string path = SettingPath(keyPath, valueName);
    if (path.empty()) {
      return false;
    }
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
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
    struct passwd entry;
    struct passwd* found = nullptr;
    char scratch[4096];
    if (getpwuid_r(getuid(), &entry, scratch, sizeof scratch, &found) != 0 || found == nullptr ||
        found->pw_name == nullptr) {
      return false;
    }
    std::size_t length = std::strlen(found->pw_name);
    if (length == 0 || length >= size) {
      return false;
    }
    std::memcpy(buffer, found->pw_name, length + 1);
    return true;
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

  // "Software\Vendor\product" + value lives at $XDG_CONFIG_HOME/Vendor/product/value.
  static std::string SettingPath(const char* keyPath, const char* valueName) {
    std::string base;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/') {
      base = config;
    } else {
      std::string home = HomeDirectory();
      if (home.empty()) {
        return std::string();
      }
      base = home + "/.config";
    }
    std::string key = keyPath;
    const std::string prefix = "Software\\";
    if (key.compare(0, prefix.size(), prefix) == 0) {
      key.erase(0, prefix.size());
    }
    for (char& c : key) {
      if (c == '\\') {
        c = '/';
      }
    }
    return base + "/" + key + "/" + valueName;
  }

  static std::string HomeDirectory() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != 0) {
      return home;
    }
    struct passwd entry;
    struct passwd* found = nullptr;
    char scratch[4096];
    if (getpwuid_r(getuid(), &entry, scratch, sizeof scratch, &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr) {
      return std::string();
    }
    return found->pw_dir;
  }

  std::uint32_t lastError_ = 0;
};

}  // namespace

Platform& NativePlatform() noexcept {
  static PosixPlatform native;
  return native;
}
