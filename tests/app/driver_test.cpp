/*
 * Drives RunProgram with two fake stages in place of the real import and write, and checks which
 * stages run, what is logged and what happens to the key buffer. A test sets the wanted results in
 * the shared `record`, the fakes read them and note their calls there, and the fixture clears it
 * before each test. The exit status is 0 in every case here, so failures are told apart by the
 * code in main's log line.
 */
#include "app/driver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/memory.h"
#include "support/argv.h"
#include "support/fake_platform.h"

namespace {

// What the fake stages saw and left behind.
struct StageRecord {
  int importCalls = 0;
  int writeCalls = 0;
  ResultCode importResult = S_OK;
  ResultCode writeResult = S_OK;
  bool storeKey = true;
  bool storeCert = true;
  // Kept only as an address, by which ObserveRelease recognises the key among the released
  // buffers.
  std::uint8_t* keyBuffer = nullptr;
  std::string keyAtWrite;
};

StageRecord record;

ResultCode FakeImport(const CmdParams&, std::uint8_t** keyBytes, std::uint32_t* keyLength,
                      std::uint8_t** certBytes, std::uint32_t* certLength) {
  // Buffers are stored before the result is returned, so a failing import can still leave a key
  // behind for the driver to wipe and release.
  ++record.importCalls;
  if (record.storeKey) {
    *keyLength = 4;
    *keyBytes = static_cast<std::uint8_t*>(AllocateBytes(4));
    std::memcpy(*keyBytes, "KEY!", 4);
    record.keyBuffer = *keyBytes;
  }
  if (record.storeCert) {
    *certLength = 2;
    *certBytes = static_cast<std::uint8_t*>(AllocateBytes(2));
    std::memcpy(*certBytes, "CE", 2);
  } else {
    *certLength = 2;  // a length without its buffer, as after a failed allocation
  }
  return record.importResult;
}

ResultCode FakeWrite(const CmdParams&, const std::uint8_t* keyBytes, std::uint32_t keyLength,
                     const std::uint8_t*, std::uint32_t) {
  ++record.writeCalls;
  // Copies the key while it is still readable; the driver wipes the buffer before releasing it.
  record.keyAtWrite.assign(reinterpret_cast<const char*>(keyBytes), keyLength);
  return record.writeResult;
}

// Takes the list by value, since the run may mask passwords in it. Standard output is captured and
// dropped; the tests look at the status and the log.
int RunDriver(std::vector<std::string> arguments) {
  Argv argv(arguments);
  testing::internal::CaptureStdout();
  int status = RunProgram(argv.Count(), argv.Pointers(), Stages{&FakeImport, &FakeWrite});
  testing::internal::GetCapturedStdout();
  return status;
}

class DriverTest : public testing::Test {
 protected:
  void SetUp() override { record = StageRecord(); }
};

TEST_F(DriverTest, SuccessRunsBothStagesAndLogsMainLast) {
  LogCapture log;
  EXPECT_EQ(RunDriver({"-p12", "a.p12"}), 0);
  EXPECT_EQ(record.importCalls, 1);
  EXPECT_EQ(record.writeCalls, 1);
  EXPECT_EQ(record.keyAtWrite, "KEY!");
  const std::vector<std::string> expected = {"CmdParams::Parse(). Returning from function. : 0.",
                                             "main(). Returning from function. : 0."};
  EXPECT_EQ(log.Entries(), expected);
}

TEST_F(DriverTest, ImportFailureSkipsTheWriterAndStillEndsWithStatusZero) {
  LogCapture log;
  record.importResult = E_OUTOFMEMORY;
  record.storeCert = false;
  EXPECT_EQ(RunDriver({"-p12", "a.p12"}), 0);
  EXPECT_EQ(record.writeCalls, 0);
  const std::vector<std::string> expected = {"CmdParams::Parse(). Returning from function. : 0.",
                                             "main(). Returning from function. : 8007000e."};
  EXPECT_EQ(log.Entries(), expected);
}

TEST_F(DriverTest, ParserFailureCallsNoStage) {
  LogCapture log;
  EXPECT_EQ(RunDriver({"-p12"}), 0);
  EXPECT_EQ(record.importCalls, 0);
  std::vector<std::string> expected = {"CmdParams::Parse(). Returning from function. : 80007002.",
                                       "main(). Returning from function. : 80007002."};
  EXPECT_EQ(log.Entries(), expected);
}

TEST_F(DriverTest, UsageRequestCallsNothingAndParsesNothing) {
  LogCapture log;
  // No arguments at all, or a first one that begins with "/?", asks for the usage text; whatever
  // follows is ignored, even "garbage".
  for (std::vector<std::string> arguments :
       {std::vector<std::string>{}, {"/?"}, {"/?x", "-p12", "a"}, {"/?", "garbage"}}) {
    EXPECT_EQ(RunDriver(arguments), 0);
  }
  EXPECT_EQ(record.importCalls, 0);
  // Only main's line each time: no parser line.
  const std::vector<std::string> expected(4, "main(). Returning from function. : 80007001.");
  EXPECT_EQ(log.Entries(), expected);
}

std::string keyBeforeRelease;

void ObserveRelease(const void* bytes) {
  // The address is compared before any byte is read: the certificate buffer holds two bytes, so
  // reading four from it would run past its end.
  if (bytes == record.keyBuffer) {
    keyBeforeRelease.assign(static_cast<const char*>(bytes), 4);
  }
}

TEST_F(DriverTest, KeyBufferIsWipedBeforeReleaseOnEveryPath) {
  for (ResultCode importResult : {S_OK, E_OUTOFMEMORY}) {
    record = StageRecord();
    record.importResult = importResult;  // E_OUTOFMEMORY: as when the certificate copy fails
    record.storeCert = importResult == S_OK;
    // Without this the second round could pass on the text seen in the first.
    keyBeforeRelease.clear();
    SetReleaseObserver(&ObserveRelease);
    EXPECT_EQ(RunDriver({"-p12", "a.p12"}), 0);
    SetReleaseObserver(nullptr);
    // The wipe fills the key with the character '0', not with zero bytes: "KEY!" becomes "0000".
    EXPECT_EQ(keyBeforeRelease, "0000");
  }
}

}  // namespace
