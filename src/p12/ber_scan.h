// A bound on the shape of a BER file before a library decodes it. Decoders build a node for
// every element, so a file of a few megabytes of tiny elements would take hundreds of megabytes
// of memory and time that grows with every bag; this scan costs time linear in the size and no
// memory beyond its nesting stack.
#pragma once

#include <cstddef>
#include <cstdint>

struct BerBounds {
  std::size_t maxDepth;     // constructed elements and embedded encodings, nested
  std::size_t maxElements;  // elements in all, those inside OCTET STRINGs included
};

// Real PKCS#12 files nest about 25 deep and hold a few thousand elements.
inline constexpr BerBounds kPkcs12Bounds = {64, 100000};

// False when the bytes are BER whose structure goes beyond the bounds. OCTET STRINGs whose
// content is itself BER (PKCS#12 wraps every layer that way) are scanned as part of the whole;
// bytes that are not BER are not judged here: the decoder will refuse them.
bool BerWithinBounds(const std::uint8_t* bytes, std::size_t length, const BerBounds& bounds);
