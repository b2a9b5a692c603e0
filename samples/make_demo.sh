#!/usr/bin/env bash
# Makes samples/demo.p12 for the quick start: a throwaway 2048-bit RSA key with a self-signed
# certificate, in OpenSSL 3's default PKCS#12 form, password "demo". Never use it for anything
# real: the key is public.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$work/demo.key" 2>/dev/null
openssl req -x509 -new -key "$work/demo.key" -subj "/CN=brantex demo" -days 7300 \
  -out "$work/demo.crt"
openssl pkcs12 -export -inkey "$work/demo.key" -in "$work/demo.crt" -name "brantex demo" \
  -passout pass:demo -out demo.p12
chmod 644 demo.p12
