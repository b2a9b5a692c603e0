// Key encoding: a minimal ASN.1 DER encoder (INTEGER, SEQUENCE) and the conversion of a
// PRIVATEKEYBLOB into a PKCS#1 RSAPrivateKey. Every buffer that held key material is wiped
// before release; nothing here decodes ASN.1.
#pragma once

#include <cstdint>

#include "common/result.h"

// Called with every content, encoding and scratch buffer just before the encoder frees it.
// Its result is not read. The default overwrites the buffer with zero bytes.
using WipeHookFunction = std::int32_t (*)(std::uint32_t length, std::uint8_t* bytes);
extern WipeHookFunction WipeHook;
std::int32_t WipeWithZeros(std::uint32_t length, std::uint8_t* bytes);

class Asn1Encoding {
 public:
  Asn1Encoding(std::uint32_t length, const std::uint8_t* bytes);
  virtual ~Asn1Encoding();
  Asn1Encoding(const Asn1Encoding&) = delete;
  Asn1Encoding& operator=(const Asn1Encoding&) = delete;

  std::uint32_t length = 0;
  std::uint8_t* bytes = nullptr;  // none, with length 0, when its allocation failed
};

class Asn1Element {
 public:
  Asn1Element() = default;
  virtual ~Asn1Element();
  Asn1Element(const Asn1Element&) = delete;
  Asn1Element& operator=(const Asn1Element&) = delete;

  void SetContent(std::uint8_t newTag, std::uint32_t length, const std::uint8_t* newBytes);
  void Encode();

  std::uint8_t* content = nullptr;
  std::uint32_t contentLength = 0;
  Asn1Encoding* encoding = nullptr;
  std::uint8_t tag = 0;
  std::uint8_t lengthOctetCount = 0;

 protected:
  void EncodeReversed(bool reverseContent);
};

class Asn1LittleEndianInteger : public Asn1Element {
 public:
  Asn1LittleEndianInteger() = default;
  Asn1LittleEndianInteger(std::uint32_t length, const std::uint8_t* bytes);
  ~Asn1LittleEndianInteger() override = default;
};

class Asn1Integer : public Asn1LittleEndianInteger {
 public:
  Asn1Integer(std::uint32_t length, const std::uint8_t* bytes);
};

class Asn1Sequence : public Asn1Element {
 public:
  Asn1Sequence() = default;
  explicit Asn1Sequence(const Asn1Element& source);
  Asn1Sequence(Asn1Sequence&& source) = delete;
  ~Asn1Sequence() override = default;

  Asn1Sequence Append(const Asn1Element& child);
};

// Turns a PRIVATEKEYBLOB into the DER RSAPrivateKey held by keySequence's encoding.
ResultCode _GetKeyFromBlob(const std::uint8_t* blob, std::uint32_t blobLength,
                           Asn1Sequence& keySequence);
