#!/usr/bin/env bash
# EncryptedPrivateKeyInfo blobs of one key under every password-based scheme the reader decrypts,
# written by OpenSSL: the PKCS#12 PBE algorithms and PBES1 (-v1), PBES2 with each cipher and PRF
# (-v2, -v2prf). plain.der is the PrivateKeyInfo each must decrypt to. The password is
# "pässwörd" in UTF-8, so the PKCS#12 KDF's BMPString and PBKDF's UTF-8 forms both matter.
# Usage: tests/data/p12-unit/pkcs8/make_pkcs8.sh   (overwrites the .der files here)
set -euo pipefail
cd "$(dirname "$0")"
PW=$'p\xc3\xa4ssw\xc3\xb6rd'
KEY=../alice.key.der
LEGACY=(-provider legacy -provider default)

openssl pkcs8 -topk8 -inform DER -in "$KEY" -outform DER -nocrypt -out plain.der

for alg in PBE-SHA1-RC4-128 PBE-SHA1-RC4-40 PBE-SHA1-3DES PBE-SHA1-2DES PBE-SHA1-RC2-128 \
  PBE-SHA1-RC2-40 PBE-MD5-DES PBE-MD5-RC2-64 PBE-SHA1-DES PBE-SHA1-RC2-64; do
  openssl pkcs8 -topk8 "${LEGACY[@]}" -inform DER -in "$KEY" -outform DER -v1 "$alg" \
    -iter 2048 -passout "pass:$PW" -out "v1_$alg.der"
done

for cipher in aes-128-cbc aes-192-cbc aes-256-cbc des-ede3-cbc des-cbc rc2-cbc rc2-40-cbc \
  rc2-64-cbc camellia-128-cbc camellia-192-cbc camellia-256-cbc; do
  openssl pkcs8 -topk8 "${LEGACY[@]}" -inform DER -in "$KEY" -outform DER -v2 "$cipher" \
    -iter 2048 -passout "pass:$PW" -out "v2_$cipher.der"
done

for prf in hmacWithSHA1 hmacWithSHA224 hmacWithSHA256 hmacWithSHA384 hmacWithSHA512 \
  hmacWithSHA512-224 hmacWithSHA512-256; do
  openssl pkcs8 -topk8 -inform DER -in "$KEY" -outform DER -v2 aes-256-cbc -v2prf "$prf" \
    -iter 1000 -passout "pass:$PW" -out "v2prf_$prf.der"
done
