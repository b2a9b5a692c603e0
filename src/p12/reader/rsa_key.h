// The RSA numbers of a PrivateKeyInfo and the RSA public key of an X.509 certificate, read in
// place: what matching a key to a certificate and writing the key blob need. Never copies.
#pragma once

#include "p12/ber/ber_reader.h"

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

enum class KeyInfoStatus {
  Rsa,
  NotRsa,  // another algorithm, or an RSA key of more than two primes: never acquirable
  Malformed,
  OverBounds,  // a modulus longer than kMaxModulusBits
  NoMemory,
};

// Where OpenSSL's and CryptoAPI's RSA stop; a longer key is refused from its modulus' header.
inline constexpr std::size_t kMaxModulusBits = 16384;

// `keyBytes` receives the RSAPrivateKey's bytes when they came in pieces; the numbers may
// point into them, or into `privateKeyInfo`.
KeyInfoStatus ReadRsaPrivateKeyInfo(ByteView privateKeyInfo, RsaKeyNumbers* numbers,
                                    BerString* keyBytes) noexcept;

// The certificate's subjectPublicKeyInfo, when it holds an RSA key: its modulus and public
// exponent as magnitudes pointing into `certificate`. Malformed unless the bytes are one
// Certificate: tbsCertificate read to its end, signatureAlgorithm, signatureValue, nothing more.
KeyInfoStatus ReadCertificateRsaKey(ByteView certificate, ByteView* modulus,
                                    ByteView* publicExponent) noexcept;

// Whether two magnitudes are the same number.
bool SameMagnitude(ByteView left, ByteView right) noexcept;
