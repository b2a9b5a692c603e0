// Arbitrary bytes as an exported private-key blob. The conversion must never read past them,
// and a key it accepts must be a SEQUENCE of nine minimal, non-negative DER INTEGERs.
#include <cstddef>
#include <cstdint>

#include "der/der.h"

namespace {

std::size_t HeaderLength(const std::uint8_t* at) { return at[1] < 0x80 ? 2 : 2 + (at[1] & 0x7Fu); }

// Length of the element at `at` (header and content), or 0 when it does not fit in `end`.
std::size_t ElementLength(const std::uint8_t* at, const std::uint8_t* end) {
  if (end - at < 2) {
    return 0;
  }
  const std::size_t headerLength = HeaderLength(at);
  if (headerLength > 6 || static_cast<std::size_t>(end - at) < headerLength) {
    return 0;
  }
  std::size_t contentLength = at[1];
  if (headerLength > 2) {
    contentLength = 0;
    for (std::size_t i = 2; i < headerLength; ++i) {
      contentLength = contentLength << 8 | at[i];
    }
  }
  const std::size_t total = headerLength + contentLength;
  return total <= static_cast<std::size_t>(end - at) ? total : 0;
}

bool IsMinimalInteger(const std::uint8_t* at, std::size_t length) {
  const std::size_t headerLength = HeaderLength(at);
  const std::uint8_t* content = at + headerLength;
  const std::size_t contentLength = length - headerLength;
  if (at[0] != 0x02 || contentLength == 0 || content[0] >= 0x80) {
    return false;
  }
  return contentLength == 1 || content[0] != 0 || content[1] >= 0x80;
}

bool IsRsaPrivateKey(const Asn1Encoding* encoding) {
  if (encoding == nullptr || encoding->bytes == nullptr || encoding->bytes[0] != 0x30) {
    return false;
  }
  const std::uint8_t* end = encoding->bytes + encoding->length;
  if (ElementLength(encoding->bytes, end) != encoding->length) {
    return false;
  }
  const std::uint8_t* at = encoding->bytes + HeaderLength(encoding->bytes);
  int count = 0;
  while (at < end) {
    const std::size_t length = ElementLength(at, end);
    if (length == 0 || !IsMinimalInteger(at, length)) {
      return false;
    }
    at += length;
    ++count;
  }
  return count == 9;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > UINT32_MAX) {
    return 0;
  }
  Asn1Sequence keySequence;
  const ResultCode result = _GetKeyFromBlob(data, static_cast<std::uint32_t>(size), keySequence);
  if (result == S_OK && !IsRsaPrivateKey(keySequence.encoding)) {
    __builtin_trap();
  }
  if (result != S_OK && result != CONV_E_KEY_EXTRACTION) {
    __builtin_trap();  // nothing here runs out of memory
  }
  return 0;
}
