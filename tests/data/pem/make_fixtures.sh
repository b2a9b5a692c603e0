#!/usr/bin/env bash
# Makes the PKCS#12 file of the output-file tests from the 512-bit test key, small enough that
# both PEM bodies stay a few lines long:
#   rsa512_cert.der  a self-signed certificate for ../keys/rsa512.pem, DER
#   rsa512.p12       that key and certificate, password "pem-test", in 3DES and a SHA-1 MAC,
#                    which every PKCS#12 reader takes
# The key file the conversion must write is the PEM framing of ../keys/rsa512.der.
# Usage: tests/data/pem/make_fixtures.sh   (overwrites the files in this folder)
set -euo pipefail
cd "$(dirname "$0")"

key=../keys/rsa512.pem
cert_pem=$(mktemp)
trap 'rm -f "$cert_pem"' EXIT

openssl req -x509 -new -key "$key" -subj "/CN=brantex output test" -days 36500 -sha256 \
  -out "$cert_pem"
openssl x509 -in "$cert_pem" -outform DER -out rsa512_cert.der
openssl pkcs12 -export -inkey "$key" -in "$cert_pem" -passout pass:pem-test \
  -keypbe PBE-SHA1-3DES -certpbe PBE-SHA1-3DES -macalg sha1 -out rsa512.p12
chmod 0644 rsa512.p12
