/*
 * Drives _WriteKeyAndCert against real files in a scratch directory and compares its result code,
 * its log entries and the files left on disk with expectations built from the reference encoding.
 * Pieces splits an expected file into the parts the stage writes one by one, and Joined turns the
 * first few of them into the content a failed write must leave behind. Failures come from existing
 * or missing paths, refused allocations, a platform wrapper that fails a chosen write, and a
 * forked child without root's rights. The key file is expected to be finished before the
 * certificate file is created, which decides what a failure leaves.
 */
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/memory.h"
#include "pem/pem.h"
#include "support/buffer_watch.h"
#include "support/fake_platform.h"
#include "support/hex.h"
#include "support/reference_pem.h"
#include "support/run_binary.h"

namespace {

namespace fs = std::filesystem;

// The label lengths, 15 and 11, enter the fixed sizes the tests expect: a BEGIN line is the label
// plus 16 characters, an END line the label plus 14.
constexpr char kKeyLabel[] = "RSA PRIVATE KEY";
constexpr char kCertLabel[] = "CERTIFICATE";

// Has to match the stage's log text character for character, since the tests compare whole
// entries, the number's format included.
std::string Entry(const std::string& message, std::uint32_t value) {
  return "_WriteKeyAndCert(). " + message + " : " + Hex(value) + ".";
}

std::string ReturnEntry(ResultCode result) {
  return Entry("Returning from function.", ResultBits(result));
}

// Random bytes rather than real DER: the stage is expected to encode whatever it is given. The
// same seed gives the same bytes, so a test can build its expectation from the string it passed
// in.
std::string RandomDer(std::size_t length, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(length, '\0');
  for (char& byte : bytes) {
    byte = static_cast<char>(generator());
  }
  return bytes;
}

// The pieces of a file, in the order they are written: five, or four when the body ends its
// own last line.
std::vector<std::string> Pieces(const std::string& label, const std::string& der) {
  std::string body = ReferencePemBody(der);
  std::vector<std::string> pieces = {"-----BEGIN " + label + "-----", "\r\n", body, "\r\n",
                                     "-----END " + label + "-----"};
  // The empty test comes first because size() - 2 would wrap on an empty body and make compare
  // throw. Index 3 is the line end after the body; with it kept, a body that ends in CR LF, or an
  // empty one, would be followed by an empty line.
  if (body.empty() || body.compare(body.size() - 2, 2, "\r\n") == 0) {
    pieces.erase(pieces.begin() + 3);
  }
  return pieces;
}

// A count beyond the number of pieces gives the whole file. Pem relies on this to pass 5 for
// four-piece files too, and the failed-write test to expect a complete key file once the failure
// has moved on to the certificate.
std::string Joined(const std::vector<std::string>& pieces, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count && i < pieces.size(); ++i) {
    text += pieces[i];
  }
  return text;
}

std::string Pem(const std::string& label, const std::string& der) {
  return Joined(Pieces(label, der), 5);
}

// An empty key or certificate name makes the stage derive that name from p12File. The store itself
// need not exist: these tests hand over the DER bytes directly.
CmdParams Params(const char* p12File, const char* keyFile = "", const char* certFile = "") {
  CmdParams params;
  params.p12File = TextValue(p12File);
  params.keyFile = TextValue(keyFile);
  params.certFile = TextValue(certFile);
  params.password = TextValue("secret");
  return params;
}

ResultCode Write(const CmdParams& params, const std::string& keyDer, const std::string& certDer) {
  return _WriteKeyAndCert(params, reinterpret_cast<const std::uint8_t*>(keyDer.data()),
                          static_cast<std::uint32_t>(keyDer.size()),
                          reinterpret_cast<const std::uint8_t*>(certDer.data()),
                          static_cast<std::uint32_t>(certDer.size()));
}

// Every regular file under the current directory, by relative path, with its content.
std::map<std::string, std::string> FilesHere() {
  // Comparing this map with an expected one also catches a file under an unexpected name.
  // Directories are left out, so the ones a test creates need no entry.
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(".")) {
    if (entry.is_regular_file()) {
      files[fs::relative(entry.path(), ".").string()] = ReadWholeFile(entry.path().string());
    }
  }
  return files;
}

