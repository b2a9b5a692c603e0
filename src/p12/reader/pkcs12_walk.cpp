#include "p12/reader/pkcs12_walk.h"

namespace {

constexpr std::uint8_t kDataOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
constexpr std::uint8_t kSignedDataOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
constexpr std::uint8_t kEncryptedDataOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x06};
// 1.2.840.113549.1.12.10.1.n
constexpr std::uint8_t kKeyBagOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D,
                                       0x01, 0x0C, 0x0A, 0x01, 0x01};
constexpr std::uint8_t kShroudedKeyBagOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D,
                                               0x01, 0x0C, 0x0A, 0x01, 0x02};
constexpr std::uint8_t kCertBagOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D,
                                        0x01, 0x0C, 0x0A, 0x01, 0x03};
constexpr std::uint8_t kSafeContentsBagOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D,
                                                0x01, 0x0C, 0x0A, 0x01, 0x06};
// 1.2.840.113549.1.9.22.1
constexpr std::uint8_t kX509CertificateOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                                0x0D, 0x01, 0x09, 0x16, 0x01};

constexpr std::uint32_t kPfxVersion = 3;

WalkStatus FromBer(BerStatus status) noexcept {
  switch (status) {
    case BerStatus::Ok:
      return WalkStatus::Ok;
    case BerStatus::NoMemory:
      return WalkStatus::NoMemory;
    default:
      return WalkStatus::Malformed;
  }
}

// Runs each step while the walk is Ok.
#define WALK(step)                         \
  do {                                     \
    const WalkStatus walkStatus_ = (step); \
    if (walkStatus_ != WalkStatus::Ok) {   \
      return walkStatus_;                  \
    }                                      \
  } while (false)
#define BER(step) WALK(FromBer(step))

WalkStatus ReadSafeBags(BerReader& reader, SafeBagSink* sink) noexcept;

// The first element of a certBag's OCTET STRING, without any bytes after it, as other readers
// take it; the whole content when it does not begin with a definite element.
ByteView FirstElement(ByteView content) noexcept {
  BerReader reader(content);
  BerHeader header;
  if (reader.Peek(&header) != BerStatus::Ok || header.indefinite) {
    return content;
  }
  return content.first(header.headerLength + header.contentLength);
}

// CertBag: certId and [0] EXPLICIT certValue; only X.509 certificates are handed over.
WalkStatus ReadCertBag(BerReader& reader, SafeBagSink* sink) noexcept {
  BER(reader.EnterSequence());
  ByteView certId;
  BER(reader.ReadOid(&certId));
  if (OidIs(certId, kX509CertificateOid)) {
    BER(reader.Enter(BerClass::Context, 0));
    BerString certificate;
    BER(reader.ReadOctetString(&certificate));
    WALK(sink->TakeCertificate(FirstElement(certificate.bytes)));
    BER(reader.Leave());
  }
  BER(reader.Leave());
  return WalkStatus::Ok;
}

// EncryptedPrivateKeyInfo: the algorithm and the encrypted PrivateKeyInfo.
WalkStatus ReadShroudedKeyBag(BerReader& reader, SafeBagSink* sink) noexcept {
  BER(reader.EnterSequence());
  ByteView algorithm;
  BER(reader.ReadElement(&algorithm));
  BerString ciphertext;
  BER(reader.ReadOctetString(&ciphertext));
  BER(reader.Leave());
  return sink->TakeShroudedKey(algorithm, &ciphertext);
}

WalkStatus ReadBagValue(BerReader& reader, ByteView bagId, SafeBagSink* sink) noexcept {
  if (OidIs(bagId, kKeyBagOid)) {
    ByteView privateKeyInfo;
    BER(reader.ReadElement(&privateKeyInfo));
    return sink->TakePrivateKeyInfo(privateKeyInfo);
  }
  if (OidIs(bagId, kShroudedKeyBagOid)) {
    return ReadShroudedKeyBag(reader, sink);
  }
  if (OidIs(bagId, kCertBagOid)) {
    return ReadCertBag(reader, sink);
  }
  if (OidIs(bagId, kSafeContentsBagOid)) {
    return ReadSafeBags(reader, sink);
  }
  return FromBer(reader.Skip());  // CRLs, secrets and kinds unknown here
}

// SafeBag: bagId, [0] EXPLICIT bagValue, and attributes, which are skipped.
WalkStatus ReadSafeBag(BerReader& reader, SafeBagSink* sink) noexcept {
  BER(reader.EnterSequence());
  ByteView bagId;
  BER(reader.ReadOid(&bagId));
  BER(reader.Enter(BerClass::Context, 0));
  WALK(ReadBagValue(reader, bagId, sink));
  BER(reader.Leave());
  if (!reader.AtEnd() && !reader.NextIsUniversal(ber::kSet)) {
    return WalkStatus::Malformed;
  }
  BER(reader.Leave());
  return WalkStatus::Ok;
}

