#include "p12/ber/ber_reader.h"

#include <cstring>

namespace {

// Tag numbers in the high-tag form, 7 bits an octet; more than 32 bits is no
// real file. The form is for numbers of 31 and more, in as few octets as they
// need: a leading zero septet or a number the identifier octet could hold is
// another encoding of a tag read elsewhere, and refused.
bool ReadTagNumber(ByteView bytes, std::size_t* offset, std::size_t limit,
                   std::uint32_t* number) noexcept {
  std::uint32_t value = 0;
  for (bool first = true;; first = false) {
    if (*offset >= limit) {
      return false;
    }
    std::uint8_t octet = bytes[(*offset)++];
    // Checked before the shift, so the seven bits added next can't push set bits out of the 32.
    // Only the first octet can be a leading zero septet; a later 0x80 is an ordinary zero digit,
    // as in 0x81 0x80 0x00 for 16384.
    if ((first && octet == 0x80) || value > (UINT32_MAX >> 7)) {
      return false;
    }
    value = value << 7 | (octet & 0x7F);
    if ((octet & 0x80) == 0) {
      *number = value;
      return value >= 0x1F;
    }
  }
}

// Definite lengths in the short or any long form, leading zero octets allowed
// as BER allows.
bool ReadLength(ByteView bytes, std::size_t* offset, std::size_t limit,
                BerHeader* header) noexcept {
  if (*offset >= limit) {
    return false;
  }
  std::uint8_t first = bytes[(*offset)++];
  // 0x80 alone announces an indefinite length; its low seven bits are zero, so the short-form
  // branch also leaves contentLength at 0 for it.
  header->indefinite = first == 0x80;
  header->contentLength = 0;
  if (first < 0x80 || header->indefinite) {
    header->contentLength = first & 0x7F;
    return true;
  }
  std::size_t octetCount = first & 0x7F;
  // 0xFF is reserved by BER as a first length octet. The subtraction can't wrap, because the
  // offset never passes the limit here.
  if (octetCount == 0x7F || octetCount > limit - *offset) {
    return false;
  }
  std::size_t length = 0;
  for (std::size_t i = 0; i < octetCount; ++i) {
    // Tests the value so far, not the octet count, so leading zeros cost nothing: 0x83 0x00 0x01
    // 0x00 gives 256.
    if (length > (SIZE_MAX >> 8)) {
      return false;
    }
    length = length << 8 | bytes[(*offset)++];
  }
  header->contentLength = length;
  return true;
}

ReadStatus ReadHeader(ByteView bytes, std::size_t offset, std::size_t limit,
                      BerHeader* header) noexcept {
  std::size_t start = offset;
  if (offset >= limit) {
    return ReadStatus::Malformed;
  }
  std::uint8_t identifier = bytes[offset++];
  header->tagClass = static_cast<BerClass>(identifier >> 6);
  header->constructed = (identifier & 0x20) != 0;
  header->tagNumber = identifier & 0x1F;
  if (header->tagNumber == 0x1F && !ReadTagNumber(bytes, &offset, limit, &header->tagNumber)) {
    return ReadStatus::Malformed;
  }
  if (!ReadLength(bytes, &offset, limit, header)) {
    return ReadStatus::Malformed;
  }
  // Tag 0 is end-of-contents, never an element; an indefinite length needs a
  // constructed one.
  if (header->IsUniversal(0) || (header->indefinite && !header->constructed)) {
    return ReadStatus::Malformed;
  }
  // Compares with the room left instead of adding to the offset, which a huge length could
  // overflow. Callers rely on this to advance by headerLength + contentLength unchecked.
  if (!header->indefinite && header->contentLength > limit - offset) {
    return ReadStatus::Malformed;
  }
  header->headerLength = offset - start;
  return ReadStatus::Ok;
}

}  // namespace

BerReader::BerReader(ByteView bytes) noexcept : bytes_(bytes) {
  // The whole input acts as a definite level, so zero octets at the top never count as an end
  // marker.
  levels_[0] = {bytes.size(), false};
}

BerReader::BerReader(WritableBytes bytes) noexcept : BerReader(ByteView(bytes)) {
  writable_ = bytes.data();
}

WritableBytes BerReader::Writable(ByteView view) const noexcept {
  if (writable_ == nullptr || view.empty()) {
    return {};
  }
  return WritableBytes(writable_ + (view.data() - bytes_.data()), view.size());
}

