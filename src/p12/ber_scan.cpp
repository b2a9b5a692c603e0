#include "p12/ber_scan.h"

#include <new>
#include <string>

namespace {

enum class Scan { Ok, NotBer, OverBounds };

constexpr std::uint8_t kOctetString = 0x04;
constexpr std::uint8_t kConstructedOctetString = 0x24;
// Decoders take tag numbers and lengths of up to this many octets; so must the scan, or the
// content behind such a header would escape it.
constexpr std::size_t kMaxHeaderOctets = 8;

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
    std::size_t tagOctets = 0;
    while (used < left && (at[used] & 0x80) != 0 && tagOctets < kMaxHeaderOctets) {
      ++used, ++tagOctets;
    }
    if (used >= left || tagOctets >= kMaxHeaderOctets) {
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
    if (count > kMaxHeaderOctets || count > left - used) {
      return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (header.contentLength > (SIZE_MAX >> 8)) {
        return false;
      }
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
      Scan step = Next(at, length, depth, untilEnd, header, pos, consumed);
      if (step != Scan::Ok || header.endOfContents) {
        return step;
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
  // Reads the header at `pos` and counts its element. An end-of-contents marker ends the
  // elements (Ok with `header.endOfContents` set, `consumed` past it) when one is awaited.
  Scan Next(const std::uint8_t* at, std::size_t length, std::size_t depth, bool untilEnd,
            Header& header, std::size_t& pos, std::size_t& consumed) {
    if (!ReadHeader(at + pos, length - pos, header)) {
      return Scan::NotBer;
    }
    pos += header.headerLength;
    if (header.endOfContents) {
      consumed = pos;
      return untilEnd ? Scan::Ok : Scan::NotBer;
    }
    return depth <= bounds_.maxDepth && ++elements_ <= bounds_.maxElements ? Scan::Ok
                                                                            : Scan::OverBounds;
  }

  Scan Content(const std::uint8_t* at, std::size_t left, const Header& header, std::size_t depth,
               std::size_t& pos) {
    if (header.tag == kConstructedOctetString) {
      return SegmentedString(at, left, header, depth, pos);
    }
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
    if (header.tag == kOctetString && header.contentLength >= 2) {
      return Embedded(at, header.contentLength, depth + 1);
    }
    return Scan::Ok;
  }

  // A string given in segments (as NSS writes them) is read as the whole it stands for: its
  // segments joined, which a decoder may well split in the middle of an element.
  Scan SegmentedString(const std::uint8_t* at, std::size_t left, const Header& header,
                       std::size_t depth, std::size_t& pos) {
    std::string joined;
    std::size_t consumed = 0;
    std::size_t length = header.indefinite ? left : header.contentLength;
    Scan segments = Join(at, length, depth + 1, header.indefinite, joined, consumed);
    pos += header.indefinite ? consumed : header.contentLength;
    if (segments != Scan::Ok) {
      return segments;
    }
    return joined.size() >= 2 ? Embedded(reinterpret_cast<const std::uint8_t*>(joined.data()),
                                         joined.size(), depth + 1)
                              : Scan::Ok;
  }

  Scan Join(const std::uint8_t* at, std::size_t length, std::size_t depth, bool untilEnd,
            std::string& joined, std::size_t& consumed) {
    std::size_t pos = 0;
    while (pos < length) {
      Header header;
      Scan step = Next(at, length, depth, untilEnd, header, pos, consumed);
      if (step != Scan::Ok || header.endOfContents) {
        return step;
      }
      if (header.tag == kOctetString && !header.constructed) {
        joined.append(reinterpret_cast<const char*>(at + pos), header.contentLength);
        pos += header.contentLength;
        continue;
      }
      if (header.tag != kConstructedOctetString) {
        return Scan::NotBer;
      }
      std::size_t inner = 0;
      std::size_t innerLength = header.indefinite ? length - pos : header.contentLength;
      Scan nested = Join(at + pos, innerLength, depth + 1, header.indefinite, joined, inner);
      if (nested != Scan::Ok) {
        return nested;
      }
      pos += header.indefinite ? inner : header.contentLength;
    }
    consumed = pos;
    return untilEnd ? Scan::NotBer : Scan::Ok;
  }

  // The content of an OCTET STRING counts when it is BER itself; otherwise it is opaque data.
  // What a failed attempt counted stays counted: opaque bytes give a few elements at most.
  Scan Embedded(const std::uint8_t* at, std::size_t length, std::size_t depth) {
    std::size_t consumed = 0;
    Scan inner = Elements(at, length, depth, false, consumed);
    return inner == Scan::NotBer ? Scan::Ok : inner;
  }

  const BerBounds& bounds_;
  std::size_t elements_ = 0;
};

}  // namespace

bool BerWithinBounds(const std::uint8_t* bytes, std::size_t length, const BerBounds& bounds) {
  try {
    Scanner scanner(bounds);
    std::size_t consumed = 0;
    return scanner.Elements(bytes, length, 0, false, consumed) != Scan::OverBounds;
  } catch (const std::bad_alloc&) {
    return false;  // a file whose strings cannot even be joined is too large to decode
  }
}
