// What the tool promises about the disk and about hostile input, checked on the built binary.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "support/der_build.h"
#include "support/file_size_limit.h"
#include "support/run_binary.h"

namespace {

const std::string kSample = std::string(BRANTEX_SOURCE_DIR) + "/samples/demo.p12";
const std::string kFixtures = std::string(BRANTEX_TEST_DATA) + "/";
const std::string kSucceeded = ConsoleText("\nSucceeded!\n");
// The key and certificate refusals differ in both text and code, so comparing a run's whole output
// also shows which of the two names stopped it.
const std::string kKeyExists =
    ConsoleText("\nA key file already exists, give a different key file name (0x8000700b).\n");
const std::string kCertExists =
    ConsoleText("\nA cert file already exists, give a different cert file name (0x8000700e).\n");
const std::string kOpenFailed = ConsoleText("\nError opening the pkcs12 file (0x80007012).\n");
const std::string kNotPkcs12 = ConsoleText("\nSpecified file is not a pkcs12 file (0x80007006).\n");
const std::string kDecodeFailed = ConsoleText("\nUnable to decode the pkcs12 file (0x80007007).\n");
const std::string kNoCertificate =
    ConsoleText("\nNo certificate present in the pkcs12 file (0x80007008).\n");

// The run works in dir, so callers may give bare names such as "k" or full paths from dir.File().
// The outcome is not checked here, because many callers expect a refusal.
RunResult Convert(const TempDir& dir, const std::string& key, const std::string& cert) {
  return RunBrantex({"-p12", kSample, "-passwd", "demo", "-key", key, "-cer", cert}, dir.Path());
}

// The converted files of one plain run, for comparison.
struct Reference {
  std::string key;
  std::string cert;
};

// The conversion runs once, at the first call, and later calls get the same bytes. Comparing other
// runs with it relies on the same input giving the same files each time. Both files are read while
// their directory is still in scope. The check inside is an EXPECT because ASSERT cannot be used
// in a lambda that returns a value; a failure there is reported in whichever test calls first.
const Reference& SingleRun() {
  static Reference reference = [] {
    TempDir dir;
    RunResult run = Convert(dir, "k", "c");
    EXPECT_EQ(run.out, kSucceeded);
    return Reference{ReadWholeFile(dir.File("k")), ReadWholeFile(dir.File("c"))};
  }();
  return reference;
}

bool IsRoot() { return geteuid() == 0; }

// Every kind of existing name is left alone, whichever of the two files it stands for.
TEST(SafetyTest, ExistingOutputNamesAreNeverFollowedOrChanged) {
  // The makers are plain function pointers, so their lambdas cannot capture anything and get the
  // directory as a parameter.
  struct Kind {
    const char* name;
    void (*make)(const TempDir& dir, const std::string& path);
  };
  const Kind kinds[] = {
      {"dangling_link",
       [](const TempDir& dir, const std::string& path) {
         // The target is missing, so a check that follows links would take the name for free, and
         // a create that follows them would make "nowhere". The test looks for that file after the
         // run.
         std::filesystem::create_symlink(dir.File("nowhere"), path);
       }},
      {"link_to_file",
       [](const TempDir& dir, const std::string& path) {
         WriteWholeFile(dir.File("victim"), "precious");
         std::filesystem::create_symlink(dir.File("victim"), path);
       }},
      {"directory",
       [](const TempDir&, const std::string& path) { std::filesystem::create_directory(path); }},
      {"plain_file", [](const TempDir&, const std::string& path) { WriteWholeFile(path, "old"); }},
  };
  for (const Kind& kind : kinds) {
    for (bool keyExists : {true, false}) {
      SCOPED_TRACE(std::string(kind.name) + (keyExists ? " as key" : " as cert"));
      TempDir dir;
      std::string taken = dir.File(keyExists ? "k" : "c");
      kind.make(dir, taken);
      // symlink_status looks at the name itself. A status that follows links would report the
      // dangling link as not found and the link to a file as a regular file.
      auto before = std::filesystem::symlink_status(taken).type();
      RunResult run = Convert(dir, dir.File("k"), dir.File("c"));
      EXPECT_EQ(run.out, keyExists ? kKeyExists : kCertExists);
      EXPECT_EQ(run.exitStatus, 0);
      EXPECT_EQ(std::filesystem::symlink_status(taken).type(), before);
      EXPECT_FALSE(FileExists(dir.File("nowhere")));
      if (FileExists(dir.File("victim"))) {
        EXPECT_EQ(ReadWholeFile(dir.File("victim")), "precious");
      }
      // The key file is written before the certificate file. A refused key therefore leaves no
      // certificate, while a refused certificate leaves a complete key behind.
      if (keyExists) {
        EXPECT_FALSE(FileExists(dir.File("c")));
      } else {
        EXPECT_EQ(ReadWholeFile(dir.File("k")), SingleRun().key);
      }
    }
  }
}

TEST(SafetyTest, AnotherUsersFileIsLeftAlone) {
  if (!IsRoot()) {
    GTEST_SKIP() << "needs root to make a file owned by another user";
  }
  TempDir dir;
  WriteWholeFile(dir.File("k"), "theirs");
  // The test runs as root, which permission bits would not stop, so the refusal has to come from
  // the name being taken.
  ASSERT_EQ(chown(dir.File("k").c_str(), 65534, 65534), 0);
  RunResult run = Convert(dir, dir.File("k"), dir.File("c"));
  EXPECT_EQ(run.out, kKeyExists);
  EXPECT_EQ(ReadWholeFile(dir.File("k")), "theirs");
  struct stat status;
  ASSERT_EQ(stat(dir.File("k").c_str(), &status), 0);
  // The owner is checked as well as the content, because a file removed and made again by root
  // would belong to user 0.
  EXPECT_EQ(status.st_uid, 65534u);
}

TEST(SafetyTest, SixteenRunsAtOnceOnTheSameNames) {
  TempDir dir;
  std::vector<std::future<RunResult>> runs;
  for (int i = 0; i < 16; ++i) {
    // The async policy gives each run its own thread; the default policy may put a run off until
    // get(), which would make the runs take turns. The lambda may hold dir by reference because
    // these futures wait for their threads when destroyed, and they are destroyed before dir.
    runs.push_back(std::async(std::launch::async, [&dir] { return Convert(dir, "k", "c"); }));
  }
  int succeeded = 0;
  for (auto& run : runs) {
    RunResult result = run.get();
    EXPECT_EQ(result.exitStatus, 0);
    if (result.out == kSucceeded) {
      ++succeeded;
    } else {
      EXPECT_TRUE(result.out == kKeyExists || result.out == kCertExists) << result.out;
    }
  }
  // Exactly one run may win, and the files must match a single run's, so the losers have neither
  // replaced nor mixed into them.
  EXPECT_EQ(succeeded, 1);
  EXPECT_EQ(ReadWholeFile(dir.File("k")), SingleRun().key);
  EXPECT_EQ(ReadWholeFile(dir.File("c")), SingleRun().cert);
}

// A small tmpfs that fills up: the failing write gives its message, nothing is deleted.
class FullDiskTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!IsRoot()) {
      GTEST_SKIP() << "needs root to mount a small tmpfs";
    }
    // One page: the key file fits, the certificate file then finds the disk full.
    if (mount("tmpfs", disk_.Path().c_str(), "tmpfs", 0, "size=4k") != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    mounted_ = true;
  }
  // TearDown also runs when SetUp has skipped the test, hence the flag. The unmount comes before
  // the fixture's members are destroyed, so disk_ is an ordinary directory again by then.
  void TearDown() override {
    if (mounted_) {
      umount(disk_.Path().c_str());
    }
  }
  TempDir disk_;
  bool mounted_ = false;
};

