/*
 * Checks the path from a result code to its message: choosing the language, loading an entry from
 * the string table and putting the code into its text. Table-driven cases pin the exact wording,
 * and the others force a missing block, an unloadable block or a failed allocation to see which
 * fallback appears. Loaded texts belong to the caller, so the tests hand them to ReleaseBytes.
 */
#include "app/messages.h"

#include <gtest/gtest.h>

#include <string>

#include "app/string_table.h"
#include "common/memory.h"
#include "support/fake_platform.h"

namespace {

struct MessageCase {
  std::uint32_t code;
  const char* text;
};

class ResultStringTest : public testing::TestWithParam<MessageCase> {};

TEST_P(ResultStringTest, GivesTheExactMessage) {
  TextValue message = _GetResultString(ResultFromBits(GetParam().code));
  EXPECT_STREQ(message.Narrow(), GetParam().text);
}

// The texts are compared to the letter, spelling included. Codes are printed in lower-case hex, so
// 0x8000700A ends in "700a". The last two codes have no message of their own: they share the
// wording of 0x80007005 but show their own number, as in "(0x1)".
INSTANTIATE_TEST_SUITE_P(
    EveryCode, ResultStringTest,
    testing::Values(
        MessageCase{0x00000000, "Succeeded!"},
        MessageCase{
            0x80007001,
            "Usage: brantex -p12 p12File [-passwd p12Passwd] [-key keyFile ][-cer certFile]"},
        MessageCase{0x80007002,
                    "Invalid command line parameters, please try again (80007002).\n"
                    "For help type brantex /?"},
        MessageCase{0x80007003,
                    "Pkcs12 file not specified on the command line, please try again (80007003).\n"
                    "For help type brantex /?"},
        MessageCase{0x80007004, "Error reading the pkcs12 file (0x80007004)."},
        MessageCase{0x80007005,
                    "Error occured while creating the certificate and key files (0x80007005)."},
        MessageCase{0x80007006, "Specified file is not a pkcs12 file (0x80007006)."},
        MessageCase{0x80007007, "Unable to decode the pkcs12 file (0x80007007)."},
        MessageCase{0x80007008, "No certificate present in the pkcs12 file (0x80007008)."},
        MessageCase{0x80007009,
                    "Error occured while obtaining key and certificate from pkcs12 file "
                    "(0x80007009)."},
        MessageCase{0x8000700A,
                    "Error creating the output files, check the permissions (0x8000700a)."},
        MessageCase{0x8000700B,
                    "A key file already exists, give a different key file name (0x8000700b)."},
        MessageCase{0x8000700C, "Error creating the key file (0x8000700c)."},
        MessageCase{0x8000700D, "Error writing to key file (0x8000700d)."},
        MessageCase{0x8000700E,
                    "A cert file already exists, give a different cert file name (0x8000700e)."},
        MessageCase{0x8000700F, "Error creating the cert file (0x8000700f)."},
        MessageCase{0x80007010, "Error writing to cert file (0x80007010)."},
        MessageCase{0x80007011, "Invalid pkcs12 password (0x80007011)."},
        MessageCase{0x80007012, "Error opening the pkcs12 file (0x80007012)."},
        MessageCase{0x8007000E, "Out of memory!"},
        MessageCase{0x80004005,
                    "Error occured while creating the certificate and key files (0x80004005)."},
        MessageCase{0x00000001,
                    "Error occured while creating the certificate and key files (0x1)."}));

// A block holds 16 entries, so ids 0 to 15 are in block 1 and 16 to 31 in block 2; id 20 is entry
// 4 of block 2. An unused entry in a present block succeeds with an empty text, while id 32 would
// need block 3, which the table lacks, and fails with no text.
TEST(LoadTableStringTest, EdgeIdsOfTheTable) {
  struct {
    std::uint16_t id;
    ResultCode result;
    const char16_t* text;  // null: no text
  } cases[] = {
      {0, S_OK, u""},
      {4, S_OK, u"Succeeded!"},
      {20, S_OK, u"Error opening the pkcs12 file (0x%x)."},
      {21, S_OK, u""},
      {31, S_OK, u""},
      {32, E_FAIL, nullptr},
      {65535, E_FAIL, nullptr},
  };
  for (const auto& c : cases) {
    // Starts as a non-null value, so that a null afterwards shows the function set it itself.
    char16_t* text = reinterpret_cast<char16_t*>(1);
    EXPECT_EQ(_LoadTableString(ProgramModule(kProgramStringTable), 0x0409, c.id, &text), c.result)
        << c.id;
    if (c.text == nullptr) {
      EXPECT_EQ(text, nullptr) << c.id;
    } else {
      // Stops before a string is built from a null pointer.
      ASSERT_NE(text, nullptr) << c.id;
      EXPECT_EQ(std::u16string(text), std::u16string(c.text)) << c.id;
    }
    ReleaseBytes(text);
  }
  char16_t* text = nullptr;
  EXPECT_EQ(_LoadTableString(ProgramModule(kProgramStringTable), 0x0407, 4, &text),
            E_FAIL);  // no German blocks
}

TEST(LoadTableStringTest, UnloadableBlockAndFailedCopyGiveOutOfMemory) {
  // The block is listed but has no bytes. That is reported as out of memory, unlike a block that
  // is not listed, which gives E_FAIL.
  const StringTableBlock blocks[] = {{1, 0x0409, nullptr}};
  const StringTableModule broken = {blocks, 1, 0x0409};
  char16_t* text = nullptr;
  EXPECT_EQ(_LoadTableString(&broken, 0x0409, 4, &text), E_OUTOFMEMORY);
  EXPECT_EQ(text, nullptr);

  // The argument is how many allocations succeed before one fails; with 0 the very first fails,
  // here the copy of the entry.
  AllocationFailure failure(0);
  EXPECT_EQ(_LoadTableString(ProgramModule(kProgramStringTable), 0x0409, 4, &text), E_OUTOFMEMORY);
  EXPECT_EQ(text, nullptr);
}

TEST(ResultStringTest, FailedLookupGivesTheFixedTextAndOneLogLine) {
  LogCapture log;
  AllocationFailure failure(0);  // the copy of the entry
  TextValue message = _GetResultString(S_OK);
  EXPECT_STREQ(message.Narrow(), "Error getting status.");
  ASSERT_EQ(log.Entries().size(), 1u);
  // The number logged is the code whose message was wanted, S_OK, not the error of the failed
  // lookup.
  EXPECT_EQ(log.Entries()[0], "_GetResultString(). Error loading string. : 0.");
}

TEST(ResultStringTest, FailedFormatBufferKeepsThePlaceholder) {
  AllocationFailure failure(1);  // the entry copy succeeds, the format buffer does not
  TextValue message = _GetResultString(CONV_E_P12_OPEN);
  // With no room to format, the entry is returned as loaded, so "%x" stays in the text.
  EXPECT_STREQ(message.Narrow(), "Error opening the pkcs12 file (0x%x).");
}

// The table has English (United States) texts only: a system of another language reads them
// too, where a lookup in its own language would find nothing.
TEST(MessageLanguageTest, EverySystemLanguageReadsTheEnglishTable) {
  const std::uint8_t* englishBlock = nullptr;
  ASSERT_EQ(LoadStringBlock(&kProgramStringTable, 1, 0x0409, &englishBlock), ResourceLookup::Found);
  // Block 1 alone is enough, as id 4 lies in it. The bytes are borrowed from the program's own
  // table, not copied.
  const StringTableBlock blocks[] = {{1, 0x0409, englishBlock}};
  for (std::uint16_t systemLanguage : {0x0409, 0x0407, 0x0809, 0x0000}) {
    SCOPED_TRACE(systemLanguage);
    const StringTableModule module = {blocks, 1, systemLanguage};
    // Makes sure the module really reports the foreign language, so that the next step is tested
    // against it.
    ASSERT_EQ(SystemDefaultLanguage(&module), systemLanguage);
    const std::uint16_t language = _GetMessageLanguage(&module);
    EXPECT_EQ(language, 0x0409);
    char16_t* text = nullptr;
    // Had the language followed the system, 0x0407 for instance, no block would match and this
    // would be E_FAIL.
    ASSERT_EQ(_LoadTableString(&module, language, 4, &text), S_OK);
    EXPECT_EQ(std::u16string(text), u"Succeeded!");
    ReleaseBytes(text);
  }
}

}  // namespace
