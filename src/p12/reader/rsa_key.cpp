#include "p12/reader/rsa_key.h"

#include <algorithm>
#include <iterator>

namespace {

// 1.2.840.113549.1.1.1
constexpr std::uint8_t kRsaEncryptionOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};

bool Ok(ReadStatus status) noexcept { return status == ReadStatus::Ok; }

// An INTEGER read as an unsigned magnitude: old producers write moduli without the sign octet.
bool ReadMagnitude(BerReader& reader, ByteView* magnitude) noexcept {
  ByteView content;
  if (!Ok(reader.ReadPrimitive(BerClass::Universal, ber::kInteger, &content)) || content.empty()) {
    return false;
  }
  std::size_t zeros = 0;
  while (zeros < content.size() && content[zeros] == 0) {
    ++zeros;
  }
  *magnitude = content.subspan(zeros);
  return true;
}

// AlgorithmIdentifier: whether it names rsaEncryption; its parameters, one element or none,
// are skipped.
bool ReadRsaAlgorithm(BerReader& reader, bool* isRsa) noexcept {
  ByteView oid;
  if (!Ok(reader.EnterSequence()) || !Ok(reader.ReadOid(&oid)) ||
      (!reader.AtEnd() && !Ok(reader.Skip())) || !Ok(reader.Leave())) {
    return false;
  }
  *isRsa = OidIs(oid, kRsaEncryptionOid);
  return true;
}

// The modulus' INTEGER, judged by its header before anything is read: at most the bound and
// a sign octet.
bool ModulusWithinBound(const BerReader& reader) noexcept {
  BerHeader header;
  return !Ok(reader.Peek(&header)) || header.contentLength <= kMaxModulusBits / 8 + 1;
}

// Whether the next INTEGER, judged by its header, fits a number below one of `magnitudeLength`
// octets: no longer than it and a sign octet.
bool ShorterThan(const BerReader& reader, std::size_t magnitudeLength) noexcept {
  BerHeader header;
  return !Ok(reader.Peek(&header)) || header.contentLength <= magnitudeLength + 1;
}

std::size_t BitLength(ByteView magnitude) noexcept {
  std::size_t bits = magnitude.size() * 8;
  for (unsigned top = magnitude.empty() ? 0x100 : magnitude[0]; top < 0x80; top <<= 1) {
    --bits;
  }
  return bits;
}

// Version 0 and nine INTEGERs make a two-prime key. Version 1 carries more primes, which no key
// blob can hold, and so do otherPrimeInfos after the coefficient under any version: such a key
// reads, but is never acquired. Nor is a key with a number longer than the one it must be below
// (d, p and q the modulus; the exponents and coefficient their prime), judged from its header
// before the key is stored.
ReadStatus ReadRsaPrivateKey(ByteView key, RsaKeyNumbers* numbers, bool* isRsa) noexcept {
  BerReader reader(key);
  std::uint32_t version = 0;
  if (!Ok(reader.EnterSequence()) || !Ok(reader.ReadUint32(&version))) {
    return ReadStatus::Malformed;
  }
  if (!ModulusWithinBound(reader)) {
    return ReadStatus::OverBounds;
  }
  ByteView* const fields[] = {&numbers->modulus,         &numbers->publicExponent,
                              &numbers->privateExponent, &numbers->prime1,
                              &numbers->prime2,          &numbers->exponent1,
                              &numbers->exponent2,       &numbers->coefficient};
  // The number each one must be below; the public exponent has none.
  const ByteView* const below[] = {nullptr,           nullptr,           &numbers->modulus,
                                   &numbers->modulus, &numbers->modulus, &numbers->prime1,
                                   &numbers->prime2,  &numbers->prime1};
  bool inBounds = true;
  for (std::size_t i = 0; i < std::size(fields); ++i) {
    inBounds = inBounds && (below[i] == nullptr || ShorterThan(reader, below[i]->size()));
    if (!ReadMagnitude(reader, fields[i])) {
      return ReadStatus::Malformed;
    }
  }
  if (BitLength(numbers->modulus) > kMaxModulusBits) {
    return ReadStatus::OverBounds;
  }
  const bool twoPrimes = version == 0 && reader.AtEnd() && inBounds;
  if (!Ok(reader.SkipRest()) || !Ok(reader.Leave()) || !reader.AtEnd()) {
    return ReadStatus::Malformed;
  }
  *isRsa = twoPrimes;
  return ReadStatus::Ok;
}