TEST_F(FullDiskTest, CertificateWriteFailsAndTheKeyFileStays) {
  RunResult run = Convert(disk_, "k", "c");
  EXPECT_EQ(run.out, ConsoleText("\nError writing to cert file (0x80007010).\n"));
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(ReadWholeFile(disk_.File("k")), SingleRun().key);
  // Creating the name needs no data page, so the file exists although writing its content failed.
  EXPECT_TRUE(FileExists(disk_.File("c")));  // the partial file stays
}

TEST_F(FullDiskTest, KeyWriteFailsAndThePartialFileStays) {
  // The filler takes the only page in advance, so the key file can be created but not filled, and
  // the run stops before the certificate file.
  WriteWholeFile(disk_.File("filler"), std::string(4096, 'f'));
  RunResult run = Convert(disk_, "k", "c");
  EXPECT_EQ(run.out, ConsoleText("\nError writing to key file (0x8000700d).\n"));
  EXPECT_TRUE(FileExists(disk_.File("k")));
  EXPECT_FALSE(FileExists(disk_.File("c")));
  EXPECT_EQ(ReadWholeFile(disk_.File("filler")), std::string(4096, 'f'));
}

// Under a file-size limit (ulimit -f) the write that passes it fails instead of ending the run:
// that file's message, status 0, and the partial file stays, cut at the limit.
TEST(FileSizeLimitTest, TheWriteBeyondTheLimitGivesThatFilesMessage) {
  if (IsWindowsBinary()) {
    GTEST_SKIP() << "the file-size limit and its signal concern the Linux program";
  }
  // The limit applies to each file, not to their sum. In the first case 1,696 is over 1,024 and
  // the key is cut; in the second the key's 502 bytes fit in 560 and the certificate's 618 do not.
  const struct {
    const char* name;
    std::string p12;
    const char* password;
    rlim_t limit;
    std::string message;
  } cases[] = {
      // A key file of 1,696 bytes.
      {"key", kSample, "demo", 1024, "\nError writing to key file (0x8000700d).\n"},
      // A key file of 502 bytes and a certificate file of 618.
      {"cert", kFixtures + "pem/rsa512.p12", "pem-test", 560,
       "\nError writing to cert file (0x80007010).\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> arguments = {"-p12", c.p12, "-passwd", c.password,
                                                "-key", "k",   "-cer",    "c"};
    // A run without the limit supplies the expected bytes for this input, since SingleRun() covers
    // only the sample.
    TempDir unlimited;
    ASSERT_EQ(RunBrantex(arguments, unlimited.Path()).out, kSucceeded);
    const std::string key = ReadWholeFile(unlimited.File("k"));
    const std::string cert = ReadWholeFile(unlimited.File("c"));

    TempDir dir;
    RunResult run;
    {
      // A child process inherits the limits of its parent, so the limit is set here around the
      // run. The block ends it before the checks.
      ScopedFileSizeLimit limit(c.limit);
      run = RunBrantex(arguments, dir.Path());
    }
    EXPECT_EQ(run.out, c.message);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitStatus, 0);
    if (key.size() > c.limit) {
      EXPECT_EQ(ReadWholeFile(dir.File("k")), key.substr(0, c.limit));
      EXPECT_FALSE(FileExists(dir.File("c")));
    } else {
      EXPECT_EQ(ReadWholeFile(dir.File("k")), key);
      EXPECT_EQ(ReadWholeFile(dir.File("c")), cert.substr(0, c.limit));
    }
  }
}

