#include "support/fake_platform.h"

#include <cstdio>
#include <cstring>

#include "common/memory.h"

// scope_ is declared last, so the other members are ready before it starts and outlive it.
LogCapture::LogCapture() : scope_(*this) {}
LogCapture::~LogCapture() = default;

std::vector<std::string> LogCapture::Entries() const {
  std::vector<std::string> entries;
  for (const std::string& line : lines_) {
    // label - user : h:m,  y:m:d : message : value.\r\n
    std::size_t dateEnd = line.find(" : ", line.find(",  "));
    // The separator is sought from the ",  " onwards because the user name is followed by " : "
    // too. "Error - tester : 14:05,  2010:7:9 : text : 5.\r\n" becomes "Error text : 5."; a line
    // without the date is kept whole.
    std::string entry = dateEnd == std::string::npos ? line : line.substr(dateEnd + 3);
    if (entry.size() >= 2 && entry.compare(entry.size() - 2, 2, "\r\n") == 0) {
      entry.resize(entry.size() - 2);
    }
    entries.push_back(line.substr(0, line.find(" - ")) + " " + entry);
  }
  return entries;
}

FileHandle LogCapture::OpenForAppending(const char* name) {
  if (std::strcmp(name, inner_.LogFilePath()) == 0) {
    ++logOpens;
    return logOpenFails ? kInvalidFile : kLogHandle;
  }
  return inner_.OpenForAppending(name);
}

bool LogCapture::WriteFile(FileHandle file, const void* bytes, std::uint32_t count) {
  if (file == kLogHandle) {
    lines_.emplace_back(static_cast<const char*>(bytes), count);
    return true;
  }
  return inner_.WriteFile(file, bytes, count);
}

void LogCapture::CloseFile(FileHandle file) {
  if (file != kLogHandle) {
    inner_.CloseFile(file);
  }
}

bool LogCapture::ReadUserSettingWord(const char*, const char*, std::uint32_t* word) {
  if (switchPresent) {
    *word = switchWord;
  }
  return switchPresent;
}

bool LogCapture::UserName(char* buffer, std::uint32_t size) {
  if (user == nullptr) {
    return false;
  }
  std::snprintf(buffer, size, "%s", user);
  return true;
}

LocalTime LogCapture::Now() { return now; }

namespace {
long failIndex = -1;
long allocationCount = 0;
}  // namespace

AllocationFailure::AllocationFailure(long failAt) {
  failIndex = failAt;
  allocationCount = 0;
  SetAllocationGate(&Gate);
}

AllocationFailure::~AllocationFailure() { SetAllocationGate(nullptr); }

long AllocationFailure::Count() { return allocationCount; }

// The index is compared before it is incremented: with failAt 2, requests 0 and 1 pass, the third
// is refused and later ones pass. A negative failAt only counts.
bool AllocationFailure::Gate(std::size_t) { return allocationCount++ != failIndex; }
