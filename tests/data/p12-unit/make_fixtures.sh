#!/usr/bin/env bash
# Makes the PKCS#12 files of the GnuTLS provider's unit tests. Each key pair NAME leaves
# NAME.key.der (the PKCS#1 RSAPrivateKey the conversion must produce) and NAME.cer.der (the
# certificate); the tests' table says which pair each .p12 file must give.
# Needs openssl, certtool, python3 with cryptography, a C compiler and GnuTLS's headers.
# Usage: tests/data/p12-unit/make_fixtures.sh   (overwrites the files in this folder)
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cc -o "$work/make_p12" make_p12.c $(pkg-config --cflags --libs gnutls)

rsa_key() {  # NAME BITS [EXPONENT]
  openssl genpkey -algorithm RSA -pkeyopt "rsa_keygen_bits:$2" \
    ${3:+-pkeyopt "rsa_keygen_pubexp:$3"} -out "$work/$1.key" 2>/dev/null
}

# RSA primes of 300 and 724 bits: components wider than half the modulus.
unbalanced_key() {  # NAME
  python3 - "$work/$1.key" "$(openssl prime -generate -bits 300)" \
    "$(openssl prime -generate -bits 724)" <<'PY'
import sys
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import rsa
out, p, q, e = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), 65537
d = pow(e, -1, (p - 1) * (q - 1))
public = rsa.RSAPublicNumbers(e, p * q)
numbers = rsa.RSAPrivateNumbers(p, q, d, d % (p - 1), d % (q - 1), pow(q, -1, p), public)
with open(out, "wb") as f:
    f.write(numbers.private_key().private_bytes(
        serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
        serialization.NoEncryption()))
PY
}

certificate() {  # NAME [ISSUER]: self-signed, or signed by ISSUER
  if [ $# -eq 1 ]; then
    openssl req -x509 -key "$work/$1.key" -subj "/CN=$1" -days 3650 -out "$work/$1.crt" \
      -addext basicConstraints=critical,CA:TRUE 2>/dev/null
  else
    openssl req -new -key "$work/$1.key" -subj "/CN=$1" -out "$work/$1.csr" 2>/dev/null
    openssl x509 -req -in "$work/$1.csr" -CA "$work/$2.crt" -CAkey "$work/$2.key" \
      -days 3650 -out "$work/$1.crt" 2>/dev/null
  fi
}

expected() {  # NAME
  openssl pkey -in "$work/$1.key" -traditional -outform DER -out "$1.key.der" 2>/dev/null
  openssl x509 -in "$work/$1.crt" -outform DER -out "$1.cer.der"
}

export_p12() {  # OUT NAME PASSWORD [OPTIONS...]
  local out=$1 name=$2 password=$3
  shift 3
  openssl pkcs12 -export -inkey "$work/$name.key" -in "$work/$name.crt" -out "$out" \
    -passout "pass:$password" "$@"
}

rsa_key alice 1024 && certificate alice && expected alice
rsa_key bob 1024 && certificate bob && expected bob
rsa_key ca 1024 && certificate ca
rsa_key leaf 1024 && certificate leaf ca && expected leaf
rsa_key odd 1032 && certificate odd && expected odd
rsa_key e3 1024 3 && certificate e3 && expected e3
rsa_key big_exponent 1024 4294967297 && certificate big_exponent
unbalanced_key unbalanced && certificate unbalanced
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$work/ec.key" 2>/dev/null
certificate ec

# Producers' own layouts.
export_p12 openssl_default.p12 alice secret
export_p12 openssl_legacy.p12 alice secret -legacy
export_p12 openssl_nomac.p12 alice secret -nomac
export_p12 openssl_empty.p12 alice ""
export_p12 openssl_empty_nomac_legacy.p12 alice "" -legacy -nomac
export_p12 non_ascii.p12 alice "pässwörd€"
export_p12 odd_1032.p12 odd secret
export_p12 e3.p12 e3 secret
export_p12 big_exponent.p12 big_exponent secret
export_p12 unbalanced.p12 unbalanced secret
export_p12 ec_only.p12 ec secret
export_p12 cert_only.p12 alice secret -nokeys
export_p12 key_only.p12 alice secret -nocerts 2>/dev/null
export_p12 rc2_128.p12 alice secret -legacy -certpbe PBE-SHA1-RC2-128
certtool --to-p12 --load-privkey "$work/alice.key" --load-certificate "$work/alice.crt" \
  --p12-name alice --null-password --outder --outfile gnutls_null.p12 >/dev/null 2>&1

# Costly parameters: just beyond the bound for the MAC, an encrypted bag and a shrouded key,
# and at the bound for the MAC, with SHA-1, which the work budget has room for at that bound
# (SHA-256 there costs more than the budget's share for derivations).
export_p12 mac_iter_over.p12 alice secret -iter 10000001 -keypbe NONE -certpbe NONE
export_p12 mac_iter_at_bound.p12 alice secret -iter 10000000 -keypbe NONE -certpbe NONE \
  -macalg sha1
export_p12 bag_iter_over.p12 alice secret -iter 10000001 -nomac -keypbe NONE -certpbe AES-256-CBC
export_p12 key_iter_over.p12 alice secret -iter 10000001 -nomac -certpbe NONE

# Layouts of our own.
p12() { "$work/make_p12" "$@"; }
p12 chain_ca_first.p12 --mac secret "cert:$work/ca.crt:secret" "cert:$work/leaf.crt:secret" \
  "key:$work/leaf.key:secret"
p12 two_pairs.p12 --mac secret "key:$work/alice.key:secret" "key:$work/bob.key:secret" \
  "cert:$work/ca.crt:secret" "cert:$work/bob.crt:secret" "cert:$work/alice.crt:secret"
p12 ec_and_rsa.p12 --mac secret "key:$work/ec.key:secret" "cert:$work/ec.crt:secret" \
  "key:$work/alice.key:secret" "cert:$work/alice.crt:secret"
# The key is shrouded with another password than the rest of the file.
p12 foreign_key.p12 --mac secret "cert:$work/alice.crt:secret" "key:$work/alice.key:other"
p12 foreign_key_nomac.p12 --no-mac "key:$work/alice.key:other" "cert:$work/alice.crt:secret"
p12 foreign_key_only_nomac.p12 --no-mac "key:$work/alice.key:other" "cert:$work/alice.crt"
head -c 700 openssl_default.p12 >truncated.p12
