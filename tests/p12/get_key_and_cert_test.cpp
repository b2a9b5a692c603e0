// The import stage over a fake provider: the steps, their results and log lines, the clean-up
// order, and the wiping of key material.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/memory.h"
#include "der/der.h"
#include "p12/provider.h"
#include "p12/stage_run.h"
#include "support/buffer_watch.h"
#include "support/fake_platform.h"
#include "support/hex.h"

namespace {

// Everything the stage did that the tests look at, in order: provider calls, file closes,
// releases of stage buffers ("release #N", N counting allocations from 0), log entries.
std::vector<std::string> events;

// A PRIVATEKEYBLOB of a 64-bit key: header, then 8 + 5 * 4 + 8 bytes of numbers.
Bytes TestBlob() {
  // These 20 bytes are the header. With the 36 bytes appended below the blob is 56 bytes long, the
  // size that the export and wiping checks build on.
  Bytes blob = {0x07, 0x02, 0x00, 0x00, 0x00, 0xA4, 0x00, 0x00, 'R',  'S',
                'A',  '2',  0x40, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00};
  // The values run from 0x11 to 0x34, each different and none zero, so a number that is moved, cut
  // or reversed changes the result. They form no working RSA key; the tests need just the layout.
  for (int i = 0; i < 36; ++i) {
    blob.push_back(static_cast<std::uint8_t>(0x11 + i));
  }
  return blob;
}

// The stage has to hand these bytes on unchanged.
const Bytes kCertificate = {0x30, 0x03, 0x02, 0x01, 0x07};
// To the stage this is an opaque block: what GetKeyProviderInfo returns must reach
// DeleteKeyContainer byte for byte.
const Bytes kProviderInfo = {'C', 'O', 'N', 'T', 'A', 'I', 'N', 'E', 'R', '-', '0', '1'};
constexpr std::uint32_t kExportSlack = 8;  // the size call asks for more than the data needs

// Names the one step of the fake that goes wrong. The size and data calls of a read fail
// separately, because by the data call the stage holds one more buffer to release. With ShortBlob
// the export itself succeeds and the conversion of its result fails.
enum class Failure {
  None,
  NotPkcs12,
  WrongPassword,
  ImportError,
  EmptyStore,
  NoKey,
  GetUserKey,
  ExportSize,
  ExportData,
  InfoSize,
  InfoData,
  DeleteContainer,
  ShortBlob,
};

// Two certificates of which only the second has a key, unless told otherwise.
class FakeProvider final : public Pkcs12Provider {
 public:
  // Set by a test before the run; it stays in force until the provider is replaced or the field is
  // changed.
  Failure failure = Failure::None;
  // What AcquirePrivateKey reports about who has to release the provider handle.
  bool callerFree = true;
  Bytes seenFile;
  bool sawNullPassword = false;
  std::u16string seenPassword;
  Bytes seenInfo;
  // The counts of handles given out and not yet returned. Run expects them at zero after each run,
  // so a leak leaves a positive count and a double release a negative one.
  int liveStores = 0;
  int liveCertificates = 0;
  int liveProviders = 0;

  bool IsPkcs12(const std::uint8_t* bytes, std::uint32_t length) override {
    events.push_back("IsPkcs12");
    // Copied at once, because the stage overwrites its file buffer before the test gets to look.
    seenFile.assign(bytes, bytes + length);
    return failure != Failure::NotPkcs12;
  }

  StoreHandle ImportStore(const std::uint8_t*, std::uint32_t, const char16_t* password) override {
    events.push_back("ImportStore");
    // A null password and an empty one both end up as an empty seenPassword, so this flag is what
    // tells them apart.
    sawNullPassword = password == nullptr;
    seenPassword = password != nullptr ? password : u"";
    if (failure == Failure::WrongPassword || failure == Failure::ImportError) {
      // 86 must end as the bad-password result and shows in the log as hex 56. The other value
      // stands for an import error that is not about the password and must end as a decoding
      // failure.
      lastError_ = failure == Failure::WrongPassword ? 86 : 0xFFFFFFB3u;
      return nullptr;
    }
    ++liveStores;
    return &store_;
  }

