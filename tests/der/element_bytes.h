// The bytes an encoder element holds, for the key-encoding tests.
#pragma once

#include "der/der.h"
#include "support/buffer_watch.h"

inline Bytes ContentOf(const Asn1Element& element) {  // empty when there is none
  if (element.content == nullptr) {
    return {};
  }
  return Bytes(element.content, element.content + element.contentLength);
}

inline Bytes EncodingOf(const Asn1Element& element) {  // empty when there is none
  if (element.encoding == nullptr || element.encoding->bytes == nullptr) {
    return {};
  }
  return Bytes(element.encoding->bytes, element.encoding->bytes + element.encoding->length);
}

// An encoding holder: a length and a pointer, never key bytes, freed without the hook.
inline bool IsEncodingHolder(const BufferWatch::Release& release) {
  return !release.hooked && release.bytes.size() == sizeof(Asn1Encoding);
}
