// The RSA numbers of a PrivateKeyInfo and the RSA public key of an X.509 certificate, read in
// place: what matching a key to a certificate and writing the key blob need. Never copies.
#pragma once

#include "p12/ber/ber_reader.h"
#include "p12/limits.h"

// Magnitudes, big-endian, leading zero octets left out.
struct RsaKeyNumbers {
  ByteView modulus;
  ByteView publicExponent;
  ByteView privateExponent;
  ByteView prime1;
  ByteView prime2;
  ByteView exponent1;
  ByteView exponent2;
  ByteView coefficient;
};

// Both readings give Malformed for bytes that are not the structure and set `isRsa` on Ok:
// false for another algorithm, an RSA key of more than two primes, or one with a number longer
// than the number it must be below, none of which is ever acquirable; the numbers are then left
// unread. A modulus longer than kMaxModulusBits (p12/limits.h) gives OverBounds.

// `keyBytes` receives the RSAPrivateKey's bytes when they came in pieces; the numbers may
// point into them, or into `privateKeyInfo`. NoMemory when joining those pieces fails.
ReadStatus ReadRsaPrivateKeyInfo(ByteView privateKeyInfo, RsaKeyNumbers* numbers,
                                 BerString* keyBytes, bool* isRsa) noexcept;
// The same over bytes the reading may rewrite: the RSAPrivateKey in pieces is joined in place,
// and `keyBytes` stays empty.
ReadStatus ReadRsaPrivateKeyInfo(WritableBytes privateKeyInfo, RsaKeyNumbers* numbers,
                                 BerString* keyBytes, bool* isRsa) noexcept;

// The certificate's subjectPublicKeyInfo, when it holds an RSA key: its modulus and public
// exponent as magnitudes pointing into `certificate`. Malformed unless the bytes are one
// Certificate: tbsCertificate read to its end, signatureAlgorithm, signatureValue, nothing more.
ReadStatus ReadCertificateRsaKey(ByteView certificate, ByteView* modulus, ByteView* publicExponent,
                                 bool* isRsa) noexcept;

// A certificate as it is stored and written out: the bytes as they came (`header` empty), or,
// for one whose outer SEQUENCE has an indefinite length, a definite header before its three
// fields, each one definite-length element and copied unchanged, so that the signature over
// tbsCertificate still verifies. Any other indefinite form is left as it came, to be refused.
struct CertificateEncoding {
  std::uint8_t header[2 + sizeof(std::size_t)] = {};
  std::size_t headerLength = 0;
  ByteView body;
};

CertificateEncoding DefiniteCertificate(ByteView certificate) noexcept;
