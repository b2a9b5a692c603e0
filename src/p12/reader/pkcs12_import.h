// The import of one PKCS#12 file into a store: the MAC checked first, then every protected
// part decrypted, each derivation counted against the bounds before it runs. One pass over
// the file; every password form and every decrypted byte stays in wiping buffers.
#pragma once

#include "p12/ber/ber_reader.h"
#include "p12/read_error.h"
#include "p12/reader/pkcs12_store.h"

// Statuses: WrongPassword (the MAC or a decryption says so, or decrypted bytes are not what they
// must be), Malformed or TooDeep (the structure, a MacData or an algorithm identifier is not what
// it must be), Unsupported (an algorithm or integrity mode read nowhere here), OverBounds (a
// derivation asks for more than the limits of p12/limits.h allow), NoMemory.

// `password` is zero-terminated UTF-16, or null for none.
ReadStatus ImportPkcs12(ByteView file, const char16_t* password, Pkcs12Store* store) noexcept;
