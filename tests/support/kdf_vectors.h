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

// PBKDF2-HMAC-SHA512: no RFC has them; these are the values that circulate beside RFC 6070's,
// on its inputs (and agree with nettle, OpenSSL and Python's hashlib).
inline const Pbkdf2Vector kPbkdf2Sha512Vectors[] = {
    {Digest::Sha512, "password", "salt", 1,
     "867f70cf1ade02cff3752599a3a53dc4af34c7a669815ae5d513554e1c8cf252"
     "c02d470a285a0501bad999bfe943c08f050235d7d68b1da55e63f73b60a57fce"},
    {Digest::Sha512, "password", "salt", 2,
     "e1d9c16aa681708a45f5c7c4e215ceb66e011a2e9f0040713f18aefdb866d53c"
     "f76cab2868a39b9f7840edce4fef5a82be67335c77a6068e04112754f27ccf4e"},
    {Digest::Sha512, "password", "salt", 4096,
     "d197b1b33db0143e018b12f3d1d1479e6cdebdcc97c5c0f87f6902e072f457b5"
     "143f30602641b3d55cd335988cb36b84376060ecd532e039b742a239434af2d5"},
    {Digest::Sha512, "passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
     "8c0511f4c6e597c6ac6315d8f0362e225f3c501495ba23b868c005174dc4ee71"
     "115b59f9e60cd9532fa33e0f75aefe30225c583a186cd82bd4daea9724a3d3b8"},
};
