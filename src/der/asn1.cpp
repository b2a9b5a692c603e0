/*
 * Builds DER elements in memory. An element holds its content octets and, separately, the finished
 * encoding of tag, length and content. SetContent has to come before Encode, which builds the
 * encoding from the stored content and does nothing if there is none. A sequence grows by adding a
 * child's encoding to its own content and encoding itself again. Allocation failures are not
 * returned to the caller but show as missing content or encoding bytes.
 */
#include <cstring>

#include "common/memory.h"
#include "common/wipe.h"
#include "der/der.h"

// Called without a null check, so a replacement must be a real function, and it has to do the
// overwriting itself.
WipeHookFunction WipeHook = &WipeWithZeros;

std::int32_t WipeWithZeros(std::uint32_t length, std::uint8_t* bytes) {
  WipeZero(bytes, length);
  return 0;
}

namespace {

constexpr std::uint8_t kIntegerTag = 0x02;
constexpr std::uint8_t kSequenceTag = 0x30;
// Tag and at most five length octets: contents longer than this cannot be encoded.
constexpr std::uint32_t kLargestContent = 0xFFFFFFFFu - 6;

// Counts the first length octet plus, from 128 up, one for each significant byte: 127 gives 1, 128
// gives 2 and 300 (0x012C) gives 3.
std::uint8_t LengthOctetCount(std::uint32_t length) {
  if (length < 0x80) {
    return 1;
  }
  std::uint8_t count = 2;
  for (std::uint32_t rest = length >> 8; rest != 0; rest >>= 8) {
    ++count;
  }
  return count;
}

// A zero length still yields a non-null block, so null means failure and empty content remains
// distinguishable from it.
std::uint8_t* CopyOf(std::uint32_t length, const std::uint8_t* bytes) {
  auto* copy = static_cast<std::uint8_t*>(AllocateBytes(length));
  if (copy != nullptr && length != 0) {
    std::memcpy(copy, bytes, length);
  }
  return copy;
}

void WipeAndRelease(std::uint32_t length, std::uint8_t* bytes) {
  WipeHook(length, bytes);
  ReleaseBytes(bytes);
}

}  // namespace

Asn1Encoding::Asn1Encoding(std::uint32_t newLength, const std::uint8_t* newBytes) {
  // A copy of a holder that lost its bytes has none either.
  bytes = newLength != 0 ? CopyOf(newLength, newBytes) : nullptr;
  length = bytes != nullptr ? newLength : 0;
}

Asn1Encoding::~Asn1Encoding() {
  if (bytes != nullptr) {
    WipeAndRelease(length, bytes);
  }
  length = 0;
  bytes = nullptr;
}

// Being noexcept, a null return makes the new expression yield null without running the
// constructor.
void* Asn1Encoding::operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return AllocateBytes(size);
}

void Asn1Encoding::operator delete(void* holder) noexcept { ReleaseBytes(holder); }

Asn1Element::~Asn1Element() {
  ReleaseContent();
  ReleaseEncoding();
}

void Asn1Element::ReleaseContent() {
  if (content != nullptr) {
    WipeAndRelease(contentLength, content);
  }
  content = nullptr;
  contentLength = 0;
}

void Asn1Element::ReleaseEncoding() {
  delete encoding;
  encoding = nullptr;
}

// Replaces the pointer without freeing the old content, so a caller that has some must call
// ReleaseContent first. On failure lengthOctetCount becomes 0, the mark by which encoding is
// skipped.
void Asn1Element::SetContent(std::uint8_t newTag, std::uint32_t length,
                             const std::uint8_t* newBytes) {
  content = length <= kLargestContent ? CopyOf(length, newBytes) : nullptr;
  if (content == nullptr) {
    contentLength = 0;
    tag = 0;
    lengthOctetCount = 0;
    return;
  }
  contentLength = length;
  tag = newTag;
  lengthOctetCount = LengthOctetCount(length);
}

void Asn1Element::Encode() { EncodeReversed(false); }

