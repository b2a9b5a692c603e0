/*
 * Checks Base64Encode in both its passes: with a null output it reports the text length, with a
 * buffer it writes the text. Encode joins the two passes and hands back the text, which the tests
 * compare with literal examples or, through ExpectLinesOfReference, with a reference encoding
 * split into lines of 76 characters. Further tests take the sizing pass alone to large lengths and
 * place the input against an unreadable page.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "pem/pem.h"
#include "support/reference_pem.h"

namespace {

std::uint32_t SizeOf(const std::uint8_t* bytes, std::uint32_t length) {
  // Starts from a value no tested length yields, so a sizing pass that stored nothing would show
  // as a wrong size.
  std::uint32_t size = 0xFFFFFFFFu;
  Base64Encode(bytes, length, nullptr, &size);
  return size;
}

// Encodes into a buffer with guard bytes after the sized length, and checks that the guard and
// the reported length hold.
std::string Encode(const std::uint8_t* bytes, std::uint32_t length) {
  constexpr char kGuard = '\xA5';
  constexpr std::size_t kGuardLength = 16;
  std::uint32_t sized = SizeOf(bytes, length);
  // The 16 guard bytes are 0xA5, which is no Base64 character, line end or NUL, so even a
  // terminator written after the text would change them.
  std::string buffer(sized + kGuardLength, kGuard);
  std::uint32_t written = 0xFFFFFFFFu;
  Base64Encode(bytes, length, buffer.data(), &written);
  EXPECT_EQ(written, sized) << "length " << length;
  EXPECT_EQ(buffer.substr(sized), std::string(kGuardLength, kGuard)) << "length " << length;
  buffer.resize(sized);
  return buffer;
}

std::string Encode(const std::string& text) {
  return Encode(reinterpret_cast<const std::uint8_t*>(text.data()),
                static_cast<std::uint32_t>(text.size()));
}

// Every CR LF follows exactly 76 characters, a last line without one is shorter, and without
// the line ends the text is the standard encoding.
void ExpectLinesOfReference(const std::string& text, const std::uint8_t* bytes,
                            std::size_t length) {
  std::string joined;
  std::size_t lineStart = 0;
  for (std::size_t end = text.find("\r\n"); end != std::string::npos;
       end = text.find("\r\n", lineStart)) {
    ASSERT_EQ(end - lineStart, 76u) << "length " << length << ", line at " << lineStart;
    joined.append(text, lineStart, end - lineStart);
    lineStart = end + 2;
  }
  // A remainder of 76 would be a full line lacking its CR LF. Text that ends in CR LF leaves 0,
  // which passes, as does empty text.
  ASSERT_LT(text.size() - lineStart, 76u) << "length " << length;
  ASSERT_EQ(text.find_first_of("\r\n", lineStart), std::string::npos) << "length " << length;
  joined.append(text, lineStart);
  ASSERT_EQ(joined, ReferenceBase64(bytes, length)) << "length " << length;
}

// The standard fixes mt19937's output, so a seed gives the same bytes in every run and a failing
// length can be repeated.
std::vector<std::uint8_t> RandomBytes(std::size_t length, unsigned seed) {
  std::mt19937 generator(seed);
  std::vector<std::uint8_t> bytes(length);
  for (std::uint8_t& byte : bytes) {
    byte = static_cast<std::uint8_t>(generator());
  }
  return bytes;
}

std::string Repeat(const std::string& text, int count) {
  std::string repeated;
  for (int i = 0; i < count; ++i) {
    repeated += text;
  }
  return repeated;
}

struct Example {
  std::string input;
  std::string text;
};

TEST(Base64EncodeTest, PadsShortGroupsAndEndsEachFullLineWithCrLf) {
  const Example examples[] = {
      {"", ""},
      {"a", "YQ=="},
      {"ab", "YWI="},
      {"abc", "YWJj"},
      {Repeat("abc", 19), Repeat("YWJj", 19) + "\r\n"},
      {Repeat("abc", 19) + "a", Repeat("YWJj", 19) + "\r\nYQ=="},
      {std::string(57, '\0'), std::string(76, 'A') + "\r\n"},
      {"\xff\xef\xbe", "/+++"},
  };
  for (const Example& example : examples) {
    EXPECT_EQ(Encode(example.input), example.text) << "input of " << example.input.size();
  }
}

TEST(Base64EncodeTest, LengthsAtTheLineBoundary) {
  struct Boundary {
    std::uint32_t inputLength;
    std::uint32_t textLength;
  };
  // Three bytes make four characters and 19 groups fill a line. 54 bytes give 18 groups, 72
  // characters; 55 already need a 19th, padded group, so the line is full and gets its CR LF: 78.
  // 58 bytes start a second line: 78 + 4 = 82.
  const Boundary boundaries[] = {{54, 72}, {55, 78}, {56, 78},   {57, 78},   {58, 82},
                                 {59, 82}, {60, 82}, {112, 156}, {113, 156}, {114, 156}};
  std::vector<std::uint8_t> bytes = RandomBytes(114, 1);
  for (const Boundary& boundary : boundaries) {
    std::string text = Encode(bytes.data(), boundary.inputLength);
    EXPECT_EQ(text.size(), boundary.textLength) << "length " << boundary.inputLength;
    bool endsWithLineEnd = text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0;
    EXPECT_EQ(endsWithLineEnd, boundary.textLength % 78 == 0) << "length " << boundary.inputLength;
  }
}

TEST(Base64EncodeTest, BothPassesAgreeAndMatchTheReferenceForEveryLengthTo3000) {
  std::vector<std::uint8_t> bytes = RandomBytes(3001, 2);
  for (std::uint32_t length = 0; length <= 3000; ++length) {
    std::string text = Encode(bytes.data(), length);
    ExpectLinesOfReference(text, bytes.data(), length);
    // A failed ASSERT in the helper returns from the helper alone; without this check the loop
    // would go on and repeat the failure for thousands of lengths.
    if (testing::Test::HasFatalFailure()) {
      return;
    }
  }
}

TEST(Base64EncodeTest, LargeInputsAgreeWithTheReference) {
  std::vector<std::uint8_t> bytes = RandomBytes((16u << 20) + 57, 3);
  for (std::uint32_t length : {65536u, 65536u + 55, 1000003u, 16u << 20, (16u << 20) + 56}) {
    std::string text = Encode(bytes.data(), length);
    ExpectLinesOfReference(text, bytes.data(), length);
  }
}

// The sizing pass is arithmetic on the length alone: it reads no input, so it can size lengths
// far beyond any buffer here, up to the largest the encoder takes.
TEST(Base64EncodeTest, SizingPassReadsNoInputAndFitsUpToTheLimit) {
  for (std::uint64_t length :
       {0ull, 1ull, 57ull, 1ull << 20, (1ull << 31) - 58, (1ull << 31) - 2, (1ull << 31) - 1}) {
    // Computed in 64 bits so that the expectation itself cannot wrap. The largest length,
    // 2147483647, gives 715827883 groups and 37675151 full lines, so 2863311532 + 75350302 =
    // 2938661834, which still fits the 32-bit size.
    std::uint64_t groups = (length + 2) / 3;
    std::uint64_t expected = 4 * groups + 2 * (groups / 19);
    EXPECT_EQ(SizeOf(nullptr, static_cast<std::uint32_t>(length)), expected) << length;
  }
}

// Input that ends at a page whose next page is unreadable: any read past the end crashes.
TEST(Base64EncodeTest, NeverReadsPastTheInput) {
  long pageSize = sysconf(_SC_PAGESIZE);
  ASSERT_GT(pageSize, 0);
  std::size_t page = static_cast<std::size_t>(pageSize);
  void* mapping =
      mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapping, MAP_FAILED);
  auto* pages = static_cast<std::uint8_t*>(mapping);
  ASSERT_EQ(mprotect(pages + page, page, PROT_NONE), 0);
  std::vector<std::uint8_t> bytes = RandomBytes(page, 4);
  std::copy(bytes.begin(), bytes.end(), pages);
  for (std::uint32_t length = 0; length <= 200; ++length) {
    // The last input byte is the last readable one, whatever the length. For length 0 the pointer
    // is already on the unreadable page, so reading even one byte would crash. Up to 200 bytes
    // covers three full lines and a short one.
    const std::uint8_t* input = pages + page - length;
    std::string text = Encode(input, length);
    ExpectLinesOfReference(text, input, length);
  }
  munmap(mapping, 2 * page);
}

}  // namespace