// Runs each test in a fresh current directory, since the default names land there.
class PemFilesTest : public testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    fs::current_path(dir_.Path());
  }
  // Runs before the fixture's members are destroyed, so the process has left the scratch directory
  // by the time dir_ goes.
  void TearDown() override { fs::current_path(previous_); }

  // A fresh directory of the scratch one, made current, for one case of a table.
  void EnterCaseDirectory(const std::string& name) {
    // Built from the scratch path, not from the current directory, so that the cases of a table
    // lie side by side and FilesHere sees the files of one case alone.
    fs::path directory = dir_.Path() + "/" + name;
    fs::create_directory(directory);
    fs::current_path(directory);
  }

  TempDir dir_;
  fs::path previous_;
};

// Different seeds and lengths, so that swapped contents would be noticed. Both lengths leave a
// short last line (610 = 10 * 57 + 40, 489 = 8 * 57 + 33), hence five pieces for each file. The
// write-count and failed-write tests depend on that: a replacement length must leave a remainder
// of 1 to 54 when divided by 57.
const std::string kKeyDer = RandomDer(610, 7);  // about the size of an RSA-1024 key
const std::string kCertDer = RandomDer(489, 8);

TEST_F(PemFilesTest, CertificateOfAbcIsSixtyBytes) {
  ASSERT_EQ(Write(Params("store.p12"), kKeyDer, "abc"), S_OK);
  std::string cert = ReadWholeFile("store.p12.cer");
  EXPECT_EQ(cert, "-----BEGIN CERTIFICATE-----\r\nYWJj\r\n-----END CERTIFICATE-----");
  // 27 for the BEGIN line, 2, 4 for the body, 2, and 25 for the END line.
  EXPECT_EQ(cert.size(), 60u);
}

// DER lengths around the line boundary: when the last Base64 line is full it ends the body
// itself, so no empty line ever comes before the END line; nothing follows the END line.
TEST_F(PemFilesTest, FilesAreTheFramedBase64) {
  const std::size_t lengths[] = {0, 1, 2, 3, 54, 55, 56, 57, 58, 112, 113, 114, 115, 1024, 1080};
  for (std::size_t length : lengths) {
    SCOPED_TRACE("DER length " + std::to_string(length));
    EnterCaseDirectory(std::to_string(length));
    std::string keyDer = RandomDer(length, 10);
    std::string certDer = RandomDer(length, 11);
    LogCapture log;
    ASSERT_EQ(Write(Params("x.p12"), keyDer, certDer), S_OK);
    EXPECT_EQ(log.Entries(), std::vector<std::string>{ReturnEntry(S_OK)});

    std::string key = ReadWholeFile("x.p12.key");
    std::string cert = ReadWholeFile("x.p12.cer");
    EXPECT_EQ(key, Pem(kKeyLabel, keyDer));
    EXPECT_EQ(cert, Pem(kCertLabel, certDer));
    std::uint32_t bodyLength = 0;
    Base64Encode(nullptr, static_cast<std::uint32_t>(length), nullptr, &bodyLength);
    // Remainders 55 and 56 count as full because padding completes their 19th group: 1024 = 17 *
    // 57 + 55 ends in a full line, while 1080 = 18 * 57 + 54 ends in one of 72 characters. Length
    // 0 belongs here as well, since its empty body takes no line end either.
    bool fullLastLine = length % 57 == 0 || length % 57 == 55 || length % 57 == 56;
    std::uint32_t bodyEnd = fullLastLine ? 0 : 2;
    // 62 is the key's framing without the line end after the body: 31 + 2 + 29. For the
    // certificate it is 27 + 2 + 25 = 54.
    EXPECT_EQ(key.size(), bodyLength + 62u + bodyEnd);
    EXPECT_EQ(cert.size(), bodyLength + 54u + bodyEnd);
    EXPECT_EQ(key.find("\r\n\r\n"), std::string::npos);
    EXPECT_EQ(cert.find("\r\n\r\n"), std::string::npos);
  }
}

// The first three fields go into the parameters, empty meaning not given; the last two are the
// paths expected below the current directory.
struct Naming {
  const char* p12File;
  const char* keyFile;
  const char* certFile;
  const char* keyName;
  const char* certName;
};

class PemFileNamesTest : public PemFilesTest, public testing::WithParamInterface<Naming> {};