  CertificateHandle NextCertificate(StoreHandle store, CertificateHandle previous) override {
    events.push_back("NextCertificate");
    EXPECT_EQ(store, &store_);
    std::size_t next = 0;
    // Passing the previous certificate gives it back, even when the walk then ends with null. That
    // is why the failure cases without a usable key expect no FreeCertificate.
    if (previous != nullptr) {
      --liveCertificates;
      next = Index(previous) + 1;
    }
    if (next >= CertificateCount()) {
      lastError_ = 0x80092004u;
      return nullptr;
    }
    ++liveCertificates;
    return &certificates_[next];
  }

  bool AcquirePrivateKey(CertificateHandle certificate, KeyProviderHandle* provider,
                         std::uint32_t* keySpec, bool* callerFreeOut) override {
    events.push_back("AcquirePrivateKey");
    // The certificate at index 0 has no key, so the stage must carry on to index 1. With NoKey
    // both refuse and the walk runs to its end.
    if (failure == Failure::NoKey || Index(certificate) != 1) {
      lastError_ = 0x8009200Bu;
      return false;
    }
    // A handle the caller need not free is not counted, so a ReleaseProvider for it would take the
    // count to -1.
    liveProviders += callerFree ? 1 : 0;
    *provider = &provider_;
    *keySpec = 2;
    *callerFreeOut = callerFree;
    return true;
  }

  KeyHandle GetUserKey(KeyProviderHandle provider, std::uint32_t keySpec) override {
    events.push_back("GetUserKey");
    // The handle and the key spec must be those that AcquirePrivateKey gave out.
    EXPECT_EQ(provider, &provider_);
    EXPECT_EQ(keySpec, 2u);
    return Fails(Failure::GetUserKey, 0x8009000Du) ? nullptr : &key_;
  }

  bool ExportPrivateKeyBlob(KeyHandle key, std::uint8_t* blob, std::uint32_t* length) override {
    // A null buffer marks the size call. The two calls get separate event names so that a test can
    // see both, and in which order.
    events.push_back(blob == nullptr ? "ExportPrivateKeyBlob(size)" : "ExportPrivateKeyBlob(data)");
    EXPECT_EQ(key, &key_);
    Bytes data = TestBlob();
    // 30 bytes keep the 20-byte header but cut into the numbers, which need 36 bytes more. The
    // export reports success, and _GetKeyFromBlob has to notice.
    if (failure == Failure::ShortBlob) {
      data.resize(30);
    }
    // The size call answers 56 + 8 = 64 and the data call 56, so the stage must go by the second
    // length when it reads the blob.
    return Sized(blob == nullptr ? Failure::ExportSize : Failure::ExportData, 0x8009000Bu, data,
                 kExportSlack, blob, length);
  }

  bool GetKeyProviderInfo(CertificateHandle certificate, std::uint8_t* info,
                          std::uint32_t* size) override {
    events.push_back(info == nullptr ? "GetKeyProviderInfo(size)" : "GetKeyProviderInfo(data)");
    // The information must be asked of the certificate whose key was acquired, the second one.
    EXPECT_EQ(Index(certificate), 1u);
    return Sized(info == nullptr ? Failure::InfoSize : Failure::InfoData, 0x80092004u,
                 kProviderInfo, 0, info, size);
  }

  bool DeleteKeyContainer(const std::uint8_t* info, std::uint32_t size) override {
    events.push_back("DeleteKeyContainer");
    // Copied so that it can be compared after the stage has released its buffer.
    seenInfo.assign(info, info + size);
    return !Fails(Failure::DeleteContainer, 0x80090016u);
  }

  void CertificateBytes(CertificateHandle, const std::uint8_t** bytes,
                        std::uint32_t* length) override {
    events.push_back("CertificateBytes");
    *bytes = kCertificate.data();
    *length = static_cast<std::uint32_t>(kCertificate.size());
  }

