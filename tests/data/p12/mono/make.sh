#!/usr/bin/env bash
# Mono (the .NET Framework API on Linux): X509Certificate2.Export(X509ContentType.Pkcs12,
# password) of a pair read from an OpenSSL file (MonoExport.cs). Mono writes SHA-1 3DES for the
# key and the certificates, with a SHA-1 MAC; also with the empty password.
# Needs: openssl 3, python3 with cryptography, mono-mcs, mono-runtime.
source "$(dirname "$0")/../fixture_lib.sh"
rm -f "$OUT"/*.p12 "$OUT"/expected/*.der

pair mono_pair rsa2048
openssl_source mono_pair "$PW" "$W/source.p12" -legacy  # Mono reads no PBES2
mcs -out:"$W/MonoExport.exe" -r:System.dll "$OUT/MonoExport.cs" >/dev/null

mono "$W/MonoExport.exe" "$W/source.p12" "$PW" "$OUT/mono_export.p12" "$PW"
row mono_export mono_export.p12 "pw:$PW" S_OK mono_pair
row mono_export_wrong_password mono_export.p12 pw:wrong CONV_E_BAD_PASSWORD

mono "$W/MonoExport.exe" "$W/source.p12" "$PW" "$OUT/mono_empty_password.p12" ""
row mono_empty_password mono_empty_password.p12 none S_OK mono_pair
row mono_empty_password_given_empty mono_empty_password.p12 empty S_OK mono_pair

write_manifest "Mono $(mono --version | head -1 | awk '{print $5}') X509Certificate2.Export (MonoExport.cs)."