TEST_P(PemFileNamesTest, WritesExactlyTheTwoNamedFiles) {
  const Naming& naming = GetParam();
  // Made for every row, though just some write into it. A forward slash stays part of the derived
  // name, so "certs/store.p12" needs this directory, while "C:\certs\store.p12" is cut after its
  // last backslash and lands in the current one.
  fs::create_directory("certs");
  ASSERT_EQ(Write(Params(naming.p12File, naming.keyFile, naming.certFile), kKeyDer, kCertDer),
            S_OK);
  std::map<std::string, std::string> expected = {{naming.keyName, Pem(kKeyLabel, kKeyDer)},
                                                 {naming.certName, Pem(kCertLabel, kCertDer)}};
  EXPECT_EQ(FilesHere(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Names, PemFileNamesTest,
    testing::Values(
        // Only the backslash separates, and the extension stays.
        Naming{"C:\\certs\\store.p12", "", "", "store.p12.key", "store.p12.cer"},
        Naming{"store.pfx", "", "", "store.pfx.key", "store.pfx.cer"},
        Naming{"certs/store.p12", "", "", "certs/store.p12.key", "certs/store.p12.cer"},
        Naming{"C:\\certs\\", "", "", ".key", ".cer"},
        Naming{"C:\\certs\\store.p12", "certs/given.pem", "given.crt", "certs/given.pem",
               "given.crt"},
        Naming{"C:\\certs\\store.p12", "given.pem", "", "given.pem", "store.p12.cer"},
        Naming{"store.p12", "", "given.crt", "store.p12.key", "given.crt"}));

// What a failure leaves on disk; "<key>" stands for the complete key file.
constexpr char kCompleteKey[] = "<key>";

// One failing call: `existing` is put on disk beforehand, `entries` are the exact log lines in
// order, and `files` is everything that may be there afterwards. `what` becomes the test's name,
// so it must be unique and hold letters and digits alone.
struct Refusal {
  const char* what;
  const char* keyFile;
  const char* certFile;
  std::map<std::string, std::string> existing;
  ResultCode result;
  std::vector<std::string> entries;
  std::map<std::string, std::string> files;
};

class PemFileRefusalTest : public PemFilesTest, public testing::WithParamInterface<Refusal> {};

TEST_P(PemFileRefusalTest, StopsWithTheCodeAndLeavesWhatWasThere) {
  const Refusal& refusal = GetParam();
  for (const auto& [name, content] : refusal.existing) {
    WriteWholeFile(name, content);
  }
  LogCapture log;
  EXPECT_EQ(Write(Params("store.p12", refusal.keyFile, refusal.certFile), kKeyDer, kCertDer),
            refusal.result);
  EXPECT_EQ(log.Entries(), refusal.entries);
  std::map<std::string, std::string> expected = refusal.files;
  // Replaces the marker by the real key text in a copy, as the parameter is const. A file that was
  // there before must come back with its old content, which shows that it was neither truncated
  // nor removed.
  for (auto& [name, content] : expected) {
    if (content == kCompleteKey) {
      content = Pem(kKeyLabel, kKeyDer);
    }
  }
  EXPECT_EQ(FilesHere(), expected);
}

// In SameNameForBoth nothing exists at first: the stage creates and fills both.pem as the key
// file, then its attempt to create the same name for the certificate meets EEXIST. The complete
// key therefore stays and the code is the certificate's. When the key file cannot be created, no
// certificate file may appear at all.
INSTANTIATE_TEST_SUITE_P(
    Refusals, PemFileRefusalTest,
    testing::Values(Refusal{"ExistingKeyFile",
                            "",
                            "",
                            {{"store.p12.key", "old key"}},
                            CONV_E_KEY_FILE_EXISTS,
                            {Entry("CreateFile() failed for key file.", EEXIST),
                             ReturnEntry(CONV_E_KEY_FILE_EXISTS)},
                            {{"store.p12.key", "old key"}}},
                    Refusal{"ExistingCertFileOnly",
                            "",
                            "",
                            {{"store.p12.cer", "old cert"}},
                            CONV_E_CERT_FILE_EXISTS,
                            {Entry("CreateFile() failed for cert file.", EEXIST),
                             ReturnEntry(CONV_E_CERT_FILE_EXISTS)},
                            {{"store.p12.key", kCompleteKey}, {"store.p12.cer", "old cert"}}},
                    Refusal{"SameNameForBoth",
                            "both.pem",
                            "both.pem",
                            {},
                            CONV_E_CERT_FILE_EXISTS,
                            {Entry("CreateFile() failed for cert file.", EEXIST),
                             ReturnEntry(CONV_E_CERT_FILE_EXISTS)},
                            {{"both.pem", kCompleteKey}}},
                    Refusal{"KeyInMissingDirectory",
                            "missing/store.key",
                            "",
                            {},
                            CONV_E_KEY_FILE_CREATE,
                            {Entry("CreateFile() failed for key file.", ENOENT),
                             ReturnEntry(CONV_E_KEY_FILE_CREATE)},
                            {}},
                    Refusal{"CertInMissingDirectory",
                            "",
                            "missing/store.cer",
                            {},
                            CONV_E_CERT_FILE_CREATE,
                            {Entry("CreateFile() failed for cert file.", ENOENT),
                             ReturnEntry(CONV_E_CERT_FILE_CREATE)},
                            {{"store.p12.key", kCompleteKey}}}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.what); });

TEST_F(PemFilesTest, KeyFileIsOwnerOnlyWhateverTheUmask) {
  for (mode_t mask : {mode_t{022}, mode_t{0}, mode_t{077}}) {
    SCOPED_TRACE("umask " + Hex(mask));
    EnterCaseDirectory(Hex(mask));
    // The mask belongs to the whole process, so it is set after the case directory is made and put
    // back before the first ASSERT, which could leave the test early and let the mask reach later
    // ones.
    mode_t previous = umask(mask);
    ResultCode result = Write(Params("store.p12"), kKeyDer, kCertDer);
    umask(previous);
    ASSERT_EQ(result, S_OK);
    struct stat key;
    struct stat cert;
    ASSERT_EQ(stat("store.p12.key", &key), 0);
    ASSERT_EQ(stat("store.p12.cer", &cert), 0);
    EXPECT_EQ(key.st_mode & 07777, 0600u);
    // For mask 022 this is 0644, for 0 it is 0666 and for 077 it is 0600. The key's 0600 stays the
    // same under all three, so with mask 0 it must come from the mode the file is created with.
    EXPECT_EQ(cert.st_mode & 07777, 0666u & ~mask);
  }
}

TEST_F(PemFilesTest, OutOfMemoryForEitherTextCreatesNoFile) {
  // Index 0 refuses the first text and index 1 the second. Even the second must leave no file, so
  // both texts have to be allocated before either file is created.
  for (long failAt : {0L, 1L}) {
    SCOPED_TRACE("allocation " + std::to_string(failAt));
    LogCapture log;
    AllocationFailure failure(failAt);
    EXPECT_EQ(Write(Params("store.p12"), kKeyDer, kCertDer), E_OUTOFMEMORY);
    // The refused request is the last one counted: the stage may not ask for more memory after a
    // failure.
    EXPECT_EQ(AllocationFailure::Count(), failAt + 1);
    EXPECT_EQ(log.Entries(), std::vector<std::string>{ReturnEntry(E_OUTOFMEMORY)});
    EXPECT_TRUE(FilesHere().empty());
  }
}

TEST_F(PemFilesTest, KeyTextIsWipedBeforeReleaseAndCertTextIsNot) {
  std::vector<std::string> released;
  {
    // Texts (the file names) are allocated outside the stages' allocator and are not seen.
    BufferWatch watch;
    ASSERT_EQ(Write(Params("store.p12"), kKeyDer, kCertDer), S_OK);
    for (const BufferWatch::Release& release : watch.Releases()) {
      // Copies the bytes as they were at the moment of release, so they can be compared after the
      // watch has ended.
      released.emplace_back(release.bytes.begin(), release.bytes.end());
    }
  }
  // The wipe shows as the character '0', not as zero bytes, over the whole body: 836 of them for
  // the 610-byte key, followed by the NUL, which stays as it was. The order matters too, as the
  // list is compared element by element.
  std::string keyBody = ReferencePemBody(kKeyDer);
  std::string certBody = ReferencePemBody(kCertDer);
  // Released key text first, then the certificate text; each ends with its NUL.
  std::vector<std::string> expected = {std::string(keyBody.size(), '0') + '\0', certBody + '\0'};
  EXPECT_EQ(released, expected);
}

// Fails the write with the given index, counted over the output files only, with an error that
// LastError reports only while no other call has come between.
class FailingWrites : public ForwardingPlatform {
 public:
  static constexpr std::uint32_t kInjectedError = ENOSPC;

  // An index of -1 matches no write, so the object then just counts. scope_ is the last member: it
  // is built once the others are ready and destroyed before them, so calls do not reach a
  // half-built or half-destroyed object.
  FailingWrites(Platform& inner, int failAt)
      : ForwardingPlatform(inner), failAt_(failAt), scope_(*this) {}

  const std::vector<std::uint32_t>& WriteCounts() const { return writeCounts_; }

  FileHandle CreateNewFile(const char* name, FileRights rights) override {
    pending_ = false;
    FileHandle file = inner_.CreateNewFile(name, rights);
    // Handles made here are what marks a write as an output write. Writes to other handles pass
    // through uncounted and do not shift the index.
    if (file != kInvalidFile) {
      outputs_.push_back(file);
    }
    return file;
  }
  bool WriteFile(FileHandle file, const void* bytes, std::uint32_t count) override {
    pending_ = false;
    if (std::find(outputs_.begin(), outputs_.end(), file) != outputs_.end()) {
      // Recorded before the index test, so a failed write is listed too and size() - 1 is its
      // index: with failAt 5 the sixth write fails. It is not forwarded, so none of its bytes
      // reach the file and the content ends exactly at a piece boundary.
      writeCounts_.push_back(count);
      if (static_cast<int>(writeCounts_.size()) - 1 == failAt_) {
        pending_ = true;
        return false;
      }
    }
    return inner_.WriteFile(file, bytes, count);
  }
  void CloseFile(FileHandle file) override {
    pending_ = false;
    inner_.CloseFile(file);
  }
  bool ReadUserSettingWord(const char* keyPath, const char* valueName,
                           std::uint32_t* word) override {
    // Reading a setting counts as a call in between as well: a stage that did so before asking for
    // the error would lose the injected code.
    pending_ = false;
    return inner_.ReadUserSettingWord(keyPath, valueName, word);
  }
  // Imitates an error number that the next call may overwrite. The stage has to fetch it straight
  // after the failed write, before closing the file, or its log line would not show ENOSPC.
  std::uint32_t LastError() override { return pending_ ? kInjectedError : inner_.LastError(); }

 private:
  int failAt_;
  bool pending_ = false;
  std::vector<FileHandle> outputs_;
  std::vector<std::uint32_t> writeCounts_;
  ScopedPlatform scope_;
};

TEST_F(PemFilesTest, WritesTheFivePiecesOfEachFileInTurn) {
  LogCapture log;
  FailingWrites writes(log, -1);
  ASSERT_EQ(Write(Params("store.p12"), kKeyDer, kCertDer), S_OK);
  auto keyBody = static_cast<std::uint32_t>(ReferencePemBody(kKeyDer).size());
  auto certBody = static_cast<std::uint32_t>(ReferencePemBody(kCertDer).size());
  // Each file is its BEGIN line, a line end, the body in a single write, a line end and its END
  // line. Nothing of the certificate may be written before the key's five writes are done.
  EXPECT_EQ(writes.WriteCounts(),
            (std::vector<std::uint32_t>{31, 2, keyBody, 2, 29, 27, 2, certBody, 2, 25}));
}

// A body whose last line is full ends that line itself: the file takes four writes, and a
// failure of any of them still ends it with its code.
TEST_F(PemFilesTest, FullLastLineFilesTakeFourWritesEachOfWhichMayFail) {
  const std::string keyDer = RandomDer(570, 12);  // 570 = 10 full lines of 57 bytes
  const std::string certDer = RandomDer(513, 13);
  const auto keyBody = static_cast<std::uint32_t>(ReferencePemBody(keyDer).size());
  const auto certBody = static_cast<std::uint32_t>(ReferencePemBody(certDer).size());
  {
    LogCapture log;
    FailingWrites writes(log, -1);
    ASSERT_EQ(Write(Params("full.p12"), keyDer, certDer), S_OK);
    EXPECT_EQ(writes.WriteCounts(),
              (std::vector<std::uint32_t>{31, 2, keyBody, 29, 27, 2, certBody, 25}));
  }
  std::vector<std::string> keyPieces = Pieces(kKeyLabel, keyDer);
  for (int failAt = 0; failAt < 4; ++failAt) {
    SCOPED_TRACE("failed write " + std::to_string(failAt));
    EnterCaseDirectory("full" + std::to_string(failAt));
    LogCapture log;
    FailingWrites writes(log, failAt);
    EXPECT_EQ(Write(Params("full.p12"), keyDer, certDer), CONV_E_KEY_FILE_WRITE);
    // Index 0 still leaves a file, an empty one, since it was created before the write failed. The
    // certificate file must be missing, as the stage stops at the key.
    EXPECT_EQ(FilesHere(),
              (std::map<std::string, std::string>{
                  {"full.p12.key", Joined(keyPieces, static_cast<std::size_t>(failAt))}}));
  }
}

TEST_F(PemFilesTest, EachFailedWriteEndsItsFileWithItsCodeAndLogLine) {
  std::vector<std::string> keyPieces = Pieces(kKeyLabel, kKeyDer);
  std::vector<std::string> certPieces = Pieces(kCertLabel, kCertDer);
  // Indexes 0 to 4 fall in the key file and 5 to 9 in the certificate file. With 7, the key is
  // complete and the certificate holds two pieces, its BEGIN line and the line end.
  for (int failAt = 0; failAt < 10; ++failAt) {
    SCOPED_TRACE("failed write " + std::to_string(failAt));
    EnterCaseDirectory(std::to_string(failAt));
    LogCapture log;
    FailingWrites writes(log, failAt);
    ResultCode result = Write(Params("store.p12"), kKeyDer, kCertDer);

    bool inKeyFile = failAt < 5;
    ResultCode expectedResult = inKeyFile ? CONV_E_KEY_FILE_WRITE : CONV_E_CERT_FILE_WRITE;
    EXPECT_EQ(result, expectedResult);
    EXPECT_EQ(log.Entries(),
              (std::vector<std::string>{Entry(inKeyFile ? "WriteFile() failed for key file."
                                                        : "WriteFile() failed for cert file.",
                                              FailingWrites::kInjectedError),
                                        ReturnEntry(expectedResult)}));
    std::map<std::string, std::string> expected = {
        {"store.p12.key", Joined(keyPieces, static_cast<std::size_t>(failAt))}};
    if (!inKeyFile) {
      expected["store.p12.cer"] = Joined(certPieces, static_cast<std::size_t>(failAt - 5));
    }
    EXPECT_EQ(FilesHere(), expected);
  }
}

// Denied access needs a user whom the directory's permissions bind, which root is not: the
// stage runs in a child that drops to the unprivileged user "nobody" first.
struct ChildOutcome {
  // When this is not empty the stage's outcome is unknown, and the other fields keep their
  // defaults and mean nothing.
  std::string skipReason;
  ResultCode result = S_OK;
  std::vector<std::string> entries;
};

constexpr uid_t kNobody = 65534;

// Reports through the pipe, because the child's memory, captured log included, is its own copy.
// The report is "S " and a reason when the rights could not be dropped, or "R" and the result in
// hexadecimal followed by one line for each log entry; an entry must therefore hold no newline.
[[noreturn]] void RunStageAsNobody(int out, const CmdParams& params) {
  std::string report;
  // Groups go first and the user last, since a process that has given up user 0 may no longer
  // change its groups. Setting the real, effective and saved ids together leaves no way back to
  // root. A test run started without root skips this and goes on as its own user, whom the
  // permissions bind already.
  if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
                         setresuid(kNobody, kNobody, kNobody) != 0)) {
    report = std::string("S cannot drop to an unprivileged user: ") + std::strerror(errno);
  } else {
    LogCapture log;
    ResultCode result = Write(params, kKeyDer, kCertDer);
    report = "R" + Hex(ResultBits(result));
    for (const std::string& entry : log.Entries()) {
      report += "\n" + entry;
    }
  }
  std::size_t done = 0;
  // A pipe may take less than it is offered, so the rest is sent in further rounds.
  while (done < report.size()) {
    ssize_t put = write(out, report.data() + done, report.size() - done);
    if (put <= 0) {
      break;
    }
    done += static_cast<std::size_t>(put);
  }
  // Ends the child without returning into the test framework, running the destructors of the
  // copied fixture or flushing output buffers inherited from the parent, which would print their
  // text twice.
  _exit(0);
}

