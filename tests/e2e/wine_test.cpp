// The Windows build where it differs from the Linux one by design, checked under Wine: the log
// switch is a registry value and the log is c:\brantex.log, and the user's key store holds no key
// of a run afterwards. The WineCryptoApi tests are for the build with CryptoAPI's import, the
// WineReader ones for the default build. scripts/test-windows runs these with WINEPREFIX set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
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

// Text beyond one ANSI code page. scripts/test-windows makes the locales (LOCPATH) whose ANSI
// code pages Wine takes for a run: LC_ALL picks one.
struct CodePage {
  const char* name;
  const char* locale;
};

const CodePage kCodePages[] = {{"cp1252", "en_US.UTF-8"}, {"cp1250", "ro_RO.UTF-8"},
                               {"cp1251", "ru_RU.UTF-8"}, {"cp1253", "el_GR.UTF-8"},
                               {"cp932", "ja_JP.UTF-8"},  {"cp65001", "hi_IN.UTF-8"}};

const std::string kCodePageFixtures = kFixtures + "codepage/";

std::string EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// A fixture of tests/data/p12/codepage under names of its password's script. The last one's
// names hold U+2215 and U+00A5, which best fit gives as '/' (1252) and '\' (932).
struct ScriptCase {
  const char* fixture;
  const char* password;
  const char* p12Name;
  const char* keyName;
  const char* cerName;
};

const ScriptCase kScripts[] = {
    {"cp_romanian", "parol\u0103-\u0102\u017B", "\u0102\u017B-parol\u0103.p12", "\u0102\u017B.key",
     "\u0163ar\u0103.cer"},
    {"cp_cyrillic", "\u043F\u0430\u0440\u043E\u043B\u044C-\u0416", "\u043A\u043B\u044E\u0447.p12",
     "\u043A\u043B\u044E\u0447.key", "\u0441\u0435\u0440\u0442.cer"},
    {"cp_greek", "\u03BA\u03C9\u03B4\u03B9\u03BA\u03CC\u03C2-\u03A9",
     "\u03BA\u03BB\u03B5\u03B9\u03B4\u03AF.p12", "\u03BA\u03BB\u03B5\u03B9\u03B4\u03AF.key",
     "\u03C0\u03B9\u03C3\u03C4.cer"},
    {"cp_japanese", "\u30D1\u30B9\u30EF\u30FC\u30C9\uFF3C", "\u9375\uFF3C.p12", "\u9375.key",
     "\u8A3C\u660E\u66F8.cer"},
    {"cp_check", "pass\u2713", "\u2713.p12", "a\u2215b.key", "c\u00A5d.cer"},
};

RunResult RunUnder(const std::string& binary, const CodePage& codePage,
                   const std::vector<std::string>& arguments, const std::string& directory) {
  std::vector<std::string> command = {Runner(), binary};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return RunCommand(command, directory,
                    {std::string("USER=") + kUser, std::string("LC_ALL=") + codePage.locale});
}

void ExpectPemFiles(const TempDir& dir, const ScriptCase& script) {
  const std::string expected = kCodePageFixtures + "expected/cp_pair";
  EXPECT_EQ(ReadWholeFile(dir.File(script.keyName)),
            ReferencePem("RSA PRIVATE KEY", ReadWholeFile(expected + ".key.der")));
  EXPECT_EQ(ReadWholeFile(dir.File(script.cerName)),
            ReferencePem("CERTIFICATE", ReadWholeFile(expected + ".cer.der")));
}

class WineCodePageTest : public testing::TestWithParam<CodePage> {
 protected:
  void SetUp() override {
    if (EnvironmentValue("LOCPATH").empty()) {
      GTEST_SKIP() << "no LOCPATH with the locales of the code pages";
    }
  }
};

// The manifest makes the process's code page UTF-8 whatever the system's: every password and
// name arrives as typed, and the files are the Linux program's.
TEST_P(WineCodePageTest, EveryScriptConvertsAsOnLinux) {
  for (const ScriptCase& script : kScripts) {
    SCOPED_TRACE(script.fixture);
    TempDir dir;
    std::filesystem::copy_file(kCodePageFixtures + script.fixture + ".p12",
                               dir.File(script.p12Name));
    RunResult run = RunUnder(BrantexBinary(), GetParam(),
                             {"-p12", script.p12Name, "-passwd", script.password, "-key",
                              script.keyName, "-cer", script.cerName},
                             dir.Path());
    ASSERT_EQ(run.out, kSucceeded);
    ExpectPemFiles(dir, script);
  }
}

