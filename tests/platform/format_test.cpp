/*
 * Passes FormatText a buffer of kFormatLimit characters through one helper and checks both the
 * text and the returned length, for the conversions, for surplus and missing arguments, and for
 * output that must be cut.
 */
#include "platform/format.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Format(const char* format, std::initializer_list<FormatArgument> arguments) {
  char out[kFormatLimit];
  std::size_t length = FormatText(out, format, arguments.begin(), arguments.size());
  EXPECT_EQ(length, std::string(out).size());
  return out;
}

TEST(FormatTextTest, ConversionsOfTheProgramsTexts) {
  EXPECT_EQ(Format("(0x%x).", {0x8000700Bu}), "(0x8000700b).");
  EXPECT_EQ(Format("%x", {0u}), "0");
  EXPECT_EQ(Format("%d:%d", {-5, 2010}), "-5:2010");
  EXPECT_EQ(Format("%u", {0xFFFFFFFFu}), "4294967295");
  EXPECT_EQ(Format("%s - %s", {"a", "b"}), "a - b");
  EXPECT_EQ(Format("100%% of %s", {"it"}), "100% of it");
  EXPECT_EQ(Format("Out of memory!", {0x8007000Eu}), "Out of memory!");
  // The first %x takes the 7, the unknown %q is copied through, and the last %x finds no argument
  // and prints 0.
  EXPECT_EQ(Format("%x %q %x", {7u}), "7 %q 0");  // an argument is used once at most
}

TEST(FormatTextTest, OutputStopsAtTheLimit) {
  std::string longText(2000, 'z');
  std::string out = Format("%s", {longText.c_str()});
  EXPECT_EQ(out, std::string(kFormatLimit - 1, 'z'));
}

}  // namespace
