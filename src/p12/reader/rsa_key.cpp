#include "p12/reader/rsa_key.h"

#include <algorithm>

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

ReadStatus ReadRsaPrivateKey(ByteView key, RsaKeyNumbers* numbers, bool* isRsa) noexcept {
  BerReader reader(key);
  std::uint32_t version = 0;
  if (!Ok(reader.EnterSequence()) || !Ok(reader.ReadUint32(&version))) {
    return ReadStatus::Malformed;
  }
  ByteView* const fields[] = {&numbers->modulus,         &numbers->publicExponent,
                              &numbers->privateExponent, &numbers->prime1,
                              &numbers->prime2,          &numbers->exponent1,
                              &numbers->exponent2,       &numbers->coefficient};
  for (ByteView* field : fields) {
    if (!ReadMagnitude(reader, field)) {
      return ReadStatus::Malformed;
    }
  }
  if (!Ok(reader.SkipRest()) || !Ok(reader.Leave()) || !reader.AtEnd()) {
    return ReadStatus::Malformed;
  }
  // Version 1 carries more primes, which no key blob can hold.
  *isRsa = version == 0;
  return ReadStatus::Ok;
}

}  // namespace

ReadStatus ReadRsaPrivateKeyInfo(ByteView privateKeyInfo, RsaKeyNumbers* numbers,
                                 BerString* keyBytes, bool* isRsa) noexcept {
  BerReader reader(privateKeyInfo);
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

ReadStatus ReadCertificateRsaKey(ByteView certificate, ByteView* modulus, ByteView* publicExponent,
                                 bool* isRsa) noexcept {
  // The bytes are written out as they are: they must be one DER element and nothing more.
  BerReader reader(certificate);
  BerHeader header;
  if (!Ok(reader.Peek(&header)) || header.indefinite ||
      header.headerLength + header.contentLength != certificate.size()) {
    return ReadStatus::Malformed;
  }
  if (!Ok(reader.EnterSequence()) || !Ok(reader.EnterSequence())) {
    return ReadStatus::Malformed;
  }
  if (reader.NextIs(BerClass::Context, 0) && !Ok(reader.Skip())) {  // version
    return ReadStatus::Malformed;
  }
  // serialNumber, signature, issuer, validity, subject
  for (int field = 0; field < 5; ++field) {
    if (!Ok(reader.Skip())) {
      return ReadStatus::Malformed;
    }
  }
  ByteView publicKey;
  if (!Ok(reader.EnterSequence()) || !ReadRsaAlgorithm(reader, isRsa) ||
      !Ok(reader.ReadPrimitive(BerClass::Universal, ber::kBitString, &publicKey))) {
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
      !ReadMagnitude(key, publicExponent) || !Ok(key.SkipRest()) || !Ok(key.Leave()) ||
      !key.AtEnd()) {
    return ReadStatus::Malformed;
  }
  return ReadStatus::Ok;
}

bool SameMagnitude(ByteView left, ByteView right) noexcept {
  return std::equal(left.begin(), left.end(), right.begin(), right.end());
}
