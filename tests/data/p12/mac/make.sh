#!/usr/bin/env bash
# A MAC that differs from the right one in one byte only, its first or its last: the whole
# digest is compared. OpenSSL 3 output with one byte of its MacData's digest flipped by
# ../pfx_tool.py, beside the file as OpenSSL wrote it.
# Needs: openssl 3, python3 with cryptography.
source "$(dirname "$0")/../fixture_lib.sh"
rm -f "$OUT"/*.p12 "$OUT"/expected/*.der
export PYTHONPATH="$OUT/.." PYTHONDONTWRITEBYTECODE=1

pair mac_pair rsa1024
openssl_source mac_pair "$PW" "$OUT/mac_sound.p12"
row mac_sound mac_sound.p12 "pw:$PW" S_OK mac_pair

flipped() {  # OUT_FILE INDEX: the digest's byte at INDEX (Python's, -1 the last) flipped
  "$PY" - "$OUT/mac_sound.p12" "$OUT/$1" "$2" <<'PYTHON'
import sys
import pfx_tool as p
source, out, index = sys.argv[1], sys.argv[2], int(sys.argv[3])
version, auth_safe, mac_data = p.children(open(source, "rb").read())
digest_info, salt, iterations = p.children(mac_data)
algorithm, digest = p.children(digest_info)
flipped = bytearray(p.value(digest))
flipped[index] ^= 0x01
digest_info = p.seq(algorithm, p.octets(bytes(flipped)))
open(out, "wb").write(p.seq(version, auth_safe, p.seq(digest_info, salt, iterations)))
PYTHON
  ! openssl pkcs12 -in "$OUT/$1" -noout -passin "pass:$PW" 2>/dev/null ||
    { echo "$1: openssl verifies its MAC" >&2; exit 1; }
  [ "$(cmp -l "$OUT/mac_sound.p12" "$OUT/$1" | wc -l)" -eq 1 ] ||
    { echo "$1: differs from mac_sound.p12 in more than one byte" >&2; exit 1; }
}
flipped mac_first_byte_flipped.p12 0
row mac_first_byte_flipped mac_first_byte_flipped.p12 "pw:$PW" CONV_E_BAD_PASSWORD
flipped mac_last_byte_flipped.p12 -1
row mac_last_byte_flipped mac_last_byte_flipped.p12 "pw:$PW" CONV_E_BAD_PASSWORD

write_manifest "OpenSSL 3 output, the MAC's first or last byte flipped by make.sh with ../pfx_tool.py."
