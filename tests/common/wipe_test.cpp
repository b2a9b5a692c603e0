#include "common/wipe.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/heap_buffer.h"
#include "common/memory.h"

TEST(WipeTest, WipeBufferWritesZeroDigitsOverTheWholeLength) {
  std::string buffer = "secret-key-bytes";
  WipeBuffer(buffer.data(), static_cast<std::uint32_t>(buffer.size() - 1));
  EXPECT_EQ(buffer, "000000000000000s");
  WipeZero(buffer.data(), 3);
  EXPECT_EQ(buffer, std::string("\0\0\0" "000000000000s", 16));
  WipeBuffer(nullptr, 5);  // nothing to wipe, nothing happens
}

TEST(HeapBufferTest, KeyMaterialIsWipedOverItsLengthAndPlainBuffersAreNot) {
  static std::string seen;
  static const void* watched = nullptr;
  SetReleaseObserver([](const void* bytes) {
    if (bytes == watched) {
      seen.assign(static_cast<const char*>(bytes), 6);
    }
  });
  for (auto contents : {HeapBuffer::Contents::KeyMaterial, HeapBuffer::Contents::Plain}) {
    {
      HeapBuffer buffer(contents);
      ASSERT_TRUE(buffer.Allocate(6));
      std::memcpy(buffer.Bytes(), "secret", 6);
      buffer.SetLength(4);  // only what was reported counts
      buffer.SetLength(100);
      EXPECT_EQ(buffer.Length(), 6u);  // never beyond the allocation
      buffer.SetLength(4);
      watched = buffer.Bytes();
    }
    EXPECT_EQ(seen, contents == HeapBuffer::Contents::KeyMaterial ? "0000et" : "secret");
  }
  SetReleaseObserver(nullptr);
}