  void FreeCertificate(CertificateHandle) override {
    events.push_back("FreeCertificate");
    --liveCertificates;
  }

  void CloseStore(StoreHandle store) override {
    events.push_back("CloseStore");
    EXPECT_EQ(store, &store_);
    --liveStores;
  }

  void ReleaseProvider(KeyProviderHandle provider) override {
    events.push_back("ReleaseProvider");
    EXPECT_EQ(provider, &provider_);
    --liveProviders;
  }

  // Keeps the error of the latest failing call; a success does not reset it.
  std::uint32_t LastError() override { return lastError_; }
  bool IsWrongPassword(std::uint32_t error) override { return error == kWrongPasswordError; }

 private:
  std::size_t CertificateCount() const { return failure == Failure::EmptyStore ? 0 : 2; }
  std::size_t Index(CertificateHandle certificate) const {
    // A certificate handle is the address of an element of certificates_, so the distance from the
    // start of the array is its index: &certificates_[1] gives 1.
    return static_cast<std::size_t>(static_cast<int*>(certificate) - certificates_);
  }
  // Sets the error together with the failure, so that the caller can simply return the outcome.
  // For a step that is not the chosen one the last error stays as it was.
  bool Fails(Failure step, std::uint32_t error) {
    if (failure != step) {
      return false;
    }
    lastError_ = error;
    return true;
  }
  // The two calls of a sized read: the first reports a size, the second fills the buffer.
  bool Sized(Failure step, std::uint32_t error, const Bytes& data, std::uint32_t slack,
             std::uint8_t* out, std::uint32_t* length) {
    if (Fails(step, error)) {
      return false;
    }
    if (out != nullptr) {
      // On the way in the length is the buffer's capacity, so it has to be checked before it is
      // overwritten with the number of bytes delivered.
      EXPECT_GE(*length, data.size());
      std::memcpy(out, data.data(), data.size());
    }
    *length = static_cast<std::uint32_t>(data.size()) + (out == nullptr ? slack : 0);
    return true;
  }

  // These members serve as handles by their addresses, and their values are not read. Assigning a
  // fresh FakeProvider to the fixture's object resets the counts and leaves the addresses as they
  // are.
  int store_ = 0;
  int certificates_[2] = {};
  int provider_ = 0;
  int key_ = 0;
  std::uint32_t lastError_ = 0;
};

// Missing is brought about by Run, which passes a path that does not exist. The other faults are
// injected by StagePlatform, whose own fault field has to be set for them.
enum class FileFault { None, Missing, NoSize, ReadFails, Shrinks };

// Captures the log, records file closes and log lines as events, and injects file faults.
class StagePlatform final : public LogCapture {
 public:
  FileFault fault = FileFault::None;

  FileHandle OpenForAppending(const char* name) override {
    // Remembering the handle is what separates the log file from the PFX file in the overrides
    // below.
    logHandle_ = LogCapture::OpenForAppending(name);
    return logHandle_;
  }
  bool WriteFile(FileHandle file, const void* bytes, std::uint32_t count) override {
    const bool written = LogCapture::WriteFile(file, bytes, count);
    if (file == logHandle_) {
      // The entry is read back after the base class has stored it, so the newest one is this
      // write. It puts log lines in one sequence with provider calls and releases.
      events.push_back(Entries().back());
    }
    return written;
  }
  void CloseFile(FileHandle file) override {
    // Closing the log is left out, as it would look like the close of the PFX file in the clean-up
    // order.
    if (file != logHandle_) {
      events.push_back("CloseFile");
    }
    LogCapture::CloseFile(file);
  }
  std::uint32_t FileSize(FileHandle file) override {
    // The stage answers an unknown size with E_OUTOFMEMORY and no line of its own before the
    // return line.
    return fault == FileFault::NoSize ? kInvalidFileSize : LogCapture::FileSize(file);
  }
  bool ReadFile(FileHandle file, void* bytes, std::uint32_t count) override {
    if (fault == FileFault::ReadFails) {
      // The log must show this value as the reason for the failed read.
      error_ = 5;
      return false;
    }
    // A file that lost half its bytes after its size was taken.
    return LogCapture::ReadFile(file, bytes, fault == FileFault::Shrinks ? count / 2 : count);
  }
  std::uint32_t LastError() override {
    // Under the other faults the error is the base class's, such as the 2 logged for a missing
    // file.
    return fault == FileFault::ReadFails ? error_ : LogCapture::LastError();
  }

