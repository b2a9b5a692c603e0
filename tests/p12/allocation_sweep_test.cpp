// Whole conversions through the reader with each allocation of the stage failed once in turn,
// those through the allocation gate and those through operator new, which this program
// replaces. Every run ends in "Out of memory!" (E_OUTOFMEMORY), or in "Unable to decode" with
// the provider's NTE_NO_MEMORY logged; never as a wrong password. A run that recovered from its
// failed allocation (a copy the DER encoder throws away, a sort's scratch buffer) may succeed,
// but only with the very bytes of the complete run. Nothing is left allocated after a run
// (LeakSanitizer watches too, in the sanitizer build), and in the Release build no password
// form nor prime of the key is left in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "common/memory.h"
#include "p12/stage_run.h"
#include "support/fake_platform.h"
#include "support/memory_scan.h"

namespace {

// While armed, allocations are counted from 0 and the one numbered failAt fails. Live counts
// of both kinds of allocation, armed or not.
struct Sweep {
  bool armed = false;
  long count = 0;
  long failAt = -1;
  long liveNew = 0;
  long liveGated = 0;
  long liveNewOfLog = 0;  // those the log's lines hold
};
Sweep sweep;

bool TakeAllocation() noexcept { return !sweep.armed || sweep.count++ != sweep.failAt; }

void* AllocateForNew(std::size_t count) noexcept {
  void* bytes = TakeAllocation() ? std::malloc(count == 0 ? 1 : count) : nullptr;
  sweep.liveNew += bytes != nullptr ? 1 : 0;
  return bytes;
}

// Out of line, so that the compiler never pairs a new it sees with this free.
[[gnu::noinline]] void ReleaseFromDelete(void* bytes) noexcept {
  if (bytes != nullptr) {
    --sweep.liveNew;
    std::free(bytes);
  }
}

}  // namespace

void* operator new(std::size_t count) {
  void* bytes = AllocateForNew(count);
  if (bytes == nullptr) {
    throw std::bad_alloc();
  }
  return bytes;
}
void* operator new[](std::size_t count) { return operator new(count); }
void* operator new(std::size_t count, const std::nothrow_t&) noexcept {
  return AllocateForNew(count);
}
void* operator new[](std::size_t count, const std::nothrow_t&) noexcept {
  return AllocateForNew(count);
}
void operator delete(void* bytes) noexcept { ReleaseFromDelete(bytes); }
void operator delete[](void* bytes) noexcept { ReleaseFromDelete(bytes); }
void operator delete(void* bytes, std::size_t) noexcept { ReleaseFromDelete(bytes); }
void operator delete[](void* bytes, std::size_t) noexcept { ReleaseFromDelete(bytes); }
void operator delete(void* bytes, const std::nothrow_t&) noexcept { ReleaseFromDelete(bytes); }
void operator delete[](void* bytes, const std::nothrow_t&) noexcept { ReleaseFromDelete(bytes); }

