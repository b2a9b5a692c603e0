/*
 * Checks the text WriteLog produces, and when it produces any, through a fake platform that
 * supplies the clock, the user name and the log switch and keeps the written lines in memory. A
 * test builds the platform first, changes the fields it needs, calls WriteLog and then looks at
 * Lines(). The fixed clock and user let whole lines be compared exactly, CR LF included.
 */
#include "log/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_platform.h"

namespace {

// The log's own tests name the user "operator".
class LogPlatform : public LogCapture {
 public:
  LogPlatform() { user = "operator"; }
};

TEST(WriteLogTest, WritesLabelUserTimeDateMessageAndHexValue) {
  LogPlatform platform;
  WriteLog("_GetKeyAndCert().", "CreateFile() failed for pfx file.", 0, 2);
  WriteLog("_GetKeyAndCert().", "Returning from function.", 0, 0x80007012u);
  ASSERT_EQ(platform.Lines().size(), 2u);
  EXPECT_EQ(platform.Lines()[0],
            "_GetKeyAndCert(). - operator : 14:5,  2010:7:9 : CreateFile() failed for pfx file. "
            ": 2.\r\n");
  EXPECT_EQ(platform.Lines()[1],
            "_GetKeyAndCert(). - operator : 14:5,  2010:7:9 : Returning from function. : "
            "80007012.\r\n");
}

// Numbers are written without padding, so minute 7 of hour 0 gives 0:7. A null user name becomes
// "default", and the value is hexadecimal without a prefix: 86 appears as 56.
TEST(WriteLogTest, FieldsWithoutLeadingZerosAndDefaultUser) {
  LogPlatform platform;
  platform.now = LocalTime{2004, 1, 1, 0, 7, 0};
  platform.user = nullptr;
  WriteLog("main().", "Returning from function.", 0, 0);
  WriteLog("main().", "Returning from function.", 0, 86);
  ASSERT_EQ(platform.Lines().size(), 2u);
  EXPECT_EQ(platform.Lines()[0],
            "main(). - default : 0:7,  2004:1:1 : Returning from function. : 0.\r\n");
  EXPECT_EQ(platform.Lines()[1],
            "main(). - default : 0:7,  2004:1:1 : Returning from function. : 56.\r\n");
}

TEST(WriteLogTest, FormatArgumentDecidesWhetherTheMessageIsAFormat) {
  LogPlatform platform;
  // With a format argument of 0 the message is copied as it stands, its percent sign included;
  // with 5 the same text becomes "step 5".
  WriteLog("x().", "step %d", 0, 1);
  WriteLog("x().", "step %d", 5, 1);
  ASSERT_EQ(platform.Lines().size(), 2u);
  EXPECT_EQ(platform.Lines()[0], "x(). - operator : 14:5,  2010:7:9 : step %d : 1.\r\n");
  EXPECT_EQ(platform.Lines()[1], "x(). - operator : 14:5,  2010:7:9 : step 5 : 1.\r\n");
}

TEST(WriteLogTest, LongLineIsCutAt1023CharactersWithoutItsEnding) {
  LogPlatform platform;
  std::string label(600, 'L');
  std::string message(600, 'M');
  WriteLog(label.c_str(), message.c_str(), 0, 1);
  ASSERT_EQ(platform.Lines().size(), 1u);
  const std::string& line = platform.Lines()[0];
  EXPECT_EQ(line.size(), 1023u);
  // The label's 600 characters and the 32 of user, time and date leave 1023 - 632 = 391 for the
  // message, so the value and the CR LF are lost.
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
  EXPECT_EQ(platform.Lines().size(), GetParam().writes ? 1u : 0u);
  EXPECT_EQ(platform.logOpens, GetParam().writes ? 1 : 0);  // no file touched when off
}

// The whole word counts: 0x01000000 has a zero low byte and still turns the log on.
INSTANTIATE_TEST_SUITE_P(Switch, WriteLogSwitchTest,
                         testing::Values(SwitchCase{"missing", false, 0, false},
                                         SwitchCase{"zero", true, 0, false},
                                         SwitchCase{"one", true, 1, true},
                                         SwitchCase{"high_byte", true, 0x01000000u, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WriteLogTest, AFileThatCannotBeOpenedLosesTheLineQuietly) {
  LogPlatform platform;
  platform.logOpenFails = true;
  WriteLog("main().", "Returning from function.", 0, 0);
  EXPECT_TRUE(platform.Lines().empty());
}

}  // namespace
