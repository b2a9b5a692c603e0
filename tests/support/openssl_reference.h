// OpenSSL as the reference the PKCS#12 cryptography is checked against, and the byte helpers
// those checks share. Tests only: the program never links OpenSSL.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

#include "p12/kdf.h"

using Bytes = std::vector<std::uint8_t>;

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

inline Bytes FromHex(const std::string& hex) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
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
