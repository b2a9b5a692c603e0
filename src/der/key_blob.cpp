#include <array>

#include "der/der.h"
#include "log/log.h"

namespace {

// RSAPUBKEY follows the 8-byte BLOBHEADER; the numbers follow RSAPUBKEY.
constexpr std::uint32_t kBitLengthOffset = 12;
constexpr std::uint32_t kPublicExponentOffset = 16;
constexpr std::uint32_t kHeaderLength = 20;
constexpr std::uint32_t kPublicExponentLength = 4;
// Below this the half-length numbers would have no bytes at all.
constexpr std::uint32_t kSmallestBitLength = 16;

std::uint32_t ReadLittleEndian32(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

struct FieldLengths {
  std::uint32_t full;  // modulus and privateExponent
  std::uint32_t half;  // the primes, their exponents and the coefficient
};

std::uint64_t LaidOutLength(FieldLengths lengths) {
  return kHeaderLength + 2 * static_cast<std::uint64_t>(lengths.full) +
         5 * static_cast<std::uint64_t>(lengths.half);
}

// A key whose size is not a multiple of 16 bits needs rounded-up fields: CryptoAPI lays its
// blob out that way, and the remainder dropped would cut a byte off each prime. A blob of
// exactly that length is read so; any other keeps the fields of bitLength / 8 and / 16.
FieldLengths FieldLengthsOf(std::uint32_t bitLength, std::uint32_t blobLength) {
  const FieldLengths rounded = {static_cast<std::uint32_t>((bitLength + 7ull) / 8),
                                static_cast<std::uint32_t>((bitLength + 15ull) / 16)};
  if (blobLength == LaidOutLength(rounded)) {
    return rounded;
  }
  return {bitLength / 8, bitLength / 16};
}

std::array<SecretBytes*, 8> AllComponents(RsaKeyComponents& components) {
  return {&components.modulus,   &components.publicExponent, &components.privateExponent,
          &components.prime1,    &components.prime2,         &components.exponent1,
          &components.exponent2, &components.coefficient};
}

// Copies a little-endian field into a buffer of its own, most significant byte first.
bool TakeComponent(const std::uint8_t* field, std::uint32_t length, SecretBytes& component) {
  if (!component.Assign(field, length)) {
    return false;
  }
  ReverseBytes(component.Bytes(), length);
  return true;
}

Asn1Integer IntegerOf(const SecretBytes& component) {
  return Asn1Integer(static_cast<std::uint32_t>(component.Length()), component.Bytes());
}

ResultCode ReadComponents(const std::uint8_t* blob, std::uint32_t blobLength,
                          RsaKeyComponents& components) {
  if (blob == nullptr || blobLength < kHeaderLength) {
    return CONV_E_KEY_EXTRACTION;
  }
  const std::uint32_t bitLength = ReadLittleEndian32(blob + kBitLengthOffset);
  if (bitLength < kSmallestBitLength) {
    return CONV_E_KEY_EXTRACTION;
  }
  const FieldLengths lengths = FieldLengthsOf(bitLength, blobLength);
  if (blobLength < LaidOutLength(lengths)) {
    return CONV_E_KEY_EXTRACTION;
  }

  struct Field {
    SecretBytes* component;
    std::uint32_t length;
  };
  const Field fields[] = {
      {&components.modulus, lengths.full},         {&components.prime1, lengths.half},
      {&components.prime2, lengths.half},          {&components.exponent1, lengths.half},
      {&components.exponent2, lengths.half},       {&components.coefficient, lengths.half},
      {&components.privateExponent, lengths.full},
  };
  const std::uint8_t* field = blob + kHeaderLength;
  for (const Field& entry : fields) {
    if (!TakeComponent(field, entry.length, *entry.component)) {
      return E_OUTOFMEMORY;
    }
    field += entry.length;
  }
  // The exponent is a little-endian 32-bit field like the others; the encoder shortens it.
  if (!TakeComponent(blob + kPublicExponentOffset, kPublicExponentLength,
                     components.publicExponent)) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

ResultCode ConvertBlob(const std::uint8_t* blob, std::uint32_t blobLength,
                       Asn1Sequence& keySequence) {
  RsaKeyComponents components;
  const ResultCode result = ReadComponents(blob, blobLength, components);
  if (result != S_OK) {
    return result;
  }
  return BuildRsaPrivateKey(components, keySequence);
}

bool HasBytes(const Asn1Encoding* encoding) {
  return encoding != nullptr && encoding->bytes != nullptr && encoding->length != 0;
}

}  // namespace

void ReverseBytes(std::uint8_t* bytes, std::uint32_t length) {
  if (bytes == nullptr) {
    return;
  }
  for (std::uint32_t i = 0; i < length / 2; ++i) {
    const std::uint8_t swapped = bytes[i];
    bytes[i] = bytes[length - 1 - i];
    bytes[length - 1 - i] = swapped;
  }
}

RsaKeyComponents::~RsaKeyComponents() { FreeRsaKeyComponents(*this); }

void FreeRsaKeyComponents(RsaKeyComponents& components) {
  for (SecretBytes* component : AllComponents(components)) {
    component->Clear();
  }
}

ResultCode BuildRsaPrivateKey(const RsaKeyComponents& components, Asn1Sequence& keySequence) {
  static constexpr std::uint8_t kVersion = 0;
  const Asn1LittleEndianInteger version(1, &kVersion);
  const Asn1Integer modulus = IntegerOf(components.modulus);
  const Asn1Integer publicExponent = IntegerOf(components.publicExponent);
  const Asn1Integer privateExponent = IntegerOf(components.privateExponent);
  const Asn1Integer prime1 = IntegerOf(components.prime1);
  const Asn1Integer prime2 = IntegerOf(components.prime2);
  const Asn1Integer exponent1 = IntegerOf(components.exponent1);
  const Asn1Integer exponent2 = IntegerOf(components.exponent2);
  const Asn1Integer coefficient = IntegerOf(components.coefficient);
  const Asn1Element* const elements[] = {&version,         &modulus,   &publicExponent,
                                         &privateExponent, &prime1,    &prime2,
                                         &exponent1,       &exponent2, &coefficient};

  // The encoder reports no failure, so a lost part shows only as a missing encoding or a
  // sequence shorter than the nine encodings together.
  std::uint64_t expectedLength = keySequence.contentLength;
  for (const Asn1Element* element : elements) {
    if (!HasBytes(element->encoding)) {
      return E_OUTOFMEMORY;
    }
    expectedLength += element->encoding->length;
  }
  for (const Asn1Element* element : elements) {
    keySequence.Append(*element);
  }
  const bool complete =
      keySequence.contentLength == expectedLength && HasBytes(keySequence.encoding);
  return complete ? S_OK : E_OUTOFMEMORY;
}

ResultCode _GetKeyFromBlob(const std::uint8_t* blob, std::uint32_t blobLength,
                           Asn1Sequence& keySequence) {
  const ResultCode result = ConvertBlob(blob, blobLength, keySequence);
  WriteLog("_GetKeyFromBlob().", "Returning from function.", 0, ResultBits(result));
  return result;
}
