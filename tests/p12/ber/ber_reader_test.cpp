#include "p12/ber/ber_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "support/der_build.h"

namespace {

using Bytes = DerBytes;

ByteView View(const Bytes& bytes) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

Bytes FromView(ByteView view) {
  return Bytes(reinterpret_cast<const char*>(view.data()), view.size());
}

const Bytes kEnd("\0\0", 2);

Bytes Indefinite(unsigned char tag, const Bytes& content) {
  return Bytes(1, static_cast<char>(tag)) + "\x80" + content + kEnd;
}

TEST(BerReaderTest, ReadsEveryHeaderFormAndRefusesWhatIsNotBer) {
  const struct {
    const char* name;
    Bytes bytes;
    BerClass tagClass;
    bool constructed;
    std::uint32_t number;
    bool indefinite;
    std::size_t headerLength;
    std::size_t contentLength;
  } cases[] = {
      {"short", Bytes("\x04\x02\xAA\xBB", 4), BerClass::Universal, false, 4, false, 2, 2},
      {"long_one_octet", Bytes("\x04\x81\x02\xAA\xBB", 5), BerClass::Universal, false, 4, false, 3,
       2},
      {"long_leading_zeros", Bytes("\x30\x84\0\0\0\x01\x05", 7), BerClass::Universal, true, 16,
       false, 6, 1},
      {"long_zero_length", Bytes("\x05\x81\x00", 3), BerClass::Universal, false, 5, false, 3, 0},
      {"indefinite", Bytes("\x30\x80\0\0", 4), BerClass::Universal, true, 16, true, 2, 0},
      {"context_constructed", Bytes("\xA0\x00", 2), BerClass::Context, true, 0, false, 2, 0},
      {"high_tag_number", Bytes("\x9F\x81\x00\x00", 4), BerClass::Context, false, 128, false, 4, 0},
      {"application", Bytes("\x41\x00", 2), BerClass::Application, false, 1, false, 2, 0},
      {"private", Bytes("\xDF\x1F\x00", 3), BerClass::Private, false, 31, false, 3, 0},
  };
  for (const auto& c : cases) {
    BerReader reader(View(c.bytes));
    BerHeader header;
    ASSERT_EQ(reader.Peek(&header), ReadStatus::Ok) << c.name;
    EXPECT_EQ(header.tagClass, c.tagClass) << c.name;
    EXPECT_EQ(header.constructed, c.constructed) << c.name;
    EXPECT_EQ(header.tagNumber, c.number) << c.name;
    EXPECT_EQ(header.indefinite, c.indefinite) << c.name;
    EXPECT_EQ(header.headerLength, c.headerLength) << c.name;
    EXPECT_EQ(header.contentLength, c.contentLength) << c.name;
  }
  const struct {
    const char* name;
    Bytes bytes;
  } malformed[] = {
      {"empty", Bytes()},
      {"no_length", Bytes("\x30", 1)},
      {"content_overruns", Bytes("\x04\x03\xAA\xBB", 4)},
      {"long_length_overruns", Bytes("\x04\x84\xFF\xFF\xFF\xFF", 6)},
      {"length_octets_missing", Bytes("\x04\x82\x01", 3)},
      // 0xFF with its 127 length octets and the one content octet they give.
      {"reserved_length", Bytes("\x04\xFF", 2) + Bytes(126, '\0') + Bytes("\x01\xAA", 2)},
      {"indefinite_primitive", Bytes("\x04\x80\xAA\0\0", 5)},
      {"end_of_contents_as_element", Bytes("\0\0", 2)},
      {"high_tag_padded", Bytes("\x1F\x80\x81\x00\x00", 5)},  // 128 after a zero septet
      {"high_tag_below_31", Bytes("\x1F\x1E\x00", 3)},
      {"high_tag_sequence", Bytes("\x3F\x10\x00", 3)},
      {"high_tag_zero", Bytes("\x1F\x00\x00", 3)},
      {"high_tag_unfinished", Bytes("\x1F\x81", 2)},
      {"high_tag_beyond_32_bits", Bytes("\x1F\x90\x80\x80\x80\x80\x00\x00", 8)},
  };
  for (const auto& c : malformed) {
    BerReader reader(View(c.bytes));
    BerHeader header;
    EXPECT_EQ(reader.Peek(&header), ReadStatus::Malformed) << c.name;
  }
}

TEST(BerReaderTest, WalksIndefiniteAndDefiniteLevelsInOnePass) {
  // SEQUENCE(indef) { SEQUENCE(indef) { INTEGER 5 } OCTET STRING AA [0] { NULL
  // } } BOOLEAN
  const Bytes bytes = Indefinite(0x30, Indefinite(0x30, Der(0x02, "\x05")) + Der(0x04, "\xAA") +
                                           Der(0xA0, Bytes("\x05\x00", 2))) +
                      Der(0x01, "\xFF");
  BerReader reader(View(bytes));
  ASSERT_EQ(reader.EnterSequence(), ReadStatus::Ok);
  ASSERT_EQ(reader.EnterSequence(), ReadStatus::Ok);
  EXPECT_EQ(reader.Depth(), 2u);
  std::uint32_t value = 0;
  ASSERT_EQ(reader.ReadUint32(&value), ReadStatus::Ok);
  EXPECT_EQ(value, 5u);
  EXPECT_TRUE(reader.AtEnd());
  ASSERT_EQ(reader.Leave(), ReadStatus::Ok);
  BerString string;
  ASSERT_EQ(reader.ReadOctetString(&string), ReadStatus::Ok);
  EXPECT_EQ(FromView(string.bytes), "\xAA");
  EXPECT_TRUE(reader.NextIs(BerClass::Context, 0));
  ASSERT_EQ(reader.Enter(BerClass::Context, 0), ReadStatus::Ok);
  EXPECT_EQ(reader.ReadNull(), ReadStatus::Ok);
  ASSERT_EQ(reader.Leave(), ReadStatus::Ok);
  EXPECT_TRUE(reader.AtEnd());
  ASSERT_EQ(reader.Leave(), ReadStatus::Ok);
  bool flag = false;
  ASSERT_EQ(reader.ReadBoolean(&flag), ReadStatus::Ok);
  EXPECT_TRUE(flag);
  EXPECT_TRUE(reader.AtEnd());
  EXPECT_EQ(reader.Offset(), bytes.size());
  EXPECT_EQ(reader.Leave(),
            ReadStatus::Malformed);  // nothing left to step out of
}

TEST(BerReaderTest, SkipRestAndSkipStepOverWhatIsLeftIndefiniteElementsIncluded) {
  const Bytes inner = Indefinite(0x30, Indefinite(0xA1, Der(0x04, "xy")) + Der(0x02, "\x01"));
  const Bytes bytes =
      Indefinite(0x30, Der(0x02, "\x07") + inner + Der(0x05, "")) + Der(0x02, "\x09");
  BerReader reader(View(bytes));
  ASSERT_EQ(reader.EnterSequence(), ReadStatus::Ok);
  ASSERT_EQ(reader.Skip(), ReadStatus::Ok);
  ByteView encoding;
  ASSERT_EQ(reader.ReadElement(&encoding), ReadStatus::Ok);
  EXPECT_EQ(FromView(encoding), inner);
  ASSERT_EQ(reader.SkipRest(), ReadStatus::Ok);  // the NULL
  ASSERT_EQ(reader.Leave(), ReadStatus::Ok);
  std::uint32_t value = 0;
  ASSERT_EQ(reader.ReadUint32(&value), ReadStatus::Ok);
  EXPECT_EQ(value, 9u);
}

TEST(BerReaderTest, RefusesElementsThatDoNotFitTheirLevel) {
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      // An inner element running past the end of its definite parent.
      {"child_overruns_parent", Der(0x30, Bytes("\x04\x05\xAA", 3))},
      // An indefinite element inside a definite one whose end-of-contents lies
      // beyond it.
      {"indefinite_beyond_parent", Der(0x30, Bytes("\x30\x80\x02\x01\x01", 5))},
      {"missing_end_of_contents", Bytes("\x30\x80\x02\x01\x01", 5)},
      {"half_end_of_contents", Bytes("\x30\x80\x02\x01\x01\x00", 6)},
      {"garbage_inside", Indefinite(0x30, Bytes("\x02\x01\x01\x1F", 4))},
      {"garbage_inside_definite", Der(0x30, Bytes("\x02\x01\x01\x1F", 4))},
  };
  for (const auto& c : cases) {
    BerReader reader(View(c.bytes));
    EXPECT_EQ(reader.Skip(), ReadStatus::Malformed) << c.name;
  }
}

