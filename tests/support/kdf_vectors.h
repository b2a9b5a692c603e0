// The derivations' published vectors and the password form they take, without OpenSSL: the
// Windows test program has them too.
#pragma once

#include <cstdint>
#include <string>

#include "p12/crypto/kdf.h"
#include "support/bytes.h"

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