 private:
  FileHandle logHandle_ = kInvalidFile;
  std::uint32_t error_ = 0;
};

// Watches the stage's buffers, new ones filled with 0xA5 as stale heap bytes would be, and
// records each release as an event "release #N", N counting allocations from 0.
class BufferLog : public BufferWatch {
 public:
  BufferLog() {
    FillNewBuffers(0xA5);
    OnRelease([](const Release& release) {
      events.push_back("release #" + std::to_string(release.index));
    });
  }
};

// Records what the encoder hands to the hook, without wiping, so that the stage's own
// overwriting of the key sequence shows.
std::vector<Bytes> hooked;
std::int32_t RecordingHook(std::uint32_t length, std::uint8_t* bytes) {
  // The bytes are copied during the call, as they are at that moment; the encoder's buffer does
  // not last until the test compares them.
  hooked.emplace_back(bytes, bytes + length);
  events.push_back("WipeHook(" + std::to_string(length) + ")");
  return 0;
}

// 96 bytes that differ from the 0xA5 of a new buffer and from the 0x30 of a wiped one, so each
// state can be told from the others. The content need not be PKCS#12, since the fake does not
// parse it.
const Bytes kFileBytes(96, 0x5A);

// The stage's last log line; CleanUp looks for its beginning to know where to stop.
std::string Return(const std::string& value) {
  return "_GetKeyAndCert(). Returning from function. : " + value + ".";
}

std::string Entry(const std::string& message, const std::string& value) {
  return "_GetKeyAndCert(). " + message + " : " + value + ".";
}

class GetKeyAndCertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both lists are globals that outlive a test, so what an earlier test left must go first.
    events.clear();
    hooked.clear();
    path_ = TempPath("fake.p12");
    WriteBytes(path_, kFileBytes);
  }

  StageOutput Run(const std::u16string& password = u"secret") {
    // The hook is global to the process. It is put back after the run so that encoder work outside
    // the stage is not recorded.
    const WipeHookFunction previousHook = WipeHook;
    WipeHook = &RecordingHook;
    StageOutput output;
    {
      // The stage uses the fake provider for the length of this block. The caller must already
      // have its StagePlatform in place, and its BufferLog if buffers are to be watched.
      ScopedPkcs12Provider scope(provider);
      output = RunStage(fault == FileFault::Missing ? path_ + ".missing" : path_, password);
    }
    WipeHook = previousHook;
    // Checked here so that each run, failed or not, has to give back what it took.
    EXPECT_EQ(provider.liveStores, 0);
    EXPECT_EQ(provider.liveCertificates, 0);
    EXPECT_EQ(provider.liveProviders, 0);
    return output;
  }

  // The events of the clean-up, up to and with the stage's return line.
  static std::vector<std::string> CleanUp() {
    // Releases 0, 1 and 2 are the file buffer, the blob and the provider information. Later
    // numbers belong to other allocations, such as the encoder's, and are left out.
    static const std::vector<std::string> kinds = {"release #0",      "release #1", "release #2",
                                                   "FreeCertificate", "CloseStore", "CloseFile",
                                                   "ReleaseProvider"};
    std::vector<std::string> cleanUp;
    for (const std::string& event : events) {
      // Finding the text at position 0 means the event starts with it, whatever result follows.
      const bool returned = event.rfind("_GetKeyAndCert(). Returning", 0) == 0;
      if (returned || std::find(kinds.begin(), kinds.end(), event) != kinds.end()) {
        cleanUp.push_back(event);
      }
      // The encoder releases the key sequence after the return line, so events from there on are
      // not part of the order compared.
      if (returned) {
        break;
      }
    }
    return cleanUp;
  }

  FakeProvider provider;
  FileFault fault = FileFault::None;
  std::string path_;
};

