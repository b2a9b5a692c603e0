#!/usr/bin/env bash
# Makes the RSA keys of the key-encoding tests. For each key NAME:
#   NAME.pem  the key as openssl genpkey made it
#   NAME.der  openssl's PKCS#1 RSAPrivateKey of it: the bytes the conversion must produce
#   NAME.txt  "bits N" and then one "field HEX" line per number (big-endian, minimal), from
#             which the tests build the key's PRIVATEKEYBLOB
# It also writes PRIVATEKEYBLOBs of rsa512 and rsa1032 (fields rounded up) as seeds for the blob
# fuzz target.
# Usage: tests/data/keys/make_keys.sh   (overwrites the keys in this folder and that seed)
set -euo pipefail
cd "$(dirname "$0")"

fields=(version modulus publicExponent privateExponent prime1 prime2 exponent1 exponent2
  coefficient)

generate() {  # NAME BITS EXPONENT
  openssl genpkey -algorithm RSA -pkeyopt "rsa_keygen_bits:$2" -pkeyopt "rsa_keygen_pubexp:$3" \
    -out "$1.pem" 2>/dev/null
}

write_expected() {  # NAME BITS
  # For RSA, the DER output is PKCS#1 already; openssl notes that -traditional only
  # concerns PEM.
  openssl pkey -in "$1.pem" -traditional -outform DER -out "$1.der" 2>/dev/null
  {
    echo "bits $2"
    openssl asn1parse -inform DER -in "$1.der" |
      awk -F: '/prim: INTEGER/ { print $NF }' |
      paste -d' ' <(printf '%s\n' "${fields[@]}") -
  } >"$1.txt"
}

# Hex digits of privateExponent; fewer than 2 * bits / 8 means a zero top byte at full width.
private_exponent_digits() {  # NAME
  awk '$1 == "privateExponent" { print length($2) }' "$1.txt"
}

# The key as the platform exports it: BLOBHEADER, RSAPUBKEY, the numbers least significant
# byte first, each at full (bits / 8) or half (bits / 16) width, or with "rounded" at
# (bits + 7) / 8 and (bits + 15) / 16, as Windows lays out a key of an odd multiple of 8 bits.
write_blob() {  # NAME OUTPUT [rounded]
  python3 - "$1.txt" "$2" "${3:-}" <<'PYTHON'
import sys
lines = dict(line.split() for line in open(sys.argv[1]))
bits = int(lines["bits"])
full, half = bits // 8, bits // 16
if sys.argv[3] == "rounded":
    full, half = (bits + 7) // 8, (bits + 15) // 16
def field(name, width):
    return int(lines[name], 16).to_bytes(width, "little")
blob = bytes([7, 2, 0, 0, 0, 0xA4, 0, 0]) + b"RSA2" + bits.to_bytes(4, "little")
blob += field("publicExponent", 4)
for name, width in [("modulus", full), ("prime1", half), ("prime2", half), ("exponent1", half),
                    ("exponent2", half), ("coefficient", half), ("privateExponent", full)]:
    blob += field(name, width)
open(sys.argv[2], "wb").write(blob)
PYTHON
}

make_key() {  # NAME BITS EXPONENT
  generate "$1" "$2" "$3"
  write_expected "$1" "$2"
}

make_key rsa512 512 65537
make_key rsa1024 1024 65537
make_key rsa2048 2048 65537
make_key rsa4096 4096 65537
make_key rsa1024_e3 1024 3
# Odd multiples of 8 bits: each half-size number needs (bits + 15) / 16 bytes, one more than
# bits / 16.
make_key rsa1032 1032 65537
make_key rsa2056 2056 65537

# About one key in a hundred has a private exponent whose top byte is zero.
until make_key rsa512_short_d 512 65537 && [ "$(private_exponent_digits rsa512_short_d)" -lt 128 ]; do
  :
done

mkdir -p ../../../fuzz/corpus/fuzz_key_blob
write_blob rsa512 ../../../fuzz/corpus/fuzz_key_blob/rsa512
write_blob rsa1032 ../../../fuzz/corpus/fuzz_key_blob/rsa1032_rounded rounded
