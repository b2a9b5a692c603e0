// The operating system's services that the program needs: files, the per-user setting,
// the user's name and the local time. Nothing outside src/platform calls the system for these.
#pragma once

#include <cstdint>

using FileHandle = std::intptr_t;
inline constexpr FileHandle kInvalidFile = -1;
// GetFileSize's INVALID_FILE_SIZE: what FileSize returns when it fails or the size does not fit
// 32 bits. No buffer of that size can ever be allocated.
inline constexpr std::uint32_t kInvalidFileSize = 0xFFFFFFFFu;

enum class FileRights {
  Default,    // the platform's default access rights
  OwnerOnly,  // readable and writable by the owner alone, for secrets
};

enum class FileErrorKind { Exists, AccessDenied, Other };

struct LocalTime {
  std::uint16_t year;
  std::uint16_t month;   // 1 to 12
  std::uint16_t day;     // 1 to 31
  std::uint16_t hour;    // 0 to 23
  std::uint16_t minute;  // 0 to 59
  std::uint16_t second;
};

// A narrow interface so that tests can replace any one call with a failing one.
class Platform {
 public:
  virtual ~Platform() = default;

  // A failed open returns kInvalidFile; LastError() then tells why.
  virtual FileHandle OpenForReading(const char* name) = 0;
  virtual FileHandle CreateNewFile(const char* name, FileRights rights) = 0;
  virtual FileHandle OpenForAppending(const char* name) = 0;
  // The size; kInvalidFileSize on failure (LastError() then tells why) and for a file of
  // 4 GiB - 1 or more, which could never be read whole.
  virtual std::uint32_t FileSize(FileHandle file) = 0;
  virtual bool ReadFile(FileHandle file, void* bytes, std::uint32_t count) = 0;
  virtual bool WriteFile(FileHandle file, const void* bytes, std::uint32_t count) = 0;
  virtual void CloseFile(FileHandle file) = 0;
  // The error code of the call that has just failed; read it before any other call.
  virtual std::uint32_t LastError() = 0;
  virtual FileErrorKind ClassifyFileError(std::uint32_t error) = 0;

  // Up to four bytes of a per-user setting in a zeroed little-endian word; false when the
  // setting is missing, unreadable or longer than four bytes.
  virtual bool ReadUserSettingWord(const char* keyPath, const char* valueName,
                                   std::uint32_t* word) = 0;
  virtual bool UserName(char* buffer, std::uint32_t size) = 0;
  virtual LocalTime Now() = 0;
  virtual const char* LogFilePath() = 0;
};

// The platform in use: the native one unless a test has put another in place.
Platform& CurrentPlatform() noexcept;
Platform& NativePlatform() noexcept;

class ScopedPlatform {
 public:
  explicit ScopedPlatform(Platform& replacement) noexcept;
  ~ScopedPlatform();
  ScopedPlatform(const ScopedPlatform&) = delete;
  ScopedPlatform& operator=(const ScopedPlatform&) = delete;

 private:
  Platform* previous_;
};

// Owns an open file and closes it through the platform in use when it closes.
class File {
 public:
  File() noexcept = default;
  explicit File(FileHandle handle) noexcept : handle_(handle) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { Close(); }

  bool IsOpen() const noexcept { return handle_ != kInvalidFile; }
  FileHandle Handle() const noexcept { return handle_; }
  void Reset(FileHandle handle) noexcept {
    Close();
    handle_ = handle;
  }
  void Close() noexcept {
    if (handle_ != kInvalidFile) {
      CurrentPlatform().CloseFile(handle_);
      handle_ = kInvalidFile;
    }
  }

 private:
  FileHandle handle_ = kInvalidFile;
};
