// The POSIX file layer and setting store, on real files in a scratch directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "support/run_binary.h"

namespace {

// Sets an environment variable for the length of a scope and then puts back what was there, so one
// test's setting does not leak into the next. Only the pointer to the name is kept, so the name
// must outlive the object; a string literal does.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
    const char* old = std::getenv(name);
    hadOld_ = old != nullptr;
    // The old value is copied before setenv runs, because the pointer from getenv may no longer be
    // valid after the variable changes.
    old_ = hadOld_ ? old : "";
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnvironment() {
    if (hadOld_) {
      setenv(name_, old_.c_str(), 1);
    } else {
      // A variable that was absent is removed again: setting it to an empty string would leave it
      // defined, which getenv reports differently.
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  bool hadOld_;
  std::string old_;
};

struct SettingCase {
  const char* name;
  const char* data;  // null: no setting file
  std::size_t length;
  // The result expected from the read; the word is compared only when this is true.
  bool readable;
  std::uint32_t word;
};

class SettingTest : public testing::TestWithParam<SettingCase> {};

TEST_P(SettingTest, ReadsUpToFourBytesIntoAZeroedLittleEndianWord) {
  const SettingCase& c = GetParam();
  TempDir config;
  ScopedEnvironment xdg("XDG_CONFIG_HOME", config.Path());
  // The setting's key becomes a path under XDG_CONFIG_HOME: the leading "Software" is dropped, the
  // backslash becomes a directory separator, and the value's name is the file.
  std::string dir = config.File("Halvorn, Inc./pkcs");
  std::filesystem::create_directories(dir);
  if (c.data != nullptr) {
    // The length is passed explicitly because the data holds zero bytes: taken as a C string,
    // "\0\1" would write an empty file.
    WriteWholeFile(dir + "/LogError", std::string(c.data, c.length));
  }
  // Starting from a nonzero word shows that bytes the file does not supply are cleared: the single
  // byte 01 must give 1, not 0xDEADBE01.
  std::uint32_t word = 0xDEADBEEF;
  bool read =
      NativePlatform().ReadUserSettingWord("Software\\Halvorn, Inc.\\pkcs", "LogError", &word);
  EXPECT_EQ(read, c.readable);
  if (c.readable) {
    EXPECT_EQ(word, c.word);
  }
}

// Bytes 00 01 give 0x100, since the second byte counts 256. An empty file reads as 0, unlike a
// missing one, and a fifth byte makes the read fail even when it is zero.
INSTANTIATE_TEST_SUITE_P(Switch, SettingTest,
                         testing::Values(SettingCase{"missing", nullptr, 0, false, 0},
                                         SettingCase{"dword_zero", "\0\0\0\0", 4, true, 0},
                                         SettingCase{"dword_one", "\1\0\0\0", 4, true, 1},
                                         SettingCase{"one_byte", "\1", 1, true, 1},
                                         SettingCase{"two_bytes", "\0\1", 2, true, 0x100},
                                         SettingCase{"empty", "", 0, true, 0},
                                         SettingCase{"five_bytes", "\1\0\0\0\0", 5, false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PosixFilesTest, CreateNewNeverOpensAnExistingFile) {
  TempDir dir;
  Platform& platform = NativePlatform();
  std::string name = dir.File("out.key");
  WriteWholeFile(name, "keep me");
  EXPECT_EQ(platform.CreateNewFile(name.c_str(), FileRights::Default), kInvalidFile);
  EXPECT_EQ(platform.ClassifyFileError(platform.LastError()), FileErrorKind::Exists);
  EXPECT_EQ(ReadWholeFile(name), "keep me");

  // A dangling symbolic link counts as existing and is not followed.
  std::string link = dir.File("link.key");
  std::filesystem::create_symlink(dir.File("target"), link);
  EXPECT_EQ(platform.CreateNewFile(link.c_str(), FileRights::Default), kInvalidFile);
  EXPECT_EQ(platform.ClassifyFileError(platform.LastError()), FileErrorKind::Exists);
  // Had the link been followed, the creation would have made its target.
  EXPECT_FALSE(FileExists(dir.File("target")));
}

TEST(PosixFilesTest, OwnerOnlyRightsGiveMode0600) {
  TempDir dir;
  std::string name = dir.File("secret.key");
  File file(NativePlatform().CreateNewFile(name.c_str(), FileRights::OwnerOnly));
  ASSERT_TRUE(file.IsOpen());
  struct stat status;
  ASSERT_EQ(stat(name.c_str(), &status), 0);
  // The mask drops the file type bits that st_mode also carries, leaving the permissions alone.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST(PosixFilesTest, AppendingAddsToTheEndAndRefusesALinkOrAFifo) {
  TempDir dir;
  Platform& platform = NativePlatform();
  std::string name = dir.File("log");
  // Each pass opens the file anew, so the second text follows the first only if opening neither
  // truncates nor starts writing at offset 0. Both texts are 4 bytes without their terminator.
  for (const char* text : {"one\n", "two\n"}) {
    File file(platform.OpenForAppending(name.c_str()));
    ASSERT_TRUE(file.IsOpen());
    ASSERT_TRUE(platform.WriteFile(file.Handle(), text, 4));
  }
  EXPECT_EQ(ReadWholeFile(name), "one\ntwo\n");

  std::string link = dir.File("planted");
  std::filesystem::create_symlink(name, link);
  // The link leads to the very file that was just opened by name, so the link itself is what
  // causes the refusal.
  EXPECT_EQ(platform.OpenForAppending(link.c_str()), kInvalidFile);
  EXPECT_EQ(ReadWholeFile(name), "one\ntwo\n");

  // A hard link too: the file it names may be another user's.
  std::string hardLink = dir.File("planted-hard");
  std::filesystem::create_hard_link(name, hardLink);
  EXPECT_EQ(platform.OpenForAppending(hardLink.c_str()), kInvalidFile);
  EXPECT_EQ(platform.LastError(), static_cast<std::uint32_t>(EMLINK));
  // Both names now share one file with a link count of 2, so the original name is refused as well,
  // although it opened before.
  EXPECT_EQ(platform.OpenForAppending(name.c_str()), kInvalidFile);
  EXPECT_EQ(ReadWholeFile(name), "one\ntwo\n");

  // A FIFO planted at the name would block the open until a reader came: refused at once.
  std::string fifo = dir.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(platform.OpenForAppending(fifo.c_str()), kInvalidFile);
}

TEST(PosixFilesTest, ReadingRefusesAnythingButARegularFileWithoutWaiting) {
  TempDir dir;
  Platform& platform = NativePlatform();
  // POSIX lets a directory be opened read-only, so a plain open would succeed here and the failure
  // would appear only at the first read.
  EXPECT_EQ(platform.OpenForReading(dir.Path().c_str()), kInvalidFile);
  EXPECT_EQ(platform.LastError(), static_cast<std::uint32_t>(EISDIR));

  std::string fifo = dir.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A blocking open of a FIFO for reading waits for a writer, and none ever comes in this test.
  EXPECT_EQ(platform.OpenForReading(fifo.c_str()), kInvalidFile);  // returns at once
  EXPECT_EQ(platform.LastError(), static_cast<std::uint32_t>(EINVAL));

  EXPECT_EQ(platform.OpenForReading(dir.File("missing").c_str()), kInvalidFile);
  EXPECT_EQ(platform.LastError(), static_cast<std::uint32_t>(ENOENT));

  std::string name = dir.File("data");
  WriteWholeFile(name, "abcdef");
  File file(platform.OpenForReading(name.c_str()));
  ASSERT_TRUE(file.IsOpen());
  EXPECT_EQ(platform.FileSize(file.Handle()), 6u);
  char bytes[6];
  ASSERT_TRUE(platform.ReadFile(file.Handle(), bytes, 6));
  // The buffer has no terminator, so the string is built from an explicit count.
  EXPECT_EQ(std::string(bytes, 6), "abcdef");
}

}  // namespace