INSTANTIATE_TEST_SUITE_P(CodePages, WineCodePageTest, testing::ValuesIn(kCodePages),
                         [](const auto& info) { return std::string(info.param.name); });

// Every file below a directory, by its path relative to it.
std::vector<std::string> FilesBelow(const std::string& directory) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
    files.push_back(std::filesystem::relative(entry.path(), directory).string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Without the manifest (the build of BRANTEX_BINARY_WITHOUT_MANIFEST) the process's code page is
// the system's, as before Windows 10 1903: what it holds converts, what it does not is refused
// before anything is opened, never acted on as its best fit.
struct WithoutManifestCase {
  const char* name;
  CodePage codePage;
  std::vector<std::vector<std::string>> files;  // name in the directory, fixture
  std::vector<std::string> arguments;
  const ScriptCase* converts;  // null: refused
};

const char kSubfolder[] = "sub";

class WineWithoutManifestTest : public testing::TestWithParam<WithoutManifestCase> {};

TEST_P(WineWithoutManifestTest, ArgumentsOutsideTheCodePageAreRefused) {
  const std::string binary = EnvironmentValue("BRANTEX_BINARY_WITHOUT_MANIFEST");
  if (binary.empty() || EnvironmentValue("LOCPATH").empty()) {
    GTEST_SKIP() << "needs BRANTEX_BINARY_WITHOUT_MANIFEST and LOCPATH";
  }
  TempDir dir;
  std::filesystem::create_directory(dir.File(kSubfolder));
  for (const std::vector<std::string>& file : GetParam().files) {
    std::filesystem::copy_file(file[1], dir.File(file[0]));
  }
  const std::vector<std::string> before = FilesBelow(dir.Path());
  RunResult run = RunUnder(binary, GetParam().codePage, GetParam().arguments, dir.Path());
  if (GetParam().converts != nullptr) {
    ASSERT_EQ(run.out, kSucceeded);
    ExpectPemFiles(dir, *GetParam().converts);
    return;
  }
  EXPECT_EQ(run.out, kInvalid);
  EXPECT_EQ(FilesBelow(dir.Path()), before);
}

const std::string kAsciiFixture = kFixtures + "ossl_default.p12";

std::vector<std::string> ScriptArguments(const ScriptCase& script) {
  return {"-p12", script.p12Name, "-passwd", script.password,
          "-key", script.keyName, "-cer",    script.cerName};
}

std::vector<std::vector<std::string>> ScriptFile(const ScriptCase& script) {
  return {{script.p12Name, kCodePageFixtures + script.fixture + ".p12"}};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WineWithoutManifestTest,
    testing::Values(
        // The file named AZ.p12 beside it is not converted for Ă Ż.
        WithoutManifestCase{"input_best_fit_1252",
                            kCodePages[0],
                            {{"\u0102\u017B.p12", kAsciiFixture}, {"AZ.p12", kAsciiFixture}},
                            {"-p12", "\u0102\u017B.p12", "-passwd", "Fixture-pw1"},
                            nullptr},
        // Nothing is written into the folder that U+2215 would name.
        WithoutManifestCase{"key_best_fit_slash_1252",
                            kCodePages[0],
                            {{"in.p12", kAsciiFixture}},
                            {"-p12", "in.p12", "-passwd", "Fixture-pw1", "-key",
                             std::string(kSubfolder) + "\u2215k.key", "-cer", "c.cer"},
                            nullptr},
        WithoutManifestCase{"cer_best_fit_yen_932",
                            kCodePages[4],
                            {{"in.p12", kAsciiFixture}},
                            {"-p12", "in.p12", "-passwd", "Fixture-pw1", "-cer",
                             std::string(kSubfolder) + "\u00A5c.cer"},
                            nullptr},
        WithoutManifestCase{"cer_best_fit_fullwidth_backslash_1253",
                            kCodePages[3],
                            {{"in.p12", kAsciiFixture}},
                            {"-p12", "in.p12", "-passwd", "Fixture-pw1", "-cer",
                             std::string(kSubfolder) + "\uFF3Cc.cer"},
                            nullptr},
        // A password that is not the one typed gets no "Invalid pkcs12 password".
        WithoutManifestCase{"password_best_fit_1252", kCodePages[0], ScriptFile(kScripts[0]),
                            ScriptArguments(kScripts[0]), nullptr},
        WithoutManifestCase{"check_mark_1251", kCodePages[2], ScriptFile(kScripts[4]),
                            ScriptArguments(kScripts[4]), nullptr},
        WithoutManifestCase{"romanian_1250", kCodePages[1], ScriptFile(kScripts[0]),
                            ScriptArguments(kScripts[0]), &kScripts[0]},
        WithoutManifestCase{"cyrillic_1251", kCodePages[2], ScriptFile(kScripts[1]),
                            ScriptArguments(kScripts[1]), &kScripts[1]},
        WithoutManifestCase{"greek_1253", kCodePages[3], ScriptFile(kScripts[2]),
                            ScriptArguments(kScripts[2]), &kScripts[2]},
        WithoutManifestCase{"japanese_932", kCodePages[4], ScriptFile(kScripts[3]),
                            ScriptArguments(kScripts[3]), &kScripts[3]},
        // A UTF-8 system code page holds everything: the check is not made.
        WithoutManifestCase{"check_mark_65001", kCodePages[5], ScriptFile(kScripts[4]),
                            ScriptArguments(kScripts[4]), &kScripts[4]}),
    [](const auto& info) { return std::string(info.param.name); });

// Each Windows version Wine can report, from 2000 to 10, reads the manifest's UTF-8 alike.
class WineVersionTest : public testing::TestWithParam<const char*> {
 protected:
  void TearDown() override { Reg("delete 'HKCU\\Software\\Wine' /v Version /f"); }
};

TEST_P(WineVersionTest, ConvertsTextOfEveryScript) {
  ASSERT_TRUE(Reg(std::string("add 'HKCU\\Software\\Wine' /v Version /d ") + GetParam() + " /f"));
  const ScriptCase& script = kScripts[4];
  TempDir dir;
  std::filesystem::copy_file(kCodePageFixtures + script.fixture + ".p12", dir.File(script.p12Name));
  RunResult run = RunAsTestUser(ScriptArguments(script), dir.Path());
  ASSERT_EQ(run.out, kSucceeded);
  ExpectPemFiles(dir, script);
}

INSTANTIATE_TEST_SUITE_P(Versions, WineVersionTest,
                         testing::Values("win2k", "winxp", "win2003", "vista", "win7", "win8",
                                         "win81", "win10"),
                         [](const auto& info) { return std::string(info.param); });

// What others can read of a run's command line while the process exits, from the debugger
// BRANTEX_COMMAND_LINE_PROBE (tests/windows/command_line_probe.cpp): each copy as the line
// Wine built for it, with every -passwd value overwritten in place by as many x as it has units.
struct CommandLineCase {
  const char* name;
  std::vector<std::string> arguments;
  const char* out;  // the program's own output, "\n" line ends
};

// An overwritten text: as many x as it has units (UTF-8 bytes, or UTF-16 units when wide; a
// continuation byte is no unit of its own in UTF-16, and no case here needs four bytes).
std::string Hidden(const std::string& text, bool wide) {
  std::size_t units = 0;
  for (unsigned char c : text) {
    units += !wide || (c & 0xC0) != 0x80 ? 1 : 0;
  }
  return std::string(units, 'x');
}

// An argument in the line Wine makes of them: a value with a blank in quotes, which are
// overwritten with it.
std::string Token(const std::string& argument, bool hidden, bool wide) {
  std::string token = argument;
  if (argument.find(' ') != std::string::npos) {
    token.insert(token.begin(), '"');
    token.push_back('"');
  }
  return hidden ? Hidden(token, wide) : token;
}

bool IsPasswordOption(const std::string& argument) {
  std::string lower = argument;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower == "-passwd";
}

std::string ExpectedLine(const std::string& program, const std::vector<std::string>& arguments,
                         bool wide) {
  std::string line = program;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    line.push_back(' ');
    line += Token(arguments[i], i > 0 && IsPasswordOption(arguments[i - 1]), wide);
  }
  return line;
}

