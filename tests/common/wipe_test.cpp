/*
 * Checks what secret and plain buffers still hold at the moment their memory is released. A
 * recorder hooks the allocation and release observers and copies the first bytes of each released
 * buffer, which the tests compare with the wipe they expect. The recorder has to be created before
 * the buffers and outlive them, so the buffers sit in inner scopes.
 */
#include "common/wipe.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/heap_buffer.h"
#include "common/memory.h"
#include "common/secret_bytes.h"

TEST(WipeTest, WipeBufferWritesZeroDigitsOverTheWholeLength) {
  std::string buffer = "secret-key-bytes";
  // One byte less than the string holds, so the final s shows that the wipe stops at the given
  // length.
  WipeBuffer(buffer.data(), static_cast<std::uint32_t>(buffer.size() - 1));
  EXPECT_EQ(buffer, "000000000000000s");
  WipeZero(buffer.data(), 3);
  // The length is passed because the text starts with null bytes. The literal is split so that \0
  // does not take the following 0 digits into its octal escape.
  EXPECT_EQ(buffer, std::string("\0\0\0"
                                "000000000000s",
                                16));
  WipeBuffer(nullptr, 5);  // nothing to wipe, nothing happens
}

// What each buffer held as it went back, by allocation order.
struct Releases {
  // Static because the observers capture nothing and so cannot reach an instance; only one
  // recorder can be in use at a time.
  static inline std::vector<const void*> allocated;
  static inline std::vector<std::pair<const void*, std::string>> released;
  static inline std::size_t size = 0;  // how many bytes of each release to keep
  explicit Releases(std::size_t keptSize) {
    allocated.clear();
    released.clear();
    size = keptSize;
    SetAllocationObserver([](const void* bytes, std::size_t) { allocated.push_back(bytes); });
    SetReleaseObserver([](const void* bytes) {
      // Reads size bytes from any buffer released meanwhile, so no such buffer may be smaller than
      // the size given to the constructor.
      released.emplace_back(bytes, std::string(static_cast<const char*>(bytes), size));
    });
  }
  ~Releases() {
    SetReleaseObserver(nullptr);
    SetAllocationObserver(nullptr);
  }
};

TEST(SecretBytesTest, KeyRuleWipesTheLengthInUseWithZeroDigitsAndTheRestWithZeros) {
  const struct {
    SecretBytes::Wipe wipe;
    std::string seen;
  } cases[] = {{SecretBytes::Wipe::KeyRule, std::string("0000\0\0", 6)},
               {SecretBytes::Wipe::Zeros, std::string(6, '\0')}};
  for (const auto& test : cases) {
    Releases releases(6);
    {
      SecretBytes buffer(test.wipe);
      ASSERT_TRUE(buffer.Assign(reinterpret_cast<const std::uint8_t*>("secret"), 6));
      buffer.SetLength(100);
      EXPECT_EQ(buffer.Length(), 6u);  // never beyond the allocation
      // With four bytes in use, KeyRule leaves 0000 followed by two null bytes, while Zeros clears
      // all six.
      buffer.SetLength(4);             // only what was reported counts
    }
    ASSERT_EQ(releases.released.size(), 1u);
    EXPECT_EQ(releases.released[0].second, test.seen);
  }
}

TEST(SecretBytesTest, AllocatingAgainWipesAndReleasesTheFirstBuffer) {
  Releases releases(6);
  {
    SecretBytes buffer(SecretBytes::Wipe::KeyRule);
    ASSERT_TRUE(buffer.Assign(reinterpret_cast<const std::uint8_t*>("secret"), 6));
    ASSERT_TRUE(buffer.Allocate(6));
    ASSERT_EQ(releases.released.size(), 1u);
    // The old buffer went back during Allocate, not at the end of the scope; the second release
    // follows there.
    EXPECT_EQ(releases.released[0].first, releases.allocated[0]);
    EXPECT_EQ(releases.released[0].second, "000000");
  }
  EXPECT_EQ(releases.released.size(), 2u);
}

TEST(HeapBufferTest, HoldsNoSecretSoGoesBackUnwipedAndAllocatingAgainReleasesFirst) {
  Releases releases(6);
  {
    HeapBuffer buffer;
    ASSERT_TRUE(buffer.Allocate(6));
    std::memcpy(buffer.Bytes(), "plain!", 6);
    buffer.SetLength(100);
    EXPECT_EQ(buffer.Length(), 6u);
    ASSERT_TRUE(buffer.Allocate(6));
    ASSERT_EQ(releases.released.size(), 1u);
    EXPECT_EQ(releases.released[0].first, releases.allocated[0]);
    EXPECT_EQ(releases.released[0].second, "plain!");
  }
  EXPECT_EQ(releases.released.size(), 2u);
}
