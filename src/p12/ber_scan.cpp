#include "p12/ber_scan.h"

namespace {

enum class Scan { Ok, NotBer, OverBounds };

struct Header {
  bool constructed;
  bool indefinite;
  bool endOfContents;
  std::uint8_t tag;  // the low-tag-number form only; 0xFF for high tag numbers
  std::size_t headerLength;
  std::size_t contentLength;
};

bool ReadHeader(const std::uint8_t* at, std::size_t left, Header& header) {
  if (left < 2) {
    return false;
  }
  std::size_t used = 1;
  header.tag = at[0];
  header.constructed = (at[0] & 0x20) != 0;
  if ((at[0] & 0x1F) == 0x1F) {
    header.tag = 0xFF;
    std::size_t tagBytes = 0;
    while (used < left && (at[used] & 0x80) != 0 && tagBytes < 4) {
      ++used, ++tagBytes;
    }
    if (used >= left || tagBytes >= 4) {
      return false;
    }
    ++used;
  }
  if (used >= left) {
    return false;
  }
  std::uint8_t first = at[used++];
  header.indefinite = first == 0x80;
  header.endOfContents = at[0] == 0 && first == 0;
  header.contentLength = 0;
  if (first < 0x80) {
    header.contentLength = first;
  } else if (!header.indefinite) {
    std::size_t count = first & 0x7F;
    if (count > 4 || count > left - used) {
      return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
      header.contentLength = header.contentLength << 8 | at[used++];
    }
  }
  header.headerLength = used;
  if (header.indefinite && !header.constructed) {
    return false;
  }
  return header.indefinite || header.contentLength <= left - used;
}

class Scanner {
 public:
  explicit Scanner(const BerBounds& bounds) : bounds_(bounds) {}

  // Scans the elements in [at, at + length) at `depth`. With `untilEnd`, stops at an
  // end-of-contents marker and reports how far it got in `consumed`.
  Scan Elements(const std::uint8_t* at, std::size_t length, std::size_t depth, bool untilEnd,
                std::size_t& consumed) {
    std::size_t pos = 0;
    while (pos < length) {
      Header header;
      if (!ReadHeader(at + pos, length - pos, header)) {
        return Scan::NotBer;
      }
      pos += header.headerLength;
      if (header.endOfContents) {
        if (!untilEnd) {
          return Scan::NotBer;
        }
        consumed = pos;
        return Scan::Ok;
      }
      if (depth > bounds_.maxDepth || ++elements_ > bounds_.maxElements) {
        return Scan::OverBounds;
      }
      Scan inner = Content(at + pos, length - pos, header, depth, pos);
      if (inner != Scan::Ok) {
        return inner;
      }
    }
    consumed = pos;
    return untilEnd ? Scan::NotBer : Scan::Ok;
  }

 private:
  Scan Content(const std::uint8_t* at, std::size_t left, const Header& header, std::size_t depth,
               std::size_t& pos) {
    std::size_t consumed = 0;
    if (header.indefinite) {
      Scan inner = Elements(at, left, depth + 1, true, consumed);
      pos += consumed;
      return inner;
    }
    pos += header.contentLength;
    if (header.constructed) {
      return Elements(at, header.contentLength, depth + 1, false, consumed);
    }
    if (header.tag == 0x04 && header.contentLength >= 2) {
      return Embedded(at, header.contentLength, depth + 1);
    }
    return Scan::Ok;
  }

  // The content of an OCTET STRING counts when it is BER itself; otherwise it is opaque data.
  Scan Embedded(const std::uint8_t* at, std::size_t length, std::size_t depth) {
    std::size_t before = elements_;
    std::size_t consumed = 0;
    Scan inner = Elements(at, length, depth, false, consumed);
    if (inner == Scan::NotBer) {
      elements_ = before;
      return Scan::Ok;
    }
    return inner;
  }

  const BerBounds& bounds_;
  std::size_t elements_ = 0;
};

}  // namespace

bool BerWithinBounds(const std::uint8_t* bytes, std::size_t length, const BerBounds& bounds) {
  Scanner scanner(bounds);
  std::size_t consumed = 0;
  return scanner.Elements(bytes, length, 0, false, consumed) != Scan::OverBounds;
}