// The runtime's arguments as the probe joins them.
std::string ExpectedArguments(const std::string& program, const std::vector<std::string>& arguments,
                              bool wide) {
  std::string joined = program;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    bool hidden = i > 0 && IsPasswordOption(arguments[i - 1]);
    joined += " | ";
    joined += hidden ? Hidden(arguments[i], wide) : arguments[i];
  }
  return joined;
}

std::string ProbeValue(const std::string& out, const std::string& name) {
  for (const std::string& line : SplitLines(out)) {
    if (line.rfind(name + ": ", 0) == 0) {
      std::string value = line.substr(name.size() + 2);
      return value.substr(0, value.find_last_not_of("\r\n") + 1);
    }
  }
  return "(missing)";
}

class WineCommandLineTest : public testing::TestWithParam<CommandLineCase> {};

TEST_P(WineCommandLineTest, NoCopyShowsThePassword) {
  const std::string probe = EnvironmentValue("BRANTEX_COMMAND_LINE_PROBE");
  if (probe.empty()) {
    GTEST_SKIP() << "needs BRANTEX_COMMAND_LINE_PROBE";
  }
  std::string program = "Z:" + std::filesystem::absolute(BrantexBinary()).string();
  std::replace(program.begin(), program.end(), '/', '\\');
  TempDir dir;
  std::filesystem::copy_file(kFixtures + "ossl_default.p12", dir.File("in.p12"));
  std::filesystem::copy_file(kCodePageFixtures + "cp_greek.p12", dir.File("greek.p12"));
  std::vector<std::string> command = {Runner(), probe, program};
  const std::vector<std::string>& arguments = GetParam().arguments;
  command.insert(command.end(), arguments.begin(), arguments.end());
  RunResult run = RunCommand(command, dir.Path(), {std::string("USER=") + kUser});
  EXPECT_EQ(run.out.substr(0, run.out.find("peb: ")), ConsoleText(GetParam().out));
  const std::string wideLine = ExpectedLine(program, arguments, true);
  const std::string narrowLine = ExpectedLine(program, arguments, false);
  EXPECT_EQ(ProbeValue(run.out, "peb"), wideLine);
  EXPECT_EQ(ProbeValue(run.out, "ansi"), narrowLine);
  EXPECT_EQ(ProbeValue(run.out, "_acmdln"), narrowLine);
  EXPECT_EQ(ProbeValue(run.out, "_wcmdln"), wideLine);
  EXPECT_EQ(ProbeValue(run.out, "__argv"), ExpectedArguments(program, arguments, false));
  EXPECT_EQ(ProbeValue(run.out, "__wargv"), ExpectedArguments(program, arguments, true));
}

