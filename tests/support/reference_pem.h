// Base64 and PEM framing from OpenSSL's encoder, as an independent reference for the output
// tests. Targets that include this link OpenSSL::Crypto.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <string>

// The standard encoding, without line ends.
inline std::string ReferenceBase64(const std::uint8_t* bytes, std::size_t length) {
  std::string text(4 * ((length + 2) / 3) + 1, '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes,
                                static_cast<int>(length));
  text.resize(static_cast<std::size_t>(written));
  return text;
}

// The same in lines of 76 characters, with CR LF after every full line.
inline std::string ReferencePemBody(const std::string& der) {
  std::string plain =
      ReferenceBase64(reinterpret_cast<const std::uint8_t*>(der.data()), der.size());
  std::string body;
  for (std::size_t at = 0; at < plain.size(); at += 76) {
    body += plain.substr(at, 76);
    if (plain.size() - at >= 76) {
      body += "\r\n";
    }
  }
  return body;
}

// The body's last line is ended once: no empty line before the END line, which strict readers
// such as OpenSSL refuse.
inline std::string ReferencePem(const std::string& label, const std::string& der) {
  std::string body = ReferencePemBody(der);
  bool lineEnded = body.empty() || body.compare(body.size() - 2, 2, "\r\n") == 0;
  return "-----BEGIN " + label + "-----\r\n" + body + (lineEnded ? "" : "\r\n") + "-----END " +
         label + "-----";
}
