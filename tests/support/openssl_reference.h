// OpenSSL as the reference the PKCS#12 cryptography is checked against, and the byte helpers
// those checks share. Tests only: the program never links OpenSSL.
#pragma once

#include <openssl/evp.h>
#include <openssl/pkcs12.h>

#include <cstdint>
#include <string>

#include "p12/crypto/kdf.h"
#include "support/bytes.h"
#include "support/kdf_vectors.h"

inline const EVP_MD* ReferenceDigest(Digest digest) {
  switch (digest) {
    case Digest::Md5:
      return EVP_md5();
    case Digest::Sha1:
      return EVP_sha1();
    case Digest::Sha224:
      return EVP_sha224();
    case Digest::Sha256:
      return EVP_sha256();
    case Digest::Sha384:
      return EVP_sha384();
    case Digest::Sha512:
      return EVP_sha512();
    case Digest::Sha512_224:
      return EVP_sha512_224();
    case Digest::Sha512_256:
      return EVP_sha512_256();
    case Digest::Sha3_224:
      return EVP_sha3_224();
    case Digest::Sha3_256:
      return EVP_sha3_256();
    case Digest::Sha3_384:
      return EVP_sha3_384();
    case Digest::Sha3_512:
      return EVP_sha3_512();
  }
  return nullptr;
}

// With no salt and no password, I is empty and every A_i is H^r(D): OpenSSL refuses that case,
// so it is computed here with OpenSSL's hash.
inline Bytes HashOfDiversifierOnly(std::uint8_t purpose, std::uint32_t iterationCount,
                                   std::size_t outLength, Digest digest) {
  const EVP_MD* md = ReferenceDigest(digest);
  Bytes block(static_cast<std::size_t>(EVP_MD_get_block_size(md)), purpose);
  Bytes hash(static_cast<std::size_t>(EVP_MD_get_size(md)));
  EVP_Digest(block.data(), block.size(), hash.data(), nullptr, md, nullptr);
  for (std::uint32_t round = 1; round < iterationCount; ++round) {
    EVP_Digest(hash.data(), hash.size(), hash.data(), nullptr, md, nullptr);
  }
  Bytes out;
  while (out.size() < outLength) {
    out.insert(out.end(), hash.begin(), hash.end());
  }
  out.resize(outLength);
  return out;
}

// OpenSSL's PKCS#12 KDF over a BMPString password with its terminator; empty is the absent
// password. Empty when OpenSSL fails.
inline Bytes ReferencePkcs12Kdf(Digest digest, const Bytes& bmpPassword, const Bytes& salt,
                                std::uint8_t purpose, std::uint32_t iterationCount,
                                std::size_t outLength) {
  if (bmpPassword.empty() && salt.empty()) {
    return HashOfDiversifierOnly(purpose, iterationCount, outLength, digest);
  }
  Bytes out(outLength);
  const int done = PKCS12_key_gen_uni(
      const_cast<unsigned char*>(bmpPassword.empty() ? nullptr : bmpPassword.data()),
      static_cast<int>(bmpPassword.size()), const_cast<unsigned char*>(salt.data()),
      static_cast<int>(salt.size()), purpose, static_cast<int>(iterationCount),
      static_cast<int>(outLength), out.data(), ReferenceDigest(digest));
  return done == 1 ? out : Bytes{};
}
