// The Windows build where it differs from the Linux one by design, checked under Wine: the log
// switch is a registry value and the log is c:\brantex.log, and the user's key store holds no key
// of a run afterwards. The WineCryptoApi tests are for the build with CryptoAPI's import, the
// WineReader ones for the default build. scripts/test-windows runs these with WINEPREFIX set.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/reference_pem.h"
#include "support/run_binary.h"

namespace {

const char kSwitchKey[] = "HKCU\\Software\\Halvorn, Inc.\\pkcs";
// Wine's CryptoAPI keeps each of the user's key containers as a registry key of this name.
const char kKeyStore[] = "HKCU\\Software\\Wine\\Crypto\\RSA";
// Wine takes the user name from USER; the import names its key container after the user.
const char kUser[] = "brantex-wine";

const std::string kFixtures = std::string(BRANTEX_TEST_DATA) + "/p12/";
// The Windows program ends every line of its output with CR LF, also inside a two-line message.
const std::string kSucceeded = "\r\nSucceeded!\r\n";
const std::string kInvalid =
    "\r\nInvalid command line parameters, please try again (80007002).\r\n"
    "For help type brantex /?\r\n";

std::string Runner() {
  const char* runner = std::getenv("BRANTEX_RUNNER");
  return runner != nullptr && runner[0] != 0 ? runner : "wine";
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// Wine's own reg tool, in the prefix under test; true when it succeeded.
bool Reg(const std::string& arguments) {
  std::string command = Runner() + " reg " + arguments + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// c:\brantex.log of the prefix, which is ~/.wine unless WINEPREFIX names another.
std::string LogPath() {
  const char* prefix = std::getenv("WINEPREFIX");
  const char* home = std::getenv("HOME");
  std::string root = prefix != nullptr && prefix[0] != 0
                         ? std::string(prefix)
                         : std::string(home != nullptr ? home : "") + "/.wine";
  return root + "/drive_c/brantex.log";
}

RunResult RunAsTestUser(const std::vector<std::string>& arguments, const std::string& directory) {
  return RunBrantex(arguments, directory, {std::string("USER=") + kUser});
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find("\r\n", at);
    end = end == std::string::npos ? text.size() : end + 2;
    lines.push_back(text.substr(at, end - at));
    at = end;
  }
  return lines;
}

std::string Escaped(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

// One log line of the test user, with any local time.
void ExpectLine(const std::string& line, const std::string& label, const std::string& message,
                const std::string& value) {
  const std::regex expected(Escaped(label) + " - " + kUser +
                            R"( : \d{1,2}:\d{1,2},  \d{4}:\d{1,2}:\d{1,2} : )" + Escaped(message) +
                            " : " + value + R"(\.\r\n)");
  EXPECT_TRUE(std::regex_match(line, expected)) << line;
}

void ExpectParserFailureLines(const std::vector<std::string>& lines) {
  ASSERT_EQ(lines.size(), 2u);
  ExpectLine(lines[0], "CmdParams::Parse().", "Returning from function.", "80007002");
  ExpectLine(lines[1], "main().", "Returning from function.", "80007002");
}

class WineLogTest : public testing::Test {
 protected:
  void SetUp() override { std::remove(LogPath().c_str()); }
  void TearDown() override {
    SetSwitch(nullptr, nullptr);
    std::remove(LogPath().c_str());
  }

  // A null type removes the key and so the switch.
  static void SetSwitch(const char* type, const char* data) {
    Reg("delete " + Quoted(kSwitchKey) + " /f");
    if (type != nullptr) {
      ASSERT_TRUE(
          Reg("add " + Quoted(kSwitchKey) + " /v LogError /t " + type + " /d " + data + " /f"));
    }
  }
};

struct SwitchCase {
  const char* name;
  const char* type;  // null: no key at all
  const char* data;
  bool on;
};

class WineLogSwitchTest : public WineLogTest, public testing::WithParamInterface<SwitchCase> {};

TEST_P(WineLogSwitchTest, TheRegistryValueDecidesWhetherLinesAreWritten) {
  SetSwitch(GetParam().type, GetParam().data);
  TempDir dir;
  RunResult run = RunAsTestUser({"-p12"}, dir.Path());
  EXPECT_EQ(run.out, kInvalid);
  if (!GetParam().on) {
    EXPECT_FALSE(FileExists(LogPath()));
    return;
  }
  ExpectParserFailureLines(SplitLines(ReadWholeFile(LogPath())));
}

// Up to four bytes of any type fill a zeroed word; longer data counts as no switch.
INSTANTIATE_TEST_SUITE_P(
    Values, WineLogSwitchTest,
    testing::Values(SwitchCase{"no_key", nullptr, nullptr, false},
                    SwitchCase{"dword_zero", "REG_DWORD", "0", false},
                    SwitchCase{"dword_one", "REG_DWORD", "1", true},
                    SwitchCase{"one_binary_byte", "REG_BINARY", "01", true},
                    SwitchCase{"four_zero_bytes", "REG_BINARY", "00000000", false},
                    SwitchCase{"five_bytes", "REG_BINARY", "0100000000", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WineLogTest, MissingFileLogsTheSystemsErrorCode) {
  SetSwitch("REG_DWORD", "1");
  TempDir dir;
  RunAsTestUser({"-p12", "missing.p12"}, dir.Path());
  std::vector<std::string> lines = SplitLines(ReadWholeFile(LogPath()));
  ASSERT_EQ(lines.size(), 4u);
  ExpectLine(lines[0], "CmdParams::Parse().", "Returning from function.", "0");
  ExpectLine(lines[1], "_GetKeyAndCert().", "CreateFile() failed for pfx file.", "2");
  ExpectLine(lines[2], "_GetKeyAndCert().", "Returning from function.", "80007012");
  ExpectLine(lines[3], "main().", "Returning from function.", "80007012");
}

TEST_F(WineLogTest, LinesAreAppendedAfterTheEarlierContent) {
  SetSwitch("REG_DWORD", "1");
  WriteWholeFile(LogPath(), "earlier line\r\n");
  TempDir dir;
  RunAsTestUser({"-p12"}, dir.Path());
  std::vector<std::string> lines = SplitLines(ReadWholeFile(LogPath()));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "earlier line\r\n");
  ExpectParserFailureLines({lines[1], lines[2]});
}

// The reader's build logs the import's calls as the Linux program does: a wrong password is the
// import's error 86, and a conversion has no container to remove and so no line for it.
struct LoggedRunCase {
  const char* name;
  const char* file;
  const char* password;
  std::vector<std::vector<std::string>> lines;  // label, message, value
};

class WineReaderLogTest : public WineLogTest, public testing::WithParamInterface<LoggedRunCase> {};

TEST_P(WineReaderLogTest, TheImportsCallsAreLoggedAsOnLinux) {
  SetSwitch("REG_DWORD", "1");
  TempDir dir;
  RunAsTestUser({"-p12", kFixtures + GetParam().file, "-passwd", GetParam().password, "-key",
                 "out.key", "-cer", "out.cer"},
                dir.Path());
  std::vector<std::string> lines = SplitLines(ReadWholeFile(LogPath()));
  ASSERT_EQ(lines.size(), GetParam().lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::vector<std::string>& expected = GetParam().lines[i];
    ExpectLine(lines[i], expected[0], expected[1], expected[2]);
  }
}

const char kParse[] = "CmdParams::Parse().";
const char kStage[] = "_GetKeyAndCert().";
const char kReturning[] = "Returning from function.";

INSTANTIATE_TEST_SUITE_P(
    Runs, WineReaderLogTest,
    testing::Values(LoggedRunCase{"wrong_password",
                                  "ossl_default.p12",
                                  "wrong",
                                  {{kParse, kReturning, "0"},
                                   {kStage, "PFXImportCertStore() failed for pfx file.", "56"},
                                   {kStage, kReturning, "80007011"},
                                   {"main().", kReturning, "80007011"}}},
                    LoggedRunCase{"converted",
                                  "ossl_default.p12",
                                  "Fixture-pw1",
                                  {{kParse, kReturning, "0"},
                                   {"_GetKeyFromBlob().", kReturning, "0"},
                                   {kStage, kReturning, "0"},
                                   {"_WriteKeyAndCert().", kReturning, "0"},
                                   {"main().", kReturning, "0"}}},
                    LoggedRunCase{"key_without_certificate",
                                  "ossl_key_only.p12",
                                  "Fixture-pw1",
                                  {{kParse, kReturning, "0"},
                                   {kStage, kReturning, "80007008"},
                                   {"main().", kReturning, "80007008"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Successful conversions: the right PEM files, and no key container of the user afterwards.
struct ConversionCase {
  const char* name;
  const char* password;
};

void ExpectConverted(const ConversionCase& conversion) {
  const std::string name = conversion.name;
  TempDir dir;
  RunResult run = RunAsTestUser({"-p12", kFixtures + name + ".p12", "-passwd", conversion.password,
                                 "-key", "out.key", "-cer", "out.cer"},
                                dir.Path());
  ASSERT_EQ(run.out, kSucceeded);
  EXPECT_EQ(
      ReadWholeFile(dir.File("out.key")),
      ReferencePem("RSA PRIVATE KEY", ReadWholeFile(kFixtures + "expected/" + name + ".key.der")));
  EXPECT_EQ(
      ReadWholeFile(dir.File("out.cer")),
      ReferencePem("CERTIFICATE", ReadWholeFile(kFixtures + "expected/" + name + ".cer.der")));
}

// The CryptoAPI build imports into the key store; the run's own container must be gone after.
class WineCryptoApiKeyStoreTest : public testing::TestWithParam<ConversionCase> {};

TEST_P(WineCryptoApiKeyStoreTest, ConversionWritesThePemFilesAndDeletesTheKeyContainer) {
  ExpectConverted(GetParam());
  // The store itself exists once anything was imported; the run's own container must be gone.
  EXPECT_TRUE(Reg("query " + Quoted(kKeyStore)));
  EXPECT_FALSE(Reg("query " + Quoted(std::string(kKeyStore) + "\\" + kUser)));
}

// One fixture of each producer whose files Wine imports.
INSTANTIATE_TEST_SUITE_P(Fixtures, WineCryptoApiKeyStoreTest,
                         testing::Values(ConversionCase{"ossl_default", "Fixture-pw1"},
                                         ConversionCase{"java_one", "changeit"},
                                         ConversionCase{"gnutls_default", "Fixture-pw1"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The key store as `reg export` writes it; empty when there is none.
std::string KeyStoreExport() {
  TempDir dir;
  const std::string file = dir.File("store.reg");
  if (!Reg("export " + Quoted(kKeyStore) + " " + Quoted("Z:" + file) + " /y")) {
    return "";
  }
  return ReadWholeFile(file);
}

// The reader's build writes no key anywhere: the key store is as it was before the run, also
// for the files Wine's own import refuses.
class WineReaderKeyStoreTest : public testing::TestWithParam<ConversionCase> {};

TEST_P(WineReaderKeyStoreTest, ConversionWritesThePemFilesAndLeavesTheKeyStoreAlone) {
  const std::string before = KeyStoreExport();
  ExpectConverted(GetParam());
  EXPECT_EQ(KeyStoreExport(), before);
  EXPECT_FALSE(Reg("query " + Quoted(std::string(kKeyStore) + "\\" + kUser)));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, WineReaderKeyStoreTest,
                         testing::Values(ConversionCase{"ossl_default", "Fixture-pw1"},
                                         ConversionCase{"java_one", "changeit"},
                                         ConversionCase{"gnutls_default", "Fixture-pw1"},
                                         ConversionCase{"ossl_e3", "Fixture-pw1"},
                                         ConversionCase{"ossl_legacy", "Fixture-pw1"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Redirected output has CR LF line ends, as a Windows console program's standard output in text
// mode writes them into a file or a pipe.
TEST(WineConsoleTest, EveryLineEndIsCarriageReturnLineFeed) {
  const struct {
    std::vector<std::string> arguments;
    const char* out;
  } cases[] = {
      {{},
       "\r\nUsage: brantex -p12 p12File [-passwd p12Passwd] [-key keyFile ][-cer certFile]\r\n"},
      {{"-key", "k"},
       "\r\nPkcs12 file not specified on the command line, please try again (80007003).\r\n"
       "For help type brantex /?\r\n"},
      {{"-p12", "missing.p12"}, "\r\nError opening the pkcs12 file (0x80007012).\r\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    RunResult run = RunAsTestUser(c.arguments, dir.Path());
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
  }
}

// On Windows the backslash separates directories: the default names keep what follows the last
// one and land in the current directory.
TEST(WinePathTest, DefaultNamesDropEverythingUpToTheLastBackslash) {
  TempDir dir;
  std::filesystem::create_directories(dir.File("in/sub"));
  std::filesystem::copy_file(kFixtures + "ossl_default.p12", dir.File("in/sub/store.p12"));
  RunResult run =
      RunAsTestUser({"-p12", "in\\sub\\store.p12", "-passwd", "Fixture-pw1"}, dir.Path());
  EXPECT_EQ(run.out, kSucceeded);
  EXPECT_TRUE(FileExists(dir.File("store.p12.key")));
  EXPECT_TRUE(FileExists(dir.File("store.p12.cer")));
}

// Where Wine's CryptoAPI differs from Windows, what the CryptoAPI build does is pinned here, so
// that a change in Wine shows; tests/e2e/wine_differences.txt leaves the same cases out of the
// shared tests.
struct DifferenceCase {
  const char* name;
  const char* file;
  const char* password;  // null: no -passwd
  const char* message;
};

class WineCryptoApiDifferenceTest : public testing::TestWithParam<DifferenceCase> {};

TEST_P(WineCryptoApiDifferenceTest, WineGivesItsOwnOutcome) {
  std::vector<std::string> arguments = {
      "-p12", kFixtures + GetParam().file, "-key", "out.key", "-cer", "out.cer"};
  if (GetParam().password != nullptr) {
    arguments.insert(arguments.end(), {"-passwd", GetParam().password});
  }
  TempDir dir;
  EXPECT_EQ(RunAsTestUser(arguments, dir.Path()).out,
            std::string("\r\n") + GetParam().message + "\r\n");
}

const char kDecode[] = "Unable to decode the pkcs12 file (0x80007007).";
const char kWineSucceeded[] = "Succeeded!";

// What the shared tests expect instead: CONV_E_BAD_PASSWORD for a wrong or missing password and a
// failed MAC, CONV_E_NO_CERTIFICATE for no usable key, CONV_E_KEY_EXTRACTION for a 33-bit
// exponent.
INSTANTIATE_TEST_SUITE_P(
    Cases, WineCryptoApiDifferenceTest,
    testing::Values(DifferenceCase{"wrong_password", "ossl_default.p12", "wrong", kDecode},
                    DifferenceCase{"missing_password", "ossl_default.p12", nullptr, kDecode},
                    DifferenceCase{"mac_not_checked", "ossl_plain.p12", "wrong", kWineSucceeded},
                    DifferenceCase{"damaged_under_mac", "flipped_byte.p12", "Fixture-pw1", kDecode},
                    DifferenceCase{"non_ascii_password", "ossl_utf8.p12",
                                   "p\xC3\xA4ssw\xC3\xB6rd\xE2\x82\xAC", kDecode},
                    DifferenceCase{"exponent_beyond_32_bits", "ossl_big_exponent.p12",
                                   "Fixture-pw1", kWineSucceeded},
                    DifferenceCase{"key_without_certificate", "ossl_key_only.p12", "Fixture-pw1",
                                   kDecode},
                    DifferenceCase{"ec_key", "ossl_ec_only.p12", "Fixture-pw1", kDecode}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