WritableBytes BerReader::Writable(BerString& string) const noexcept {
  if (!string.joined.Empty()) {
    return WritableBytes(string.joined.Bytes(), string.joined.Length());
  }
  return Writable(string.bytes);
}

bool BerReader::AtEnd() const noexcept {
  std::size_t limit = Limit();
  if (offset_ >= limit) {
    return true;
  }
  // Two zero octets end only an indefinite level. Such a level also counts as ended when its limit
  // is reached without them, a case Leave tells apart.
  return levels_[depth_].indefinite && limit - offset_ >= 2 && bytes_[offset_] == 0 &&
         bytes_[offset_ + 1] == 0;
}

ReadStatus BerReader::Peek(BerHeader* header) const noexcept {
  if (AtEnd()) {
    return ReadStatus::Malformed;
  }
  return ReadHeader(bytes_, offset_, Limit(), header);
}

bool BerReader::NextIs(BerClass cls, std::uint32_t number) const noexcept {
  BerHeader header;
  return Peek(&header) == ReadStatus::Ok && header.Is(cls, number);
}

ReadStatus BerReader::Expect(BerClass cls, std::uint32_t number, bool constructed,
                             BerHeader* header) const noexcept {
  PASS_UP(Peek(header));
  if (!header->Is(cls, number) || header->constructed != constructed) {
    return ReadStatus::Malformed;
  }
  return ReadStatus::Ok;
}

ReadStatus BerReader::Enter(BerClass cls, std::uint32_t number) noexcept {
  BerHeader header;
  PASS_UP(Expect(cls, number, true, &header));
  // levels_ has kBerMaxDepth + 1 entries, so this test keeps the push below inside the array. The
  // offset and depth are still unchanged when it refuses.
  if (depth_ == kBerMaxDepth) {
    return ReadStatus::TooDeep;
  }
  std::size_t contentStart = offset_ + header.headerLength;
  // The end of an indefinite element isn't known yet, so it borrows the enclosing limit, which its
  // contents can't cross either.
  std::size_t limit = header.indefinite ? Limit() : contentStart + header.contentLength;
  levels_[++depth_] = {limit, header.indefinite};
  offset_ = contentStart;
  return ReadStatus::Ok;
}

ReadStatus BerReader::SkipRest() noexcept {
  while (!AtEnd()) {
    PASS_UP(Skip());
  }
  return ReadStatus::Ok;
}

ReadStatus BerReader::Leave() noexcept {
  if (depth_ == 0 || !AtEnd()) {
    return ReadStatus::Malformed;
  }
  if (levels_[depth_].indefinite) {
    // AtEnd held, so below the limit the next two octets are the marker, and stepping over them
    // puts the offset on the following element.
    if (offset_ >= Limit()) {
      return ReadStatus::Malformed;  // the end-of-contents octets are missing
    }
    offset_ += 2;
  }
  --depth_;
  return ReadStatus::Ok;
}

ReadStatus BerReader::Skip() noexcept {
  BerHeader header;
  PASS_UP(Peek(&header));
  if (!header.constructed) {
    offset_ += header.headerLength + header.contentLength;
    return ReadStatus::Ok;
  }
  // A constructed element is its elements, each of which must fit it; an
  // indefinite one's own elements also show where it ends.
  PASS_UP(Enter(header.tagClass, header.tagNumber));
  PASS_UP(SkipRest());
  return Leave();
}

ReadStatus BerReader::ReadElement(ByteView* encoding) noexcept {
  std::size_t start = offset_;
  PASS_UP(Skip());
  *encoding = bytes_.subspan(start, offset_ - start);
  return ReadStatus::Ok;
}

ReadStatus BerReader::ReadPrimitive(BerClass cls, std::uint32_t number,
                                    ByteView* content) noexcept {
  BerHeader header;
  PASS_UP(Expect(cls, number, false, &header));
  *content = bytes_.subspan(offset_ + header.headerLength, header.contentLength);
  offset_ += header.headerLength + header.contentLength;
  return ReadStatus::Ok;
}

ReadStatus BerReader::ReadNull() noexcept {
  ByteView content;
  PASS_UP(ReadPrimitive(BerClass::Universal, ber::kNull, &content));
  return content.empty() ? ReadStatus::Ok : ReadStatus::Malformed;
}

