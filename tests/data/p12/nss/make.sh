#!/usr/bin/env bash
# NSS pk12util (Firefox, Thunderbird) exports with each key cipher (-c), certificate cipher (-C)
# and MAC digest (-M) it offers, from a scratch NSS database holding an OpenSSL-made pair. NSS
# writes BER (indefinite lengths, the authSafe in a constructed OCTET STRING) with 600,000
# iterations. Its 2-key 3DES export fails ("key does not support the requested operation"), and
# OpenSSL cannot decrypt its PKCS#5 DES-CBC exports, so neither is here.
# Needs: openssl 3, python3 with cryptography, certutil and pk12util (libnss3-tools).
source "$(dirname "$0")/../fixture_lib.sh"
rm -f "$OUT"/*.p12 "$OUT"/expected/*.der

pair nss_pair rsa1024
DB="$W/nss"
mkdir "$DB"
certutil -N -d "sql:$DB" --empty-password
openssl_source nss_pair "$PW" "$W/source.p12"
pk12util -i "$W/source.p12" -d "sql:$DB" -W "$PW" >/dev/null

nss_p12() {  # FILE pk12util options...
  local file=$1
  shift
  pk12util -o "$OUT/$file" -n nss_pair -d "sql:$DB" -W "$PW" "$@" >/dev/null
}

V2="PKCS #12 V2 PBE With SHA-1 And"
declare -A ciphers=(
  [rc4_128]="$V2 128 Bit RC4" [rc4_40]="$V2 40 Bit RC4" [3des]="$V2 3KEY Triple DES-CBC"
  [rc2_128]="$V2 128 Bit RC2 CBC" [rc2_40]="$V2 40 Bit RC2 CBC" [aes_128]=AES-128-CBC
  [aes_192]=AES-192-CBC [aes_256]=AES-256-CBC [camellia_128]=CAMELLIA-128-CBC
  [camellia_192]=CAMELLIA-192-CBC [camellia_256]=CAMELLIA-256-CBC
)
for cipher in $(printf '%s\n' "${!ciphers[@]}" | sort); do
  nss_p12 "nss_$cipher.p12" -c "${ciphers[$cipher]}" -C "${ciphers[$cipher]}"
  row "nss_$cipher" "nss_$cipher.p12" "pw:$PW" S_OK nss_pair
done
row nss_camellia_256_wrong_password nss_camellia_256.p12 pw:wrong CONV_E_BAD_PASSWORD

# A Camellia key beside certificates under NSS's legacy default, and beside plain ones.
nss_p12 nss_camellia_key_rc4_40_certs.p12 -c CAMELLIA-256-CBC -C "$V2 40 Bit RC4"
row nss_camellia_key_rc4_40_certs nss_camellia_key_rc4_40_certs.p12 "pw:$PW" S_OK nss_pair
nss_p12 nss_camellia_key_plain_certs.p12 -c CAMELLIA-256-CBC -C NONE
row nss_camellia_key_plain_certs nss_camellia_key_plain_certs.p12 "pw:$PW" S_OK nss_pair

# MAC digests; MD2 is one no reader here knows.
for mac in MD5 SHA-1 SHA-224 SHA-384 SHA-512; do
  name=nss_mac_${mac//-/}
  name=${name,,}
  nss_p12 "$name.p12" -M "$mac"
  row "$name" "$name.p12" "pw:$PW" S_OK nss_pair
done
nss_p12 nss_mac_md2.p12 -M MD2
row nss_mac_md2 nss_mac_md2.p12 "pw:$PW" CONV_E_P12_DECODE

write_manifest "NSS pk12util -o with -c, -C and -M, from a database holding an OpenSSL-made pair."
