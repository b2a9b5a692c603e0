#!/usr/bin/env bash
# Java 17 keytool PKCS12 stores with each MAC algorithm and each key and certificate protection
# it offers (keystore.pkcs12.* security properties), the pair imported from an OpenSSL file so
# that the key is RSA and known; and, through the KeyStore API (KeyPasswordDiffers.java), a store
# whose key password differs from the store password.
# Needs: openssl 3, python3 with cryptography, keytool and java (JDK 17).
source "$(dirname "$0")/../fixture_lib.sh"
rm -f "$OUT"/*.p12 "$OUT"/expected/*.der
STOREPW=changeit  # keytool wants six characters at least

pair keytool_pair rsa2048
openssl_source keytool_pair "$STOREPW" "$W/source.p12"

keytool_p12() {  # FILE PROPERTY=VALUE...
  local file=$1 property options=()
  shift
  for property in "$@"; do options+=("-J-Dkeystore.pkcs12.$property"); done
  keytool "${options[@]}" -importkeystore -srckeystore "$W/source.p12" -srcstoretype PKCS12 \
    -srcstorepass "$STOREPW" -destkeystore "$OUT/$file" -deststoretype PKCS12 \
    -deststorepass "$STOREPW" -noprompt >/dev/null 2>&1
}

# MAC algorithms (the encryption stays PBES2 AES-256, 10,000 iterations).
for mac in SHA1 SHA224 SHA256 SHA384 SHA512 SHA512/224 SHA512/256; do
  name=keytool_mac_${mac//\//_}
  name=${name,,}
  keytool_p12 "$name.p12" "macAlgorithm=HmacPBE$mac"
  row "$name" "$name.p12" "pw:$STOREPW" S_OK keytool_pair
done
row keytool_mac_sha512_256_wrong_password keytool_mac_sha512_256.p12 pw:wrong CONV_E_BAD_PASSWORD

# Key and certificate protection (the MAC stays HmacPBESHA256).
for cipher in PBEWithSHA1AndDESede PBEWithSHA1AndRC2_40 PBEWithSHA1AndRC2_128 \
  PBEWithSHA1AndRC4_128 PBEWithSHA1AndRC4_40 PBEWithHmacSHA1AndAES_128 \
  PBEWithHmacSHA224AndAES_256 PBEWithHmacSHA384AndAES_128 PBEWithHmacSHA512AndAES_256; do
  name=keytool_${cipher,,}
  keytool_p12 "$name.p12" "keyProtectionAlgorithm=$cipher" "certProtectionAlgorithm=$cipher"
  row "$name" "$name.p12" "pw:$STOREPW" S_OK keytool_pair
done

# Neither a MAC nor encrypted certificates: only the key's padding tells a wrong password.
keytool_p12 keytool_nomac.p12 macAlgorithm=NONE certProtectionAlgorithm=NONE
row keytool_nomac keytool_nomac.p12 "pw:$STOREPW" S_OK keytool_pair
row keytool_nomac_wrong_password keytool_nomac.p12 pw:wrong CONV_E_BAD_PASSWORD

# The key under its own password: the MAC verifies with the store password, the key does not
# decrypt with it; with the key password the MAC fails.
# A wrong key whose padding still holds (1 in 256) would make a file that tells another story.
for tries in $(seq 10); do
  java "$OUT/KeyPasswordDiffers.java" "$W/source.p12" "$STOREPW" \
    "$OUT/keytool_key_password_differs.p12" "$STOREPW" key-password
  PYTHONPATH="$OUT/.." PYTHONDONTWRITEBYTECODE=1 "$PY" - "$OUT/keytool_key_password_differs.p12" \
    "$STOREPW" <<'PYTHON' && break
import sys
import pfx_tool as p
file, password = sys.argv[1:]
infos = p.content_infos(open(file, "rb").read())
bags = [b for i in infos if p.children(i)[0] == p.oid(p.OID_DATA) for b in p.data_bags(i)]
key_bags = [b for b in bags if p.children(b)[0] == p.oid(p.OID_SHROUDED_KEY_BAG)]
shrouded = p.value(p.children(key_bags[0])[1])
sys.exit(p.pbes2_aes_padding_holds(shrouded, password.encode()))
PYTHON
  [ "$tries" -lt 10 ] || { echo "every try decrypted with a valid padding" >&2; exit 1; }
done
row keytool_key_password_differs keytool_key_password_differs.p12 "pw:$STOREPW" \
  CONV_E_BAD_PASSWORD
row keytool_key_password_differs_given_key_password keytool_key_password_differs.p12 \
  pw:key-password CONV_E_BAD_PASSWORD

write_manifest "Java 17 keytool -importkeystore of an OpenSSL file with -J-Dkeystore.pkcs12.* options;" \
  "keytool_key_password_differs.p12 by KeyPasswordDiffers.java (java.security.KeyStore)."
