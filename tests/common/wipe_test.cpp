#include "common/wipe.h"

#include <gtest/gtest.h>

#include <string>

TEST(WipeTest, WipeBufferWritesZeroDigitsOverTheWholeLength) {
  std::string buffer = "secret-key-bytes";
  WipeBuffer(buffer.data(), static_cast<std::uint32_t>(buffer.size() - 1));
  EXPECT_EQ(buffer, "000000000000000s");
  WipeZero(buffer.data(), 3);
  EXPECT_EQ(buffer, std::string("\0\0\0" "000000000000s", 16));
  WipeBuffer(nullptr, 5);  // nothing to wipe, nothing happens
}
