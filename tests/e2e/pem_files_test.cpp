// The two PEM files as the built binary writes them from a small PKCS#12 file: their bytes,
// names, modes, and the refusal to write where the user may not.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/reference_pem.h"
#include "support/run_binary.h"

namespace {

namespace fs = std::filesystem;

const std::string kP12 = std::string(BRANTEX_TEST_DATA) + "/pem/rsa512.p12";
const std::string kPassword = "pem-test";
const std::string kKeyDer = ReadWholeFile(std::string(BRANTEX_TEST_DATA) + "/keys/rsa512.der");
const std::string kCertDer = ReadWholeFile(std::string(BRANTEX_TEST_DATA) + "/pem/rsa512_cert.der");
const std::string kSucceeded = ConsoleText("\nSucceeded!\n");

const std::string kKeyPem = ReferencePem("RSA PRIVATE KEY", kKeyDer);
const std::string kCertPem = ReferencePem("CERTIFICATE", kCertDer);

mode_t ModeOf(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

TEST(PemFilesTest, BothFilesAreThePemOfTheKeyAndCertificateAndOnlyTheKeyIsPrivate) {
  ASSERT_FALSE(kKeyDer.empty());
  ASSERT_FALSE(kCertDer.empty());
  TempDir dir;
  mode_t previous = umask(022);
  RunResult run = RunBrantex(
      {"-p12", kP12, "-passwd", kPassword, "-key", "out.key", "-cer", "out.cer"}, dir.Path());
  umask(previous);
  EXPECT_EQ(run.out, kSucceeded);
  EXPECT_EQ(ReadWholeFile(dir.File("out.key")), kKeyPem);
  EXPECT_EQ(ReadWholeFile(dir.File("out.cer")), kCertPem);
  EXPECT_EQ(ModeOf(dir.File("out.key")), 0600u);
  EXPECT_EQ(ModeOf(dir.File("out.cer")), 0644u);
}

// Default names drop everything up to the last backslash only, and land in the current
// directory; an empty "-key" or "-cer" value counts as none.
TEST(PemFilesTest, DefaultNamesComeFromThePkcs12NameAfterItsLastBackslash) {
  struct Case {
    std::vector<std::string> names;
    const char* keyName;
    const char* certName;
  };
  const Case cases[] = {
      {{}, "store.p12.key", "store.p12.cer"},
      {{"-key", "", "-cer", ""}, "store.p12.key", "store.p12.cer"},
      {{"-key", "given.pem"}, "given.pem", "store.p12.cer"},
      {{"-cer", "given.crt"}, "store.p12.key", "given.crt"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // On this platform the backslash is an ordinary character, so "dir\in\store.p12" is one
    // file name in the current directory.
    std::string p12Name = "dir\\in\\store.p12";
    fs::copy_file(kP12, dir.File(p12Name));
    std::vector<std::string> arguments = {"-p12", p12Name, "-passwd", kPassword};
    arguments.insert(arguments.end(), c.names.begin(), c.names.end());
    RunResult run = RunBrantex(arguments, dir.Path());
    SCOPED_TRACE(std::string(c.keyName) + " / " + c.certName);
    EXPECT_EQ(run.out, kSucceeded);
    EXPECT_EQ(ReadWholeFile(dir.File(c.keyName)), kKeyPem);
    EXPECT_EQ(ReadWholeFile(dir.File(c.certName)), kCertPem);
    int entries = 0;
    for ([[maybe_unused]] const fs::directory_entry& entry : fs::directory_iterator(dir.Path())) {
      ++entries;
    }
    EXPECT_EQ(entries, 3);  // the input and the two outputs, nothing else
  }
}

// Root may write anywhere, so the run drops to the user "nobody" where it has to.
TEST(PemFilesTest, NoWritePermissionGivesTheAccessDeniedMessage) {
  std::string runner;
  if (const char* current = std::getenv("BRANTEX_RUNNER"); current != nullptr) {
    runner = current;
  }
  if (runner.find("wine") != std::string::npos) {
    GTEST_SKIP() << "the unprivileged run needs the native binary, not one under wine";
  }
  bool dropPrivileges = geteuid() == 0;
  TempDir dir;
  fs::permissions(dir.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  fs::copy_file(kP12, dir.File("store.p12"));
  fs::permissions(dir.File("store.p12"),
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::permissions(dir.Path(), fs::perms::owner_write, fs::perm_options::remove);
  if (dropPrivileges) {
    setenv("BRANTEX_RUNNER",
           ("setpriv --reuid=65534 --regid=65534 --clear-groups " + runner).c_str(), 1);
  }
  RunResult run = RunBrantex({"-p12", "store.p12", "-passwd", kPassword}, dir.Path());
  if (dropPrivileges) {
    setenv("BRANTEX_RUNNER", runner.c_str(), 1);
  }
  if (dropPrivileges && run.out.empty()) {
    GTEST_SKIP() << "cannot run the binary as the user nobody: " << run.err;
  }
  EXPECT_EQ(
      run.out,
      ConsoleText("\nError creating the output files, check the permissions (0x8000700a).\n"));
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_FALSE(FileExists(dir.File("store.p12.key")));
  EXPECT_FALSE(FileExists(dir.File("store.p12.cer")));
}

}  // namespace
