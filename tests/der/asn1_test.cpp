/*
 * Checks the DER encoder's elements: lengths, integers, and sequences that grow by appending. Each
 * element holds its content and a separate encoding, and the tests compare both as hex. Further
 * tests make a chosen allocation fail to pin down which parts remain, and use a buffer watch to
 * list the bytes passed to the wipe hook in order. Those lists and failure numbers follow the
 * encoder's exact order of allocations and wipes, so a change to that order needs new tables.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "der/der.h"
#include "der/element_bytes.h"
#include "support/fake_platform.h"

namespace {

TEST(Asn1Element, LengthTakesTheFewestOctets) {
  const struct {
    std::uint32_t length;
    const char* header;
  } cases[] = {
      {0, "3000"},
      {127, "307F"},
      {128, "308180"},
      {255, "3081FF"},
      {256, "30820100"},
      {65535, "3082FFFF"},
      {65536, "3083010000"},
      {16777215, "3083FFFFFF"},
      {16777216, "308401000000"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.length);
    const Bytes content(test.length, 0xA5);
    Asn1Element element;
    // SetContent only supplies the tag and content; Encode then builds the header and the
    // encoding. For length 0 the vector's data pointer may be null.
    element.SetContent(0x30, test.length, content.data());
    element.Encode();
    const Bytes header = FromHex(test.header);
    // The count includes the leading 8x octet. For 65536, which is 0x010000, the header is 30 83
    // 01 00 00, so the count is 4.
    EXPECT_EQ(element.lengthOctetCount, header.size() - 1);
    ASSERT_NE(element.encoding, nullptr);
    ASSERT_EQ(element.encoding->length, header.size() + test.length);
    const Bytes encoding = EncodingOf(element);
    EXPECT_EQ(Bytes(encoding.begin(), encoding.begin() + header.size()), header);
    EXPECT_TRUE(std::equal(content.begin(), content.end(), encoding.begin() + header.size()));
  }
}

// The big-endian type drops leading zeros and then puts 00 in front if the top bit is set: 0085
// shrinks to 85 and becomes 0085 again, while 0005 ends as 05. The little-endian type keeps its
// content in the order given and reverses it only in the encoding, so 0102 has content 0102 but
// encodes as 02 02 02 01.
TEST(Asn1Integer, ContentIsMinimalWithSignOctet) {
  const struct {
    bool littleEndian;
    const char* input;
    const char* content;
    const char* encoding;
  } cases[] = {
      {false, "7F", "7F", "02017F"},
      {false, "80", "0080", "02020080"},
      {false, "0005", "05", "020105"},
      {false, "0085", "0085", "02020085"},
      {false, "0000", "00", "020100"},
      {false, "00000085", "0085", "02020085"},
      {false, "00010001", "010001", "0203010001"},
      {false, "FF0000", "00FF0000", "020400FF0000"},
      {false, "", "00", "020100"},  // an empty magnitude is zero
      {true, "00", "00", "020100"},
      {true, "0102", "0102", "02020201"},
      {true, "80", "80", "020180"},
      {true, "0500", "0500", "02020005"},  // kept as given: no shortening
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.input);
    const Bytes input = FromHex(test.input);
    const auto length = static_cast<std::uint32_t>(input.size());
    std::unique_ptr<Asn1Element> integer;
    if (test.littleEndian) {
      integer = std::make_unique<Asn1LittleEndianInteger>(length, input.data());
    } else {
      integer = std::make_unique<Asn1Integer>(length, input.data());
    }
    EXPECT_EQ(integer->tag, 0x02);
    EXPECT_EQ(ToHex(ContentOf(*integer)), test.content);
    EXPECT_EQ(ToHex(EncodingOf(*integer)), test.encoding);
  }
}

const std::uint8_t kZero = 0x00;
const std::uint8_t kSeventyF = 0x7F;

TEST(Asn1Sequence, AppendReencodesTheWholeContent) {
  Asn1Sequence sequence;
  // A new sequence has no tag yet; the first Append gives it 0x30.
  EXPECT_EQ(sequence.tag, 0);
  EXPECT_EQ(sequence.encoding, nullptr);

  sequence.Append(Asn1Integer(1, &kZero));
  EXPECT_EQ(ToHex(ContentOf(sequence)), "020100");
  EXPECT_EQ(ToHex(EncodingOf(sequence)), "3003020100");

  sequence.Append(Asn1Integer(1, &kSeventyF));
  EXPECT_EQ(ToHex(EncodingOf(sequence)), "300602010002017F");

  // A child without an encoding adds nothing.
  const Asn1Sequence unencoded;
  // Comparing the pointer shows that the content buffer was kept, not rebuilt with equal bytes.
  const std::uint8_t* contentBefore = sequence.content;
  sequence.Append(unencoded);
  EXPECT_EQ(sequence.content, contentBefore);
  EXPECT_EQ(ToHex(EncodingOf(sequence)), "300602010002017F");
}

TEST(Asn1Sequence, HeaderGrowsPastTheShortForm) {
  // The byte 0x11 has its top bit clear, so no sign octet is added and an integer encodes to its
  // length plus two.
  const Bytes magnitude(123, 0x11);
  const Asn1Integer large(123, magnitude.data());    // 125 bytes encoded
  const Asn1Integer smaller(122, magnitude.data());  // 124 bytes encoded
  const Asn1Integer zero(1, &kZero);

  Asn1Sequence growing;
  growing.Append(large);
  EXPECT_EQ(ToHex(Bytes(growing.encoding->bytes, growing.encoding->bytes + 2)), "307D");
  growing.Append(zero);
  // 125 + 3 = 128 content bytes no longer fit the short form, so the header takes three bytes and
  // the total is 131.
  ASSERT_EQ(growing.encoding->length, 131u);
  EXPECT_EQ(ToHex(Bytes(growing.encoding->bytes, growing.encoding->bytes + 3)), "308180");
  EXPECT_EQ(Bytes(growing.encoding->bytes + 3, growing.encoding->bytes + 131), ContentOf(growing));

  Asn1Sequence shortForm;
  shortForm.Append(smaller);
  shortForm.Append(zero);
  // 124 + 3 = 127 is the largest content with a two-byte header, giving 129 in total.
  ASSERT_EQ(shortForm.encoding->length, 129u);
  EXPECT_EQ(ToHex(Bytes(shortForm.encoding->bytes, shortForm.encoding->bytes + 2)), "307F");
}

TEST(Asn1Sequence, CopyFromAppendOwnsItsBuffers) {
  Asn1Sequence sequence;
  {
    // The copy dies at the end of this scope. The checks after it would read released memory if
    // the two shared a buffer.
    const Asn1Sequence copy = sequence.Append(Asn1Integer(1, &kSeventyF));
    EXPECT_EQ(copy.tag, 0x30);
    EXPECT_NE(copy.content, sequence.content);
    EXPECT_NE(copy.encoding, sequence.encoding);
    EXPECT_NE(copy.encoding->bytes, sequence.encoding->bytes);
    EXPECT_EQ(ContentOf(copy), ContentOf(sequence));
    EXPECT_EQ(EncodingOf(copy), EncodingOf(sequence));
  }
  EXPECT_EQ(ToHex(ContentOf(sequence)), "02017F");
  EXPECT_EQ(ToHex(EncodingOf(sequence)), "300302017F");
}

// What an element holds: content hex ("-" for none) and encoding hex ("-" for no holder,
// "" for a holder whose bytes could not be had).
struct State {
  std::string content;
  std::string encoding;
};

State StateOf(const Asn1Element& element) {
  State state{element.content == nullptr ? "-" : ToHex(ContentOf(element)), "-"};
  if (element.encoding != nullptr) {
    // A holder has either bytes and a length or neither, so a failed byte buffer must not leave a
    // length behind.
    EXPECT_EQ(element.encoding->bytes == nullptr, element.encoding->length == 0);
    state.encoding = ToHex(EncodingOf(element));
  }
  if (element.content == nullptr) {
    EXPECT_EQ(element.contentLength, 0u);
    EXPECT_EQ(element.lengthOctetCount, 0);
  }
  return state;
}

TEST(Asn1Sequence, AllocationFailureLeavesEmptyPartsBehind) {
  // Allocations of one Append: joined content, new content, scratch, holder, its bytes; then
  // the returned copy's holder, its bytes and its content.
  const struct {
    // Counted from 0, and only that one allocation fails: with 2 the sequence loses its encoding,
    // yet the copy still gets its content. With 0 the old state survives, because the joined
    // content is made first. With 1 the old parts are already gone, so both end up empty. With 8
    // nothing fails.
    long failAt;
    State sequence;
    State copy;
  } cases[] = {
      {0, {"020100", "3003020100"}, {"020100", "3003020100"}},
      {1, {"-", "-"}, {"-", "-"}},
      {2, {"02010002017F", "-"}, {"02010002017F", "-"}},
      {3, {"02010002017F", "-"}, {"02010002017F", "-"}},
      {4, {"02010002017F", ""}, {"02010002017F", ""}},
      {5, {"02010002017F", "300602010002017F"}, {"02010002017F", "-"}},
      {6, {"02010002017F", "300602010002017F"}, {"02010002017F", ""}},
      {7, {"02010002017F", "300602010002017F"}, {"-", "300602010002017F"}},
      {8, {"02010002017F", "300602010002017F"}, {"02010002017F", "300602010002017F"}},
  };
  // Both children are built before the failure is armed, so their own allocations do not shift the
  // numbering.
  const Asn1Integer zero(1, &kZero);
  const Asn1Integer seventyF(1, &kSeventyF);
  for (const auto& test : cases) {
    SCOPED_TRACE(test.failAt);
    Asn1Sequence sequence;
    sequence.Append(zero);
    AllocationFailure failure(test.failAt);
    const Asn1Sequence copy = sequence.Append(seventyF);
    const State sequenceState = StateOf(sequence);
    const State copyState = StateOf(copy);
    EXPECT_EQ(sequenceState.content, test.sequence.content);
    EXPECT_EQ(sequenceState.encoding, test.sequence.encoding);
    EXPECT_EQ(copyState.content, test.copy.content);
    EXPECT_EQ(copyState.encoding, test.copy.encoding);
  }
}

TEST(Asn1Integer, NoSignBufferLeavesTheElementEmpty) {
  // The top bit is set, so the constructor needs a buffer for 00 80; that first allocation is the
  // one that fails.
  const std::uint8_t eighty = 0x80;
  AllocationFailure failure(0);
  const Asn1Integer integer(1, &eighty);
  EXPECT_EQ(integer.tag, 0);
  EXPECT_EQ(integer.content, nullptr);
  EXPECT_EQ(integer.encoding, nullptr);
}

// Every buffer that held encoder bytes goes through the hook over its whole length before it
// is released, and the default hook leaves zeros.
void ExpectAllHookedAndZeroed(const BufferWatch& watch) {
  for (const BufferWatch::Release& release : watch.Releases()) {
    // Holders are released without the hook by design, so they are left out of the check.
    if (IsEncodingHolder(release)) {
      continue;
    }
    EXPECT_TRUE(release.hooked) << ToHex(release.bytes);
    EXPECT_TRUE(AllBytesAre(release.bytes, 0)) << ToHex(release.bytes);
  }
}

std::vector<std::string> HookedHex(const BufferWatch& watch) {
  std::vector<std::string> hooked;
  for (const Bytes& bytes : watch.Hooked()) {
    hooked.push_back(ToHex(bytes));
  }
  return hooked;
}

TEST(WipeHook, SeesEveryBufferOfAnInteger) {
  // The zero checks below rely on the default hook, so a hook left behind by another test is
  // caught here.
  ASSERT_EQ(WipeHook, &WipeWithZeros);
  BufferWatch watch(&WipeHook);
  {
    // The top bit of 80 calls for a sign octet, which makes the integer use a sign buffer as well.
    // The inner scope ends its life before the checks.
    const Bytes magnitude = FromHex("8001");
    const Asn1Integer integer(2, magnitude.data());
  }
  // Scratch and sign buffer while it is built; content and encoding when it goes.
  const std::vector<std::string> expected = {"0203008001", "008001", "008001", "0203008001"};
  EXPECT_EQ(HookedHex(watch), expected);
  ExpectAllHookedAndZeroed(watch);
  EXPECT_EQ(watch.LiveCount(), 0u);
}

TEST(WipeHook, SeesEveryBufferOfAnAppend) {
  const Asn1Integer zero(1, &kZero);
  const Asn1Integer seventyF(1, &kSeventyF);
  Asn1Sequence sequence;
  sequence.Append(zero);
  // Started after the first Append, so that its wipes stay out of the list. The sequence outlives
  // the checks, so its current buffers are not in the list either.
  BufferWatch watch(&WipeHook);
  // The returned copy is dropped at the end of this statement, which adds the last two entries.
  sequence.Append(seventyF);
  // Replaced encoding and content, scratch, joined content; then the returned copy.
  const std::vector<std::string> expected = {
      "3003020100",   "020100",       "300602010002017F",
      "02010002017F", "02010002017F", "300602010002017F",
  };
  EXPECT_EQ(HookedHex(watch), expected);
  ExpectAllHookedAndZeroed(watch);
}

}  // namespace
