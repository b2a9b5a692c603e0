#!/usr/bin/env bash
# pkijs (npm) files. pkijs writes the AuthenticatedSafe inside the authSafe OCTET STRING in BER:
# indefinite lengths, and the encrypted contents as constructed OCTET STRINGs. Its PFX around
# them is definite; ../pfx_tool.py re-encodes that outer part in BER too (indefinite lengths,
# the authSafe OCTET STRING in pieces), which leaves the bytes under the MAC as they were.
# pkijs also writes the public-key integrity mode (a SignedData in place of the MAC).
# pkijs is installed from package.json into NODE_FIXTURES (default /tmp/node-fixtures-pkijs),
# outside the repository; the Web Crypto engine is node's own.
# Needs: openssl 3, python3 with cryptography, node (20 or later) and npm.
source "$(dirname "$0")/../fixture_lib.sh"
rm -f "$OUT"/*.p12 "$OUT"/expected/*.der
npm_producer

pair pkijs_pair rsa2048
openssl pkcs8 -topk8 -nocrypt -in "$W/pkijs_pair.key" -outform DER -out "$W/key.pk8"
openssl x509 -in "$W/pkijs_pair.crt" -outform DER -out "$W/cert.der"
pkijs_p12() {  # FILE [signed]
  node "$OUT/pkijs_p12.js" "$W/key.pk8" "$W/cert.der" "$PW" "$OUT/$1" "${@:2}"
}

# The AuthenticatedSafe of FILE has an indefinite length and an encryptedContent in pieces
# (constructed [0] IMPLICIT OCTET STRING).
has_ber_forms() {  # FILE
  local parsed
  parsed=$(openssl asn1parse -inform DER -in "$OUT/$1" -i -strparse 26)
  grep -q "^ *0:d=0  hl=2 l=inf" <<<"$parsed" &&
    grep -A1 "d=5  hl=2 l=inf  cons: *cont \[ 0 \]" <<<"$parsed" | grep -q "prim: *OCTET STRING" ||
    { echo "$1 has no BER forms" >&2; exit 1; }
}

pkijs_p12 pkijs_ber_inside.p12
has_ber_forms pkijs_ber_inside.p12
row pkijs_ber_inside pkijs_ber_inside.p12 "pw:$PW" S_OK pkijs_pair
row pkijs_ber_inside_wrong_password pkijs_ber_inside.p12 pw:wrong CONV_E_BAD_PASSWORD

PYTHONPATH="$OUT/.." PYTHONDONTWRITEBYTECODE=1 "$PY" - "$OUT/pkijs_ber_inside.p12" \
  "$OUT/pkijs_ber_throughout.p12" <<'PYTHON'
import sys
import pfx_tool as p
source, out = sys.argv[1:]
open(out, "wb").write(p.ber(open(source, "rb").read(), piece=500))
PYTHON
openssl asn1parse -inform DER -in "$OUT/pkijs_ber_throughout.p12" -i | head -6 | grep -q "d=3.*l=inf  *cons: *OCTET STRING" ||
  { echo "pkijs_ber_throughout.p12 lacks its outer BER forms" >&2; exit 1; }
row pkijs_ber_throughout pkijs_ber_throughout.p12 "pw:$PW" S_OK pkijs_pair
row pkijs_ber_throughout_wrong_password pkijs_ber_throughout.p12 pw:wrong CONV_E_BAD_PASSWORD

pkijs_p12 pkijs_public_key_integrity.p12 signed
row pkijs_public_key_integrity pkijs_public_key_integrity.p12 "pw:$PW" CONV_E_P12_DECODE

write_manifest "pkijs $(node -p 'require("pkijs/package.json").version') (pkijs_p12.js);" \
  "pkijs_ber_throughout.p12: pkijs_ber_inside.p12 with its outer PFX re-encoded by ../pfx_tool.py ber()."
