// The secrets an import derives from a file's password, computed apart from the reader: the salts,
// counts and algorithms as OpenSSL reads them from the file, the PKCS#12 KDF on OpenSSL, PBKDF2,
// the key schedules and the HMAC states on nettle. Each is kept inverted, as the memory scans take
// their needles; the raw bytes are wiped as soon as they are inverted.
#pragma once

#include <string>
#include <vector>

#include "support/bytes.h"

struct nettle_hash;

struct SecretNeedle {
  std::string what;
  Bytes inverted;
};

// For the MAC: its key and the key's inner and outer HMAC states. For each shrouded key and
// encrypted SafeContents OpenSSL sees without decrypting: the cipher key, slices of its key
// schedule as it stands after the decryption, and, under PBES2, the inner and outer HMAC states
// of PBKDF2 keyed by the password. Empty, with a test failure, for what it cannot compute.
std::vector<SecretNeedle> DerivedSecretNeedles(const std::string& file,
                                               const Bytes& invertedPassword);
// The same for one EncryptedPrivateKeyInfo file.
std::vector<SecretNeedle> DerivedItemNeedles(const std::string& file,
                                             const Bytes& invertedPassword);
// The inner and outer HMAC states of `key` under `hash`.
std::vector<SecretNeedle> HmacStateNeedles(const nettle_hash& hash, const Bytes& key);
