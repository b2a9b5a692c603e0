/*
 * Runs the command-line parser on argument lists and checks its result code, the four fields it
 * fills and the one line it logs. Parse wraps the list in an Argv, empties the fields and calls
 * ParseCmdParams. What the parser overwrites shows up in the caller's strings, which is how the
 * later tests see that a password was masked.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/cmd_params_parser.h"
#include "support/argv.h"
#include "support/fake_platform.h"

namespace {

struct ParseCase {
  std::vector<std::string> arguments;  // after the program's path
  // For CONV_E_INVALID_PARAMS the four texts below are placeholders, since the test compares no
  // fields then.
  ResultCode result;
  const char* p12File;
  const char* password;
  const char* keyFile;
  const char* certFile;
};

// Parses a copy of the arguments, as the process would see them.
ResultCode Parse(CmdParams& params, std::vector<std::string>& arguments) {
  Argv argv(arguments);
  params.Reset();
  return ParseCmdParams(argv.Count(), argv.Pointers(), params);
}

class ParseTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, FillsTheFieldsAndReturnsTheCode) {
  // A copy of its own, because parsing may overwrite the password in the list.
  ParseCase c = GetParam();
  LogCapture log;
  CmdParams params;
  EXPECT_EQ(Parse(params, c.arguments), c.result);
  // A refused line may have filled some fields already, so nothing is claimed about them;
  // CONV_E_NO_P12_FILE still has its fields checked.
  if (c.result != CONV_E_INVALID_PARAMS) {
    EXPECT_STREQ(params.p12File.Narrow(), c.p12File);
    EXPECT_STREQ(params.password.Narrow(), c.password);
    EXPECT_STREQ(params.keyFile.Narrow(), c.keyFile);
    EXPECT_STREQ(params.certFile.Narrow(), c.certFile);
  }
  char value[16];
  std::snprintf(value, sizeof value, "%x", ResultBits(c.result));
  // Stops the test here if the log is empty, before entry 0 is read.
  ASSERT_EQ(log.Entries().size(), 1u);
  EXPECT_EQ(log.Entries()[0],
            std::string("CmdParams::Parse(). Returning from function. : ") + value + ".");
}

// Arguments go in pairs of name and value. Names match in any letter case and order, and a
// repeated name keeps its last value. The word after a name is taken as its value even if it looks
// like a name: "-p12" "-key" gives the file "-key". An empty -p12 value counts as no file.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, ParseTest,
    testing::Values(
        ParseCase{{"-p12", "a.p12"}, S_OK, "a.p12", "", "", ""},
        ParseCase{{"-P12", "a.p12", "-PASSWD", "pw", "-Key", "k.pem", "-CER", "c.pem"},
                  S_OK,
                  "a.p12",
                  "pw",
                  "k.pem",
                  "c.pem"},
        ParseCase{{"-cer", "c", "-key", "k", "-passwd", "", "-p12", "x"}, S_OK, "x", "", "k", "c"},
        ParseCase{{"-p12"}, CONV_E_INVALID_PARAMS, "", "", "", ""},
        ParseCase{{"-key", "k.pem"}, CONV_E_NO_P12_FILE, "", "", "k.pem", ""},
        ParseCase{{"-p12", ""}, CONV_E_NO_P12_FILE, "", "", "", ""},
        ParseCase{{"-p12", "a.p12", "-p12", "b.p12"}, S_OK, "b.p12", "", "", ""},
        ParseCase{{"-p12", "-key"}, S_OK, "-key", "", "", ""},
        ParseCase{{"-p12", "a.p12", "extra"}, CONV_E_INVALID_PARAMS, "", "", "", ""},
        ParseCase{{"-p12", "a.p12", "-x", "y"}, CONV_E_INVALID_PARAMS, "", "", "", ""},
        ParseCase{{"-x", "y"}, CONV_E_INVALID_PARAMS, "", "", "", ""},
        ParseCase{{"-p12=a.p12", "b"}, CONV_E_INVALID_PARAMS, "", "", "", ""},
        ParseCase{{"-keyfile", "k", "-p12", "a"}, CONV_E_INVALID_PARAMS, "", "", "", ""},
        ParseCase{{"", "a", "-p12", "a"}, CONV_E_INVALID_PARAMS, "", "", "", ""},
        ParseCase{{"/?", "a"}, CONV_E_INVALID_PARAMS, "", "", "", ""},
        ParseCase{{"-p12", "a", "/?", "x"}, CONV_E_INVALID_PARAMS, "", "", "", ""}));

// Both passwords are masked at their own length, six and three characters, though only the last
// one is kept in the field.
TEST(ParseTest, PasswordIsHiddenInArgvOnceCopied) {
  std::vector<std::string> arguments = {"-passwd", "s3cret", "-p12", "a.p12", "-passwd", "two"};
  CmdParams params;
  EXPECT_EQ(Parse(params, arguments), S_OK);
  EXPECT_STREQ(params.password.Narrow(), "two");
  EXPECT_EQ(arguments[1], "xxxxxx");
  EXPECT_EQ(arguments[5], "xxx");
  EXPECT_EQ(arguments[3], "a.p12");  // nothing else changes
}

// A command line refused before its password, or never parsed, still hides it.
TEST(ParseTest, PasswordIsHiddenAlsoWhereTheParseDoesNotReachIt) {
  std::vector<std::string> arguments = {"-x", "y", "-PassWd", "s3cret", "-p12", "a.p12"};
  CmdParams params;
  EXPECT_EQ(Parse(params, arguments), CONV_E_INVALID_PARAMS);
  EXPECT_EQ(arguments, (std::vector<std::string>{"-x", "y", "-PassWd", "xxxxxx", "-p12", "a.p12"}));

  // The masking also works without a parse. It needs the whole name: "-passwdx" is another word,
  // so "kept" stays.
  std::vector<std::string> usage = {"/?", "-passwd", "s3cret", "-passwdx", "kept"};
  Argv argv(usage);
  HidePasswordArguments(argv.Count(), argv.Pointers());
  EXPECT_EQ(usage, (std::vector<std::string>{"/?", "-passwd", "xxxxxx", "-passwdx", "kept"}));
}

TEST(ParseTest, ResetEmptiesEveryField) {
  std::vector<std::string> arguments = {"-p12", "a", "-passwd", "b", "-key", "c", "-cer", "d"};
  CmdParams params;
  // The fields must be filled first, or the checks after Reset would prove nothing.
  ASSERT_EQ(Parse(params, arguments), S_OK);
  params.Reset();
  EXPECT_TRUE(params.p12File.IsEmpty());
  EXPECT_TRUE(params.password.IsEmpty());
  EXPECT_TRUE(params.keyFile.IsEmpty());
  EXPECT_TRUE(params.certFile.IsEmpty());
}

}  // namespace
