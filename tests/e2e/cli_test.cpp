// The command line and messages of the built binary, byte for byte.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/run_binary.h"

namespace {

const std::string kUsage =
    "\nUsage: brantex -p12 p12File [-passwd p12Passwd] [-key keyFile ][-cer certFile]\n";
const std::string kInvalid =
    "\nInvalid command line parameters, please try again (80007002).\nFor help type brantex /?\n";
const std::string kNoP12 =
    "\nPkcs12 file not specified on the command line, please try again (80007003).\n"
    "For help type brantex /?\n";

struct CliCase {
  // Becomes the suffix of the generated test's name, so it must be unique in the list and hold
  // only letters, digits and underscores.
  const char* name;
  std::vector<std::string> arguments;
  std::string out;
};

class CliTest : public testing::TestWithParam<CliCase> {};

TEST_P(CliTest, PrintsExactlyTheMessageAndExitsZero) {
  TempDir dir;
  RunResult run = RunBrantex(GetParam().arguments, dir.Path());
  EXPECT_EQ(run.out, ConsoleText(GetParam().out));
  EXPECT_EQ(run.err, "");
  // Refused command lines exit with 0 as well, so only the printed text tells the outcomes apart.
  EXPECT_EQ(run.exitStatus, 0);
}

// "/?x" shows that a first argument merely starting with "/?" asks for help, whatever follows; an
// empty -p12 value counts as no file named, not as a file that fails to open.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, CliTest,
    testing::Values(CliCase{"no_arguments", {}, kUsage}, CliCase{"slash_question", {"/?"}, kUsage},
                    CliCase{"slash_question_more", {"/?x", "-p12", "a.p12"}, kUsage},
                    CliCase{"dash_question", {"-?"}, kInvalid},
                    CliCase{"slash_h", {"/h"}, kInvalid},
                    CliCase{"option_without_value", {"-p12"}, kInvalid},
                    CliCase{"unknown_option", {"-p12", "a.p12", "-x", "y"}, kInvalid},
                    CliCase{"stray_value", {"-p12", "a.p12", "extra"}, kInvalid},
                    CliCase{"no_p12", {"-key", "k.pem"}, kNoP12},
                    CliCase{"empty_p12", {"-p12", ""}, kNoP12},
                    CliCase{"missing_file",
                            {"-p12", "does-not-exist.p12"},
                            "\nError opening the pkcs12 file (0x80007012).\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A reader that has gone away before the message is printed must not kill the run: it still
// wipes, logs and exits 0.
TEST(CliTest, ClosedStandardOutputStillEndsWithStatusZero) {
  if (std::getenv("BRANTEX_RUNNER") != nullptr) {
    GTEST_SKIP() << "runs the binary itself, without the runner";
  }
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  // Must come before the fork: a read end inherited by the child would count as a reader, and its
  // write would succeed.
  close(pipeFds[0]);
  std::string binary = BrantexBinary();
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(pipeFds[1], STDOUT_FILENO);
    execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
    // Reached only if execl fails; 127 then fails the status check, and _exit skips the exit
    // handlers and stdio buffers copied from the test process.
    _exit(127);
  }
  close(pipeFds[1]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // Needed beside the status check: death by SIGPIPE gives status 13, whose WEXITSTATUS is (13 >>
  // 8) & 0xff = 0.
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
