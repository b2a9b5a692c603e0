// The byte forms of a password that PKCS#12 producers derive keys from, in the order they are
// tried, each in wiping buffers. Never derives anything itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/secret_bytes.h"
#include "p12/read_error.h"

// One password form as the derivations take it: the BMPString with its two-byte
// terminator (none for the absent password) for the PKCS#12 KDF, the UTF-8
// bytes for PBKDF1 and PBKDF2.
struct PasswordBytes {
  std::span<const std::uint8_t> bmp;
  std::span<const std::uint8_t> utf8;
};

struct PasswordForm {
  SecretBytes bmp;   // UTF-16BE with its two-byte terminator; zero bytes for the absent form
  SecretBytes utf8;  // no terminator
  // Tried only when a MAC can confirm it: without one, a second form of a typed password would
  // double the chance that a wrong key's padding looks right, and openssl does not try it.
  bool needsMac = false;

  PasswordBytes Bytes() const noexcept {
    return {{bmp.Bytes(), bmp.Length()}, {utf8.Bytes(), utf8.Length()}};
  }
};

inline constexpr std::size_t kMaxPasswordFormCount = 2;

struct PasswordForms {
  PasswordForm forms[kMaxPasswordFormCount];
  std::size_t formCount = 0;
  // The absent and the empty form of no password: producers have used either for each protected
  // part, and one file may hold both.
  bool eachPartEither = false;
};

// For a password: its UTF-16 form, and for one that is not all ASCII also the form OpenSSL
// before 1.1 wrote (each UTF-8 byte one UTF-16 unit), which only a MAC may confirm. For none
// (null): the absent form, then the empty one (00 00). The UTF-8 bytes are the same in all forms.
// WrongPassword for a lone surrogate: it has no UTF-8 form to derive from, and escaped bytes of
// an argument reach here read as Latin-1 (p12/latin1_password.h).
ReadStatus MakePasswordForms(const char16_t* password, PasswordForms* forms) noexcept;
