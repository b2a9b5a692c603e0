// Runs the built brantex (or, with BRANTEX_RUNNER set, through that runner such as wine) and
// collects what it printed, for the end-to-end tests.
#pragma once

#include <string>
#include <vector>

struct RunResult {
  std::string out;
  std::string err;
  int exitStatus = -1;
};

// The binary under test: $BRANTEX_BINARY, else the path the build compiled in.
std::string BrantexBinary();

// Whether the binary under test is the Windows program (run under wine).
bool IsWindowsBinary();

// What the binary under test prints for `text`, given with "\n" line ends: the Windows program
// ends every line with CR LF.
std::string ConsoleText(const std::string& text);

// Runs the binary with `arguments` in `directory` (empty: the current one), with the extra
// environment entries ("NAME=value") added to the inherited environment.
RunResult RunBrantex(const std::vector<std::string>& arguments, const std::string& directory = "",
                     const std::vector<std::string>& environment = {});

// A fresh directory under the system's temporary directory, removed with its contents at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string ReadWholeFile(const std::string& path);
bool FileExists(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& bytes);