TEST(HostileInputTest, AnythingButARegularFileIsRefusedWithoutWaiting) {
  TempDir dir;
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so a
  // plain open would hang the test.
  std::string fifo = dir.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string socketPath = dir.File("sock");
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  // Binding alone creates the socket's name in the directory; nothing needs to listen or connect.
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // /dev/zero opens and reads without error but never ends, so reading until the end of the file
  // would not finish.
  for (const std::string& input : {dir.Path(), fifo, std::string("/dev/zero"), socketPath}) {
    RunResult run = RunBrantex({"-p12", input}, dir.Path());
    EXPECT_EQ(run.out, kOpenFailed) << input;
  }
  close(listener);
}

TEST(HostileInputTest, RandomFilesGetTheirMessage) {
  TempDir dir;
  std::string random = dir.File("random.p12");
  {
    // The fixed seed gives the same bytes on every run. The block releases the 100 MiB buffer
    // before the binary starts.
    std::mt19937_64 generator(42);
    std::string bytes(100u << 20, '\0');
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
      std::uint64_t value = generator();
      std::memcpy(&bytes[i], &value, 8);
    }
    bytes[0] = 0x30;  // looks like a SEQUENCE at first sight
    WriteWholeFile(random, bytes);
  }
  EXPECT_EQ(RunBrantex({"-p12", random}, dir.Path()).out, kNotPkcs12);
}

