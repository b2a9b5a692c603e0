/*
 * Checks the conversion of an RSA private key blob in the CryptoAPI layout into a DER
 * RSAPrivateKey. Fixture files supply a key's numbers, helpers lay them out as a blob, and the
 * result is compared with the fixture's DER file or with an encoding built here independently. The
 * tests also cover the field widths, short blobs, the single log entry per call, failing
 * allocations and the wiping of each buffer. Where a buffer watch is used, the key sequence lives
 * in an inner scope, so that its buffers are back before the watch is read.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "common/result.h"
#include "der/der.h"
#include "der/element_bytes.h"
#include "support/der_build.h"
#include "support/fake_platform.h"

namespace {

// A key's numbers as the fixture script wrote them: big-endian, minimal.
struct KeyNumbers {
  std::uint32_t bits = 0;
  std::map<std::string, Bytes> fields;
};

std::string FixturePath(const std::string& name) {
  return std::string(BRANTEX_TEST_DATA) + "/keys/" + name;
}

KeyNumbers ReadNumbers(const std::string& name) {
  std::ifstream in(FixturePath(name + ".txt"));
  KeyNumbers numbers;
  std::string field;
  std::string value;
  // The file is a list of name and value pairs; bits is decimal, the others are hex. A missing
  // file gives no fields, and a later lookup with at() then throws.
  while (in >> field >> value) {
    if (field == "bits") {
      numbers.bits = static_cast<std::uint32_t>(std::stoul(value));
    } else {
      numbers.fields[field] = FromHex(value);
    }
  }
  return numbers;
}

// A missing file reads as empty, which the fixture and odd-size tests rule out before they
// compare.
Bytes ReadFixture(const std::string& name) {
  std::ifstream in(FixturePath(name), std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void AppendLittleEndian32(Bytes& blob, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    blob.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

// A big-endian number as a blob field: padded to the field's width, least significant first.
void AppendField(Bytes& blob, const Bytes& number, std::uint32_t width) {
  // On failure this leaves only this function, so the blob stays one field short.
  ASSERT_LE(number.size(), width);
  // For width 4, the number 010001 is padded to 00010001 and appended backwards as 01 00 01 00.
  Bytes field(width - number.size(), 0);
  field.insert(field.end(), number.begin(), number.end());
  blob.insert(blob.end(), field.rbegin(), field.rend());
}

std::uint32_t ValueOf(const Bytes& bigEndian) {
  std::uint32_t value = 0;
  for (std::uint8_t byte : bigEndian) {
    // 010001 gives 65537. A number longer than four bytes would lose its top bytes.
    value = value << 8 | byte;
  }
  return value;
}

// The byte widths of the blob's numbers: modulus and privateExponent, and the other five.
struct FieldWidths {
  std::uint32_t full;
  std::uint32_t half;
};

// The two layouts differ only when bits is not a multiple of 16. For 1032 bits both give 129 bytes
// for the full width, but the half width is 64 when cut and 65 when rounded; for 512 bits both
// give 64 and 32.
FieldWidths CutWidths(std::uint32_t bits) { return {bits / 8, bits / 16}; }
FieldWidths RoundedWidths(std::uint32_t bits) { return {(bits + 7) / 8, (bits + 15) / 16}; }

// The numbers in blob order, each with whether it has the full width.
const std::pair<const char*, bool> kBlobFields[] = {
    {"modulus", true},    {"prime1", false},      {"prime2", false},         {"exponent1", false},
    {"exponent2", false}, {"coefficient", false}, {"privateExponent", true},
};

// PRIVATEKEYBLOB: BLOBHEADER (PRIVATEKEYBLOB, version 2, CALG_RSA_KEYX), RSAPUBKEY ("RSA2",
// bitlen, pubexp), then the numbers.
Bytes MakeBlob(const KeyNumbers& key, std::uint32_t publicExponent, FieldWidths widths) {
  // These 12 bytes, the bit length at offset 12 and the exponent at offset 16 make up the 20 bytes
  // before the first number.
  Bytes blob = {0x07, 0x02, 0x00, 0x00, 0x00, 0xA4, 0x00, 0x00, 'R', 'S', 'A', '2'};
  AppendLittleEndian32(blob, key.bits);
  AppendLittleEndian32(blob, publicExponent);
  for (const auto& [name, full] : kBlobFields) {
    AppendField(blob, key.fields.at(name), full ? widths.full : widths.half);
  }
  return blob;
}

Bytes MakeBlob(const KeyNumbers& key) {
  return MakeBlob(key, ValueOf(key.fields.at("publicExponent")), CutWidths(key.bits));
}

// The key with each number cut to its least significant bytes, as fields that narrow hold it.
KeyNumbers CutToWidths(KeyNumbers key, FieldWidths widths) {
  for (const auto& [name, full] : kBlobFields) {
    Bytes& number = key.fields.at(name);
    const std::size_t width = full ? widths.full : widths.half;
    if (number.size() > width) {
      // The numbers are big-endian, so cutting from the front drops the most significant bytes: a
      // 65-byte prime in a 64-byte field loses its first byte. The key was passed by value, so the
      // caller's numbers stay whole.
      number.erase(number.begin(), number.end() - static_cast<std::ptrdiff_t>(width));
    }
  }
  return key;
}

// The RSAPrivateKey of the given numbers, built apart from the encoder under test.
Bytes RsaPrivateKeyDer(const KeyNumbers& key) {
  auto integer = [](const Bytes& number) {
    // Leading zeros go first, then one comes back if nothing is left or the top bit is set: 0085
    // becomes 85 and then 0085, and 0000 ends as 00.
    auto first = std::find_if(number.begin(), number.end(), [](std::uint8_t b) { return b != 0; });
    DerBytes magnitude(first, number.end());
    if (magnitude.empty() || (static_cast<std::uint8_t>(magnitude[0]) & 0x80) != 0) {
      magnitude.insert(magnitude.begin(), '\0');
    }
    return Der(0x02, magnitude);
  };
  DerBytes content;
  // The order of RSAPrivateKey, which differs from the blob's: privateExponent comes before the
  // primes here but last there.
  for (const char* name : {"version", "modulus", "publicExponent", "privateExponent", "prime1",
                           "prime2", "exponent1", "exponent2", "coefficient"}) {
    content += integer(key.fields.at(name));
  }
  const DerBytes der = Der(0x30, content);
  return Bytes(der.begin(), der.end());
}

// The complete encodings of a DER SEQUENCE's children.
std::vector<Bytes> ChildrenOf(const Bytes& der) {
  auto headerLength = [&der](std::size_t at) -> std::size_t {
    // A first length octet of 82 means two more follow, so the header is 4 bytes.
    return der[at + 1] < 0x80 ? 2 : 2 + (der[at + 1] & 0x7F);
  };
  auto contentLength = [&der](std::size_t at) -> std::size_t {
    if (der[at + 1] < 0x80) {
      return der[at + 1];
    }
    std::size_t length = 0;
    for (std::size_t i = 0; i < (der[at + 1] & 0x7Fu); ++i) {
      // The octets 82 01 00 give 1 << 8 | 0, which is 256.
      length = length << 8 | der[at + 2 + i];
    }
    return length;
  };
  std::vector<Bytes> children;
  // Starts just behind the outer header and runs to the end of the input, so the SEQUENCE must
  // fill the input with nothing after it.
  for (std::size_t at = headerLength(0); at < der.size();) {
    const std::size_t end = at + headerLength(at) + contentLength(at);
    children.emplace_back(der.begin() + at, der.begin() + end);
    at = end;
  }
  return children;
}

std::string LogEntry(ResultCode result) {
  std::ostringstream entry;
  entry << "_GetKeyFromBlob(). Returning from function. : " << std::hex << ResultBits(result)
        << ".";
  return entry.str();
}

// Every buffer released went back wiped: the encoder's through the hook (zeros), the key
// components with "0" bytes. Returns the sizes of the component buffers, smallest first.
std::vector<std::size_t> ExpectEveryBufferWiped(const BufferWatch& watch) {
  // Buffers fall into three groups: hooked ones must hold zeros, encoding holders are skipped, and
  // the rest count as key components and must hold the digit 0 (0x30). Holders are recognized by
  // size, so test keys need component widths that differ from sizeof(Asn1Encoding).
  std::vector<std::size_t> componentSizes;
  for (const BufferWatch::Release& release : watch.Releases()) {
    if (release.hooked) {
      EXPECT_TRUE(AllBytesAre(release.bytes, 0x00)) << ToHex(release.bytes);
    } else if (!IsEncodingHolder(release)) {
      EXPECT_TRUE(AllBytesAre(release.bytes, 0x30)) << ToHex(release.bytes);
      componentSizes.push_back(release.bytes.size());
    }
  }
  // This counts buffers still handed out, so callers must have destroyed their key sequence by
  // now.
  EXPECT_EQ(watch.LiveCount(), 0u);
  // Sorted so that the expected lists do not depend on the order of release.
  std::sort(componentSizes.begin(), componentSizes.end());
  return componentSizes;
}

TEST(GetKeyFromBlob, MatchesOpensslForFixtureKeys) {
  const struct {
    const char* name;
    std::uint32_t bits;
    const char* publicExponent;
    bool shortPrivateExponent;  // top byte 00 at full width
  } cases[] = {
      {"rsa512", 512, "010001", false},   {"rsa1024", 1024, "010001", false},
      {"rsa2048", 2048, "010001", false}, {"rsa4096", 4096, "010001", false},
      {"rsa1024_e3", 1024, "03", false},  {"rsa512_short_d", 512, "010001", true},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const KeyNumbers key = ReadNumbers(test.name);
    ASSERT_EQ(key.bits, test.bits);
    EXPECT_EQ(ToHex(key.fields.at("publicExponent")), test.publicExponent);
    // In the short key, privateExponent has fewer than 64 bytes, so the blob field is padded with
    // zeros that the encoder has to drop again.
    EXPECT_EQ(key.fields.at("privateExponent").size() < test.bits / 8, test.shortPrivateExponent);
    const Bytes blob = MakeBlob(key);
    const Bytes expected = ReadFixture(std::string(test.name) + ".der");
    ASSERT_FALSE(expected.empty());

    LogCapture log;
    Asn1Sequence keySequence;
    EXPECT_EQ(_GetKeyFromBlob(blob.data(), static_cast<std::uint32_t>(blob.size()), keySequence),
              S_OK);
    EXPECT_EQ(ToHex(EncodingOf(keySequence)), ToHex(expected));
    // Exactly one entry per call, with the result in it.
    EXPECT_EQ(log.Entries(), std::vector<std::string>{LogEntry(S_OK)});
  }
}

// A key whose size is an odd multiple of 8 bits: a blob as CryptoAPI lays it out, with every
// field rounded up, is read with those widths and gives the key itself; a blob of the
// bits / 8 and bits / 16 widths is still read with them.
TEST(GetKeyFromBlob, OddKeySizesAreReadWithTheWidthsTheBlobLengthShows) {
  const struct {
    const char* name;
    std::uint32_t bits;
    bool rounded;
    // The header's 20 bytes, two full-width and five half-width numbers: 603 rounded against 598
    // cut for 1032 bits, 1179 against 1174 for 2056. The length is what tells the two layouts
    // apart, since the bit length is the same.
    std::size_t blobLength;
  } cases[] = {
      {"rsa1032", 1032, true, 20 + 2 * 129 + 5 * 65},
      {"rsa2056", 2056, true, 20 + 2 * 257 + 5 * 129},
      {"rsa1032", 1032, false, 20 + 2 * 129 + 5 * 64},
      {"rsa2056", 2056, false, 20 + 2 * 257 + 5 * 128},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(testing::Message() << test.name << (test.rounded ? " rounded" : " cut"));
    const KeyNumbers key = ReadNumbers(test.name);
    ASSERT_EQ(key.bits, test.bits);
    const FieldWidths widths = test.rounded ? RoundedWidths(key.bits) : CutWidths(key.bits);
    // Changes nothing in the rounded layout, where each number fits its field.
    const KeyNumbers laidOut = CutToWidths(key, widths);
    const Bytes blob = MakeBlob(laidOut, ValueOf(key.fields.at("publicExponent")), widths);
    ASSERT_EQ(blob.size(), test.blobLength);
    // Only the rounded layout holds the whole key; the cut one holds what its fields can.
    const Bytes expected =
        test.rounded ? ReadFixture(std::string(test.name) + ".der") : RsaPrivateKeyDer(laidOut);
    ASSERT_FALSE(expected.empty());

    BufferWatch watch(&WipeHook);
    {
      Asn1Sequence keySequence;
      ASSERT_EQ(_GetKeyFromBlob(blob.data(), static_cast<std::uint32_t>(blob.size()), keySequence),
                S_OK);
      EXPECT_EQ(ToHex(EncodingOf(keySequence)), ToHex(expected));
    }
    // Smallest first, as the helper returns them: the 4-byte public exponent, five half-width
    // numbers, then modulus and privateExponent. For 1032 bits rounded that is 4, five times 65
    // and twice 129.
    const std::vector<std::size_t> componentSizes = {4,           widths.half, widths.half,
                                                     widths.half, widths.half, widths.half,
                                                     widths.full, widths.full};
    EXPECT_EQ(ExpectEveryBufferWiped(watch), componentSizes);
  }
}

TEST(GetKeyFromBlob, WritesTheBlobsPublicExponent) {
  const struct {
    std::uint32_t publicExponent;
    // The blob stores the exponent in four bytes, but the encoding is minimal: 65537 takes three
    // content bytes. 0x800000 has its top bit set, so a 00 goes in front and the content grows to
    // four.
    const char* encoding;
  } cases[] = {
      {3, "020103"},
      {17, "020111"},
      {65537, "0203010001"},
      {0, "020100"},
      {0x800000, "020400800000"},
      {0x80000000, "02050080000000"},
  };
  const KeyNumbers key = ReadNumbers("rsa512");
  for (const auto& test : cases) {
    SCOPED_TRACE(test.publicExponent);
    const Bytes blob = MakeBlob(key, test.publicExponent, CutWidths(key.bits));
    Asn1Sequence keySequence;
    ASSERT_EQ(_GetKeyFromBlob(blob.data(), static_cast<std::uint32_t>(blob.size()), keySequence),
              S_OK);
    const std::vector<Bytes> children = ChildrenOf(EncodingOf(keySequence));
    // Version is child 0, modulus 1 and publicExponent 2.
    ASSERT_EQ(children.size(), 9u);
    EXPECT_EQ(ToHex(children[0]), "020100");
    EXPECT_EQ(ToHex(children[2]), test.encoding);
  }
}

TEST(GetKeyFromBlob, RefusesBlobsShorterThanTheirBitLength) {
  const struct {
    std::uint32_t bits;
    std::uint32_t length;
    // The smallest accepted length uses the cut widths: 20 + 2 * 64 + 5 * 32 = 308 for 512 bits
    // and 20 + 2 * 2 + 5 * 1 = 29 for 16. For 1032 bits, 598 is enough, 603 is the rounded layout,
    // and one extra byte is accepted. Below 16 bits a half-width field would have no bytes, so 15
    // and 0 are refused however long the blob is. 0xFFFFFFFF bits would need over two billion
    // bytes.
    ResultCode result;
  } cases[] = {
      {512, 307, CONV_E_KEY_EXTRACTION},
      {512, 308, S_OK},
      {1024, 595, CONV_E_KEY_EXTRACTION},
      {1024, 596, S_OK},
      {1032, 597, CONV_E_KEY_EXTRACTION},
      {1032, 598, S_OK},
      {1032, 603, S_OK},
      {1032, 604, S_OK},
      {16, 28, CONV_E_KEY_EXTRACTION},
      {16, 29, S_OK},
      {15, 4096, CONV_E_KEY_EXTRACTION},
      {0, 4096, CONV_E_KEY_EXTRACTION},
      {0xFFFFFFFF, 4096, CONV_E_KEY_EXTRACTION},
      {512, 19, CONV_E_KEY_EXTRACTION},
      {512, 0, CONV_E_KEY_EXTRACTION},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(testing::Message() << test.bits << " bits in " << test.length << " bytes");
    // Exactly as long as stated, so that a sanitizer build catches any read past the end.
    Bytes blob(test.length, 0x5A);
    // The bit length occupies offsets 12 to 15, so it is written only where it fits. The other
    // bytes stay 0x5A, which leaves the bit length and the blob length to decide the result.
    if (test.length >= 16) {
      for (int i = 0; i < 4; ++i) {
        blob[12 + i] = static_cast<std::uint8_t>(test.bits >> (8 * i));
      }
    }
    LogCapture log;
    Asn1Sequence keySequence;
    // An empty vector's data pointer may or may not be null, so null is passed explicitly for
    // length 0.
    EXPECT_EQ(_GetKeyFromBlob(blob.empty() ? nullptr : blob.data(), test.length, keySequence),
              test.result);
    EXPECT_EQ(log.Entries(), std::vector<std::string>{LogEntry(test.result)});
    if (test.result != S_OK) {
      // A refused blob must leave the caller's sequence as it was created, with no partial key in
      // it.
      EXPECT_EQ(keySequence.content, nullptr);
      EXPECT_EQ(keySequence.encoding, nullptr);
    }
  }
}

TEST(GetKeyFromBlob, WipesEveryBufferItMade) {
  const KeyNumbers key = ReadNumbers("rsa512");
  const Bytes blob = MakeBlob(key);
  BufferWatch watch(&WipeHook);
  {
    Asn1Sequence keySequence;
    ASSERT_EQ(_GetKeyFromBlob(blob.data(), static_cast<std::uint32_t>(blob.size()), keySequence),
              S_OK);
  }
  // publicExponent, the five half-length numbers, modulus and privateExponent.
  const std::vector<std::size_t> expectedSizes = {4, 32, 32, 32, 32, 32, 64, 64};
  EXPECT_EQ(ExpectEveryBufferWiped(watch), expectedSizes);
}

TEST(GetKeyFromBlob, ReportsOutOfMemoryAtEveryAllocation) {
  const KeyNumbers key = ReadNumbers("rsa512");
  const Bytes blob = MakeBlob(key);
  const Bytes expected = ReadFixture("rsa512.der");
  long outOfMemoryCount = 0;
  // Each round fails one allocation later than the last, until the conversion finishes without
  // reaching the chosen one.
  for (long failAt = 0;; ++failAt) {
    SCOPED_TRACE(failAt);
    LogCapture log;
    BufferWatch watch(&WipeHook);
    long allocationCount = 0;
    ResultCode result = S_OK;
    {
      Asn1Sequence keySequence;
      AllocationFailure failure(failAt);
      result = _GetKeyFromBlob(blob.data(), static_cast<std::uint32_t>(blob.size()), keySequence);
      // Read while the failure object is alive, so it covers this round's conversion.
      allocationCount = AllocationFailure::Count();
      if (result == S_OK) {
        // Only a copy that the conversion throws away anyway may go missing.
        EXPECT_EQ(ToHex(EncodingOf(keySequence)), ToHex(expected));
      } else {
        EXPECT_EQ(result, E_OUTOFMEMORY);
        ++outOfMemoryCount;
      }
    }
    EXPECT_EQ(log.Entries(), std::vector<std::string>{LogEntry(result)});
    // Holds for failed rounds too: buffers made before the failure must be wiped and released. The
    // sizes are ignored because they depend on how far the round got.
    ExpectEveryBufferWiped(watch);
    // Allocations count from 0, so a count equal to failAt means that the chosen one was never
    // requested.
    if (allocationCount <= failAt) {
      EXPECT_EQ(result, S_OK);
      break;
    }
  }
  // The component buffers alone account for eight failures, so more than eight shows that failures
  // inside the encoder are reported as well.
  EXPECT_GT(outOfMemoryCount, 8);
}

TEST(ReverseBytes, SwapsEndsTowardsTheMiddle) {
  const struct {
    const char* input;
    // An odd length leaves the middle byte in place, as 02 in 010203; one byte or none stays
    // unchanged.
    const char* output;
  } cases[] = {{"010203", "030201"}, {"01020304", "04030201"}, {"01", "01"}, {"", ""}};
  for (const auto& test : cases) {
    Bytes bytes = FromHex(test.input);
    ReverseBytes(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    EXPECT_EQ(ToHex(bytes), test.output);
  }
  ReverseBytes(nullptr, 4);  // nothing to reverse, nothing touched
}

}  // namespace
