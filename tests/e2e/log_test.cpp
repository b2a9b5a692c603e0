// The diagnostic log of the built binary in the one shared log file. These tests hold a lock so
// that no two of them append at the same time; every other run gets an empty config home and so
// never logs. A second test run in another build directory at the same time shares the file and
// can disturb them.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/run_binary.h"

namespace {

const char kLogPath[] = "/var/tmp/brantex.log";

// A config home whose LogError setting holds the given bytes (none: no setting at all).
class LogSwitch {
 public:
  explicit LogSwitch(const char* data, std::size_t length) {
    if (data != nullptr) {
      std::filesystem::create_directories(home_.File("Halvorn, Inc./pkcs"));
      WriteWholeFile(home_.File("Halvorn, Inc./pkcs/LogError"), std::string(data, length));
    }
  }
  std::vector<std::string> Environment() const { return {"XDG_CONFIG_HOME=" + home_.Path()}; }

 private:
  TempDir home_;
};

std::vector<std::string> LinesAfter(std::size_t offset) {
  std::string text = ReadWholeFile(kLogPath);
  std::vector<std::string> lines;
  std::size_t at = offset;
  while (at < text.size()) {
    std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      lines.push_back(text.substr(at));
      break;
    }
    lines.push_back(text.substr(at, end + 2 - at));
    at = end + 2;
  }
  return lines;
}

std::size_t LogSize() {
  std::error_code error;
  auto size = std::filesystem::file_size(kLogPath, error);
  return error ? 0 : static_cast<std::size_t>(size);
}

TEST(LogE2ETest, ParserFailureAppendsTheParsersLineThenMains) {
  LogSwitch on("\1\0\0\0", 4);
  std::size_t before = LogSize();
  RunResult run = RunBrantex({"-p12"}, "", on.Environment());
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.err, "");
  std::vector<std::string> lines = LinesAfter(before);
  ASSERT_EQ(lines.size(), 2u);
  const std::regex parse(
      R"(CmdParams::Parse\(\)\. - [^ ]+ : \d{1,2}:\d{1,2},  \d{4}:\d{1,2}:\d{1,2} : Returning from function\. : 80007002\.\r\n)");
  const std::regex main(
      R"(main\(\)\. - [^ ]+ : \d{1,2}:\d{1,2},  \d{4}:\d{1,2}:\d{1,2} : Returning from function\. : 80007002\.\r\n)");
  EXPECT_TRUE(std::regex_match(lines[0], parse)) << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], main)) << lines[1];
}

TEST(LogE2ETest, MissingFileGivesTheOpenFailureLines) {
  LogSwitch on("\1", 1);
  std::size_t before = LogSize();
  RunResult run = RunBrantex({"-p12", "/nonexistent/x.p12"}, "", on.Environment());
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.err, "");
  std::vector<std::string> lines = LinesAfter(before);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[1].find(" : CreateFile() failed for pfx file. : 2.\r\n"), std::string::npos);
  EXPECT_NE(lines[2].find("_GetKeyAndCert(). - "), std::string::npos);
  EXPECT_NE(lines[2].find(" : Returning from function. : 80007012.\r\n"), std::string::npos);
}

TEST(LogE2ETest, SwitchOffAppendsNothingAndCreatesNoFile) {
  // Set the shared log aside for the test, so that its absence can be observed.
  std::string aside = std::string(kLogPath) + ".aside-" + std::to_string(getpid());
  bool hadLog = std::rename(kLogPath, aside.c_str()) == 0;
  for (auto [data, length] :
       {std::pair<const char*, std::size_t>{nullptr, 0}, {"\0\0\0\0", 4}, {"\1\0\0\0\0", 5}}) {
    LogSwitch off(data, length);
    RunResult run = RunBrantex({"-p12"}, "", off.Environment());
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(FileExists(kLogPath)) << length;
  }
  if (hadLog) {
    std::rename(aside.c_str(), kLogPath);
  }
}

}  // namespace
