#include "log/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_platform.h"

namespace {

// A platform whose log switch, user and clock the test sets; log lines are kept in memory.
class LogPlatform : public ForwardingPlatform {
 public:
  LogPlatform() : scope_(*this) {}

  bool switchPresent = true;
  std::uint32_t switchWord = 1;
  const char* user = "operator";  // null: the name cannot be had
  LocalTime now{2010, 7, 9, 14, 5, 37};
  bool openFails = false;
  std::vector<std::string> lines;
  int opens = 0;

  bool ReadUserSettingWord(const char*, const char*, std::uint32_t* word) override {
    if (switchPresent) {
      *word = switchWord;
    }
    return switchPresent;
  }
  FileHandle OpenForAppending(const char*) override {
    ++opens;
    return openFails ? kInvalidFile : kLog;
  }
  bool WriteFile(FileHandle file, const void* bytes, std::uint32_t count) override {
    EXPECT_EQ(file, kLog);
    lines.emplace_back(static_cast<const char*>(bytes), count);
    return true;
  }
  void CloseFile(FileHandle file) override { EXPECT_EQ(file, kLog); }
  bool UserName(char* buffer, std::uint32_t size) override {
    if (user == nullptr) {
      return false;
    }
    std::snprintf(buffer, size, "%s", user);
    return true;
  }
  LocalTime Now() override { return now; }

 private:
  static constexpr FileHandle kLog = 4242;
  ScopedPlatform scope_;
};

TEST(WriteLogTest, WritesLabelUserTimeDateMessageAndHexValue) {
  LogPlatform platform;
  WriteLog("_GetKeyAndCert().", "CreateFile() failed for pfx file.", 0, 2);
  WriteLog("_GetKeyAndCert().", "Returning from function.", 0, 0x80007012u);
  ASSERT_EQ(platform.lines.size(), 2u);
  EXPECT_EQ(platform.lines[0],
            "_GetKeyAndCert(). - operator : 14:5,  2010:7:9 : CreateFile() failed for pfx file. "
            ": 2.\r\n");
  EXPECT_EQ(platform.lines[1],
            "_GetKeyAndCert(). - operator : 14:5,  2010:7:9 : Returning from function. : "
            "80007012.\r\n");
}

TEST(WriteLogTest, FieldsWithoutLeadingZerosAndDefaultUser) {
  LogPlatform platform;
  platform.now = LocalTime{2004, 1, 1, 0, 7, 0};
  platform.user = nullptr;
  WriteLog("main().", "Returning from function.", 0, 0);
  WriteLog("main().", "Returning from function.", 0, 86);
  ASSERT_EQ(platform.lines.size(), 2u);
  EXPECT_EQ(platform.lines[0], "main(). - default : 0:7,  2004:1:1 : Returning from function. : 0.\r\n");
  EXPECT_EQ(platform.lines[1], "main(). - default : 0:7,  2004:1:1 : Returning from function. : 56.\r\n");
}

TEST(WriteLogTest, FormatArgumentDecidesWhetherTheMessageIsAFormat) {
  LogPlatform platform;
  WriteLog("x().", "step %d", 0, 1);
  WriteLog("x().", "step %d", 5, 1);
  ASSERT_EQ(platform.lines.size(), 2u);
  EXPECT_EQ(platform.lines[0], "x(). - operator : 14:5,  2010:7:9 : step %d : 1.\r\n");
  EXPECT_EQ(platform.lines[1], "x(). - operator : 14:5,  2010:7:9 : step 5 : 1.\r\n");
}

TEST(WriteLogTest, LongLineIsCutAt1023CharactersWithoutItsEnding) {
  LogPlatform platform;
  std::string label(600, 'L');
  std::string message(600, 'M');
  WriteLog(label.c_str(), message.c_str(), 0, 1);
  ASSERT_EQ(platform.lines.size(), 1u);
  const std::string& line = platform.lines[0];
  EXPECT_EQ(line.size(), 1023u);
  std::string expectedStart = label + " - operator : 14:5,  2010:7:9 : " + message;
  EXPECT_EQ(line, expectedStart.substr(0, 1023));
}

struct SwitchCase {
  const char* name;
  bool present;
  std::uint32_t word;
  bool writes;
};

class WriteLogSwitchTest : public testing::TestWithParam<SwitchCase> {};

TEST_P(WriteLogSwitchTest, WritesOnlyWhenTheSwitchIsNonZero) {
  LogPlatform platform;
  platform.switchPresent = GetParam().present;
  platform.switchWord = GetParam().word;
  WriteLog("main().", "Returning from function.", 0, 0);
  EXPECT_EQ(platform.lines.size(), GetParam().writes ? 1u : 0u);
  EXPECT_EQ(platform.opens, GetParam().writes ? 1 : 0);  // no file touched when off
}

INSTANTIATE_TEST_SUITE_P(Switch, WriteLogSwitchTest,
                         testing::Values(SwitchCase{"missing", false, 0, false},
                                         SwitchCase{"zero", true, 0, false},
                                         SwitchCase{"one", true, 1, true},
                                         SwitchCase{"high_byte", true, 0x01000000u, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WriteLogTest, AFileThatCannotBeOpenedLosesTheLineQuietly) {
  LogPlatform platform;
  platform.openFails = true;
  WriteLog("main().", "Returning from function.", 0, 0);
  EXPECT_TRUE(platform.lines.empty());
}

}  // namespace
