// Key encoding: a minimal ASN.1 DER encoder (INTEGER, SEQUENCE) and the conversion of a
// PRIVATEKEYBLOB into a PKCS#1 RSAPrivateKey. Every buffer that held key material is wiped
// before release; nothing here decodes ASN.1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "common/result.h"
#include "common/secret_bytes.h"

// Called with every content, encoding, scratch and temporary buffer just before the encoder
// frees it. Its result is not read. The default overwrites the buffer with zero bytes.
using WipeHookFunction = std::int32_t (*)(std::uint32_t length, std::uint8_t* bytes);
extern WipeHookFunction WipeHook;
std::int32_t WipeWithZeros(std::uint32_t length, std::uint8_t* bytes);

class Asn1Encoding {
 public:
  Asn1Encoding(std::uint32_t length, const std::uint8_t* bytes);
  virtual ~Asn1Encoding();
  Asn1Encoding(const Asn1Encoding&) = delete;
  Asn1Encoding& operator=(const Asn1Encoding&) = delete;

  // Holders come from AllocateBytes too, so that tests can fail them; null when that fails.
  static void* operator new(std::size_t size, const std::nothrow_t&) noexcept;
  static void operator delete(void* holder) noexcept;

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
  void ReleaseContent();
  void ReleaseEncoding();
};

class Asn1LittleEndianInteger : public Asn1Element {
 public:
  Asn1LittleEndianInteger() = default;
  Asn1LittleEndianInteger(std::uint32_t length, const std::uint8_t* bytes);
  ~Asn1LittleEndianInteger() override = default;
};

// From a big-endian magnitude, written in its minimal form: leading zero octets are dropped
// and one 0x00 is put in front when the top bit is set. An empty magnitude is zero. It derives
// from the little-endian class only to be the same kind of INTEGER element; it takes none of its
// byte order, since that class's default constructor does nothing and this one sets the content.
class Asn1Integer : public Asn1LittleEndianInteger {
 public:
  Asn1Integer(std::uint32_t length, const std::uint8_t* bytes);
};

class Asn1Sequence : public Asn1Element {
 public:
  Asn1Sequence() = default;
  explicit Asn1Sequence(const Asn1Element& source);
  // Append hands back its copy as a prvalue, so no move is ever needed.
  Asn1Sequence(Asn1Sequence&& source) = delete;
  ~Asn1Sequence() override = default;

  Asn1Sequence Append(const Asn1Element& child);
};

// Reverses the order of `length` bytes in place; a missing buffer or length 0 is left alone.
void ReverseBytes(std::uint8_t* bytes, std::uint32_t length);

// The big-endian numbers of one key, each in a buffer of its own; released (wiped with 0x30)
// by FreeRsaKeyComponents, which the destructor calls as well.
struct RsaKeyComponents {
  RsaKeyComponents() = default;
  ~RsaKeyComponents();
  RsaKeyComponents(const RsaKeyComponents&) = delete;
  RsaKeyComponents& operator=(const RsaKeyComponents&) = delete;

  SecretBytes modulus{SecretBytes::Wipe::KeyRule};
  SecretBytes publicExponent{SecretBytes::Wipe::KeyRule};
  SecretBytes privateExponent{SecretBytes::Wipe::KeyRule};
  SecretBytes prime1{SecretBytes::Wipe::KeyRule};
  SecretBytes prime2{SecretBytes::Wipe::KeyRule};
  SecretBytes exponent1{SecretBytes::Wipe::KeyRule};
  SecretBytes exponent2{SecretBytes::Wipe::KeyRule};
  SecretBytes coefficient{SecretBytes::Wipe::KeyRule};
};

void FreeRsaKeyComponents(RsaKeyComponents& components);

// Appends version 0 and the eight components to keySequence; E_OUTOFMEMORY when an element
// or the sequence's encoding was lost for want of memory. The components stay the caller's.
ResultCode BuildRsaPrivateKey(const RsaKeyComponents& components, Asn1Sequence& keySequence);

// Turns a PRIVATEKEYBLOB into the DER RSAPrivateKey held by keySequence's encoding.
// CONV_E_KEY_EXTRACTION when the blob is shorter than its bit length needs.
ResultCode _GetKeyFromBlob(const std::uint8_t* blob, std::uint32_t blobLength,
                           Asn1Sequence& keySequence);
