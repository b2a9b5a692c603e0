// The parsing half of protection.h: algorithm identifiers and MacData into records, every bound
// checked here so that nothing past parsing needs to doubt a record.
#include <cstring>

#include "p12/ber/ber_reader.h"
#include "p12/crypto/digest.h"
#include "p12/reader/protection.h"

namespace {

// The arcs below which the algorithms read here are numbered; each is told by its last arc.
constexpr std::uint8_t kPkcs12PbeArc[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x0C, 0x01};
constexpr std::uint8_t kPkcs5Arc[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x05};
constexpr std::uint8_t kRsaDigestArc[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02};
constexpr std::uint8_t kRsaCipherArc[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x03};
constexpr std::uint8_t kOiwArc[] = {0x2B, 0x0E, 0x03, 0x02};
constexpr std::uint8_t kNistAesArc[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01};
constexpr std::uint8_t kNistHashArc[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02};
constexpr std::uint8_t kCamelliaArc[] = {0x2A, 0x83, 0x08, 0x8C, 0x9A,
                                         0x4B, 0x3D, 0x01, 0x01, 0x01};

constexpr std::uint8_t kPbes2 = 13;
constexpr std::uint8_t kPbkdf2 = 12;
constexpr std::uint8_t kPbmac1 = 14;
constexpr std::uint8_t kOiwSha1 = 26;
constexpr std::uint8_t kRsaMd5 = 5;
constexpr std::uint8_t kRc2Cbc = 2;
constexpr std::uint8_t kDesEde3Cbc = 7;
constexpr std::uint8_t kOiwDesCbc = 7;

// Whether `oid` is `arc` and one more arc below 128; that arc in `last`.
template <std::size_t N>
bool OidUnder(ByteView oid, const std::uint8_t (&arc)[N], std::uint8_t* last) noexcept {
  if (oid.size() != N + 1 || std::memcmp(oid.data(), arc, N) != 0 || oid[N] >= 0x80) {
    return false;
  }
  *last = oid[N];
  return true;
}

template <std::size_t N>
bool OidIsUnder(ByteView oid, const std::uint8_t (&arc)[N], std::uint8_t last) noexcept {
  std::uint8_t found = 0;
  return OidUnder(oid, arc, &found) && found == last;
}

struct ArcDigest {
  std::uint8_t arc;
  Digest digest;
};

// hmacWithSHA1 … hmacWithSHA512-256, under 1.2.840.113549.2.
constexpr ArcDigest kHmacArcs[] = {
    {7, Digest::Sha1},    {8, Digest::Sha224},      {9, Digest::Sha256},     {10, Digest::Sha384},
    {11, Digest::Sha512}, {12, Digest::Sha512_224}, {13, Digest::Sha512_256}};
// sha256 … sha512-256 and sha3-224 … sha3-512, under 2.16.840.1.101.3.4.2.
constexpr ArcDigest kNistHashArcs[] = {
    {1, Digest::Sha256},     {2, Digest::Sha384},     {3, Digest::Sha512},   {4, Digest::Sha224},
    {5, Digest::Sha512_224}, {6, Digest::Sha512_256}, {7, Digest::Sha3_224}, {8, Digest::Sha3_256},
    {9, Digest::Sha3_384},   {10, Digest::Sha3_512}};
// hmacWithSHA3-224 … hmacWithSHA3-512, under the same arc.
constexpr ArcDigest kNistHmacArcs[] = {
    {13, Digest::Sha3_224}, {14, Digest::Sha3_256}, {15, Digest::Sha3_384}, {16, Digest::Sha3_512}};

template <std::size_t N>
bool FindDigest(std::uint8_t arc, const ArcDigest (&table)[N], Digest* digest) noexcept {
  for (const ArcDigest& entry : table) {
    if (entry.arc == arc) {
      *digest = entry.digest;
      return true;
    }
  }
  return false;
}

bool HmacDigestOf(ByteView oid, Digest* digest) noexcept {
  std::uint8_t arc = 0;
  return (OidUnder(oid, kRsaDigestArc, &arc) && FindDigest(arc, kHmacArcs, digest)) ||
         (OidUnder(oid, kNistHashArc, &arc) && FindDigest(arc, kNistHmacArcs, digest));
}

bool HashDigestOf(ByteView oid, Digest* digest) noexcept {
  std::uint8_t arc = 0;
  if (OidIsUnder(oid, kRsaDigestArc, kRsaMd5)) {
    *digest = Digest::Md5;
    return true;
  }
  if (OidIsUnder(oid, kOiwArc, kOiwSha1)) {
    *digest = Digest::Sha1;
    return true;
  }
  return OidUnder(oid, kNistHashArc, &arc) && FindDigest(arc, kNistHashArcs, digest);
}

struct PbeEntry {
  std::uint8_t arc;
  DerivationMethod method;
  Digest digest;
  CipherChoice cipher;
};

// pbeWithSHAAnd… under 1.2.840.113549.1.12.1, and PBES1 under 1.2.840.113549.1.5.
constexpr PbeEntry kPkcs12Pbes[] = {
    {1, DerivationMethod::Pkcs12, Digest::Sha1, {CipherAlgorithm::Rc4, 16, 0}},
    {2, DerivationMethod::Pkcs12, Digest::Sha1, {CipherAlgorithm::Rc4, 5, 0}},
    {3, DerivationMethod::Pkcs12, Digest::Sha1, {CipherAlgorithm::DesEde3, 24, 0}},
    {4, DerivationMethod::Pkcs12, Digest::Sha1, {CipherAlgorithm::DesEde2, 16, 0}},
    {5, DerivationMethod::Pkcs12, Digest::Sha1, {CipherAlgorithm::Rc2, 16, 128}},
    {6, DerivationMethod::Pkcs12, Digest::Sha1, {CipherAlgorithm::Rc2, 5, 40}}};
constexpr PbeEntry kPbes1s[] = {
    {3, DerivationMethod::Pbkdf1, Digest::Md5, {CipherAlgorithm::Des, 8, 0}},
    {6, DerivationMethod::Pbkdf1, Digest::Md5, {CipherAlgorithm::Rc2, 8, 64}},
    {10, DerivationMethod::Pbkdf1, Digest::Sha1, {CipherAlgorithm::Des, 8, 0}},
    {11, DerivationMethod::Pbkdf1, Digest::Sha1, {CipherAlgorithm::Rc2, 8, 64}}};

template <std::size_t N>
const PbeEntry* FindPbe(std::uint8_t arc, const PbeEntry (&table)[N]) noexcept {
  for (const PbeEntry& entry : table) {
    if (entry.arc == arc) {
      return &entry;
    }
  }
  return nullptr;
}

ReadStatus ReadBoundedOctets(BerReader& reader, std::size_t maxLength, std::uint8_t* out,
                             std::size_t* length) noexcept {
  BerString string;
  PASS_UP(reader.ReadOctetString(&string));
  if (string.bytes.size() > maxLength) {
    return ReadStatus::OverBounds;
  }
  if (!string.bytes.empty()) {  // an empty string given in no pieces has no bytes at all
    std::memcpy(out, string.bytes.data(), string.bytes.size());
  }
  *length = string.bytes.size();
  return ReadStatus::Ok;
}

ReadStatus ReadIterationCount(BerReader& reader, std::uint32_t* count) noexcept {
  PASS_UP(reader.ReadUint32(count));
  if (*count == 0) {
    return ReadStatus::Malformed;
  }
  return *count > kMaxIterationCount ? ReadStatus::OverBounds : ReadStatus::Ok;
}

// An algorithm's parameters may be NULL or left out, and nothing else, where it takes none.
ReadStatus ReadAbsentParameters(BerReader& reader) noexcept {
  if (!reader.AtEnd() && reader.ReadNull() != ReadStatus::Ok) {
    return ReadStatus::Malformed;
  }
  return reader.Leave();
}

// Enters an AlgorithmIdentifier and reads its OID; the parameters are next.
ReadStatus EnterAlgorithm(BerReader& reader, ByteView* oid) noexcept {
  PASS_UP(reader.EnterSequence());
  return reader.ReadOid(oid);
}

// PBEParameter ::= SEQUENCE { salt OCTET STRING, iterationCount INTEGER }, as both PBES1 and the
// PKCS#12 PBE algorithms take it.
ReadStatus ReadPbeParameters(BerReader& reader, EncryptionScheme* scheme) noexcept {
  PASS_UP(reader.EnterSequence());
  PASS_UP(ReadBoundedOctets(reader, kMaxSaltLength, scheme->salt, &scheme->saltLength));
  PASS_UP(ReadIterationCount(reader, &scheme->iterationCount));
  return reader.Leave();
}

ReadStatus ReadPbe(BerReader& reader, const PbeEntry& entry, EncryptionScheme* scheme) noexcept {
  scheme->method = entry.method;
  scheme->digest = entry.digest;
  scheme->cipher = entry.cipher;
  scheme->ivLength = 0;
  return ReadPbeParameters(reader, scheme);
}

// The PBKDF2 parameters both PBES2 and PBMAC1 take.
struct Pbkdf2Parameters {
  std::uint8_t salt[kMaxSaltLength];
  std::size_t saltLength = 0;
  std::uint32_t iterationCount = 0;
  bool hasKeyLength = false;
  std::uint32_t keyLength = 0;
  Digest prf = Digest::Sha1;
};

ReadStatus ReadPrf(BerReader& reader, Digest* prf) noexcept {
  ByteView oid;
  PASS_UP(EnterAlgorithm(reader, &oid));
  if (!HmacDigestOf(oid, prf)) {
    return ReadStatus::Unsupported;
  }
  return ReadAbsentParameters(reader);
}

// PBKDF2-params ::= SEQUENCE { salt CHOICE { specified OCTET STRING, otherSource
// AlgorithmIdentifier }, iterationCount INTEGER, keyLength INTEGER OPTIONAL, prf
// AlgorithmIdentifier DEFAULT hmacWithSHA1 }
ReadStatus ReadPbkdf2Body(BerReader& reader, Pbkdf2Parameters* parameters) noexcept {
  if (reader.NextIsUniversal(ber::kSequence)) {
    return ReadStatus::Unsupported;  // otherSource: no producer writes it
  }
  PASS_UP(ReadBoundedOctets(reader, kMaxSaltLength, parameters->salt, &parameters->saltLength));
  PASS_UP(ReadIterationCount(reader, &parameters->iterationCount));
  if (reader.NextIsUniversal(ber::kInteger)) {
    parameters->hasKeyLength = true;
    PASS_UP(reader.ReadUint32(&parameters->keyLength));
  }
  return reader.AtEnd() ? ReadStatus::Ok : ReadPrf(reader, &parameters->prf);
}

// The whole keyDerivationFunc AlgorithmIdentifier, which must name PBKDF2.
ReadStatus ReadPbkdf2(BerReader& reader, Pbkdf2Parameters* parameters) noexcept {
  ByteView oid;
  PASS_UP(EnterAlgorithm(reader, &oid));
  if (!OidIsUnder(oid, kPkcs5Arc, kPbkdf2)) {
    return ReadStatus::Unsupported;
  }
  PASS_UP(reader.EnterSequence());
  PASS_UP(ReadPbkdf2Body(reader, parameters));
  PASS_UP(reader.Leave());
  return reader.Leave();
}

// The IV, which must be one block of the cipher.
ReadStatus ReadIv(BerReader& reader, EncryptionScheme* scheme) noexcept {
  const std::size_t blockLength = CipherBlockLength(scheme->cipher.algorithm);
  ReadStatus status = ReadBoundedOctets(reader, sizeof scheme->iv, scheme->iv, &scheme->ivLength);
  if (status == ReadStatus::OverBounds ||
      (status == ReadStatus::Ok && scheme->ivLength != blockLength)) {
    return ReadStatus::Malformed;
  }
  return status;
}

// RC2-CBC-Parameter's version stands for the effective key bits: a few small values are codes,
// 256 and more are the bits themselves.
bool Rc2EffectiveBits(std::uint32_t version, unsigned* bits) noexcept {
  switch (version) {
    case 160:
      *bits = 40;
      return true;
    case 120:
      *bits = 64;
      return true;
    case 58:
      *bits = 128;
      return true;
    default:
      break;
  }
  *bits = version;
  return version >= 256 && version <= 1024;
}

// RC2-CBC-Parameter ::= SEQUENCE { rc2ParameterVersion INTEGER OPTIONAL, iv OCTET STRING }
ReadStatus ReadRc2Parameters(BerReader& reader, EncryptionScheme* scheme) noexcept {
  PASS_UP(reader.EnterSequence());
  scheme->cipher.rc2EffectiveBits = 32;
  if (reader.NextIsUniversal(ber::kInteger)) {
    std::uint32_t version = 0;
    if (reader.ReadUint32(&version) != ReadStatus::Ok ||
        !Rc2EffectiveBits(version, &scheme->cipher.rc2EffectiveBits)) {
      return ReadStatus::Malformed;
    }
  }
  PASS_UP(ReadIv(reader, scheme));
  return reader.Leave();
}

struct CbcEntry {
  CipherAlgorithm algorithm;
  std::size_t keyLength;  // 0: any the cipher takes, 16 when PBKDF2 names none
};

// The encryption schemes of PBES2, by OID.
bool FindCbcCipher(ByteView oid, CbcEntry* entry) noexcept {
  struct ArcKeyLength {
    std::uint8_t arc;
    std::size_t keyLength;
  };
  static constexpr ArcKeyLength kAesArcs[] = {{2, 16}, {22, 24}, {42, 32}};
  static constexpr ArcKeyLength kCamelliaArcs[] = {{2, 16}, {3, 24}, {4, 32}};
  std::uint8_t arc = 0;
  const bool isAes = OidUnder(oid, kNistAesArc, &arc);
  if (isAes || OidUnder(oid, kCamelliaArc, &arc)) {
    for (const ArcKeyLength& known : isAes ? std::span(kAesArcs) : std::span(kCamelliaArcs)) {
      if (known.arc == arc) {
        *entry = {isAes ? CipherAlgorithm::Aes : CipherAlgorithm::Camellia, known.keyLength};
        return true;
      }
    }
    return false;
  }
  if (OidIsUnder(oid, kRsaCipherArc, kDesEde3Cbc)) {
    *entry = {CipherAlgorithm::DesEde3, 24};
    return true;
  }
  if (OidIsUnder(oid, kOiwArc, kOiwDesCbc)) {
    *entry = {CipherAlgorithm::Des, 8};
    return true;
  }
  if (OidIsUnder(oid, kRsaCipherArc, kRc2Cbc)) {
    *entry = {CipherAlgorithm::Rc2, 0};
    return true;
  }
  return false;
}

// The encryptionScheme AlgorithmIdentifier; the key length comes from PBKDF2's parameters.
ReadStatus ReadPbes2Cipher(BerReader& reader, const Pbkdf2Parameters& kdf,
                           EncryptionScheme* scheme) noexcept {
  ByteView oid;
  PASS_UP(EnterAlgorithm(reader, &oid));
  CbcEntry entry{};
  if (!FindCbcCipher(oid, &entry)) {
    return ReadStatus::Unsupported;
  }
  scheme->cipher = {entry.algorithm, entry.keyLength, 0};
  if (entry.keyLength == 0) {
    scheme->cipher.keyLength = kdf.hasKeyLength ? kdf.keyLength : 16;
  } else if (kdf.hasKeyLength && kdf.keyLength != entry.keyLength) {
    return ReadStatus::Malformed;
  }
  if (!CipherTakesKeyLength(entry.algorithm, scheme->cipher.keyLength)) {
    return ReadStatus::Malformed;
  }
  PASS_UP(entry.algorithm == CipherAlgorithm::Rc2 ? ReadRc2Parameters(reader, scheme)
                                                  : ReadIv(reader, scheme));
  return reader.Leave();
}

// PBES2-params ::= SEQUENCE { keyDerivationFunc AlgorithmIdentifier, encryptionScheme
// AlgorithmIdentifier }
ReadStatus ReadPbes2(BerReader& reader, EncryptionScheme* scheme) noexcept {
  Pbkdf2Parameters kdf;
  PASS_UP(reader.EnterSequence());
  PASS_UP(ReadPbkdf2(reader, &kdf));
  PASS_UP(ReadPbes2Cipher(reader, kdf, scheme));
  scheme->method = DerivationMethod::Pbkdf2Hmac;
  scheme->digest = kdf.prf;
  std::memcpy(scheme->salt, kdf.salt, kdf.saltLength);
  scheme->saltLength = kdf.saltLength;
  scheme->iterationCount = kdf.iterationCount;
  return reader.Leave();
}

ReadStatus ReadEncryptionParameters(BerReader& reader, ByteView oid,
                                    EncryptionScheme* scheme) noexcept {
  std::uint8_t arc = 0;
  if (OidUnder(oid, kPkcs12PbeArc, &arc)) {
    const PbeEntry* entry = FindPbe(arc, kPkcs12Pbes);
    return entry != nullptr ? ReadPbe(reader, *entry, scheme) : ReadStatus::Unsupported;
  }
  if (!OidUnder(oid, kPkcs5Arc, &arc)) {
    return ReadStatus::Unsupported;
  }
  if (arc == kPbes2) {
    return ReadPbes2(reader, scheme);
  }
  const PbeEntry* entry = FindPbe(arc, kPbes1s);
  return entry != nullptr ? ReadPbe(reader, *entry, scheme) : ReadStatus::Unsupported;
}

// PBMAC1-params ::= SEQUENCE { keyDerivationFunc AlgorithmIdentifier, messageAuthScheme
// AlgorithmIdentifier }; PBKDF2's keyLength is required, as no HMAC fixes its key's length.
ReadStatus ReadPbmac1(BerReader& reader, MacScheme* scheme) noexcept {
  Pbkdf2Parameters kdf;
  ByteView oid;
  PASS_UP(reader.EnterSequence());
  PASS_UP(ReadPbkdf2(reader, &kdf));
  PASS_UP(EnterAlgorithm(reader, &oid));
  if (!HmacDigestOf(oid, &scheme->macDigest)) {
    return ReadStatus::Unsupported;
  }
  PASS_UP(ReadAbsentParameters(reader));
  if (!kdf.hasKeyLength || kdf.keyLength == 0) {
    return ReadStatus::Malformed;
  }
  if (kdf.keyLength > kMaxMacKeyLength) {
    return ReadStatus::OverBounds;
  }
  scheme->kind = MacScheme::Kind::Pbmac1;
  scheme->kdfDigest = kdf.prf;
  std::memcpy(scheme->salt, kdf.salt, kdf.saltLength);
  scheme->saltLength = kdf.saltLength;
  scheme->iterationCount = kdf.iterationCount;
  scheme->keyLength = kdf.keyLength;
  return reader.Leave();
}

// DigestInfo's AlgorithmIdentifier: a hash (the PKCS#12 KDF's MAC) or PBMAC1.
ReadStatus ReadMacAlgorithm(BerReader& reader, MacScheme* scheme) noexcept {
  ByteView oid;
  PASS_UP(EnterAlgorithm(reader, &oid));
  if (OidIsUnder(oid, kPkcs5Arc, kPbmac1)) {
    PASS_UP(ReadPbmac1(reader, scheme));
    return reader.Leave();
  }
  if (!HashDigestOf(oid, &scheme->macDigest)) {
    return ReadStatus::Unsupported;
  }
  scheme->kind = MacScheme::Kind::Pkcs12Kdf;
  scheme->kdfDigest = scheme->macDigest;
  scheme->keyLength = DigestLength(scheme->macDigest);
  return ReadAbsentParameters(reader);
}

// DigestInfo ::= SEQUENCE { digestAlgorithm AlgorithmIdentifier, digest OCTET STRING }; the
// digest must be as long as the HMAC's output.
ReadStatus ReadDigestInfo(BerReader& reader, MacScheme* scheme) noexcept {
  PASS_UP(reader.EnterSequence());
  PASS_UP(ReadMacAlgorithm(reader, scheme));
  const ReadStatus status =
      ReadBoundedOctets(reader, sizeof scheme->expected, scheme->expected, &scheme->expectedLength);
  if (status == ReadStatus::OverBounds ||
      (status == ReadStatus::Ok && scheme->expectedLength != DigestLength(scheme->macDigest))) {
    return ReadStatus::Malformed;
  }
  PASS_UP(status);
  return reader.Leave();
}

// macSalt and iterations, which only the PKCS#12 KDF reads: PBMAC1 takes its own from PBKDF2
// and leaves these unchecked beyond their form.
ReadStatus ReadMacSaltAndIterations(BerReader& reader, MacScheme* scheme) noexcept {
  if (scheme->kind == MacScheme::Kind::Pbmac1) {
    BerString unusedSalt;
    PASS_UP(reader.ReadOctetString(&unusedSalt));
    if (reader.AtEnd()) {
      return ReadStatus::Ok;
    }
    return reader.NextIsUniversal(ber::kInteger) ? reader.Skip() : ReadStatus::Malformed;
  }
  PASS_UP(ReadBoundedOctets(reader, kMaxSaltLength, scheme->salt, &scheme->saltLength));
  scheme->iterationCount = 1;  // DEFAULT 1
  return reader.AtEnd() ? ReadStatus::Ok : ReadIterationCount(reader, &scheme->iterationCount);
}

}  // namespace

ReadStatus ParseEncryptionScheme(ByteView algorithm, EncryptionScheme* scheme) noexcept {
  BerReader reader(algorithm);
  ByteView oid;
  PASS_UP(EnterAlgorithm(reader, &oid));
  PASS_UP(ReadEncryptionParameters(reader, oid, scheme));
  PASS_UP(reader.Leave());
  return reader.AtEnd() ? ReadStatus::Ok : ReadStatus::Malformed;  // the whole of the bytes
}

// MacData ::= SEQUENCE { mac DigestInfo, macSalt OCTET STRING, iterations INTEGER DEFAULT 1 }
ReadStatus ParseMacData(ByteView macData, MacScheme* scheme) noexcept {
  BerReader reader(macData);
  PASS_UP(reader.EnterSequence());
  PASS_UP(ReadDigestInfo(reader, scheme));
  PASS_UP(ReadMacSaltAndIterations(reader, scheme));
  PASS_UP(reader.Leave());
  return reader.AtEnd() ? ReadStatus::Ok : ReadStatus::Malformed;  // the whole of the bytes
}
