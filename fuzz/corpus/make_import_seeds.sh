#!/usr/bin/env bash
# Makes the seeds of fuzz_import: PKCS#12 files behind one byte that picks the password (01 for
# "fuzz", 00 for none). Fresh files use 512-bit keys and one iteration (MAC included), so that
# the fuzzer spends its time in parsing rather than in key derivation; their MACs are right for
# their passwords, and the fuzzing build takes any MAC, so the fuzzer's changes to them reach
# the decrypted content. Fixtures with at most 2048 iterations are taken as they are. Needs
# openssl and Python cryptography.
# Usage: fuzz/corpus/make_import_seeds.sh   (rewrites its seeds in fuzz/corpus/fuzz_import;
# the findings added there by hand stay)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
data=$here/../../tests/data
out=$here/fuzz_import
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

seed() {  # NAME PASSWORD-BYTE FILE
  { printf "\\x$2"; cat "$3"; } >"$out/$1"
}

key() {  # NAME ALGORITHM OPTIONS...
  local name=$1 algorithm=$2
  shift 2
  openssl genpkey -algorithm "$algorithm" "$@" -out "$work/$name.key" 2>/dev/null
}

certificate() {  # NAME [ISSUER]: self-signed, or signed by ISSUER
  if [ $# -eq 1 ]; then
    openssl req -x509 -key "$work/$1.key" -subj "/CN=$1" -days 3650 -out "$work/$1.crt" \
      2>/dev/null
  else
    openssl req -new -key "$work/$1.key" -subj "/CN=$1" -out "$work/$1.csr" 2>/dev/null
    openssl x509 -req -in "$work/$1.csr" -CA "$work/$2.crt" -CAkey "$work/$2.key" \
      -days 3650 -out "$work/$1.crt" 2>/dev/null
  fi
}

export_seed() {  # SEED-NAME PASSWORD-BYTE KEY-PAIR PASSWORD [OPTIONS...]
  local name=$1 byte=$2 pair=$3 password=$4
  shift 4
  openssl pkcs12 -export -inkey "$work/$pair.key" -in "$work/$pair.crt" \
    -passout "pass:$password" -iter 1 "$@" -out "$work/$name.p12" 2>/dev/null
  seed "$name" "$byte" "$work/$name.p12"
}

key rsa RSA -pkeyopt rsa_keygen_bits:512 && certificate rsa
key ca RSA -pkeyopt rsa_keygen_bits:512 && certificate ca
key leaf RSA -pkeyopt rsa_keygen_bits:512 && certificate leaf ca
key e3 RSA -pkeyopt rsa_keygen_bits:512 -pkeyopt rsa_keygen_pubexp:3 && certificate e3
key big_exponent RSA -pkeyopt rsa_keygen_bits:512 -pkeyopt rsa_keygen_pubexp:4294967297 &&
  certificate big_exponent
key ec EC -pkeyopt ec_paramgen_curve:P-256 && certificate ec

export_seed default 01 rsa fuzz
export_seed legacy 01 rsa fuzz -legacy
export_seed sha1_mac 01 rsa fuzz -macalg sha1
export_seed nomac 01 rsa fuzz -nomac
export_seed plain_bags 01 rsa fuzz -keypbe NONE -certpbe NONE
export_seed chain 01 leaf fuzz -certfile "$work/ca.crt"
export_seed cert_only 01 rsa fuzz -nokeys
export_seed key_only 01 rsa fuzz -nocerts
export_seed e3 01 e3 fuzz
export_seed big_exponent 01 big_exponent fuzz
export_seed ec 01 ec fuzz
export_seed rc2_128 01 rsa fuzz -legacy -certpbe PBE-SHA1-RC2-128
export_seed aes128_aes192_sha512 01 rsa fuzz -keypbe AES-128-CBC -certpbe AES-192-CBC \
  -macalg sha512
export_seed pbes2_des3_plain_cert_sha384 01 rsa fuzz -keypbe DES-EDE3-CBC -certpbe NONE \
  -macalg sha384
export_seed des3 01 rsa fuzz -keypbe PBE-SHA1-3DES -certpbe PBE-SHA1-3DES
export_seed des2_sha224 01 rsa fuzz -keypbe PBE-SHA1-2DES -certpbe PBE-SHA1-3DES -macalg sha224
export_seed rc4 01 rsa fuzz -legacy -keypbe PBE-SHA1-RC4-128 -certpbe PBE-SHA1-RC4-40
export_seed pbes1 01 rsa fuzz -legacy -keypbe PBE-MD5-DES -certpbe PBE-SHA1-RC2-64
export_seed empty_password 00 rsa ""
export_seed plain_nomac 00 rsa "" -keypbe NONE -certpbe NONE -nomac

# BER as pkijs writes it, with and without a MAC, a PBMAC1 MAC, and several keys and
# certificates under different schemes in one file, made from MAC-less exports.
export_seed legacy_nomac 01 rsa fuzz -legacy -nomac
export_seed chain_nomac 01 leaf fuzz -certfile "$work/ca.crt" -nomac
rewrite() { python3 "$here/p12_rewrite.py" "$@"; }
rewrite ber "$work/nomac.p12" "$work/ber_nomac.p12"
seed ber_nomac 01 "$work/ber_nomac.p12"
rewrite ber "$work/nomac.p12" "$work/ber_mac.p12" fuzz
seed ber_mac 01 "$work/ber_mac.p12"
rewrite ber "$work/legacy_nomac.p12" "$work/ber_legacy_mac.p12" fuzz
seed ber_legacy_mac 01 "$work/ber_legacy_mac.p12"
rewrite pbmac1 "$work/nomac.p12" "$work/pbmac1.p12" fuzz
seed pbmac1 01 "$work/pbmac1.p12"
rewrite merge "$work/merged.p12" fuzz "$work/nomac.p12" "$work/legacy_nomac.p12" \
  "$work/chain_nomac.p12" "$work/plain_nomac.p12"
seed merged 01 "$work/merged.p12"

# Python cryptography's layouts: friendly names on every bag, CA certificates.
python_seed() {  # SEED-NAME SCHEME KEY-PAIR [CA...]
  local name=$1 scheme=$2 pair=$3
  shift 3
  python3 "$here/cryptography_p12.py" "$work/$name.p12" "$scheme" fuzz "$work/$pair.key" \
    "$work/$pair.crt" "$@"
  seed "$name" 01 "$work/$name.p12"
}
python_seed python_aes aes leaf "$work/ca.crt" "$work/rsa.crt"
python_seed python_3des 3des rsa "$work/ca.crt"
python_seed python_ec aes ec

# Fixtures: other producers' layouts, and inputs that fail.
seed ossl_empty 00 "$data/p12/ossl_empty.p12"
seed python_noenc 00 "$data/p12/python_noenc.p12"
seed ossl_plain_nomac 00 "$data/p12/ossl_plain_nomac.p12"
seed empty_nomac_legacy 00 "$data/p12-unit/openssl_empty_nomac_legacy.p12"
seed wrong_password 01 "$data/p12/ossl_default.p12"
seed wrong_password_legacy 01 "$data/p12/ossl_legacy.p12"
seed wrong_password_nomac 01 "$data/p12/ossl_nomac.p12"
seed truncated 01 "$data/p12-unit/truncated.p12"
seed certificate 00 "$data/p12/certificate.der"