// Steps over the next element, which must have this universal tag.
bool IsElement(BerReader& reader, std::uint32_t tag) noexcept {
  return reader.NextIsUniversal(tag) && Ok(reader.Skip());
}

// Steps over the next element when it has this context tag; false only when it does not read.
bool SkipOptional(BerReader& reader, std::uint32_t number) noexcept {
  return !reader.NextIs(BerClass::Context, number) || Ok(reader.Skip());
}

// TBSCertificate read to its end: [0] version, serialNumber, signature, issuer, validity,
// subject, subjectPublicKeyInfo (its whole element handed back), then issuerUniqueID [1],
// subjectUniqueID [2] and extensions [3], each optional, and nothing else.
bool ReadTbsCertificate(BerReader& reader, ByteView* publicKeyInfo) noexcept {
  if (!Ok(reader.EnterSequence()) || !SkipOptional(reader, 0) ||
      !IsElement(reader, ber::kInteger)) {
    return false;
  }
  for (int field = 0; field < 4; ++field) {  // signature, issuer, validity, subject
    if (!IsElement(reader, ber::kSequence)) {
      return false;
    }
  }
  if (!reader.NextIsUniversal(ber::kSequence) || !Ok(reader.ReadElement(publicKeyInfo))) {
    return false;
  }
  for (std::uint32_t number = 1; number <= 3; ++number) {
    if (!SkipOptional(reader, number)) {
      return false;
    }
  }
  return reader.AtEnd() && Ok(reader.Leave());
}

// SubjectPublicKeyInfo: the modulus and public exponent of an RSA key.
ReadStatus ReadRsaPublicKeyInfo(ByteView publicKeyInfo, ByteView* modulus, ByteView* publicExponent,
                                bool* isRsa) noexcept {
  BerReader reader(publicKeyInfo);
  ByteView publicKey;
  if (!Ok(reader.EnterSequence()) || !ReadRsaAlgorithm(reader, isRsa) ||
      !Ok(reader.ReadPrimitive(BerClass::Universal, ber::kBitString, &publicKey)) ||
      !reader.AtEnd()) {
    return ReadStatus::Malformed;
  }
  if (!*isRsa) {
    return ReadStatus::Ok;
  }
  // The BIT STRING's first octet counts the unused bits: none in an RSAPublicKey.
  if (publicKey.empty() || publicKey[0] != 0) {
    return ReadStatus::Malformed;
  }
  BerReader key(publicKey.subspan(1));
  if (!Ok(key.EnterSequence()) || !ReadMagnitude(key, modulus) ||
      !ReadMagnitude(key, publicExponent) || !Ok(key.Leave()) || !key.AtEnd()) {
    return ReadStatus::Malformed;
  }
  return ReadStatus::Ok;
}

// Steps over the next element, which must have a definite length.
bool IsDefiniteElement(BerReader& reader) noexcept {
  BerHeader header;
  return Ok(reader.Peek(&header)) && !header.indefinite && Ok(reader.Skip());
}

// The DER header of a SEQUENCE of `length` content bytes; its length.
std::size_t PutSequenceHeader(std::size_t length, std::uint8_t* header) noexcept {
  header[0] = 0x30;
  if (length < 0x80) {
    header[1] = static_cast<std::uint8_t>(length);
    return 2;
  }
  std::size_t octets = 0;
  for (std::size_t rest = length; rest != 0; rest >>= 8) {
    ++octets;
  }
  header[1] = static_cast<std::uint8_t>(0x80 | octets);
  for (std::size_t i = 0; i < octets; ++i) {
    header[1 + octets - i] = static_cast<std::uint8_t>(length >> (8 * i));
  }
  return 2 + octets;
}