ChildOutcome RunAsNobody(const CmdParams& params) {
  ChildOutcome outcome;
  int channel[2];
  if (pipe(channel) != 0) {
    outcome.skipReason = "no pipe to the child process";
    return outcome;
  }
  pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    RunStageAsNobody(channel[1], params);
  }
  // The parent has to give up its own writing end, or the read loop below would never see the end
  // of the data.
  close(channel[1]);
  if (child < 0) {
    close(channel[0]);
    outcome.skipReason = "cannot start a child process";
    return outcome;
  }
  std::string report;
  char buffer[4096];
  // Reads to the end before waiting for the child: a child blocked on a full pipe could not exit,
  // and waiting for it first would hang both.
  for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;) {
    report.append(buffer, static_cast<std::size_t>(got));
  }
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (report.empty()) {
    outcome.skipReason = "the child process did not report";
  } else if (report[0] == 'S') {
    outcome.skipReason = report.substr(2);
  } else {
    // "R1F\nA\nB" has its first newline at 3, so the code is the two characters from 1, and the
    // next newline at 5 gives the entry "A". Without a further newline `next` is npos, the count
    // becomes larger than what is left, and substr takes the rest, "B". A report without entries
    // gives its whole tail as the code in the same way.
    std::size_t lineEnd = report.find('\n');
    std::string code = report.substr(1, lineEnd - 1);
    outcome.result = ResultFromBits(static_cast<std::uint32_t>(std::stoul(code, nullptr, 16)));
    while (lineEnd != std::string::npos) {
      std::size_t next = report.find('\n', lineEnd + 1);
      outcome.entries.push_back(report.substr(lineEnd + 1, next - lineEnd - 1));
      lineEnd = next;
    }
  }
  return outcome;
}

