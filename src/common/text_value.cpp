/*
 * Text values are handles to one counted block, and copying a value only raises the count. The
 * empty text has no block at all, so each accessor handles a null pointer. The wide form is fixed
 * at construction, while the narrow form is made on first request and kept in the block for every
 * handle. The last handle to let go wipes both forms and frees them. Temporary buffers used for
 * conversion and joining are wiped as well, since they hold the same text.
 */
#include "common/text_value.h"

#include <cstdlib>
#include <cstring>

#include "common/memory.h"
#include "common/wipe.h"
#include "platform/codepage.h"
#include "platform/console.h"

struct TextValue::Shared {
  // A plain counter without atomic operations, so handles to one block must not be copied or
  // released on several threads at once.
  std::size_t references;
  std::size_t length;
  char16_t* wide;  // length + 1 units
  char* narrow;    // made on demand, narrowLength + 1 bytes
  std::size_t narrowLength;
};

namespace {

// Outside the allocation gate of the stages, since a failure here is no result code; released
// with ReleaseBytes like every other buffer.
void* AllocateOrDie(std::size_t count) {
  // The allocation observer is not told of these blocks, but the release observer sees them when
  // they go through ReleaseBytes.
  void* bytes = std::malloc(count == 0 ? 1 : count);
  if (bytes == nullptr) {
    TextValueOutOfMemory();
  }
  return bytes;
}

const char16_t kEmptyWide[1] = {0};

}  // namespace

void TextValueOutOfMemory() noexcept {
  static const char kMessage[] = "Out of memory!\n";
  WriteStandardError(kMessage, sizeof kMessage - 1);
  // Ends the process without running destructors or exit handlers.
  std::_Exit(1);
}

TextValue::TextValue(const char16_t* wide, std::size_t length) {
  if (length == 0) {
    return;
  }
  auto* shared = static_cast<Shared*>(AllocateOrDie(sizeof(Shared)));
  shared->references = 1;
  shared->length = length;
  // The extra unit is for the terminator: 5 units of text take 12 bytes.
  shared->wide = static_cast<char16_t*>(AllocateOrDie((length + 1) * sizeof(char16_t)));
  std::memcpy(shared->wide, wide, length * sizeof(char16_t));
  shared->wide[length] = 0;
  shared->narrow = nullptr;
  shared->narrowLength = 0;
  shared_ = shared;
}

TextValue::TextValue(const char* narrow) {
  std::size_t narrowLength = std::strlen(narrow);
  // The call with a null target only measures; the second one fills a buffer of that size.
  std::size_t length = NarrowToWide(narrow, narrowLength, nullptr);
  if (length == 0) {
    return;
  }
  auto* wide = static_cast<char16_t*>(AllocateOrDie(length * sizeof(char16_t)));
  NarrowToWide(narrow, narrowLength, wide);
  *this = TextValue(wide, length);
  WipeZero(wide, length * sizeof(char16_t));
  ReleaseBytes(wide);
}

TextValue::TextValue(const TextValue& other) noexcept : shared_(other.shared_) {
  if (shared_ != nullptr) {
    ++shared_->references;
  }
}

TextValue::TextValue(TextValue&& other) noexcept : shared_(other.shared_) {
  other.shared_ = nullptr;
}

TextValue& TextValue::operator=(const TextValue& other) noexcept {
  if (this != &other) {
    // The copy takes its reference before the old one is dropped. If both handles share a block
    // with count 2, it goes to 3 and back to 2, never to zero.
    TextValue copy(other);
    *this = static_cast<TextValue&&>(copy);
  }
  return *this;
}

TextValue& TextValue::operator=(TextValue&& other) noexcept {
  if (this != &other) {
    Release();
    shared_ = other.shared_;
    other.shared_ = nullptr;
  }
  return *this;
}

TextValue::~TextValue() { Release(); }

void TextValue::Release() noexcept {
  // The handle is emptied first, so a second Release, or the destructor after it, does nothing.
  Shared* shared = shared_;
  shared_ = nullptr;
  if (shared == nullptr || --shared->references != 0) {
    return;
  }
  WipeZero(shared->wide, shared->length * sizeof(char16_t));
  ReleaseBytes(shared->wide);
  if (shared->narrow != nullptr) {
    WipeZero(shared->narrow, shared->narrowLength);
    ReleaseBytes(shared->narrow);
  }
  ReleaseBytes(shared);
}

TextValue operator+(const TextValue& left, const TextValue& right) {
  std::size_t length = left.Length() + right.Length();
  if (length == 0) {
    return TextValue();
  }
  // No room for a terminator is needed, because the constructor below copies the units and adds
  // its own.
  auto* joined = static_cast<char16_t*>(AllocateOrDie(length * sizeof(char16_t)));
  std::memcpy(joined, left.Wide(), left.Length() * sizeof(char16_t));
  std::memcpy(joined + left.Length(), right.Wide(), right.Length() * sizeof(char16_t));
  TextValue result(joined, length);
  WipeZero(joined, length * sizeof(char16_t));
  ReleaseBytes(joined);
  return result;
}

bool operator==(const TextValue& left, const TextValue& right) noexcept {
  return left.Length() == right.Length() &&
         std::memcmp(left.Wide(), right.Wide(), left.Length() * sizeof(char16_t)) == 0;
}

std::size_t TextValue::Length() const noexcept { return shared_ == nullptr ? 0 : shared_->length; }

const char16_t* TextValue::Wide() const noexcept {
  // Never null, so callers can pass the result to memcpy or memcmp even for the empty text.
  return shared_ == nullptr ? kEmptyWide : shared_->wide;
}

const char* TextValue::Narrow() const {
  if (shared_ == nullptr) {
    return "";
  }
  // The pointer returned stays valid until the last handle to the block is released, not just this
  // one.
  if (shared_->narrow == nullptr) {
    std::size_t narrowLength = WideToNarrow(shared_->wide, shared_->length, nullptr);
    char* narrow = static_cast<char*>(AllocateOrDie(narrowLength + 1));
    WideToNarrow(shared_->wide, shared_->length, narrow);
    narrow[narrowLength] = 0;
    shared_->narrow = narrow;
    shared_->narrowLength = narrowLength;
  }
  return shared_->narrow;
}

std::size_t TextValue::NarrowLength() const {
  // Called for its effect: it fills in narrowLength, which is 0 until the narrow form exists.
  Narrow();
  return shared_ == nullptr ? 0 : shared_->narrowLength;
}

bool EqualsIgnoringAsciiCase(const TextValue& text, const char16_t* ascii) noexcept {
  auto fold = [](char16_t unit) -> char16_t {
    return (unit >= u'A' && unit <= u'Z') ? static_cast<char16_t>(unit - u'A' + u'a') : unit;
  };
  const char16_t* wide = text.Wide();
  std::size_t i = 0;
  for (; i < text.Length(); ++i) {
    // The test for zero comes first, so `ascii` is not read past its end when the text is longer.
    if (ascii[i] == 0 || fold(wide[i]) != fold(ascii[i])) {
      return false;
    }
  }
  // Both must end together: "Abc" against "abcd" leaves the loop at 3, finds 'd' and gives false.
  return ascii[i] == 0;
}
