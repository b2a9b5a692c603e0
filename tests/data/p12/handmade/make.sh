#!/usr/bin/env bash
# Hand-made files for one fault each: OpenSSL 3 output taken apart and put together again by
# ../pfx_tool.py, with one field edited and the MAC made anew over the result (so that the fault
# is met after a MAC that verifies). Most are hostile: each must get its message at once.
# Needs: openssl 3, python3 with cryptography.
source "$(dirname "$0")/../fixture_lib.sh"
rm -f "$OUT"/*.p12 "$OUT"/expected/*.der
export PYTHONPATH="$OUT/.." PYTHONDONTWRITEBYTECODE=1

pair handmade_pair rsa1024
# The pieces: a shrouded key bag (PBES2 AES-256, PBKDF2 with HMAC-SHA-256) and a certificate
# bag, both in plain ContentInfos; the key and certificate plain too.
openssl_source handmade_pair "$PW" "$W/shrouded.p12" -certpbe NONE
openssl_source handmade_pair "$PW" "$W/plain.p12" -keypbe NONE -certpbe NONE
openssl_source handmade_pair "$PW" "$W/slow.p12" -certpbe NONE -iter 10000000

build() {  # OUT_FILE: runs the Python on stdin with the pieces loaded
  "$PY" - "$W" "$OUT/$1" "$PW" <<PYTHON
import os, sys
import pfx_tool as p
work, out, password = sys.argv[1:]
def bags(name):
    infos = p.content_infos(open(f"{work}/{name}.p12", "rb").read())
    return [b for i in infos for b in p.data_bags(i)]
def of_type(name, oid):
    return [b for b in bags(name) if p.children(b)[0] == p.oid(oid)]
shrouded = of_type("shrouded", p.OID_SHROUDED_KEY_BAG)[0]
key_bag = of_type("plain", p.OID_KEY_BAG)[0]
cert_bag = of_type("plain", p.OID_CERT_BAG)[0]
def with_bag_value(bag, bag_value):
    oid, _, *attributes = p.children(bag)
    return p.seq(oid, p.tlv(0xA0, bag_value), *attributes)
def epki_with_algorithm(bag, algorithm):
    _, data = p.children(p.value(p.children(bag)[1]))
    return with_bag_value(bag, p.seq(algorithm, data))
def write(infos, **mac):
    open(out, "wb").write(p.pfx(infos, password, **mac))
def one_safe(*safe_bags):
    return [p.data_content_info(p.seq(*safe_bags))]
$(cat)
PYTHON
}

# The shrouded key bag's algorithm is an empty SEQUENCE (it aborts GnuTLS).
build handmade_shrouded_key_empty_algorithm.p12 <<'EDIT'
write(one_safe(epki_with_algorithm(shrouded, p.seq()), cert_bag))
EDIT
row handmade_shrouded_key_empty_algorithm handmade_shrouded_key_empty_algorithm.p12 "pw:$PW" \
  CONV_E_P12_DECODE

# MacData whose digest algorithm is an empty SEQUENCE: malformed, not "no MAC".
build handmade_mac_empty_algorithm.p12 <<'EDIT'
write(one_safe(shrouded, cert_bag), algorithm=p.seq())
EDIT
row handmade_mac_empty_algorithm handmade_mac_empty_algorithm.p12 "pw:$PW" CONV_E_P12_DECODE

# The one certBag is an sdsiCertificate (an IA5String holding the certificate's Base64).
build handmade_sdsi_certificate.p12 <<'EDIT'
import base64
_, cert_value, *attributes = p.children(cert_bag)
cert_der = p.value(p.value(p.children(p.value(cert_value))[1]))  # [0] EXPLICIT OCTET STRING
sdsi = p.seq(p.oid("1.2.840.113549.1.9.22.2"),
             p.tlv(0xA0, p.tlv(0x16, base64.b64encode(cert_der))))
sdsi_bag = p.seq(p.oid(p.OID_CERT_BAG), p.tlv(0xA0, sdsi), *attributes)
write(one_safe(key_bag, sdsi_bag))
EDIT
row handmade_sdsi_certificate handmade_sdsi_certificate.p12 "pw:$PW" CONV_E_NO_CERTIFICATE

# Ten copies of a key bag encrypted at 10,000,000 PBKDF2 iterations: each within the bound per
# derivation, together far over the budget of one import.
build handmade_ten_keys_10m_iterations.p12 <<'EDIT'
slow = of_type("slow", p.OID_SHROUDED_KEY_BAG)[0]
write(one_safe(*[slow] * 10, cert_bag))
EDIT
row handmade_ten_keys_10m_iterations handmade_ten_keys_10m_iterations.p12 "pw:$PW" \
  CONV_E_P12_DECODE

# The key bag under PBES2 with GOST algorithms (PBKDF2 with HMAC-Streebog-512, Kuznyechik-CBC):
# the OIDs are swapped in place, so only the names change.
build handmade_gost_key_bag.p12 <<'EDIT'
bag = shrouded
for old, new in (("1.2.840.113549.2.9", "1.2.643.7.1.1.4.2"),
                 ("2.16.840.1.101.3.4.1.42", "1.2.643.7.1.1.5.2.2")):
    assert len(p.oid(old)) == len(p.oid(new)) and bag.count(p.oid(old)) == 1
    bag = bag.replace(p.oid(old), p.oid(new))
write(one_safe(bag, cert_bag))
EDIT
row handmade_gost_key_bag handmade_gost_key_bag.p12 "pw:$PW" CONV_E_P12_DECODE

# The key bag under an encryption algorithm nobody knows (a private OID, its parameters kept).
build handmade_unknown_key_algorithm.p12 <<'EDIT'
algorithm, _ = p.children(p.value(p.children(shrouded)[1]))
parameters = p.children(algorithm)[1]
write(one_safe(epki_with_algorithm(shrouded, p.seq(p.oid("1.3.6.1.4.1.55555.1.1"), parameters)),
               cert_bag))
EDIT
row handmade_unknown_key_algorithm handmade_unknown_key_algorithm.p12 "pw:$PW" CONV_E_P12_DECODE

# A MAC stating 10,000,001 iterations, one over the bound; and one with a 257-byte salt.
build handmade_mac_10000001_iterations.p12 <<'EDIT'
write(one_safe(shrouded, cert_bag), stated_iterations=10000001)
EDIT
row handmade_mac_10000001_iterations handmade_mac_10000001_iterations.p12 "pw:$PW" \
  CONV_E_P12_DECODE
build handmade_mac_salt_257_bytes.p12 <<'EDIT'
write(one_safe(shrouded, cert_bag), salt=os.urandom(257))
EDIT
row handmade_mac_salt_257_bytes handmade_mac_salt_257_bytes.p12 "pw:$PW" CONV_E_P12_DECODE

# A MAC on GOST R 34.11-94 at 10,000,000 iterations: refused as unknown before any derivation.
build handmade_gost_mac_10m_iterations.p12 <<'EDIT'
write(one_safe(shrouded, cert_bag), stated_iterations=10000000,
      algorithm=p.seq(p.oid("1.2.643.2.2.9"), p.tlv(0x05, b"")))
EDIT
row handmade_gost_mac_10m_iterations handmade_gost_mac_10m_iterations.p12 "pw:$PW" \
  CONV_E_P12_DECODE

# Not hostile: a MAC made as OpenSSL before 1.1 made it for a non-ASCII password (each UTF-8
# byte one UTF-16 unit), over unencrypted bags.
build handmade_bytewise_mac.p12 <<'EDIT'
utf8 = "pässwörd€".encode()
bytewise = b"".join(bytes([0, b]) for b in utf8) + b"\0\0"
open(out, "wb").write(p.pfx(one_safe(key_bag, cert_bag), bytewise))
EDIT
# (The openssl command retries the MAC with that form; Python's loader does not.)
PYTHON_READS=no row handmade_bytewise_mac handmade_bytewise_mac.p12 "pw:pässwörd€" S_OK \
  handmade_pair
row handmade_bytewise_mac_wrong_password handmade_bytewise_mac.p12 pw:passwoerd CONV_E_BAD_PASSWORD

# Not hostile either: the same form without a MAC, as openssl writes it when given the Latin-1
# reading of the UTF-8 bytes. With no MAC to confirm it, the form is never tried for the password
# itself (as openssl does), so only its Latin-1 reading opens the file.
LATIN1_PW=$("$PY" -c 'print("pässwörd€".encode().decode("latin-1"), end="")')
openssl_source handmade_pair "$LATIN1_PW" "$OUT/handmade_bytewise_nomac.p12" -legacy -nomac
row handmade_bytewise_nomac handmade_bytewise_nomac.p12 "pw:pässwörd€" CONV_E_BAD_PASSWORD
row handmade_bytewise_nomac_as_typed handmade_bytewise_nomac.p12 "pw:$LATIN1_PW" S_OK handmade_pair

write_manifest "Hand-made from OpenSSL 3 output by make.sh with ../pfx_tool.py (one edit each)."