// PrivateKeyInfo: version, the algorithm and the key's OCTET STRING.
ReadStatus ReadPrivateKeyInfo(BerReader& reader, RsaKeyNumbers* numbers, BerString* keyBytes,
                              bool* isRsa) noexcept {
  std::uint32_t version = 0;
  if (!Ok(reader.EnterSequence()) || !Ok(reader.ReadUint32(&version)) ||
      !ReadRsaAlgorithm(reader, isRsa)) {
    return ReadStatus::Malformed;
  }
  const ReadStatus status = reader.ReadOctetString(keyBytes);
  if (status == ReadStatus::NoMemory) {
    return status;
  }
  // Attributes and a public key (OneAsymmetricKey), and what later versions add after them, may
  // follow: they change nothing here and are skipped.
  if (!Ok(status) || !Ok(reader.SkipRest()) || !Ok(reader.Leave()) || !reader.AtEnd()) {
    return ReadStatus::Malformed;
  }
  return *isRsa ? ReadRsaPrivateKey(keyBytes->bytes, numbers, isRsa) : ReadStatus::Ok;
}

}  // namespace

CertificateEncoding DefiniteCertificate(ByteView certificate) noexcept {
  CertificateEncoding encoding;
  encoding.body = certificate;
  BerReader reader(certificate);
  BerHeader header;
  if (!Ok(reader.Peek(&header)) || !header.indefinite || !Ok(reader.EnterSequence())) {
    return encoding;
  }
  const std::size_t start = reader.Offset();
  for (int field = 0; field < 3; ++field) {  // tbsCertificate, signatureAlgorithm, signatureValue
    if (!IsDefiniteElement(reader)) {
      return encoding;
    }
  }
  const std::size_t end = reader.Offset();
  if (!Ok(reader.Leave())) {
    return encoding;
  }
  encoding.body = certificate.subspan(start, end - start);
  encoding.headerLength = PutSequenceHeader(encoding.body.size(), encoding.header);
  return encoding;
}

ReadStatus ReadRsaPrivateKeyInfo(ByteView privateKeyInfo, RsaKeyNumbers* numbers,
                                 BerString* keyBytes, bool* isRsa) noexcept {
  BerReader reader(privateKeyInfo);
  return ReadPrivateKeyInfo(reader, numbers, keyBytes, isRsa);
}

ReadStatus ReadRsaPrivateKeyInfo(WritableBytes privateKeyInfo, RsaKeyNumbers* numbers,
                                 BerString* keyBytes, bool* isRsa) noexcept {
  BerReader reader(privateKeyInfo);
  return ReadPrivateKeyInfo(reader, numbers, keyBytes, isRsa);
}

ReadStatus ReadCertificateRsaKey(ByteView certificate, ByteView* modulus, ByteView* publicExponent,
                                 bool* isRsa) noexcept {
  // The bytes are written out as they are: they must be one DER element and nothing more.
  BerReader reader(certificate);
  BerHeader header;
  if (!Ok(reader.Peek(&header)) || header.indefinite ||
      header.headerLength + header.contentLength != certificate.size()) {
    return ReadStatus::Malformed;
  }
  ByteView publicKeyInfo;
  if (!Ok(reader.EnterSequence()) || !ReadTbsCertificate(reader, &publicKeyInfo) ||
      !IsElement(reader, ber::kSequence) || !IsElement(reader, ber::kBitString) ||
      !reader.AtEnd() || !Ok(reader.Leave())) {
    return ReadStatus::Malformed;
  }
  return ReadRsaPublicKeyInfo(publicKeyInfo, modulus, publicExponent, isRsa);
}
