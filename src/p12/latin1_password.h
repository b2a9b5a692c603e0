// A password argument that is not UTF-8 arrives with its stray bytes escaped (platform/utf8.h).
// Such a password has no UTF-8 form to derive keys from, but its bytes are known: a console in
// Latin-1 (ISO 8859-1) means one character by each byte, so those characters are the password.
#pragma once

#include "common/secret_bytes.h"

enum class Latin1PasswordStatus {
  AsGiven,  // no escaped byte, or a lone surrogate that is no escape: the password stays
  Latin1,   // `text` holds the argument's bytes read as Latin-1
  NoMemory,
};

// For a zero-terminated UTF-16 `password` (or null) that holds escaped bytes, rebuilds the
// argument's bytes (each escape its byte, every character its UTF-8) and writes them read as
// Latin-1, one unit per byte, as zero-terminated UTF-16 in native byte order into `text`.
Latin1PasswordStatus ReadEscapedPasswordAsLatin1(const char16_t* password,
                                                 SecretBytes* text) noexcept;