// One failure, with the result, log lines and releases it must lead to. A file fault and a
// provider failure are separate fields, and each row sets one of them.
struct FailureCase {
  const char* name;
  FileFault fault;
  Failure failure;
  ResultCode result;
  std::vector<std::string> logged;   // the lines before the return line
  std::vector<std::string> cleanUp;  // without the return line
};

const std::vector<FailureCase>& FailureCases() {
  // The rows follow the stage's steps, so the expected clean-up grows with what has been acquired.
  // A missing file leaves nothing to undo, a failed read leaves the file buffer and the file, and
  // a failure at the information's data call leaves three buffers, the certificate, the store, the
  // file and the provider. Buffers go first in the order of allocation, and the provider handle
  // goes last.
  static const std::vector<FailureCase> cases = {
      {"missing file",
       FileFault::Missing,
       Failure::None,
       CONV_E_P12_OPEN,
       {Entry("CreateFile() failed for pfx file.", "2")},
       {}},
      {"no size", FileFault::NoSize, Failure::None, E_OUTOFMEMORY, {}, {"CloseFile"}},
      {"read fails",
       FileFault::ReadFails,
       Failure::None,
       CONV_E_P12_READ,
       {Entry("ReadFile() failed for pfx file.", "5")},
       {"release #0", "CloseFile"}},
      {"not PKCS#12",
       FileFault::None,
       Failure::NotPkcs12,
       CONV_E_NOT_PKCS12,
       {},
       {"release #0", "CloseFile"}},
      {"wrong password",
       FileFault::None,
       Failure::WrongPassword,
       CONV_E_BAD_PASSWORD,
       {Entry("PFXImportCertStore() failed for pfx file.", "56")},
       {"release #0", "CloseFile"}},
      {"import error",
       FileFault::None,
       Failure::ImportError,
       CONV_E_P12_DECODE,
       {Entry("PFXImportCertStore() failed for pfx file.", "ffffffb3")},
       {"release #0", "CloseFile"}},
      {"empty store",
       FileFault::None,
       Failure::EmptyStore,
       CONV_E_NO_CERTIFICATE,
       {},
       {"release #0", "CloseStore", "CloseFile"}},
      {"no key",
       FileFault::None,
       Failure::NoKey,
       CONV_E_NO_CERTIFICATE,
       {},
       {"release #0", "CloseStore", "CloseFile"}},
      {"key handle",
       FileFault::None,
       Failure::GetUserKey,
       CONV_E_KEY_EXTRACTION,
       {Entry("CryptGetUserKey() failed.", "8009000d")},
       {"release #0", "FreeCertificate", "CloseStore", "CloseFile", "ReleaseProvider"}},
      {"export size",
       FileFault::None,
       Failure::ExportSize,
       CONV_E_KEY_EXTRACTION,
       {Entry("CryptExportKey() failed.", "8009000b")},
       {"release #0", "FreeCertificate", "CloseStore", "CloseFile", "ReleaseProvider"}},
      {"export data",
       FileFault::None,
       Failure::ExportData,
       CONV_E_KEY_EXTRACTION,
       {Entry("CryptExportKey() failed.", "8009000b")},
       {"release #0", "release #1", "FreeCertificate", "CloseStore", "CloseFile",
        "ReleaseProvider"}},
      {"info size",
       FileFault::None,
       Failure::InfoSize,
       CONV_E_KEY_EXTRACTION,
       {Entry("CertGetCertificateContextProperty() failed.", "80092004")},
       {"release #0", "release #1", "FreeCertificate", "CloseStore", "CloseFile",
        "ReleaseProvider"}},
      {"info data",
       FileFault::None,
       Failure::InfoData,
       CONV_E_KEY_EXTRACTION,
       {Entry("CertGetCertificateContextProperty() failed.", "80092004")},
       {"release #0", "release #1", "release #2", "FreeCertificate", "CloseStore", "CloseFile",
        "ReleaseProvider"}},
      {"short blob",
       FileFault::None,
       Failure::ShortBlob,
       CONV_E_KEY_EXTRACTION,
       {"_GetKeyFromBlob(). Returning from function. : 80007009."},
       {"release #0", "release #1", "release #2", "FreeCertificate", "CloseStore", "CloseFile",
        "ReleaseProvider"}},
  };
  return cases;
}

