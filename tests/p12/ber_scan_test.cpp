#include "p12/ber_scan.h"

#include <gtest/gtest.h>

#include <string>

#include "support/der_build.h"

namespace {

using Bytes = DerBytes;

bool Within(const Bytes& bytes, BerBounds bounds = {8, 20}) {
  return BerWithinBounds(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), bounds);
}

TEST(BerScanTest, CountsElementsAndDepthThroughEveryLayer) {
  const Bytes integer = Der(0x02, "\x01");
  const struct {
    const char* name;
    Bytes bytes;
    bool within;
  } cases[] = {
      {"flat_at_bound", Der(0x30, Repeated(integer, 19)), true},
      {"flat_over_bound", Der(0x30, Repeated(integer, 20)), false},
      {"nested_at_bound", Nested(9), true},
      {"nested_over_bound", Nested(10), false},
      // PKCS#12 wraps each layer in an OCTET STRING: its content counts when it is BER.
      {"inside_octet_string", Der(0x04, Der(0x30, Repeated(integer, 20))), false},
      {"octet_nesting", Nested(10, 0x04), false},
      {"opaque_octet_string", Der(0x04, Bytes(40, '\xFF')), true},
      // Forms a decoder takes and the scan must follow too: long lengths with leading zeros,
      // and a string in segments split in the middle of an element.
      {"five_octet_length", Der(0x04, DerWithLongLength(0x30, Repeated(integer, 20), 5)), false},
      {"segmented_string", SegmentedOctetString(Der(0x30, Repeated(integer, 20))), false},
      {"segmented_within", SegmentedOctetString(Der(0x30, Repeated(integer, 3))), true},
      // Indefinite lengths, as NSS writes them, end at an end-of-contents marker.
      {"indefinite_over_bound",
       Bytes("\x30\x80", 2) + Repeated(integer, 20) + Bytes("\0\0", 2), false},
      {"indefinite_within", Bytes("\x30\x80", 2) + Repeated(integer, 3) + Bytes("\0\0", 2), true},
      // Bytes that are not BER are left to the decoder to refuse.
      {"not_ber", Bytes("\x30\x85\xFF\xFF\xFF\xFF\xFF", 7), true},
      {"truncated", Der(0x30, Repeated(integer, 5)).substr(0, 9), true},
      {"empty", Bytes(), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Within(c.bytes), c.within) << c.name;
  }
}

TEST(BerScanTest, ElementsBeforeAMalformedTailStillCount) {
  Bytes wide = Der(0x30, Repeated(Der(0x02, "\x01"), 30) + "\x30\x05");
  EXPECT_FALSE(Within(wide));
}

TEST(BerScanTest, RealFilesAreWellWithinTheProgramsBounds) {
  // Some 400 unencrypted certificates of about 200 elements each are still fine; the bound
  // lies near 900 such certificates.
  Bytes chain = Der(0x30, Repeated(Der(0x30, Repeated(Der(0x02, "\x01"), 200)), 400));
  EXPECT_TRUE(BerWithinBounds(reinterpret_cast<const std::uint8_t*>(chain.data()), chain.size(),
                              kPkcs12Bounds));
  Bytes wide = Der(0x30, Repeated(Der(0x30, ""), 300000));
  EXPECT_FALSE(BerWithinBounds(reinterpret_cast<const std::uint8_t*>(wide.data()), wide.size(),
                               kPkcs12Bounds));
}

}  // namespace