// A size of 2^32 - 1 or more cannot be read whole: out of memory, before anything is read. The
// files are sparse and begin with a PKCS#12 file that converts, so that reading the size modulo
// 2^32 would convert that part.
TEST(HostileInputTest, FilesOfFourGibibytesOrMoreAreOutOfMemory) {
  const std::string head = ReadWholeFile(kFixtures + "p12/ossl_default.p12");
  ASSERT_FALSE(head.empty());
  // The shift is done in off_t because 1 << 32 does not fit in a 32-bit int.
  const off_t fourGibibytes = off_t{1} << 32;
  // Modulo 2^32 the first size becomes the length of the head, which would convert, and the second
  // becomes 0. The third, 4,294,967,295, is the largest value 32 bits can hold and must be refused
  // too.
  const struct {
    const char* name;
    off_t size;
  } cases[] = {
      {"head_and_four_gibibytes", fourGibibytes + static_cast<off_t>(head.size())},
      {"four_gibibytes", fourGibibytes},
      {"one_byte_less", fourGibibytes - 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteWholeFile(dir.File("huge.p12"), head);
    // Lengthening by truncate leaves a hole that reads as zeros, so the file takes almost no disk
    // space.
    ASSERT_EQ(truncate(dir.File("huge.p12").c_str(), c.size), 0);
    RunResult run = RunBrantex(
        {"-p12", "huge.p12", "-passwd", "Fixture-pw1", "-key", "out.key", "-cer", "out.cer"},
        dir.Path());
    EXPECT_EQ(run.out, ConsoleText("\nOut of memory!\n"));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_FALSE(FileExists(dir.File("out.key")));
  }
}

const DerBytes kDataOid = "\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x07\x01";

// A PFX without a MAC whose authenticated safe is the given bytes.
DerBytes PfxAround(const DerBytes& authenticatedSafe) {
  // The content sits in an OCTET STRING (0x04) inside an explicit [0] tag (0xA0), next to its
  // type's object identifier.
  DerBytes contentInfo = Der(0x30, kDataOid + Der(0xA0, Der(0x04, authenticatedSafe)));
  return Der(0x30, Der(0x02, "\x03") + contentInfo);
}

// 300,000 empty ContentInfos are a valid file without a certificate, read in one pass; a
// structure nested beyond the bound is refused.
TEST(HostileInputTest, DeepAndWideStructuresEndWithTheirMessage) {
  TempDir dir;
  // Each ContentInfo holds an empty SEQUENCE and takes 19 bytes in DER, so 300,000 of them come to
  // 5.7 million bytes.
  const DerBytes emptyBag = Der(0x30, kDataOid + Der(0xA0, Der(0x04, Der(0x30, ""))));
  const DerBytes manyBags = Repeated(emptyBag, 300000);
  // The first three cases carry the same bags in different encodings and must end alike. The
  // nested ones differ in where the depth lies: inside the authenticated safe the outer PFX is
  // still recognized and decoding fails, while in place of the ContentInfo the file does not count
  // as PKCS#12 at all.
  const struct {
    const char* name;
    DerBytes file;
    std::string message;
  } cases[] = {
      {"300k_bags", PfxAround(Der(0x30, manyBags)), kNoCertificate},
      {"300k_bags_long_length", PfxAround(DerWithLongLength(0x30, manyBags, 5)), kNoCertificate},
      {"300k_bags_segmented",
       Der(0x30, Der(0x02, "\x03") +
                     Der(0x30, kDataOid + Der(0xA0, SegmentedOctetString(Der(0x30, manyBags))))),
       kNoCertificate},
      {"deep_inside", PfxAround(Nested(50000)), kDecodeFailed},
      {"deep_outside", Der(0x30, Der(0x02, "\x03") + Nested(50000)), kNotPkcs12},
  };
  for (const auto& c : cases) {
    WriteWholeFile(dir.File(c.name), c.file);
    RunResult run = RunBrantex({"-p12", dir.File(c.name), "-passwd", "x"}, dir.Path());
    EXPECT_EQ(run.out, c.message) << c.name;
    EXPECT_EQ(run.exitStatus, 0) << c.name;
  }
}

}  // namespace