// The :: is needed: without it the lookup would stop at this function and not reach the outer Hex.
// ResultBits gives the result as unsigned bits, so S_OK prints as 0 and a failure as eight digits
// beginning with 8.
std::string Hex(ResultCode result) { return ::Hex(ResultBits(result)); }

TEST_F(GetKeyAndCertTest, EachFailureHasItsResultLogLinesAndCleanUp) {
  for (const FailureCase& failureCase : FailureCases()) {
    SCOPED_TRACE(failureCase.name);
    // SetUp runs once for the whole table, so each row clears the events and replaces the provider
    // itself. Otherwise CleanUp would stop at the return line of the first row.
    events.clear();
    provider = FakeProvider();
    provider.failure = failureCase.failure;
    // The fault is set twice: the fixture's copy lets Run pick a missing path, and the platform's
    // copy drives the read and size faults.
    fault = failureCase.fault;
    StagePlatform platform;
    platform.fault = failureCase.fault;
    BufferLog buffers;

    const StageOutput output = Run();
    EXPECT_EQ(output.result, failureCase.result);
    std::vector<std::string> logged = failureCase.logged;
    logged.push_back(Return(Hex(failureCase.result)));
    EXPECT_EQ(platform.Entries(), logged);
    std::vector<std::string> cleanUp = failureCase.cleanUp;
    cleanUp.push_back(Return(Hex(failureCase.result)));
    EXPECT_EQ(CleanUp(), cleanUp);
    // A failed stage must leave its outputs untouched: no pointers, and lengths of zero.
    EXPECT_FALSE(output.keyGiven);
    EXPECT_FALSE(output.certGiven);
    EXPECT_EQ(output.keyLength, 0u);
    EXPECT_EQ(output.certLength, 0u);
    // Covers the encoder's watched buffers too, which CleanUp does not list.
    EXPECT_EQ(buffers.LiveCount(), 0u);
  }
}