TEST(BerReaderTest, LeaveRefusesElementsLeftAndSkipRestStepsOverThem) {
  for (const Bytes& bytes : {Der(0x30, Der(0x02, "\x01") + Der(0x05, "")),
                             Indefinite(0x30, Der(0x02, "\x01") + Der(0x05, ""))}) {
    BerReader strict(View(bytes));
    std::uint32_t value = 0;
    ASSERT_EQ(strict.EnterSequence(), ReadStatus::Ok);
    ASSERT_EQ(strict.ReadUint32(&value), ReadStatus::Ok);
    EXPECT_EQ(strict.Leave(), ReadStatus::Malformed);  // the NULL is left
    ASSERT_EQ(strict.SkipRest(), ReadStatus::Ok);
    EXPECT_EQ(strict.Leave(), ReadStatus::Ok);
    EXPECT_TRUE(strict.AtEnd());
    EXPECT_EQ(strict.Offset(), bytes.size());
  }
}

TEST(BerReaderTest, EveryTruncationOfANestedFileIsRefused) {
  const Bytes whole =
      Indefinite(0x30, Der(0x02, "\x03") +
                           Indefinite(0x30, Indefinite(0x24, Der(0x04, "abc") + Der(0x04, "de")) +
                                                DerWithLongLength(0x04, "fgh", 3)));
  {
    BerReader reader(View(whole));
    ASSERT_EQ(reader.Skip(), ReadStatus::Ok);
    ASSERT_TRUE(reader.AtEnd());
  }
  for (std::size_t length = 0; length < whole.size(); ++length) {
    BerReader reader(View(whole).first(length));
    EXPECT_NE(reader.Skip(), ReadStatus::Ok) << length;
  }
}