// SafeContents: a SEQUENCE OF SafeBag, here or inside a safeContentsBag.
WalkStatus ReadSafeBags(BerReader& reader, SafeBagSink* sink) noexcept {
  BER(reader.EnterSequence());
  while (!reader.AtEnd()) {
    WALK(ReadSafeBag(reader, sink));
  }
  BER(reader.Leave());
  return WalkStatus::Ok;
}

// EncryptedData: version, then EncryptedContentInfo with the content type, the algorithm and
// the [0] IMPLICIT encrypted content.
WalkStatus ReadEncryptedData(BerReader& reader, SafeBagSink* sink) noexcept {
  BER(reader.EnterSequence());
  std::uint32_t version = 0;
  BER(reader.ReadUint32(&version));
  BER(reader.EnterSequence());
  ByteView contentType;
  BER(reader.ReadOid(&contentType));
  ByteView algorithm;
  BER(reader.ReadElement(&algorithm));
  BerString ciphertext;
  BER(reader.ReadString(BerClass::Context, 0, &ciphertext));
  BER(reader.Leave());
  BER(reader.Leave());
  return sink->TakeEncryptedSafeContents(algorithm, &ciphertext);
}

// A ContentInfo of the AuthenticatedSafe: contentType and [0] EXPLICIT content.
WalkStatus ReadContentInfo(BerReader& reader, SafeBagSink* sink) noexcept {
  BER(reader.EnterSequence());
  ByteView contentType;
  BER(reader.ReadOid(&contentType));
  BER(reader.Enter(BerClass::Context, 0));
  if (OidIs(contentType, kDataOid)) {
    BerString safeContents;
    BER(reader.ReadOctetString(&safeContents));
    if (!safeContents.joined.Empty()) {
      WALK(sink->KeepJoinedSafeContents(&safeContents.joined));
    }
    WALK(ReadSafeContents(safeContents.bytes, sink));
  } else if (OidIs(contentType, kEncryptedDataOid)) {
    WALK(ReadEncryptedData(reader, sink));
  } else {
    return WalkStatus::Unsupported;  // enveloped data, or a type no producer writes here
  }
  BER(reader.Leave());
  BER(reader.Leave());
  return WalkStatus::Ok;
}

// The bytes must be one element with nothing after it.
WalkStatus ReadWhole(ByteView bytes, WalkStatus (*read)(BerReader&, SafeBagSink*),
                     SafeBagSink* sink) noexcept {
  BerReader reader(bytes);
  WALK(read(reader, sink));
  return reader.AtEnd() ? WalkStatus::Ok : WalkStatus::Malformed;
}

WalkStatus ReadContentInfos(BerReader& reader, SafeBagSink* sink) noexcept {
  BER(reader.EnterSequence());
  while (!reader.AtEnd()) {
    WALK(ReadContentInfo(reader, sink));
  }
  BER(reader.Leave());
  return WalkStatus::Ok;
}

}  // namespace

bool LooksLikePfx(ByteView file) noexcept {
  BerReader reader(file);
  BerReader whole(file);
  std::uint32_t version = 0;
  ByteView contentType;
  return whole.Skip() == BerStatus::Ok && whole.AtEnd() &&
         reader.EnterSequence() == BerStatus::Ok && reader.ReadUint32(&version) == BerStatus::Ok &&
         version == kPfxVersion && reader.EnterSequence() == BerStatus::Ok &&
         reader.ReadOid(&contentType) == BerStatus::Ok;
}

WalkStatus ReadPfx(ByteView file, Pfx* pfx) noexcept {
  BerReader reader(file);
  BER(reader.EnterSequence());
  std::uint32_t version = 0;
  BER(reader.ReadUint32(&version));
  if (version != kPfxVersion) {
    return WalkStatus::Malformed;
  }
  BER(reader.EnterSequence());
  ByteView contentType;
  BER(reader.ReadOid(&contentType));
  if (OidIs(contentType, kSignedDataOid)) {
    return WalkStatus::Unsupported;  // public-key integrity
  }
  if (!OidIs(contentType, kDataOid)) {
    return WalkStatus::Malformed;
  }
  BER(reader.Enter(BerClass::Context, 0));
  BER(reader.ReadOctetString(&pfx->authenticatedSafe));
  BER(reader.Leave());
  BER(reader.Leave());
  pfx->macData = {};
  if (!reader.AtEnd()) {
    BER(reader.ReadElement(&pfx->macData));
  }
  if (!reader.AtEnd()) {
    return WalkStatus::Malformed;
  }
  BER(reader.Leave());
  return reader.AtEnd() ? WalkStatus::Ok : WalkStatus::Malformed;
}

WalkStatus ReadAuthenticatedSafe(ByteView authenticatedSafe, SafeBagSink* sink) noexcept {
  return ReadWhole(authenticatedSafe, ReadContentInfos, sink);
}

WalkStatus ReadSafeContents(ByteView safeContents, SafeBagSink* sink) noexcept {
  return ReadWhole(safeContents, ReadSafeBags, sink);
}