TEST_F(GetKeyAndCertTest, SuccessWalksTheStepsAndHandsOverTheKeyAndCertificate) {
  StagePlatform platform;
  BufferLog buffers;
  const StageOutput output = Run(u"pässwörd");

  EXPECT_EQ(output.result, S_OK);
  // The first twelve events must be provider calls alone, so no release, file close or log line
  // may come before the container is deleted. The pair NextCertificate and AcquirePrivateKey
  // appears twice because the first certificate has no key.
  const std::vector<std::string> steps(events.begin(), events.begin() + 12);
  const std::vector<std::string> expectedSteps = {"IsPkcs12",
                                                  "ImportStore",
                                                  "NextCertificate",
                                                  "AcquirePrivateKey",
                                                  "NextCertificate",
                                                  "AcquirePrivateKey",
                                                  "GetUserKey",
                                                  "ExportPrivateKeyBlob(size)",
                                                  "ExportPrivateKeyBlob(data)",
                                                  "GetKeyProviderInfo(size)",
                                                  "GetKeyProviderInfo(data)",
                                                  "DeleteKeyContainer"};
  EXPECT_EQ(steps, expectedSteps);
  EXPECT_EQ(provider.seenFile, kFileBytes);
  EXPECT_FALSE(provider.sawNullPassword);
  EXPECT_EQ(provider.seenPassword, u"pässwörd");
  EXPECT_EQ(provider.seenInfo, kProviderInfo);

  const std::vector<std::string> cleanUp = {"release #0",      "release #1", "release #2",
                                            "FreeCertificate", "CloseStore", "CloseFile",
                                            "ReleaseProvider", Return("0")};
  EXPECT_EQ(CleanUp(), cleanUp);

  Asn1Sequence reference;
  const Bytes blob = TestBlob();
  // The expected key comes from the same conversion of the same blob, so this test checks the
  // hand-over and not the encoding itself. Run has already put the earlier hook back, so this call
  // adds nothing to hooked.
  ASSERT_EQ(_GetKeyFromBlob(blob.data(), static_cast<std::uint32_t>(blob.size()), reference), S_OK);
  const Bytes expectedKey(reference.encoding->bytes,
                          reference.encoding->bytes + reference.encoding->length);
  EXPECT_EQ(output.key, expectedKey);
  EXPECT_EQ(output.keyLength, expectedKey.size());
  EXPECT_EQ(output.cert, kCertificate);
  EXPECT_EQ(output.certLength, kCertificate.size());

  // The file buffer and the blob (over the length the export reported) read "0000…" as they
  // go back, and the rest of the blob's buffer zeros; the information is not wiped.
  EXPECT_EQ(buffers.AtRelease(0), Bytes(kFileBytes.size(), 0x30));
  Bytes blobWiped(blob.size(), 0x30);
  // 56 bytes of 0x30 are followed by 8 zeros. New buffers start out as 0xA5, so the zeros show
  // that the stage clears the part the export did not fill.
  blobWiped.resize(blob.size() + kExportSlack, 0x00);
  EXPECT_EQ(buffers.AtRelease(1), blobWiped);
  EXPECT_EQ(buffers.AtRelease(2), kProviderInfo);

  // The sequence's encoding reads all zero when the encoder releases it, after the last line.
  const std::string sequenceHooked = "WipeHook(" + std::to_string(expectedKey.size()) + ")";
  // The search for the hook call starts at the return line; one found earlier could be an inner
  // copy and would prove nothing about the order.
  const auto returned = std::find(events.begin(), events.end(), Return("0"));
  EXPECT_NE(std::find(returned, events.end(), sequenceHooked), events.end());
  // The encoder's own copies of the sequence go earlier; the stage's sequence is the last.
  const auto sequence = std::find_if(hooked.rbegin(), hooked.rend(), [&](const Bytes& bytes) {
    // The hook gets no name for what it is handed, so the sequence is recognised by its length.
    return bytes.size() == expectedKey.size();
  });
  // Must stop the test when nothing matched, because the iterator is dereferenced next.
  ASSERT_NE(sequence, hooked.rend());
  // RecordingHook changes nothing, so these zeros were there before the encoder called it.
  EXPECT_EQ(*sequence, Bytes(expectedKey.size(), 0));
}

TEST_F(GetKeyAndCertTest, EmptyPasswordImportsWithNoPasswordAtAll) {
  StagePlatform platform;
  EXPECT_EQ(Run(u"").result, S_OK);
  // The flag is needed here, as seenPassword would be empty for an empty string too.
  EXPECT_TRUE(provider.sawNullPassword);
}

TEST_F(GetKeyAndCertTest, ContainerThatCannotBeDeletedIsLoggedAndTheRunGoesOn) {
  StagePlatform platform;
  provider.failure = Failure::DeleteContainer;
  const StageOutput output = Run();
  EXPECT_EQ(output.result, S_OK);
  EXPECT_FALSE(output.key.empty());
  // The failed deletion is logged with its error before the key is converted. The conversion then
  // logs its own success, and the stage still returns 0.
  const std::vector<std::string> expected = {Entry("CryptAcquireContextW() failed.", "80090016"),
                                             "_GetKeyFromBlob(). Returning from function. : 0.",
                                             Return("0")};
  EXPECT_EQ(platform.Entries(), expected);
}