TEST(BerReaderTest, JoinsStringPiecesIntoOneWipingBuffer) {
  const struct {
    const char* name;
    Bytes bytes;
    bool implicitZero;
    ReadStatus status;
    Bytes content;
    bool joined;
  } cases[] = {
      {"primitive", Der(0x04, "abcdef"), false, ReadStatus::Ok, "abcdef", false},
      {"empty_primitive", Der(0x04, ""), false, ReadStatus::Ok, "", false},
      {"definite_pieces", SegmentedOctetString("abcdef"), false, ReadStatus::Ok, "abcdef", true},
      {"indefinite_pieces", Indefinite(0x24, Der(0x04, "abc") + Der(0x04, "") + Der(0x04, "def")),
       false, ReadStatus::Ok, "abcdef", true},
      {"nested_pieces",
       Indefinite(0x24, Der(0x04, "ab") + Indefinite(0x24, Der(0x04, "cd") + Der(0x04, "e")) +
                            Der(0x24, Der(0x04, "f"))),
       false, ReadStatus::Ok, "abcdef", true},
      {"no_pieces", Bytes("\x24\x80\0\0", 4), false, ReadStatus::Ok, "", true},
      // [0] IMPLICIT OCTET STRING, as encryptedContent is written, with OCTET
      // STRING pieces.
      {"implicit_primitive", Der(0x80, "abc"), true, ReadStatus::Ok, "abc", false},
      {"implicit_pieces", Indefinite(0xA0, Der(0x04, "abc") + Der(0x04, "def")), true,
       ReadStatus::Ok, "abcdef", true},
      {"piece_of_another_type", Der(0x24, Der(0x04, "ab") + Der(0x0C, "cd")), false,
       ReadStatus::Malformed, "", false},
      {"piece_in_implicit_tag", Der(0xA0, Der(0x80, "ab")), true, ReadStatus::Malformed, "", false},
      {"wrong_tag", Der(0x03, "\x00\x01"), false, ReadStatus::Malformed, "", false},
      {"pieces_unfinished", Bytes("\x24\x80\x04\x01\x61", 5), false, ReadStatus::Malformed, "",
       false},
  };
  for (const auto& c : cases) {
    BerReader reader(View(c.bytes));
    BerString string;
    ReadStatus status = c.implicitZero ? reader.ReadString(BerClass::Context, 0, &string)
                                       : reader.ReadOctetString(&string);
    ASSERT_EQ(status, c.status) << c.name;
    if (status != ReadStatus::Ok) {
      EXPECT_TRUE(string.joined.Empty()) << c.name;
      continue;
    }
    EXPECT_EQ(FromView(string.bytes), c.content) << c.name;
    if (!c.content.empty()) {
      EXPECT_EQ(string.bytes.data() == string.joined.Bytes(), c.joined) << c.name;
      // Sized from the pieces' headers before the copy: exactly the content, never doubled.
      EXPECT_EQ(string.joined.Capacity(), c.joined ? c.content.size() : 0u) << c.name;
    }
    EXPECT_TRUE(reader.AtEnd()) << c.name;
  }
}

