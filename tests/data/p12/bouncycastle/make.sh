#!/usr/bin/env bash
# BouncyCastle files (BcPkcs12.java): its PKCS12PfxPduBuilder with PBES2 AES-256 (PBKDF2 with
# HMAC-SHA-1) and a SHA-256 MAC, the same with SHA-1 3DES for the key, RC2-40 for the
# certificates and a SHA-1 MAC, and its own PKCS12 KeyStore ("BC" provider) with the store's
# defaults. BouncyCastle writes the PFX in BER (indefinite lengths; its KeyStore also splits the
# authSafe OCTET STRING).
# Needs: openssl 3, python3 with cryptography, java (JDK 17), libbcprov-java and libbcpkix-java.
source "$(dirname "$0")/../fixture_lib.sh"
rm -f "$OUT"/*.p12 "$OUT"/expected/*.der
BC=${BC_JARS:-/usr/share/java/bcprov.jar:/usr/share/java/bcpkix.jar:/usr/share/java/bcutil.jar}

pair bc_pair rsa2048
openssl pkcs8 -topk8 -nocrypt -in "$W/bc_pair.key" -outform DER -out "$W/key.pk8"
openssl x509 -in "$W/bc_pair.crt" -outform DER -out "$W/cert.der"

for scheme in aes256 3des keystore; do
  java -cp "$BC" "$OUT/BcPkcs12.java" "$W/key.pk8" "$W/cert.der" "$PW" "$OUT/bc_$scheme.p12" \
    "$scheme"
  row "bc_$scheme" "bc_$scheme.p12" "pw:$PW" S_OK bc_pair
done
row bc_keystore_wrong_password bc_keystore.p12 pw:wrong CONV_E_BAD_PASSWORD

write_manifest "BouncyCastle $(basename "$(readlink -f /usr/share/java/bcprov.jar)" .jar) (BcPkcs12.java, scheme as in the file name)."
