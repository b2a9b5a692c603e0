#!/usr/bin/env bash
# Complete PFX files followed by bytes that are not theirs, each beside its unpadded twin: the
# zeros that Windows' export (PFXExportCertStoreEx, and .NET's X509Certificate2.Export on
# Windows) leaves from sizing its buffer, and three other bytes, such as a transfer in text mode
# adds. Twins: a file made as Windows makes it (triple DES for the key and the certificates, a
# SHA-1 MAC, the Microsoft CSP name on the key bag) and OpenSSL 3's default.
# Needs: openssl 3, python3 with cryptography.
source "$(dirname "$0")/../fixture_lib.sh"
rm -f "$OUT"/*.p12 "$OUT"/expected/*.der

pair padded_pair rsa2048
openssl_source padded_pair "$PW" "$OUT/padded_windows_style.p12" -keypbe PBE-SHA1-3DES \
  -certpbe PBE-SHA1-3DES -macalg sha1 -CSP "Microsoft Enhanced Cryptographic Provider v1.0"
openssl_source padded_pair "$PW" "$OUT/padded_ossl_default.p12"

# The CSP name, Microsoft's attribute 1.3.6.1.4.1.311.17.1, is on the key bag.
openssl pkcs12 -in "$OUT/padded_windows_style.p12" -passin "pass:$PW" -info -nocerts -nodes 2>&1 |
  grep -q "Microsoft CSP Name: Microsoft Enhanced Cryptographic Provider v1.0" ||
  { echo "padded_windows_style.p12: no Microsoft CSP name" >&2; exit 1; }

for twin in padded_windows_style padded_ossl_default; do
  row "$twin" "$twin.p12" "pw:$PW" S_OK padded_pair
  for padding in zeros_2:0000 zeros_8:0000000000000000 cr_lf_sub:0d0a1a; do
    file=${twin}_${padding%%:*}.p12
    { cat "$OUT/$twin.p12"; printf '%s' "${padding#*:}" | xxd -r -p; } >"$OUT/$file"
    row "${file%.p12}" "$file" "pw:$PW" S_OK padded_pair
  done
done
# The MAC still decides: it covers the PFX, never what follows it.
row padded_ossl_default_cr_lf_sub_wrong_password padded_ossl_default_cr_lf_sub.p12 pw:wrong \
  CONV_E_BAD_PASSWORD
row padded_windows_style_zeros_8_wrong_password padded_windows_style_zeros_8.p12 pw:wrong \
  CONV_E_BAD_PASSWORD

write_manifest "OpenSSL 3 output, some with bytes appended by make.sh."