TEST_F(GetKeyAndCertTest, ProviderHandleTheStageNeedNotFreeIsLeftAlone) {
  StagePlatform platform;
  provider.callerFree = false;
  EXPECT_EQ(Run().result, S_OK);
  // Run's zero count already rules out an unbalanced release; this states directly that no release
  // was tried.
  EXPECT_EQ(std::count(events.begin(), events.end(), "ReleaseProvider"), 0);
}

TEST_F(GetKeyAndCertTest, FileThatShrinksBeforeTheReadLeavesZerosNotHeapBytes) {
  StagePlatform platform;
  platform.fault = FileFault::Shrinks;
  // Without the 0xA5 filling, a new buffer might happen to hold zeros and hide a stage that does
  // not clear its own.
  BufferLog buffers;
  EXPECT_EQ(Run().result, S_OK);
  // 48 bytes of the file followed by 48 zeros: the stage keeps the length taken at the start and
  // passes on all 96 bytes.
  Bytes expected(kFileBytes.begin(), kFileBytes.begin() + kFileBytes.size() / 2);
  expected.resize(kFileBytes.size(), 0);
  EXPECT_EQ(provider.seenFile, expected);
}

// The stage's own allocations (the file buffer, the blob, the information, then last of all the
// key and the certificate copies) give E_OUTOFMEMORY; a failure inside the encoder gives it too,
// unless it hit one of the encoder's throwaway copies. Nothing leaks either way.
TEST_F(GetKeyAndCertTest, EveryAllocationFailureGivesOutOfMemoryAndLeaksNothing) {
  long allocationCount = 0;
  StageOutput complete;
  {
    // With -1 no allocation fails, and the run just counts them. Its output is the yardstick for
    // the runs below.
    AllocationFailure none(-1);
    StagePlatform platform;
    complete = Run();
    ASSERT_EQ(complete.result, S_OK);
    allocationCount = AllocationFailure::Count();
  }
  // Allocations are numbered from 0 and the two copies come last: if there are 20, the key copy is
  // 18 and the certificate copy 19.
  const long keyCopy = allocationCount - 2;
  const long certCopy = allocationCount - 1;
  for (long failAt = 0; failAt < allocationCount; ++failAt) {
    SCOPED_TRACE("allocation " + std::to_string(failAt));
    // Starts each round with zero handle counts, so a leak is reported for the allocation that
    // caused it.
    provider = FakeProvider();
    StagePlatform platform;
    BufferLog buffers;
    AllocationFailure failure(failAt);
    const StageOutput output = Run();
    EXPECT_EQ(buffers.LiveCount(), 0u);
    // Even when memory runs out, the return line must be the last entry and carry the result the
    // caller gets.
    EXPECT_EQ(platform.Entries().back(), Return(Hex(output.result)));
    // 0, 1 and 2 are the file buffer, the blob and the information. The allocations between these
    // and the two copies are the encoder's, where a success is also allowed and is checked next.
    if (failAt <= 2 || failAt >= keyCopy) {
      EXPECT_EQ(output.result, E_OUTOFMEMORY);
    }
    // A run that succeeds in spite of a failed allocation must give the same bytes as the
    // undisturbed run, not a shortened key.
    if (output.result == S_OK) {
      EXPECT_EQ(output.key, complete.key);
      EXPECT_EQ(output.cert, complete.cert);
      continue;
    }
    EXPECT_EQ(output.result, E_OUTOFMEMORY);
    // The lengths are set before each copy is allocated; a failed copy leaves its bytes null.
    EXPECT_EQ(output.keyGiven, failAt == certCopy);
    // If the key copy fails, the key length is set, the key is null and the certificate length is
    // still 0. If the certificate copy fails, the key is there and both lengths are set. For an
    // earlier failure both lengths stay 0.
    EXPECT_EQ(output.keyLength, failAt >= keyCopy ? complete.keyLength : 0u);
    EXPECT_FALSE(output.certGiven);
    EXPECT_EQ(output.certLength, failAt == certCopy ? complete.certLength : 0u);
  }
}

}  // namespace
