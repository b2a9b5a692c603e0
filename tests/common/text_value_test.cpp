/*
 * Checks a shared text value that offers one text both as 16-bit units and as narrow bytes. The
 * conversion cases run once per table row and in both directions, while the other tests cover
 * comparison, sharing between copies, joining and the exit when memory runs out. The release test
 * watches the text's memory through an observer that captures nothing, so test and observer meet
 * in the variables declared just above it.
 */
#include "common/text_value.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/memory.h"

namespace {

// Built from the stated length, not up to a terminator, so a wrong Length() shows up as a
// mismatch.
std::u16string WideOf(const TextValue& text) { return std::u16string(text.Wide(), text.Length()); }

TEST(TextValueTest, EmptyTextHasLengthZeroAndEmptyForms) {
  TextValue empty;
  EXPECT_EQ(empty.Length(), 0u);
  EXPECT_EQ(empty.Wide()[0], 0);
  EXPECT_STREQ(empty.Narrow(), "");
  EXPECT_TRUE(TextValue("") == empty);
}

struct Conversion {
  const char* narrow;
  std::u16string wide;
};

class TextValueConversionTest : public testing::TestWithParam<Conversion> {};

TEST_P(TextValueConversionTest, ConvertsBothWaysByteForByte) {
  const Conversion& c = GetParam();
  TextValue text(c.narrow);
  EXPECT_EQ(WideOf(text), c.wide);
  EXPECT_EQ(std::string(text.Narrow(), text.NarrowLength()), std::string(c.narrow));
  TextValue fromWide(c.wide.data(), c.wide.size());
  EXPECT_STREQ(fromWide.Narrow(), c.narrow);
}

// An escaped byte is 0xDC00 plus its value, so ff becomes dcff. f4 90 80 80 would be U+110000,
// past the last code point, so each of its four bytes is escaped. Some literals are split after a
// hex escape because a following b would be read as one more hex digit.
INSTANTIATE_TEST_SUITE_P(
    Texts, TextValueConversionTest,
    testing::Values(Conversion{"a.p12", u"a.p12"},
                    Conversion{"p\xc3\xa4ss\xe2\x82\xac", u"p\u00e4ss\u20ac"},
                    // Above U+FFFF: a surrogate pair.
                    Conversion{"\xf0\x9f\x94\x91", u"\U0001F511"},
                    // Bytes that are not UTF-8 are escaped as U+DC00 + byte and come back.
                    Conversion{"a\xff"
                               "b",
                               u"a\xdcff"
                               u"b"},
                    Conversion{"\xc3", u"\xdcc3"},
                    Conversion{"\xc0\xaf", u"\xdcc0\xdcaf"},            // overlong slash
                    Conversion{"\xed\xa0\x80", u"\xdced\xdca0\xdc80"},  // encoded surrogate
                    Conversion{"\xf4\x90\x80\x80", u"\xdcf4\xdc90\xdc80\xdc80"}));

TEST(TextValueTest, EqualityNeedsSameLengthAndUnits) {
  EXPECT_TRUE(TextValue("abc") == TextValue("abc"));
  EXPECT_FALSE(TextValue("abc") == TextValue("abd"));
  EXPECT_FALSE(TextValue("abc") == TextValue("ab"));
  EXPECT_FALSE(TextValue("abc") == TextValue("ABC"));
}

TEST(TextValueTest, CopiesShareAndJoinMakesANewText) {
  TextValue base("store");
  TextValue copy = base;
  TextValue joined = copy + TextValue(".key");
  EXPECT_EQ(copy.Wide(), base.Wide());  // one shared text
  EXPECT_STREQ(joined.Narrow(), "store.key");
  EXPECT_STREQ(base.Narrow(), "store");
  base.Release();
  EXPECT_STREQ(copy.Narrow(), "store");  // the other reference keeps it alive
  EXPECT_TRUE(base.IsEmpty());
}

TEST(TextValueTest, AsciiCaseFoldingOnly) {
  EXPECT_TRUE(EqualsIgnoringAsciiCase(TextValue("-PassWD"), u"-passwd"));
  EXPECT_FALSE(EqualsIgnoringAsciiCase(TextValue("-keyfile"), u"-key"));
  EXPECT_FALSE(EqualsIgnoringAsciiCase(TextValue("-ke"), u"-key"));
  // U+212A KELVIN SIGN folds to k in Unicode, but not here.
  EXPECT_FALSE(EqualsIgnoringAsciiCase(TextValue("-\xe2\x84\xaa"
                                                 "ey"),
                                       u"-key"));
}

// The password is a TextValue: both of its forms must read zero once the last copy is gone.
std::vector<std::string> releasedTexts;
const void* watchedWide = nullptr;
const void* watchedNarrow = nullptr;

TEST(TextValueTest, LastReleaseOverwritesBothForms) {
  TextValue password("s3cret");
  TextValue copy = password;
  // The addresses must be taken while the text is alive; the observer compares them later to tell
  // the two forms apart.
  watchedWide = password.Wide();
  watchedNarrow = password.Narrow();
  releasedTexts.clear();
  SetReleaseObserver([](const void* bytes) {
    if (bytes == watchedWide) {
      // Six characters at two bytes each, without the terminator.
      releasedTexts.emplace_back(static_cast<const char*>(bytes), 12);
    } else if (bytes == watchedNarrow) {
      releasedTexts.emplace_back(static_cast<const char*>(bytes), 6);
    }
  });
  password.Release();
  EXPECT_TRUE(releasedTexts.empty());  // the copy still holds the text
  copy.Release();
  // Removed before the ASSERT, which leaves the test on failure and would keep the observer
  // installed for later tests.
  SetReleaseObserver(nullptr);
  ASSERT_EQ(releasedTexts.size(), 2u);
  EXPECT_EQ(releasedTexts[0], std::string(12, '\0'));
  EXPECT_EQ(releasedTexts[1], std::string(6, '\0'));
}

TEST(TextValueDeathTest, OutOfMemoryEndsTheProcessWithItsMessage) {
  // The call runs in a child process, and the pattern is matched against its stderr.
  EXPECT_EXIT(TextValueOutOfMemory(), testing::ExitedWithCode(1), "^Out of memory!\n$");
}

}  // namespace
