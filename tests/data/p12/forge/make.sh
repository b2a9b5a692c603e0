#!/usr/bin/env bash
# node-forge (npm) files: forge.pkcs12.toPkcs12Asn1 with its default 3DES (PKCS#12 PBES1 on key
# and certificates) and with each of its PBES2 ciphers, all with its SHA-1 MAC. node-forge is
# installed from package.json into NODE_FIXTURES (default /tmp/node-fixtures-forge), outside
# the repository.
# Needs: openssl 3, python3 with cryptography, node and npm.
source "$(dirname "$0")/../fixture_lib.sh"
rm -f "$OUT"/*.p12 "$OUT"/expected/*.der
npm_producer

pair forge_pair rsa1024
forge_p12() {  # FILE ALGORITHM
  node "$OUT/forge_p12.js" "$W/forge_pair.key" "$W/forge_pair.crt" "$PW" "$2" "$OUT/$1"
}

for algorithm in 3des aes128 aes192 aes256 des; do
  forge_p12 "forge_$algorithm.p12" "$algorithm"
  row "forge_$algorithm" "forge_$algorithm.p12" "pw:$PW" S_OK forge_pair
done
row forge_3des_wrong_password forge_3des.p12 pw:wrong CONV_E_BAD_PASSWORD
row forge_aes256_wrong_password forge_aes256.p12 pw:wrong CONV_E_BAD_PASSWORD

write_manifest "node-forge $(node -p 'require("node-forge/package.json").version')" \
  "(forge.pkcs12.toPkcs12Asn1, algorithm as in the file name)."
