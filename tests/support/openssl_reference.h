// OpenSSL as the reference the PKCS#12 cryptography is checked against, and the byte helpers
// those checks share. Tests only: the program never links OpenSSL.
#pragma once

#include <openssl/evp.h>
#include <openssl/pkcs12.h>

#include <cstdint>
#include <string>

#include "p12/crypto/kdf.h"
#include "support/bytes.h"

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
  }
  return nullptr;
}

inline Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The BMPString form of a UTF-8 password, as the PKCS#12 KDF takes it:
// UTF-16BE with a two-byte terminator. Code points beyond the BMP are not needed here.
inline Bytes BmpForm(const std::string& utf8) {
  Bytes bmp;
  for (std::size_t i = 0; i < utf8.size();) {
    auto byte = static_cast<unsigned char>(utf8[i]);
    char32_t code = byte;
    std::size_t length = 1;
    if (byte >= 0xE0) {
      code = byte & 0x0F;
      length = 3;
    } else if (byte >= 0xC0) {
      code = byte & 0x1F;
      length = 2;
    }
    for (std::size_t k = 1; k < length; ++k) {
      code = code << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    }
    bmp.push_back(static_cast<std::uint8_t>(code >> 8));
    bmp.push_back(static_cast<std::uint8_t>(code));
    i += length;
  }
  bmp.push_back(0);
  bmp.push_back(0);
  return bmp;
}

struct Pbkdf2Vector {
  Digest digest;
  std::string password;
  std::string salt;
  std::uint32_t iterationCount;
  std::string expectedHex;
};

// RFC 6070 (PBKDF2-HMAC-SHA1) and RFC 7914 section 11 (PBKDF2-HMAC-SHA256).
inline const Pbkdf2Vector kPbkdf2Vectors[] = {
    {Digest::Sha1, "password", "salt", 1, "0c60c80f961f0e71f3a9b524af6012062fe037a6"},
    {Digest::Sha1, "password", "salt", 2, "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957"},
    {Digest::Sha1, "password", "salt", 4096, "4b007901b765489abead49d926f721d065a429c1"},
    {Digest::Sha1, "passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
     "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
    {Digest::Sha1, std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096,
     "56fa6aa75548099dcc37d7f03425e0c3"},
    {Digest::Sha256, "passwd", "salt", 1,
     "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
     "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
    {Digest::Sha256, "Password", "NaCl", 80000,
     "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
     "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
};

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