ReadStatus BerReader::ReadBoolean(bool* value) noexcept {
  ByteView content;
  PASS_UP(ReadPrimitive(BerClass::Universal, ber::kBoolean, &content));
  if (content.size() != 1) {
    return ReadStatus::Malformed;
  }
  *value = content[0] != 0;
  return ReadStatus::Ok;
}

ReadStatus BerReader::ReadUnsignedInteger(ByteView* magnitude) noexcept {
  ByteView content;
  PASS_UP(ReadPrimitive(BerClass::Universal, ber::kInteger, &content));
  if (content.empty()) {
    return ReadStatus::Malformed;
  }
  // A set top bit means a negative number in two's complement. The element is already consumed
  // when this is reported.
  if ((content[0] & 0x80) != 0) {
    return ReadStatus::OverBounds;
  }
  std::size_t zeros = 0;
  // Drops the sign octet along with any padding: 0x00 0x80 yields the single octet 0x80, and a
  // lone 0x00 yields an empty view.
  while (zeros < content.size() && content[zeros] == 0) {
    ++zeros;
  }
  *magnitude = content.subspan(zeros);
  return ReadStatus::Ok;
}

ReadStatus BerReader::ReadUint32(std::uint32_t* value) noexcept {
  ByteView magnitude;
  PASS_UP(ReadUnsignedInteger(&magnitude));
  // Leading zeros are gone by now, so five content octets such as 0x00 0xFF 0xFF 0xFF 0xFF still
  // fit. An empty magnitude skips the loop and gives 0.
  if (magnitude.size() > 4) {
    return ReadStatus::OverBounds;
  }
  std::uint32_t result = 0;
  for (std::uint8_t octet : magnitude) {
    result = result << 8 | octet;
  }
  *value = result;
  return ReadStatus::Ok;
}

ReadStatus BerReader::ReadString(BerClass cls, std::uint32_t number, BerString* string) noexcept {
  string->joined.Clear();
  string->bytes = {};
  BerHeader header;
  PASS_UP(Peek(&header));
  if (!header.Is(cls, number)) {
    return ReadStatus::Malformed;
  }
  if (!header.constructed) {
    return ReadPrimitive(cls, number, &string->bytes);
  }
  // A first walk over the pieces checks them and sums their lengths, so that
  // nothing is written for a string that does not read, and a copy is made
  // once, at its size; the second walk joins them.
  const std::size_t start = offset_;
  const std::size_t depth = depth_;
  std::size_t length = 0;
  PASS_UP(Enter(cls, number));
  PASS_UP(JoinPieces(nullptr, &length));
  if (length == 0) {
    return ReadStatus::Ok;
  }
  std::uint8_t* out = nullptr;
  if (writable_ != nullptr) {
    out = writable_ + start + header.headerLength;
  } else if (string->joined.Allocate(length)) {
    out = string->joined.Bytes();
  } else {
    return ReadStatus::NoMemory;
  }
  offset_ = start;
  depth_ = depth;
  length = 0;
  PASS_UP(Enter(cls, number));
  PASS_UP(JoinPieces(out, &length));
  string->bytes = ByteView(out, length);
  return ReadStatus::Ok;
}

// The pieces of the string just entered, each an OCTET STRING, themselves in
// pieces or not, their lengths added to `length` and their bytes copied to
// `out` unless it is null; leaves the string at its end. Each piece's bytes
// come after its own header, so that joining in place only ever moves bytes
// towards the start, over bytes already read.
ReadStatus BerReader::JoinPieces(std::uint8_t* out, std::size_t* length) noexcept {
  while (!AtEnd()) {
    BerHeader header;
    PASS_UP(Peek(&header));
    if (!header.IsUniversal(ber::kOctetString)) {
      return ReadStatus::Malformed;
    }
    if (header.constructed) {
      PASS_UP(Enter(BerClass::Universal, ber::kOctetString));
      PASS_UP(JoinPieces(out, length));
      continue;
    }
    ByteView piece;
    PASS_UP(ReadPrimitive(BerClass::Universal, ber::kOctetString, &piece));
    if (out != nullptr && !piece.empty()) {
      std::memmove(out + *length, piece.data(), piece.size());
    }
    *length += piece.size();
  }
  return Leave();
}
