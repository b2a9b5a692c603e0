#!/usr/bin/env bash
# Keys that are not sound keys and certificates that are not whole certificates, beside sound
# ones, each file a plain or shrouded key bag and certificate bag put together by ../pfx_tool.py
# from OpenSSL 3 output, the numbers edited in Python, under a MAC made anew.
# Needs: openssl 3, python3 with cryptography.
source "$(dirname "$0")/../fixture_lib.sh"
rm -f "$OUT"/*.p12 "$OUT"/expected/*.der
export PYTHONPATH="$OUT/.." PYTHONDONTWRITEBYTECODE=1

pair sound_pair rsa1024
openssl_source sound_pair "$PW" "$W/shrouded.p12" -certpbe NONE
openssl_source sound_pair "$PW" "$W/plain.p12" -keypbe NONE -certpbe NONE
# Another key of the same size, whose numbers the certificate's n is given.
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out "$W/other.key" 2>/dev/null
# A three-prime key (version 1, with otherPrimeInfos) and its certificate.
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -pkeyopt rsa_keygen_primes:3 \
  -out "$W/three_primes.key" 2>/dev/null
openssl req -x509 -new -key "$W/three_primes.key" -subj /CN=three_primes -days 7300 \
  -out "$W/three_primes.crt"
openssl pkey -in "$W/three_primes.key" -traditional -outform DER -out "$W/three_primes.der"
openssl x509 -in "$W/three_primes.crt" -outform DER -out "$W/three_primes.cer.der"

build() {  # OUT_FILE: runs the Python on stdin with the pieces loaded
  "$PY" - "$W" "$OUT/$1" "$PW" <<PYTHON
import sys
import pfx_tool as p
from cryptography.hazmat.primitives import serialization
work, out, password = sys.argv[1:]
def bags(name):
    infos = p.content_infos(open(f"{work}/{name}.p12", "rb").read())
    return [b for i in infos for b in p.data_bags(i)]
def of_type(name, oid):
    return [b for b in bags(name) if p.children(b)[0] == p.oid(oid)]
shrouded = of_type("shrouded", p.OID_SHROUDED_KEY_BAG)[0]
cert_bag = of_type("plain", p.OID_CERT_BAG)[0]
cert_der = p.value(p.value(p.children(p.value(p.children(cert_bag)[1]))[1]))
key = serialization.load_pem_private_key(open(f"{work}/sound_pair.key", "rb").read(), None)
numbers = key.private_numbers()
n, e = numbers.public_numbers.n, numbers.public_numbers.e
d, P, Q = numbers.d, numbers.p, numbers.q
dp, dq, qinv = numbers.dmp1, numbers.dmq1, numbers.iqmp
def rsa_key(*values, version=0, tail=b""):
    return p.seq(p.integer(version), *[p.integer(v) for v in values], tail)
def key_bag(rsa_private_key):
    algorithm = p.seq(p.oid("1.2.840.113549.1.1.1"), p.tlv(0x05, b""))
    info = p.seq(p.integer(0), algorithm, p.octets(rsa_private_key))
    return p.seq(p.oid(p.OID_KEY_BAG), p.tlv(0xA0, info))
def certificate_bag(content):
    value = p.seq(p.oid("1.2.840.113549.1.9.22.1"), p.tlv(0xA0, p.octets(content)))
    return p.seq(p.oid(p.OID_CERT_BAG), p.tlv(0xA0, value))
def write(*safe_bags):
    open(out, "wb").write(p.pfx([p.data_content_info(p.seq(*safe_bags))], password))
$(cat)
PYTHON
}

# Controls: the sound key as OpenSSL writes it, plain, and as numbers written anew here.
build sound_plain.p12 <<'EDIT'
write(cert_bag, key_bag(rsa_key(n, e, d, P, Q, dp, dq, qinv)))
EDIT
row sound_plain sound_plain.p12 "pw:$PW" S_OK sound_pair

# A shrouded key followed by a plain key of the same n, both sound (the plain one's d is larger
# by lcm(p-1, q-1)): the first in file order wins, though the plain one enters the store first.
build shrouded_then_plain_same_n.p12 <<'EDIT'
import math
lcm = (P - 1) * (Q - 1) // math.gcd(P - 1, Q - 1)
write(shrouded, key_bag(rsa_key(n, e, d + lcm, P, Q, dp, dq, qinv)), cert_bag)
EDIT
row shrouded_then_plain_same_n shrouded_then_plain_same_n.p12 "pw:$PW" S_OK sound_pair

# The same two keys, the sound one in an encrypted part and the other in a plain part after it:
# the first in file order wins, though the plain one is met first, in the walk.
build encrypted_then_plain_same_n.p12 <<'EDIT'
import math
lcm = (P - 1) * (Q - 1) // math.gcd(P - 1, Q - 1)
encrypted = p.encrypted_content_info(p.seq(key_bag(rsa_key(n, e, d, P, Q, dp, dq, qinv))), password)
plain = p.data_content_info(p.seq(key_bag(rsa_key(n, e, d + lcm, P, Q, dp, dq, qinv)), cert_bag))
open(out, "wb").write(p.pfx([encrypted, plain], password))
EDIT
row encrypted_then_plain_same_n encrypted_then_plain_same_n.p12 "pw:$PW" S_OK sound_pair

# Unsound keys, alone with their certificate: no certificate acquires one.
# The certificate's n and e with every other number of another key: each relation but n = p·q
# holds (openssl's check says "n does not equal p q").
build n_of_another_key.p12 <<'EDIT'
other = serialization.load_pem_private_key(open(f"{work}/other.key", "rb").read(), None)
o = other.private_numbers()
assert o.public_numbers.e == e
write(cert_bag, key_bag(rsa_key(n, e, o.d, o.p, o.q, o.dmp1, o.dmq1, o.iqmp)))
EDIT
row n_of_another_key n_of_another_key.p12 "pw:$PW" CONV_E_NO_CERTIFICATE
# q = 1 and p = n: n = p·q and qInv·q ≡ 1 mod p hold, and d mod (q - 1) has no value.
build q_one_p_n.p12 <<'EDIT'
write(cert_bag, key_bag(rsa_key(n, e, d, n, 1, d % (n - 1), 0, 1)))
EDIT
row q_one_p_n q_one_p_n.p12 "pw:$PW" CONV_E_NO_CERTIFICATE
build wrong_coefficient.p12 <<'EDIT'
write(cert_bag, key_bag(rsa_key(n, e, d, P, Q, dp, dq, qinv + 1)))
EDIT
row wrong_coefficient wrong_coefficient.p12 "pw:$PW" CONV_E_NO_CERTIFICATE
build wrong_private_exponent.p12 <<'EDIT'
write(cert_bag, key_bag(rsa_key(n, e, d + 2, P, Q, dp, dq, qinv)))
EDIT
row wrong_private_exponent wrong_private_exponent.p12 "pw:$PW" CONV_E_NO_CERTIFICATE
# p and q swapped without a new coefficient.
build swapped_primes.p12 <<'EDIT'
write(cert_bag, key_bag(rsa_key(n, e, d, Q, P, dq, dp, qinv)))
EDIT
row swapped_primes swapped_primes.p12 "pw:$PW" CONV_E_NO_CERTIFICATE
# A composite "prime": q·r in place of q, every other number computed for it as if it were a
# prime, with a certificate (signed by the sound key) for that modulus. Only the prime test
# tells.
build composite_prime.p12 <<'EDIT'
import datetime, math
from cryptography import x509
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import rsa
from cryptography.x509.oid import NameOID
R = 1000003
QR = Q * R
lcm = (P - 1) * (QR - 1) // math.gcd(P - 1, QR - 1)
d2 = pow(e, -1, lcm)
public = rsa.RSAPublicNumbers(e, P * QR).public_key()
name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "composite_prime")])
now = datetime.datetime(2025, 1, 1)
cert = (x509.CertificateBuilder().subject_name(name).issuer_name(name).public_key(public)
        .serial_number(1).not_valid_before(now).not_valid_after(now + datetime.timedelta(7300))
        .sign(key, hashes.SHA256()))
write(certificate_bag(cert.public_bytes(serialization.Encoding.DER)),
      key_bag(rsa_key(P * QR, e, d2, P, QR, d2 % (P - 1), d2 % (QR - 1), pow(QR, -1, P))))
EDIT
row composite_prime composite_prime.p12 "pw:$PW" CONV_E_NO_CERTIFICATE
# An unsound key before the sound one of the same n: the walk goes on to the sound one. The row
# is written without the two readings, since openssl and Python take the first key, the unsound
# one.
build unsound_then_sound.p12 <<'EDIT'
write(cert_bag, key_bag(rsa_key(n, e, d, P, Q, dp, dq, qinv + 1)),
      key_bag(rsa_key(n, e, d, P, Q, dp, dq, qinv)))
EDIT
printf '%s %s %s %s %s\n' unsound_then_sound unsound_then_sound.p12 "$(password_field "pw:$PW")" \
  S_OK sound_pair >>"$MANIFEST"

# The modulus and primes written without their sign octet, as old producers write moduli: read
# as the numbers they mean. (openssl and Python refuse such a key: no readings to check.)
build numbers_without_sign_octet.p12 <<'EDIT'
def unsigned(v):
    return p.tlv(0x02, v.to_bytes((v.bit_length() + 7) // 8, "big"))
assert n.bit_length() % 8 == 0 and P.bit_length() % 8 == 0
write(cert_bag, key_bag(p.seq(p.integer(0), *[unsigned(v) for v in (n, e, d, P, Q, dp, dq, qinv)])))
EDIT
printf '%s %s %s %s %s\n' numbers_without_sign_octet numbers_without_sign_octet.p12 \
  "$(password_field "pw:$PW")" S_OK sound_pair >>"$MANIFEST"

# The three-prime key as version 0, its otherPrimeInfos kept after the coefficient; and as the
# valid version 1 key it is, which no two-prime blob can hold.
build three_primes_version_0.p12 <<'EDIT'
three = p.children(open(f"{work}/three_primes.der", "rb").read())
assert p.value(three[0]) == b"\x01" and len(three) == 10
cert3 = certificate_bag(open(f"{work}/three_primes.cer.der", "rb").read())
write(cert3, key_bag(p.seq(p.integer(0), *three[1:])))
EDIT
row three_primes_version_0 three_primes_version_0.p12 "pw:$PW" CONV_E_NO_CERTIFICATE
build three_primes_version_1.p12 <<'EDIT'
cert3 = certificate_bag(open(f"{work}/three_primes.cer.der", "rb").read())
write(cert3, key_bag(open(f"{work}/three_primes.der", "rb").read()))
EDIT
row three_primes_version_1 three_primes_version_1.p12 "pw:$PW" CONV_E_NO_CERTIFICATE

# A certificate without its signature (SEQUENCE { tbsCertificate }), and one whose certBag has a
# byte after the certificate: the certificate is written without it.
build certificate_without_signature.p12 <<'EDIT'
tbs = p.children(cert_der)[0]
write(certificate_bag(p.seq(tbs)), key_bag(rsa_key(n, e, d, P, Q, dp, dq, qinv)))
EDIT
row certificate_without_signature certificate_without_signature.p12 "pw:$PW" CONV_E_NO_CERTIFICATE
build byte_after_certificate.p12 <<'EDIT'
write(certificate_bag(cert_der + b"\0"), key_bag(rsa_key(n, e, d, P, Q, dp, dq, qinv)))
EDIT
row byte_after_certificate byte_after_certificate.p12 "pw:$PW" S_OK sound_pair

# A modulus of 16,392 bits, one byte over the bound, the other numbers small: refused from the
# modulus' header, before any number is read.
build modulus_over_bound.p12 <<'EDIT'
import os
big = int.from_bytes(b"\xC5" + os.urandom(2048), "big") | 1
write(cert_bag, key_bag(rsa_key(big, e, 3, 5, 7, 1, 1, 1)))
EDIT
row modulus_over_bound modulus_over_bound.p12 "pw:$PW" CONV_E_P12_DECODE

write_manifest "Put together by make.sh from OpenSSL 3 output with ../pfx_tool.py, the numbers edited."
