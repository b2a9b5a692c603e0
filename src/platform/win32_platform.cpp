// The Win32 file, registry, user and clock calls behind the Platform interface.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/platform.h"

namespace {

HANDLE ToHandle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

FileHandle FromHandle(HANDLE handle) {
  return handle == INVALID_HANDLE_VALUE ? kInvalidFile : reinterpret_cast<FileHandle>(handle);
}

// Every file is opened with FILE_SHARE_READ: others may read it while it is open, never write.
HANDLE OpenShared(const char* name, DWORD access, DWORD disposition) {
  return CreateFileA(name, access, FILE_SHARE_READ, nullptr, disposition, FILE_ATTRIBUTE_ARCHIVE,
                     nullptr);
}

class Win32Platform final : public Platform {
 public:
  FileHandle OpenForReading(const char* name) override {
    return FromHandle(OpenShared(name, GENERIC_READ, OPEN_EXISTING));
  }

  // No security attributes in either case: the file gets the default rights of its directory,
  // which on Windows already keep other users out of the user's own folders.
  FileHandle CreateNewFile(const char* name, FileRights) override {
    return FromHandle(OpenShared(name, GENERIC_WRITE, CREATE_NEW));
  }

  FileHandle OpenForAppending(const char* name) override {
    HANDLE handle = OpenShared(name, GENERIC_WRITE, OPEN_ALWAYS);
    if (handle == INVALID_HANDLE_VALUE) {
      return kInvalidFile;
    }
    if (SetFilePointer(handle, 0, nullptr, FILE_END) == INVALID_SET_FILE_POINTER) {
      // Keep the pointer call's error for LastError(), not the close's.
      DWORD error = GetLastError();
      CloseHandle(handle);
      SetLastError(error);
      return kInvalidFile;
    }
    return FromHandle(handle);
  }

  static_assert(kInvalidFileSize == INVALID_FILE_SIZE);
  // Without its high part the size of a file of 4 GiB or more would be its size modulo 2^32.
  std::uint32_t FileSize(FileHandle file) override {
    DWORD high = 0;
    DWORD low = GetFileSize(ToHandle(file), &high);
    return high == 0 ? low : kInvalidFileSize;
  }

  bool ReadFile(FileHandle file, void* bytes, std::uint32_t count) override {
    DWORD countRead = 0;
    return ::ReadFile(ToHandle(file), bytes, count, &countRead, nullptr) != FALSE;
  }

  bool WriteFile(FileHandle file, const void* bytes, std::uint32_t count) override {
    DWORD countWritten = 0;
    return ::WriteFile(ToHandle(file), bytes, count, &countWritten, nullptr) != FALSE;
  }

  void CloseFile(FileHandle file) override { CloseHandle(ToHandle(file)); }

  std::uint32_t LastError() override { return GetLastError(); }

  FileErrorKind ClassifyFileError(std::uint32_t error) override {
    if (error == ERROR_FILE_EXISTS) {
      return FileErrorKind::Exists;
    }
    if (error == ERROR_ACCESS_DENIED) {
      return FileErrorKind::AccessDenied;
    }
    return FileErrorKind::Other;
  }

  bool ReadUserSettingWord(const char* keyPath, const char* valueName,
                           std::uint32_t* word) override {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, keyPath, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
      return false;
    }
    // The type is not asked for: up to four bytes of any value fill the low bytes of the word;
    // a longer value fails with ERROR_MORE_DATA.
    DWORD data = 0;
    DWORD size = sizeof data;
    LONG status =
        RegQueryValueExA(key, valueName, nullptr, nullptr, reinterpret_cast<BYTE*>(&data), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) {
      return false;
    }
    *word = data;
    return true;
  }

  bool UserName(char* buffer, std::uint32_t size) override {
    DWORD length = size;
    return GetUserNameA(buffer, &length) != FALSE;
  }

  LocalTime Now() override {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return LocalTime{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
  }

  const char* LogFilePath() override { return "c:\\brantex.log"; }
};

}  // namespace

Platform& NativePlatform() noexcept {
  static Win32Platform native;
  return native;
}