namespace {

const std::string kStrict = BRANTEX_TEST_DATA "/p12/strict/";
const std::string kNoMemoryLogged =
    "_GetKeyAndCert(). PFXImportCertStore() failed for pfx file. : 8009000e.";

bool Gate(std::size_t) { return TakeAllocation(); }
// The gate's live buffers, in a table of their own: some buffers made elsewhere (the command
// line's texts) are released through the gate's release too.
const void* liveGatedBuffers[4096];
void Allocated(const void* bytes, std::size_t) {
  ASSERT_LT(sweep.liveGated, static_cast<long>(std::size(liveGatedBuffers)));
  liveGatedBuffers[sweep.liveGated++] = bytes;
}
void Released(const void* bytes) {
  const auto end = liveGatedBuffers + sweep.liveGated;
  const auto found = std::find(liveGatedBuffers, end, bytes);
  if (found != end) {
    *found = *(end - 1);
    --sweep.liveGated;
  }
}
void Arm(bool inStage) { sweep.armed = inStage; }

// The log kept in memory; what keeping it allocates is the test's, never failed.
class SweepLog final : public LogCapture {
 public:
  bool WriteFile(FileHandle file, const void* bytes, std::uint32_t count) override {
    const bool armed = sweep.armed;
    const long liveNew = sweep.liveNew;
    sweep.armed = false;
    const bool written = LogCapture::WriteFile(file, bytes, count);
    sweep.armed = armed;
    sweep.liveNewOfLog += sweep.liveNew - liveNew;
    return written;
  }
};

struct SweepRun {
  StageOutput output;
  std::vector<std::string> entries;
  long allocations = 0;
  long leftNew = 0;  // allocations of the run still live after it
  long leftGated = 0;
};

// The password is made from its inverted bytes and wiped after the run, so that the only copies
// a scan can find are the reader's.
SweepRun Convert(const std::string& file, long failAt) {
  SweepLog log;
  std::u16string password;
  for (std::uint8_t byte : kInvertedPassword) {
    password.push_back(static_cast<char16_t>(static_cast<std::uint8_t>(~byte)));
  }
  SweepRun run;
  const long liveNew = sweep.liveNew;
  const long liveGated = sweep.liveGated;
  sweep.count = 0;
  sweep.failAt = failAt;
  sweep.liveNewOfLog = 0;
  run.output = RunStage(file, password, &Arm);
  run.allocations = sweep.count;
  std::fill(password.begin(), password.end(), u'\0');
  // What the run handed over is the test's: the copies of the key and certificate, the log.
  run.leftNew = sweep.liveNew - liveNew - (run.output.key.empty() ? 0 : 1) -
                (run.output.cert.empty() ? 0 : 1) - sweep.liveNewOfLog;
  run.leftGated = sweep.liveGated - liveGated;
  run.entries = log.Entries();
  return run;
}

bool SameAsInverted(const Bytes& bytes, const Bytes& inverted) {
  return bytes.size() == inverted.size() &&
         std::equal(bytes.begin(), bytes.end(), inverted.begin(),
                    [](std::uint8_t byte, std::uint8_t invertedByte) {
                      return byte == static_cast<std::uint8_t>(~invertedByte);
                    });
}

int SecretsInMemory(const Bytes& invertedPrime) {
  const Bytes littleEndianPrime(invertedPrime.rbegin(), invertedPrime.rend());
  return CountInMemory(invertedPrime) + CountInMemory(littleEndianPrime) +
         CountInMemory(kInvertedPassword) + CountInMemory(InvertedUtf16(kInvertedPassword, false)) +
         CountInMemory(InvertedUtf16(kInvertedPassword, true));
}

class AllocationSweepTest : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    SetAllocationGate(&Gate);
    SetAllocationObserver(&Allocated);
    SetReleaseObserver(&Released);
  }
  void TearDown() override {
    SetAllocationGate(nullptr);
    SetAllocationObserver(nullptr);
    SetReleaseObserver(nullptr);
  }
};

TEST_P(AllocationSweepTest, EachFailedAllocationIsOutOfMemoryAndLeavesNothing) {
  const std::string file = kStrict + GetParam();
  Bytes key = ReadBytes(kStrict + "expected/strict_pair.key.der");
  const Bytes invertedKey = Inverted(key);
  std::fill(key.begin(), key.end(), 0);
  const Bytes cert = ReadBytes(kStrict + "expected/strict_pair.cer.der");
  const bool scan = !UnderAddressSanitizer();
  const Bytes invertedPrime = scan ? InvertedPrime(file) : Bytes();
  ASSERT_TRUE(!scan || !invertedPrime.empty());

  SweepRun complete = Convert(file, -1);
  ASSERT_EQ(complete.output.result, S_OK);
  ASSERT_TRUE(SameAsInverted(complete.output.key, invertedKey));
  ASSERT_EQ(complete.output.cert, cert);
  std::fill(complete.output.key.begin(), complete.output.key.end(), 0);
  ASSERT_GT(complete.allocations, 0);
  for (long failAt = 0; failAt <= complete.allocations; ++failAt) {
    SCOPED_TRACE("allocation " + std::to_string(failAt) + " of " +
                 std::to_string(complete.allocations));
    SweepRun run = Convert(file, failAt);
    const ResultCode result = run.output.result;
    if (result == S_OK) {  // the failure was recovered from
      EXPECT_TRUE(SameAsInverted(run.output.key, invertedKey));
      EXPECT_EQ(run.output.cert, cert);
    } else if (result == CONV_E_P12_DECODE) {
      EXPECT_NE(std::find(run.entries.begin(), run.entries.end(), kNoMemoryLogged),
                run.entries.end());
    } else {
      EXPECT_EQ(result, E_OUTOFMEMORY);
    }
    // A failed copy of the certificate leaves the key's copy handed over, as the driver expects.
    std::fill(run.output.key.begin(), run.output.key.end(), 0);
    // The last index is past the complete run's allocations: nothing fails.
    if (failAt == complete.allocations) {
      EXPECT_EQ(result, S_OK);
    }
    EXPECT_EQ(run.leftNew, 0);
    EXPECT_EQ(run.leftGated, 0);
    if (scan) {
      EXPECT_EQ(SecretsInMemory(invertedPrime), 0);
    }
  }
}

// At one iteration each, so that the hundreds of runs take little time.
INSTANTIATE_TEST_SUITE_P(OneIteration, AllocationSweepTest,
                         testing::Values("strict_ber_one_iteration.p12",
                                         "strict_pbes2_one_iteration.p12"),
                         [](const auto& info) {
                           const std::string name = info.param;  // strict_NAME.p12
                           return name.substr(7, name.size() - 11);
                         });

}  // namespace
