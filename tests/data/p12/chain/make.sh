#!/usr/bin/env bash
# A server certificate with its chain, as a Windows export with "include all certificates in
# the certification path" holds it: the leaf (CN=localhost) with its key and local key ID, and
# the intermediate CA without one; root.pem is the root that signed the intermediate, which
# tests/e2e/nginx_test.sh trusts when it checks the chain nginx serves.
# Needs: openssl 3, python3 with cryptography.
source "$(dirname "$0")/../fixture_lib.sh"
rm -f "$OUT"/*.p12 "$OUT"/*.pem "$OUT"/expected/*.der

cat >"$W/ca.ext" <<'EXT'
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
EXT
cat >"$W/leaf.ext" <<'EXT'
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
EXT

sign() {  # NAME ISSUER EXTFILE
  openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$W/$1.key" 2>/dev/null
  openssl req -new -key "$W/$1.key" -subj "/CN=$1" -out "$W/$1.csr"
  openssl x509 -req -in "$W/$1.csr" -CA "$W/$2.crt" -CAkey "$W/$2.key" -days 7300 \
    -set_serial "0x$(openssl rand -hex 8)" -extfile "$3" -out "$W/$1.crt" 2>/dev/null
}

pair chain_root 2048
sign chain_intermediate chain_root "$W/ca.ext"
sign localhost chain_intermediate "$W/leaf.ext"
openssl verify -CAfile "$W/chain_root.crt" -untrusted "$W/chain_intermediate.crt" \
  "$W/localhost.crt" >/dev/null
cp "$W/chain_root.crt" "$OUT/root.pem"

openssl pkcs12 -export -inkey "$W/localhost.key" -in "$W/localhost.crt" \
  -certfile "$W/chain_intermediate.crt" -name localhost -passout "pass:$PW" \
  -out "$OUT/server_with_chain.p12"
row server_with_chain server_with_chain.p12 "pw:$PW" S_OK localhost

write_manifest "OpenSSL 3 (openssl pkcs12 -export -certfile): a leaf with its key and the" \
  "intermediate CA that signed it, as Windows exports a certificate with its path"
