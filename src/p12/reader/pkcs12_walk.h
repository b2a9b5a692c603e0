// The walk over a PKCS#12 file's structure: the PFX, its AuthenticatedSafe and the SafeBags of
// each SafeContents, nested ones included, in file order. It hands each bag it knows to a sink
// and skips the rest; it never decrypts, derives or checks a MAC.
#pragma once

#include "p12/ber/ber_reader.h"

// Statuses of the walk: Malformed or TooDeep (not the structure, or nested beyond the bound),
// Unsupported (a structure read nowhere here: public-key integrity or enveloped data), NoMemory.

// What the walk hands over. Views point into the bytes walked, valid only during the call
// unless said otherwise; a string in pieces comes joined, and the sink may take it over. A sink
// that fails stops the walk, which returns the sink's status as it is.
//
// Bytes walked as writable are the caller's own: each string in pieces in them is joined in
// place, once, and so is every string nested in it, so that no level of the file is copied
// again. Bytes walked as read-only get each outermost string in pieces joined into a copy of
// its size, which the walk inside it then rewrites in turn.
class SafeBagSink {
 public:
  // A certBag of type x509Certificate: the certificate's DER bytes.
  virtual ReadStatus TakeCertificate(ByteView certificate) noexcept = 0;
  // A keyBag: the whole PrivateKeyInfo element, and the same bytes as writable when the walk
  // may rewrite them (else empty).
  virtual ReadStatus TakePrivateKeyInfo(ByteView privateKeyInfo,
                                        WritableBytes writable) noexcept = 0;
  // A pkcs8ShroudedKeyBag, or an encryptedData ContentInfo of the AuthenticatedSafe: the
  // whole AlgorithmIdentifier element and the ciphertext. The views stay valid while the
  // bytes walked do.
  virtual ReadStatus TakeShroudedKey(ByteView algorithm, BerString* ciphertext) noexcept = 0;
  virtual ReadStatus TakeEncryptedSafeContents(ByteView algorithm,
                                               BerString* ciphertext) noexcept = 0;
  // A SafeContents joined from pieces, before its bags are walked: the sink keeps the bytes
  // for as long as it keeps views into them (they stay in place when moved).
  virtual ReadStatus KeepJoinedSafeContents(SecretBytes* bytes) noexcept = 0;

 protected:
  ~SafeBagSink() = default;
};

// Whether the bytes begin with a PFX: one BER element, a SEQUENCE of the version 3, a
// ContentInfo and at most one element after it. Reads no further into it than the
// ContentInfo's type. Bytes after the element are not looked at: Windows' export leaves the
// slack of its buffer there, and the MAC never covers them.
bool LooksLikePfx(ByteView file) noexcept;

struct Pfx {
  BerString authenticatedSafe;  // the content of the authSafe data ContentInfo
  ByteView macData;             // the whole MacData element; empty when there is none
};

// The PFX, the file's first element; what follows it is not read.
ReadStatus ReadPfx(ByteView file, Pfx* pfx) noexcept;
// Each ContentInfo in order: the bags of a data one now, an encryptedData one to the sink.
ReadStatus ReadAuthenticatedSafe(ByteView authenticatedSafe, SafeBagSink* sink) noexcept;
ReadStatus ReadAuthenticatedSafe(WritableBytes authenticatedSafe, SafeBagSink* sink) noexcept;
ReadStatus ReadSafeContents(ByteView safeContents, SafeBagSink* sink) noexcept;
ReadStatus ReadSafeContents(WritableBytes safeContents, SafeBagSink* sink) noexcept;
