#!/usr/bin/env bash
# Files for the core scan at exit (tests/e2e/core_scan_test.cpp): runs that decrypt a key and
# then do not write it out. Beside each file, expected/NAME.key.der is the key whose numbers must
# be gone from the process at its exit, also where the case fails.
# Needs: openssl 3, python3 with cryptography, java (JDK 17) for TwoKeyPasswords.java.
source "$(dirname "$0")/../fixture_lib.sh"
rm -f "$OUT"/*.p12 "$OUT"/expected/*.der

pair core_pair rsa2048
pair core_other rsa1024
openssl_source core_pair "$PW" "$OUT/core_pair.p12"
row core_pair core_pair.p12 "pw:$PW" S_OK core_pair
expect core_other

# A key without any certificate, shrouded and plain.
openssl pkcs12 -export -nocerts -inkey "$W/core_pair.key" -passout "pass:$PW" \
  -out "$OUT/core_key_only.p12"
row core_key_only core_key_only.p12 "pw:$PW" CONV_E_NO_CERTIFICATE
openssl pkcs12 -export -nocerts -inkey "$W/core_pair.key" -keypbe NONE -passout "pass:$PW" \
  -out "$OUT/core_plain_key_only.p12"
row core_plain_key_only core_plain_key_only.p12 "pw:$PW" CONV_E_NO_CERTIFICATE

# A public exponent above 32 bits: read, checked, and not exported.
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 \
  -pkeyopt rsa_keygen_pubexp:0x100000001 -out "$W/core_big_exponent.key" 2>/dev/null
openssl req -x509 -new -key "$W/core_big_exponent.key" -subj /CN=core_big_exponent -days 7300 \
  -out "$W/core_big_exponent.crt"
openssl_source core_big_exponent "$PW" "$OUT/core_big_exponent.p12"
row core_big_exponent core_big_exponent.p12 "pw:$PW" CONV_E_KEY_EXTRACTION
expect core_big_exponent

# The first key under the store password, a second one under a password of its own. Should the
# second key's padding hold under the store password (1 in 256), its row gives another message
# and the conversion test says so: make the file again.
openssl_source core_other "$PW" "$W/core_other.p12"
java "$OUT/TwoKeyPasswords.java" "$OUT/core_pair.p12" "$W/core_other.p12" "$PW" \
  "$OUT/core_second_key_password.p12" "$PW" second-key-pw
row core_second_key_password core_second_key_password.p12 "pw:$PW" CONV_E_BAD_PASSWORD

write_manifest "OpenSSL 3 files of one 2048-bit key, without a certificate or with an exponent" \
  "above 32 bits; core_second_key_password.p12 by TwoKeyPasswords.java (java.security.KeyStore)."
