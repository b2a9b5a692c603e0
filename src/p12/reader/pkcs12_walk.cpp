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

// A version too large to read is no version of these structures.
ReadStatus ReadVersion(BerReader& reader, std::uint32_t* version) noexcept {
  const ReadStatus status = reader.ReadUint32(version);
  return status == ReadStatus::OverBounds ? ReadStatus::Malformed : status;
}

ReadStatus ReadSafeBags(BerReader& reader, SafeBagSink* sink) noexcept;

// The first element of a certBag's OCTET STRING, without any bytes after it, as other readers
// take it; the whole content when it does not begin with a definite element.
ByteView FirstElement(ByteView content) noexcept {
  BerReader reader(content);
  BerHeader header;
  if (reader.Peek(&header) != ReadStatus::Ok || header.indefinite) {
    return content;
  }
  return content.first(header.headerLength + header.contentLength);
}

// CertBag: certId and [0] EXPLICIT certValue; only X.509 certificates are handed over, and the
// value of another type is stepped over whole.
ReadStatus ReadCertBag(BerReader& reader, SafeBagSink* sink) noexcept {
  PASS_UP(reader.EnterSequence());
  ByteView certId;
  PASS_UP(reader.ReadOid(&certId));
  if (OidIs(certId, kX509CertificateOid)) {
    PASS_UP(reader.Enter(BerClass::Context, 0));
    BerString certificate;
    PASS_UP(reader.ReadOctetString(&certificate));
    PASS_UP(sink->TakeCertificate(FirstElement(certificate.bytes)));
    PASS_UP(reader.Leave());
  } else {
    PASS_UP(reader.Skip());
  }
  PASS_UP(reader.Leave());
  return ReadStatus::Ok;
}

// EncryptedPrivateKeyInfo: the algorithm and the encrypted PrivateKeyInfo.
ReadStatus ReadShroudedKeyBag(BerReader& reader, SafeBagSink* sink) noexcept {
  PASS_UP(reader.EnterSequence());
  ByteView algorithm;
  PASS_UP(reader.ReadElement(&algorithm));
  BerString ciphertext;
  PASS_UP(reader.ReadOctetString(&ciphertext));
  PASS_UP(reader.Leave());
  return sink->TakeShroudedKey(algorithm, &ciphertext);
}

ReadStatus ReadBagValue(BerReader& reader, ByteView bagId, SafeBagSink* sink) noexcept {
  if (OidIs(bagId, kKeyBagOid)) {
    ByteView privateKeyInfo;
    PASS_UP(reader.ReadElement(&privateKeyInfo));
    return sink->TakePrivateKeyInfo(privateKeyInfo, reader.Writable(privateKeyInfo));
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
  return reader.Skip();  // CRLs, secrets and kinds unknown here
}

// SafeBag: bagId, [0] EXPLICIT bagValue, and the attribute SET, which is skipped: its set of
// attributes is open to kinds defined later, so any attribute may stand in it. Nothing follows
// the SET.
ReadStatus ReadSafeBag(BerReader& reader, SafeBagSink* sink) noexcept {
  PASS_UP(reader.EnterSequence());
  ByteView bagId;
  PASS_UP(reader.ReadOid(&bagId));
  PASS_UP(reader.Enter(BerClass::Context, 0));
  PASS_UP(ReadBagValue(reader, bagId, sink));
  PASS_UP(reader.Leave());
  if (!reader.AtEnd()) {
    if (!reader.NextIsUniversal(ber::kSet)) {
      return ReadStatus::Malformed;
    }
    PASS_UP(reader.Skip());
  }
  PASS_UP(reader.Leave());
  return ReadStatus::Ok;
}

// SafeContents: a SEQUENCE OF SafeBag, here or inside a safeContentsBag.
ReadStatus ReadSafeBags(BerReader& reader, SafeBagSink* sink) noexcept {
  PASS_UP(reader.EnterSequence());
  while (!reader.AtEnd()) {
    PASS_UP(ReadSafeBag(reader, sink));
  }
  PASS_UP(reader.Leave());
  return ReadStatus::Ok;
}

// EncryptedData: version, then EncryptedContentInfo with the content type, the algorithm and
// the [0] IMPLICIT encrypted content, then the [1] IMPLICIT unprotectedAttrs that version 2
// added, which are skipped: any attribute may stand in them. Nothing else follows.
ReadStatus ReadEncryptedData(BerReader& reader, SafeBagSink* sink) noexcept {
  PASS_UP(reader.EnterSequence());
  std::uint32_t version = 0;
  PASS_UP(ReadVersion(reader, &version));
  PASS_UP(reader.EnterSequence());
  ByteView contentType;
  PASS_UP(reader.ReadOid(&contentType));
  ByteView algorithm;
  PASS_UP(reader.ReadElement(&algorithm));
  BerString ciphertext;
  PASS_UP(reader.ReadString(BerClass::Context, 0, &ciphertext));
  PASS_UP(reader.Leave());
  if (reader.NextIs(BerClass::Context, 1)) {
    PASS_UP(reader.Skip());
  }
  PASS_UP(reader.Leave());
  return sink->TakeEncryptedSafeContents(algorithm, &ciphertext);
}

// A ContentInfo of the AuthenticatedSafe: contentType and [0] EXPLICIT content.
ReadStatus ReadContentInfo(BerReader& reader, SafeBagSink* sink) noexcept {
  PASS_UP(reader.EnterSequence());
  ByteView contentType;
  PASS_UP(reader.ReadOid(&contentType));
  PASS_UP(reader.Enter(BerClass::Context, 0));
  if (OidIs(contentType, kDataOid)) {
    BerString safeContents;
    PASS_UP(reader.ReadOctetString(&safeContents));
    const WritableBytes writable = reader.Writable(safeContents);
    if (!safeContents.joined.Empty()) {
      PASS_UP(sink->KeepJoinedSafeContents(&safeContents.joined));
    }
    PASS_UP(writable.empty() ? ReadSafeContents(safeContents.bytes, sink)
                             : ReadSafeContents(writable, sink));
  } else if (OidIs(contentType, kEncryptedDataOid)) {
    PASS_UP(ReadEncryptedData(reader, sink));
  } else {
    return ReadStatus::Unsupported;  // enveloped data, or a type no producer writes here
  }
  PASS_UP(reader.Leave());
  PASS_UP(reader.Leave());
  return ReadStatus::Ok;
}

// The bytes must be one element with nothing after it.
template <typename Bytes>
ReadStatus ReadWhole(Bytes bytes, ReadStatus (*read)(BerReader&, SafeBagSink*),
                     SafeBagSink* sink) noexcept {
  BerReader reader(bytes);
  PASS_UP(read(reader, sink));
  return reader.AtEnd() ? ReadStatus::Ok : ReadStatus::Malformed;
}

ReadStatus ReadContentInfos(BerReader& reader, SafeBagSink* sink) noexcept {
  PASS_UP(reader.EnterSequence());
  while (!reader.AtEnd()) {
    PASS_UP(ReadContentInfo(reader, sink));
  }
  PASS_UP(reader.Leave());
  return ReadStatus::Ok;
}

}  // namespace

