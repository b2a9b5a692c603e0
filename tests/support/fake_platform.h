// Test doubles for the platform seam: forward everything to the real platform and override
// only the call a test is about.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

class ForwardingPlatform : public Platform {
 public:
  explicit ForwardingPlatform(Platform& inner = NativePlatform()) : inner_(inner) {}

  FileHandle OpenForReading(const char* name) override { return inner_.OpenForReading(name); }
  FileHandle CreateNewFile(const char* name, FileRights rights) override {
    return inner_.CreateNewFile(name, rights);
  }
  FileHandle OpenForAppending(const char* name) override { return inner_.OpenForAppending(name); }
  std::uint32_t FileSize(FileHandle file) override { return inner_.FileSize(file); }
  bool ReadFile(FileHandle file, void* bytes, std::uint32_t count) override {
    return inner_.ReadFile(file, bytes, count);
  }
  bool WriteFile(FileHandle file, const void* bytes, std::uint32_t count) override {
    return inner_.WriteFile(file, bytes, count);
  }
  void CloseFile(FileHandle file) override { inner_.CloseFile(file); }
  std::uint32_t LastError() override { return inner_.LastError(); }
  FileErrorKind ClassifyFileError(std::uint32_t error) override {
    return inner_.ClassifyFileError(error);
  }
  bool ReadUserSettingWord(const char* keyPath, const char* valueName,
                           std::uint32_t* word) override {
    return inner_.ReadUserSettingWord(keyPath, valueName, word);
  }
  bool UserName(char* buffer, std::uint32_t size) override { return inner_.UserName(buffer, size); }
  LocalTime Now() override { return inner_.Now(); }
  const char* LogFilePath() override { return inner_.LogFilePath(); }

 protected:
  Platform& inner_;
};

// Keeps the log's lines in memory instead of the shared log file, with a log switch, user and
// clock the test sets: by default the log is on, the user "tester" and the time 14:05 on
// 9 July 2010. Installs itself for its lifetime.
class LogCapture : public ForwardingPlatform {
 public:
  LogCapture();
  ~LogCapture() override;

  bool switchPresent = true;
  std::uint32_t switchWord = 1;
  const char* user = "tester";  // null: the name cannot be had
  LocalTime now{2010, 7, 9, 14, 5, 37};
  bool logOpenFails = false;
  int logOpens = 0;

  const std::vector<std::string>& Lines() const { return lines_; }  // as written, line ends too
  // The lines without their "label - user : time,  date : " prefix: "message : value." each.
  std::vector<std::string> Entries() const;

  FileHandle OpenForAppending(const char* name) override;
  bool WriteFile(FileHandle file, const void* bytes, std::uint32_t count) override;
  void CloseFile(FileHandle file) override;
  bool ReadUserSettingWord(const char* keyPath, const char* valueName,
                           std::uint32_t* word) override;
  bool UserName(char* buffer, std::uint32_t size) override;
  LocalTime Now() override;

 private:
  static constexpr FileHandle kLogHandle = 0x10000;
  std::vector<std::string> lines_;
  ScopedPlatform scope_;
};

// Fails the allocation with the given index (counted from 0) and counts all of them.
class AllocationFailure {
 public:
  explicit AllocationFailure(long failAt);
  ~AllocationFailure();
  static long Count();

 private:
  static bool Gate(std::size_t count);
};