void Asn1Element::EncodeReversed(bool reverseContent) {
  if (lengthOctetCount == 0) {
    return;
  }
  // For a sequence with 300 content bytes this is 1 + 3 + 300 = 304, and the header reads 30 82 01
  // 2C.
  const std::uint32_t total = 1 + lengthOctetCount + contentLength;
  auto* scratch = static_cast<std::uint8_t*>(AllocateBytes(total));
  if (scratch == nullptr) {
    return;
  }
  scratch[0] = tag;
  std::uint8_t* cursor = scratch + 1;
  if (lengthOctetCount == 1) {
    *cursor++ = static_cast<std::uint8_t>(contentLength);
  } else {
    const int byteCount = lengthOctetCount - 1;
    *cursor++ = static_cast<std::uint8_t>(0x80 | byteCount);
    // Writes the length with its most significant byte first.
    for (int shift = 8 * (byteCount - 1); shift >= 0; shift -= 8) {
      *cursor++ = static_cast<std::uint8_t>(contentLength >> shift);
    }
  }
  if (contentLength != 0) {
    std::memcpy(cursor, content, contentLength);
  }
  if (reverseContent) {
    // Only the content is turned round; tag and length are already in their final order.
    ReverseBytes(cursor, contentLength);
  }
  Asn1Encoding* newEncoding = new (std::nothrow) Asn1Encoding(total, scratch);
  ReleaseEncoding();
  encoding = newEncoding;
  WipeAndRelease(total, scratch);
}

// Bytes 34 12 become 02 02 12 34. Nothing is trimmed and no sign octet is added, so the last input
// byte must be below 0x80 for the value to read as positive.
Asn1LittleEndianInteger::Asn1LittleEndianInteger(std::uint32_t length, const std::uint8_t* bytes) {
  SetContent(kIntegerTag, length, bytes);
  EncodeReversed(true);
}

Asn1Integer::Asn1Integer(std::uint32_t length, const std::uint8_t* bytes) {
  static constexpr std::uint8_t kZero = 0;
  if (length == 0) {
    length = 1;
    bytes = &kZero;
  }
  // DER wants the shortest form: a leading 00 only where it keeps the value positive.
  while (length >= 2 && bytes[0] == 0 && bytes[1] < 0x80) {
    // 00 00 7F shrinks to 7F, while 00 80 stays, since 80 alone would read as negative. A lone 00
    // also stays.
    ++bytes;
    --length;
  }
  if (bytes[0] < 0x80) {
    SetContent(kIntegerTag, length, bytes);
    Encode();
    return;
  }
  // Keeps length + 1 below from overflowing; SetContent checks the enlarged length again.
  if (length > kLargestContent) {
    return;
  }
  auto* withSign = static_cast<std::uint8_t*>(AllocateBytes(length + 1));
  if (withSign == nullptr) {
    return;
  }
  // The value 80 is thus encoded as 02 02 00 80.
  withSign[0] = 0;
  std::memcpy(withSign + 1, bytes, length);
  SetContent(kIntegerTag, length + 1, withSign);
  Encode();
  WipeAndRelease(length + 1, withSign);
}

Asn1Sequence::Asn1Sequence(const Asn1Element& source) {
  if (source.encoding != nullptr) {
    encoding = new (std::nothrow) Asn1Encoding(source.encoding->length, source.encoding->bytes);
  }
  if (source.content != nullptr) {
    content = CopyOf(source.contentLength, source.content);
    if (content == nullptr) {
      return;
    }
  }
  contentLength = source.contentLength;
  lengthOctetCount = source.lengthOctetCount;
  tag = kSequenceTag;
}

// Changes this sequence and also returns an independent copy of it. If the child has no encoding,
// the sum is too long or the buffer cannot be allocated, the sequence stays as it was.
Asn1Sequence Asn1Sequence::Append(const Asn1Element& child) {
  const Asn1Element& self = *this;
  if (child.encoding == nullptr) {
    return Asn1Sequence(self);
  }
  const std::uint32_t childLength = child.encoding->length;
  // Subtracting from the limit avoids the overflow that adding the two lengths could cause.
  if (childLength > kLargestContent - contentLength) {
    return Asn1Sequence(self);
  }
  const std::uint32_t newLength = contentLength + childLength;
  auto* joined = static_cast<std::uint8_t*>(AllocateBytes(newLength));
  if (joined == nullptr) {
    return Asn1Sequence(self);
  }
  if (contentLength != 0) {
    std::memcpy(joined, content, contentLength);
  }
  if (childLength != 0 && child.encoding->bytes != nullptr) {
    std::memcpy(joined + contentLength, child.encoding->bytes, childLength);
  }
  // The old content and the child's bytes are already in `joined`, so releasing here is harmless
  // even if the child is this same object.
  ReleaseEncoding();
  ReleaseContent();
  SetContent(kSequenceTag, newLength, joined);
  Encode();
  WipeAndRelease(newLength, joined);
  return Asn1Sequence(self);
}