bool LooksLikePfx(ByteView file) noexcept {
  BerReader reader(file);
  BerReader fields(file);
  std::uint32_t version = 0;
  ByteView contentType;
  if (reader.EnterSequence() != ReadStatus::Ok || reader.ReadUint32(&version) != ReadStatus::Ok ||
      version != kPfxVersion || reader.EnterSequence() != ReadStatus::Ok ||
      reader.ReadOid(&contentType) != ReadStatus::Ok) {
    return false;
  }
  // Its own fields: version, authSafe and at most one more, the MacData. What follows the
  // element is not looked at.
  if (fields.EnterSequence() != ReadStatus::Ok || fields.Skip() != ReadStatus::Ok ||
      fields.Skip() != ReadStatus::Ok || (!fields.AtEnd() && fields.Skip() != ReadStatus::Ok)) {
    return false;
  }
  return fields.Leave() == ReadStatus::Ok;
}

ReadStatus ReadPfx(ByteView file, Pfx* pfx) noexcept {
  BerReader reader(file);
  PASS_UP(reader.EnterSequence());
  std::uint32_t version = 0;
  PASS_UP(ReadVersion(reader, &version));
  if (version != kPfxVersion) {
    return ReadStatus::Malformed;
  }
  PASS_UP(reader.EnterSequence());
  ByteView contentType;
  PASS_UP(reader.ReadOid(&contentType));
  if (OidIs(contentType, kSignedDataOid)) {
    return ReadStatus::Unsupported;  // public-key integrity
  }
  if (!OidIs(contentType, kDataOid)) {
    return ReadStatus::Malformed;
  }
  PASS_UP(reader.Enter(BerClass::Context, 0));
  PASS_UP(reader.ReadOctetString(&pfx->authenticatedSafe));
  PASS_UP(reader.Leave());
  PASS_UP(reader.Leave());
  pfx->macData = {};
  if (!reader.AtEnd()) {
    PASS_UP(reader.ReadElement(&pfx->macData));
  }
  return reader.Leave();
}

ReadStatus ReadAuthenticatedSafe(ByteView authenticatedSafe, SafeBagSink* sink) noexcept {
  return ReadWhole(authenticatedSafe, ReadContentInfos, sink);
}

ReadStatus ReadAuthenticatedSafe(WritableBytes authenticatedSafe, SafeBagSink* sink) noexcept {
  return ReadWhole(authenticatedSafe, ReadContentInfos, sink);
}

ReadStatus ReadSafeContents(ByteView safeContents, SafeBagSink* sink) noexcept {
  return ReadWhole(safeContents, ReadSafeBags, sink);
}

ReadStatus ReadSafeContents(WritableBytes safeContents, SafeBagSink* sink) noexcept {
  return ReadWhole(safeContents, ReadSafeBags, sink);
}
