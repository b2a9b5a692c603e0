#!/usr/bin/env bash
# The PKCS#12 files of RFC 9579 Appendix A as revised by RFC 9879 (PBMAC1; password "1234"),
# from their Base64 in appendix_a.txt. A.1 to A.3 are valid (HMAC-SHA-256 or -512, PBKDF2 with
# HMAC-SHA-256 or -512); in A.4 (iteration count) and A.5 (salt) only the MAC fails; A.6 lacks
# PBKDF2's keyLength. Debian 12's openssl (3.0) cannot check PBMAC1, so the expected pair is what
# it decrypts with -nomacver; Python `cryptography` (its own OpenSSL 3.4 or later) checks the MAC.
# Needs: openssl 3, python3 with cryptography.
source "$(dirname "$0")/../fixture_lib.sh"
rm -f "$OUT"/*.p12 "$OUT"/expected/*.der
export OPENSSL_READ_OPTIONS=-nomacver
VECTOR_PW=1234

for i in 1 2 3 4 5 6; do
  awk -v section="A.$i" '/^A\./ { on = ($0 == section); next } on && !/^#/' \
    "$OUT/appendix_a.txt" | base64 -d >"$OUT/rfc9579_a$i.p12"
done

# The vectors' one key and certificate, as openssl decrypts them.
openssl pkcs12 -in "$OUT/rfc9579_a1.p12" -passin "pass:$VECTOR_PW" -nomacver -nocerts -nodes \
  2>/dev/null | openssl pkey -out "$W/rfc9579.key"
openssl pkcs12 -in "$OUT/rfc9579_a1.p12" -passin "pass:$VECTOR_PW" -nomacver -nokeys \
  2>/dev/null | openssl x509 -out "$W/rfc9579.crt"

row rfc9579_a1_sha256_hmac_and_prf rfc9579_a1.p12 "pw:$VECTOR_PW" S_OK rfc9579
row rfc9579_a1_wrong_password rfc9579_a1.p12 pw:4321 CONV_E_BAD_PASSWORD
row rfc9579_a2_sha512_prf rfc9579_a2.p12 "pw:$VECTOR_PW" S_OK rfc9579
row rfc9579_a3_sha512_hmac_and_prf rfc9579_a3.p12 "pw:$VECTOR_PW" S_OK rfc9579
row rfc9579_a4_wrong_iteration_count rfc9579_a4.p12 "pw:$VECTOR_PW" CONV_E_BAD_PASSWORD
row rfc9579_a5_wrong_salt rfc9579_a5.p12 "pw:$VECTOR_PW" CONV_E_BAD_PASSWORD
row rfc9579_a6_no_key_length rfc9579_a6.p12 "pw:$VECTOR_PW" CONV_E_P12_DECODE

write_manifest "RFC 9579 Appendix A (revised by RFC 9879), from appendix_a.txt."