// Over bytes it may rewrite, the reader joins the pieces where they lie, copies nothing, and
// reads on after the string; a string that does not read leaves the bytes as they were.
TEST(BerReaderTest, JoinsStringPiecesInPlaceOverWritableBytes) {
  const Bytes nested =
      Indefinite(0x24, Der(0x04, "ab") + Indefinite(0x24, Der(0x04, "cd") + Der(0x04, "e")) +
                           Der(0x24, Der(0x04, "f")));
  const struct {
    const char* name;
    Bytes bytes;
    ReadStatus status;
    Bytes content;
  } cases[] = {
      {"primitive", Der(0x04, "abcdef"), ReadStatus::Ok, "abcdef"},
      {"definite_pieces", SegmentedOctetString("abcdef"), ReadStatus::Ok, "abcdef"},
      {"nested_pieces", nested, ReadStatus::Ok, "abcdef"},
      {"in_a_sequence", Indefinite(0x30, nested), ReadStatus::Ok, "abcdef"},
      {"piece_of_another_type", Der(0x24, Der(0x04, "ab") + Der(0x0C, "cd")), ReadStatus::Malformed,
       ""},
      {"pieces_unfinished", Bytes("$a", 7), ReadStatus::Malformed, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes buffer = c.bytes + Der(0x02, "");
    const Bytes before = buffer;
    auto* bytes = reinterpret_cast<std::uint8_t*>(buffer.data());
    BerReader reader(WritableBytes(bytes, buffer.size()));
    const bool inSequence = c.bytes[0] == 0x30;
    if (inSequence) {
      ASSERT_EQ(reader.EnterSequence(), ReadStatus::Ok);
    }
    BerString string;
    ASSERT_EQ(reader.ReadOctetString(&string), c.status);
    EXPECT_TRUE(string.joined.Empty());
    if (c.status != ReadStatus::Ok) {
      EXPECT_EQ(buffer, before);
      continue;
    }
    EXPECT_EQ(FromView(string.bytes), c.content);
    EXPECT_GE(string.bytes.data(), bytes);
    EXPECT_LE(string.bytes.data() + string.bytes.size(), bytes + c.bytes.size());
    const WritableBytes writable = reader.Writable(string);
    EXPECT_EQ(static_cast<const void*>(writable.data()), string.bytes.data());
    EXPECT_EQ(writable.size(), string.bytes.size());
    if (inSequence) {
      ASSERT_EQ(reader.Leave(), ReadStatus::Ok);
    }
    std::uint32_t after = 0;
    ASSERT_EQ(reader.ReadUint32(&after), ReadStatus::Ok);
    EXPECT_EQ(after, 5u);
    EXPECT_TRUE(reader.AtEnd());
  }
  // Over read-only bytes only a joined copy is writable.
  const Bytes twoStrings = SegmentedOctetString("abcdef") + Der(0x04, "g");
  BerReader readOnly(View(twoStrings));
  BerString joined;
  ASSERT_EQ(readOnly.ReadOctetString(&joined), ReadStatus::Ok);
  EXPECT_EQ(readOnly.Writable(joined).data(), joined.joined.Bytes());
  BerString primitive;
  ASSERT_EQ(readOnly.ReadOctetString(&primitive), ReadStatus::Ok);
  EXPECT_TRUE(readOnly.Writable(primitive).empty());
}

TEST(BerReaderTest, NestingStopsAtTheBound) {
  const struct {
    const char* name;
    Bytes bytes;
    ReadStatus status;
  } cases[] = {
      {"definite_at_bound", Nested(kBerMaxDepth), ReadStatus::Ok},
      {"definite_over_bound", Nested(kBerMaxDepth + 1), ReadStatus::TooDeep},
  };
  for (const auto& c : cases) {
    BerReader reader(View(c.bytes));
    ReadStatus status = ReadStatus::Ok;
    while (status == ReadStatus::Ok && !reader.AtEnd()) {
      status = reader.EnterSequence();
    }
    EXPECT_EQ(status, c.status) << c.name;
  }
  // Skipping an indefinite element has to walk into it, within the same bound.
  Bytes deep;
  for (std::size_t i = 0; i < kBerMaxDepth; ++i) {
    deep = Indefinite(0x30, deep);
  }
  BerReader within(View(deep));
  EXPECT_EQ(within.Skip(), ReadStatus::Ok);
  const Bytes deeper = Indefinite(0x30, deep);
  BerReader beyond(View(deeper));
  EXPECT_EQ(beyond.Skip(), ReadStatus::TooDeep);
  // Strings in pieces count their levels too.
  Bytes pieces = Der(0x04, "a");
  for (std::size_t i = 0; i < kBerMaxDepth; ++i) {
    pieces = Indefinite(0x24, pieces);
  }
  BerString string;
  BerReader piecesWithin(View(pieces));
  EXPECT_EQ(piecesWithin.ReadOctetString(&string), ReadStatus::Ok);
  const Bytes deeperPieces = Indefinite(0x24, pieces);
  BerReader piecesBeyond(View(deeperPieces));
  EXPECT_EQ(piecesBeyond.ReadOctetString(&string), ReadStatus::TooDeep);
}

TEST(BerReaderTest, ReadsIntegersWithinTheirRange) {
  const struct {
    const char* name;
    Bytes bytes;
    ReadStatus status;
    std::uint32_t value;
  } cases[] = {
      {"zero", Der(0x02, Bytes(1, '\0')), ReadStatus::Ok, 0},
      {"small", Der(0x02, "\x7F"), ReadStatus::Ok, 127},
      {"sign_octet", Der(0x02, Bytes("\x00\x80", 2)), ReadStatus::Ok, 128},
      {"padded", Der(0x02, Bytes("\0\0\x27\x10", 4)), ReadStatus::Ok, 10000},
      {"largest", Der(0x02, Bytes("\x00\xFF\xFF\xFF\xFF", 5)), ReadStatus::Ok, 0xFFFFFFFF},
      {"too_large", Der(0x02, Bytes("\x01\x00\x00\x00\x00", 5)), ReadStatus::OverBounds, 0},
      {"negative", Der(0x02, "\xFF"), ReadStatus::OverBounds, 0},
      {"empty", Der(0x02, ""), ReadStatus::Malformed, 0},
      {"not_an_integer", Der(0x04, "\x01"), ReadStatus::Malformed, 0},
      {"constructed", Der(0x22, Der(0x02, "\x01")), ReadStatus::Malformed, 0},
  };
  for (const auto& c : cases) {
    BerReader reader(View(c.bytes));
    std::uint32_t value = 0;
    ASSERT_EQ(reader.ReadUint32(&value), c.status) << c.name;
    if (c.status == ReadStatus::Ok) {
      EXPECT_EQ(value, c.value) << c.name;
    }
  }
  const Bytes modulus = Der(0x02, Bytes("\x00\x00\xC1\x02", 4));
  BerReader reader(View(modulus));
  ByteView magnitude;
  ASSERT_EQ(reader.ReadUnsignedInteger(&magnitude), ReadStatus::Ok);
  EXPECT_EQ(FromView(magnitude), "\xC1\x02");
}

TEST(BerReaderTest, ComparesOidsByTheirContentOctets) {
  static constexpr std::uint8_t kData[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
  const Bytes data = Der(0x06, Bytes(reinterpret_cast<const char*>(kData), sizeof kData));
  const Bytes other = Der(0x06, "\x2A\x86\x48\x86\xF7\x0D\x01\x07\x02");
  ByteView oid;
  const Bytes bytes = data + other + data.substr(0, 8);
  BerReader reader(View(bytes));
  ASSERT_EQ(reader.ReadOid(&oid), ReadStatus::Ok);
  EXPECT_TRUE(OidIs(oid, kData));
  ASSERT_EQ(reader.ReadOid(&oid), ReadStatus::Ok);
  EXPECT_FALSE(OidIs(oid, kData));
  EXPECT_EQ(reader.ReadOid(&oid), ReadStatus::Malformed);
}

}  // namespace
