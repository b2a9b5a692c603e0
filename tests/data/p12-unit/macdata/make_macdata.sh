#!/usr/bin/env bash
# Unencrypted PKCS#12 files holding one certificate, each with a MacData of another digest
# (PKCS#12 KDF, ID 3), written by OpenSSL; the password is "pässwörd" in UTF-8. empty_password
# has the empty password, whose BMPString is the terminator alone.
# Usage: tests/data/p12-unit/macdata/make_macdata.sh   (overwrites the .p12 files here)
set -euo pipefail
cd "$(dirname "$0")"
PW=$'p\xc3\xa4ssw\xc3\xb6rd'
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
openssl x509 -inform DER -in ../alice.cer.der -out "$work/cert.pem"

for digest in md5 sha1 sha224 sha256 sha384 sha512 sha512-224 sha512-256; do
  openssl pkcs12 -export -nokeys -in "$work/cert.pem" -certpbe NONE -macalg "$digest" \
    -iter 2048 -passout "pass:$PW" -out "mac_$digest.p12"
done
openssl pkcs12 -export -nokeys -in "$work/cert.pem" -certpbe NONE -macalg sha256 \
  -iter 2048 -passout pass: -out empty_password.p12
