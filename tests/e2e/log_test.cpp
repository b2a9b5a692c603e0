// The diagnostic log of the built binary in the one shared log file. Each of these tests holds a
// lock on the machine, so that no two of them, from this build or another, use the file at the
// same time; every other run gets an empty config home and so never logs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/file_size_limit.h"
#include "support/run_binary.h"

namespace {

const char kLogPath[] = "/var/tmp/brantex.log";

// Held for the whole test process; the kernel lets it go when the process ends.
class SharedLogLock : public testing::Environment {
 public:
  void SetUp() override {
    // Read-only, so that any user may take it whoever created it.
    fd_ = open("/var/tmp/brantex-log-tests.lock", O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(fd_, 0);
    ASSERT_EQ(flock(fd_, LOCK_EX), 0);
  }
  void TearDown() override { close(fd_); }

 private:
  int fd_ = -1;
};

[[maybe_unused]] testing::Environment* const kSharedLogLock =
    testing::AddGlobalTestEnvironment(new SharedLogLock);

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

// Sets the shared log aside while it lives, so that a test may plant what it likes at its name;
// the log that was there comes back afterwards.
class SharedLogAside {
 public:
  SharedLogAside()
      : aside_(std::string(kLogPath) + ".aside-" + std::to_string(getpid())),
        hadLog_(std::rename(kLogPath, aside_.c_str()) == 0) {}
  ~SharedLogAside() {
    std::remove(kLogPath);
    if (hadLog_) {
      std::rename(aside_.c_str(), kLogPath);
    }
  }
  SharedLogAside(const SharedLogAside&) = delete;
  SharedLogAside& operator=(const SharedLogAside&) = delete;

 private:
  std::string aside_;
  bool hadLog_;
};

mode_t ModeOf(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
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
  SharedLogAside aside;  // so that the log's absence can be observed
  for (auto [data, length] :
       {std::pair<const char*, std::size_t>{nullptr, 0}, {"\0\0\0\0", 4}, {"\1\0\0\0\0", 5}}) {
    LogSwitch off(data, length);
    RunResult run = RunBrantex({"-p12"}, "", off.Environment());
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(FileExists(kLogPath)) << length;
  }
}

// A log already beyond the file-size limit (ulimit -f) loses its lines; the runs go on and give
// their messages.
TEST(LogE2ETest, ALogBeyondTheFileSizeLimitLosesItsLinesButNotTheRun) {
  const struct {
    std::vector<std::string> arguments;
    std::string out;
  } cases[] = {
      {{}, "\nUsage: brantex -p12 p12File [-passwd p12Passwd] [-key keyFile ][-cer certFile]\n"},
      {{"-p12"},
       "\nInvalid command line parameters, please try again (80007002).\n"
       "For help type brantex /?\n"},
  };
  SharedLogAside aside;
  const std::string earlier(2048, 'x');
  WriteWholeFile(kLogPath, earlier);
  LogSwitch on("\1", 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    RunResult run;
    {
      ScopedFileSizeLimit limit(1024);
      run = RunBrantex(c.arguments, "", on.Environment());
    }
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(ReadWholeFile(kLogPath), earlier);
  }
}

// A hard link planted at the log's name, to a file of someone who may be another user, is
// refused: that file gets no lines.
TEST(LogE2ETest, AHardLinkAtTheLogsNameGetsNoLines) {
  SharedLogAside aside;
  // Beside the log, so that the link stays on one file system.
  const std::string victim = std::string(kLogPath) + ".victim-" + std::to_string(getpid());
  WriteWholeFile(victim, "theirs\n");
  std::error_code error;
  std::filesystem::create_hard_link(victim, kLogPath, error);
  if (error) {
    std::remove(victim.c_str());
    FAIL() << "cannot plant a hard link: " << error.message();
  }
  LogSwitch on("\1", 1);
  RunResult run = RunBrantex({"-p12"}, "", on.Environment());
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(ReadWholeFile(victim), "theirs\n");
  std::remove(victim.c_str());
}

// The log is created readable by all and writable by its creator alone, whatever the umask
// lets through.
TEST(LogE2ETest, ANewLogIsNeverWritableByOthers) {
  const struct {
    mode_t umask;
    mode_t mode;
  } cases[] = {{0, 0644}, {022, 0644}, {027, 0640}, {077, 0600}};
  SharedLogAside aside;
  LogSwitch on("\1", 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "umask " << std::oct << c.umask);
    std::remove(kLogPath);
    const mode_t previous = umask(c.umask);
    RunResult run = RunBrantex({"-p12"}, "", on.Environment());
    umask(previous);
    EXPECT_EQ(run.exitStatus, 0);
    ASSERT_EQ(LinesAfter(0).size(), 2u);
    EXPECT_EQ(ModeOf(kLogPath), c.mode);
  }
}

}  // namespace