const char kUsageOut[] =
    "\nUsage: brantex -p12 p12File [-passwd p12Passwd] [-key keyFile ][-cer certFile]\n";

// Every outcome: converted, a wrong password, a refused command line, the usage text; the
// password with a blank (its quotes go too), in Greek, given twice in any case.
INSTANTIATE_TEST_SUITE_P(
    Runs, WineCommandLineTest,
    testing::Values(
        CommandLineCase{"converted",
                        {"-p12", "in.p12", "-passwd", "Fixture-pw1", "-key", "o k.key"},
                        "\nSucceeded!\n"},
        CommandLineCase{"wrong_password_with_blanks",
                        {"-p12", "in.p12", "-passwd", "not the password"},
                        "\nInvalid pkcs12 password (0x80007011).\n"},
        CommandLineCase{
            "greek_password",
            {"-p12", "greek.p12", "-passwd", "\u03BA\u03C9\u03B4\u03B9\u03BA\u03CC\u03C2-\u03A9"},
            "\nSucceeded!\n"},
        CommandLineCase{"given_twice",
                        {"-PASSWD", "first-pw", "-p12", "in.p12", "-PassWd", "Fixture-pw1"},
                        "\nSucceeded!\n"},
        CommandLineCase{"refused_after_it",
                        {"-p12", "in.p12", "-passwd", "Fixture-pw1", "-bogus", "x"},
                        "\nInvalid command line parameters, please try again (80007002).\n"
                        "For help type brantex /?\n"},
        CommandLineCase{"usage", {"/?", "-passwd", "Fixture-pw1"}, kUsageOut}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