TEST_F(PemFilesTest, DeniedAccessToEitherFile) {
  // "locked" takes no new files from anyone but root; "open" takes them from everyone.
  fs::permissions(dir_.Path(), fs::perms::owner_all | fs::perms::group_exec |
                                   fs::perms::group_read | fs::perms::others_exec |
                                   fs::perms::others_read);
  fs::create_directory("locked");
  fs::create_directory("open");
  // Mode 0555 leaves the owner without write permission too, so the case also holds when the tests
  // run as an ordinary user and the child is that same user.
  fs::permissions("locked", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read |
                                fs::perms::others_exec);
  // Set explicitly because create_directory applies the umask, which would usually take the write
  // permission from others.
  fs::permissions("open", fs::perms::all);
  struct Case {
    const char* keyFile;
    const char* certFile;
    const char* logMessage;
    std::map<std::string, std::string> files;
  };
  const Case cases[] = {
      {"locked/store.key", "open/store.cer", "CreateFile() failed for key file.", {}},
      {"open/store.key",
       "locked/store.cer",
       "CreateFile() failed for cert file.",
       {{"open/store.key", Pem(kKeyLabel, kKeyDer)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logMessage);
    ChildOutcome outcome = RunAsNobody(Params("store.p12", c.keyFile, c.certFile));
    if (!outcome.skipReason.empty()) {
      GTEST_SKIP() << outcome.skipReason;
    }
    // Both files share this one code, unlike a missing directory, which has a code for each; here
    // the log message alone tells which file was refused.
    EXPECT_EQ(outcome.result, CONV_E_OUTPUT_ACCESS_DENIED);
    std::vector<std::string> entries = {Entry(c.logMessage, EACCES),
                                        ReturnEntry(CONV_E_OUTPUT_ACCESS_DENIED)};
    EXPECT_EQ(outcome.entries, entries);
    EXPECT_EQ(FilesHere(), c.files);
    // Emptied and made anew so that one case's files are not found by the next; the new directory
    // needs its permissions again.
    fs::remove_all("open");
    fs::create_directory("open");
    fs::permissions("open", fs::perms::all);
  }
}

}  // namespace
