// A cursor over BER bytes: reads each element once, in order, definite and
// indefinite lengths alike, never deeper than a fixed bound. It never copies
// except to join a string given in pieces, and then only into a wiping buffer;
// over bytes it may rewrite, it joins such a string in place instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/byte_view.h"
#include "common/secret_bytes.h"
#include "p12/limits.h"
#include "p12/read_error.h"

// Statuses: Malformed (not BER, truncated, or not the element the caller asked for), TooDeep
// (nested beyond kBerMaxDepth), OverBounds (an INTEGER too large, or negative, for the number
// asked for), NoMemory (joining a string's pieces failed).

enum class BerClass : std::uint8_t { Universal, Application, Context, Private };

// Universal tag numbers the PKCS#12 structures use.
namespace ber {
inline constexpr std::uint32_t kBoolean = 1;
inline constexpr std::uint32_t kInteger = 2;
inline constexpr std::uint32_t kBitString = 3;
inline constexpr std::uint32_t kOctetString = 4;
inline constexpr std::uint32_t kNull = 5;
inline constexpr std::uint32_t kOid = 6;
inline constexpr std::uint32_t kSequence = 16;
inline constexpr std::uint32_t kSet = 17;
}  // namespace ber

struct BerHeader {
  BerClass tagClass;
  bool constructed;
  std::uint32_t tagNumber;
  bool indefinite;
  std::size_t headerLength;   // identifier and length octets
  std::size_t contentLength;  // zero when indefinite

  bool Is(BerClass cls, std::uint32_t number) const noexcept {
    return tagClass == cls && tagNumber == number;
  }
  bool IsUniversal(std::uint32_t number) const noexcept { return Is(BerClass::Universal, number); }
};

// Bytes a reader may rewrite: a buffer of the caller's own, whose strings in
// pieces are joined where they lie, over their pieces' headers. Only ever made
// on purpose, never converted from a buffer on the way into a reader.
class WritableBytes : public std::span<std::uint8_t> {
 public:
  WritableBytes() noexcept = default;
  WritableBytes(std::uint8_t* bytes, std::size_t length) noexcept : span(bytes, length) {}
};

// A string's content as one contiguous view; `joined` owns it when the string
// came in pieces over bytes the reader may not rewrite, and is empty when the
// view points into the reader's bytes.
struct BerString {
  ByteView bytes;
  SecretBytes joined;
};

class BerReader {
 public:
  explicit BerReader(ByteView bytes) noexcept;
  // Over bytes the caller lets it rewrite: a string in pieces is joined in
  // place, and the bytes of the element it was are left as they fall.
  explicit BerReader(WritableBytes bytes) noexcept;
  BerReader(const BerReader&) = delete;
  BerReader& operator=(const BerReader&) = delete;

  // Whether the current level holds no more elements: the end of a definite
  // content, the end-of-contents octets of an indefinite one, or the end of the
  // bytes at the top.
  bool AtEnd() const noexcept;
  // The next element's header, nothing consumed.
  ReadStatus Peek(BerHeader* header) const noexcept;
  // Whether the next element has this tag; false at the end or on bytes that
  // are not BER.
  bool NextIs(BerClass cls, std::uint32_t number) const noexcept;
  bool NextIsUniversal(std::uint32_t number) const noexcept {
    return NextIs(BerClass::Universal, number);
  }

  // Steps into the next element, which must be constructed with this tag.
  ReadStatus Enter(BerClass cls, std::uint32_t number) noexcept;
  ReadStatus EnterSequence() noexcept { return Enter(BerClass::Universal, ber::kSequence); }
  // Steps out of the current element, its end-of-contents octets included; it
  // must hold nothing more (Malformed when elements are left).
  ReadStatus Leave() noexcept;
  // Steps over every element left at the current level, for the places whose
  // definition lets later versions add elements; Leave() comes next.
  ReadStatus SkipRest() noexcept;
  // Steps over the next element, whatever it is; a constructed one's elements
  // must be BER and fit it, down to the depth bound.
  ReadStatus Skip() noexcept;
  // The next element's whole encoding, identifier to end, consumed.
  ReadStatus ReadElement(ByteView* encoding) noexcept;

  // The content of the next element, which must be primitive with this tag.
  ReadStatus ReadPrimitive(BerClass cls, std::uint32_t number, ByteView* content) noexcept;
  ReadStatus ReadOid(ByteView* content) noexcept {
    return ReadPrimitive(BerClass::Universal, ber::kOid, content);
  }
  ReadStatus ReadNull() noexcept;
  ReadStatus ReadBoolean(bool* value) noexcept;
  // A non-negative INTEGER's magnitude, its leading zero octets left out (zero:
  // empty view).
  ReadStatus ReadUnsignedInteger(ByteView* magnitude) noexcept;
  // A non-negative INTEGER that fits 32 bits; OverBounds when it does not.
  ReadStatus ReadUint32(std::uint32_t* value) noexcept;

  // A string with this tag, primitive or constructed of OCTET STRING pieces
  // nested to any depth within the bound. Pieces are joined once, sized from
  // their headers first: in place over writable bytes, else into
  // `string->joined`.
  ReadStatus ReadString(BerClass cls, std::uint32_t number, BerString* string) noexcept;
  ReadStatus ReadOctetString(BerString* string) noexcept {
    return ReadString(BerClass::Universal, ber::kOctetString, string);
  }

  // The bytes of a view this reader handed out, or of a string it joined, as
  // writable: empty when neither the reader's bytes nor a joined copy hold them.
  WritableBytes Writable(ByteView view) const noexcept;
  WritableBytes Writable(BerString& string) const noexcept;

  // Constructed elements entered and not yet left.
  std::size_t Depth() const noexcept { return depth_; }
  // Offset of the next element from the start of the bytes.
  std::size_t Offset() const noexcept { return offset_; }

 private:
  struct Level {
    std::size_t limit;  // the content's end, or for an indefinite one the
                        // enclosing limit
    bool indefinite;
  };

  std::size_t Limit() const noexcept { return levels_[depth_].limit; }
  ReadStatus Expect(BerClass cls, std::uint32_t number, bool constructed,
                    BerHeader* header) const noexcept;
  ReadStatus JoinPieces(std::uint8_t* out, std::size_t* length) noexcept;

  ByteView bytes_;
  std::uint8_t* writable_ = nullptr;  // the same bytes, when they may be rewritten
  std::size_t offset_ = 0;
  std::size_t depth_ = 0;  // levels_[0] is the whole input
  Level levels_[kBerMaxDepth + 1];
};

// Whether an OID's content octets are those given (the DER content, no tag or
// length).
template <std::size_t N>
bool OidIs(ByteView oid, const std::uint8_t (&expected)[N]) noexcept {
  if (oid.size() != N) {
    return false;
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (oid[i] != expected[i]) {
      return false;
    }
  }
  return true;
}
