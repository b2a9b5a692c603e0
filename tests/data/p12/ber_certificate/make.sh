#!/usr/bin/env bash
# Certificates whose outer SEQUENCE has an indefinite length (BER), put together by
# ../pfx_tool.py from OpenSSL 3 output, under a MAC made anew: each file holds two pairs, the
# BER certificate's first. The definite form written for it is checked here: its header is
# written anew over the three fields as they came, so it is the certificate's DER, and
# `openssl verify` takes its self-signature.
# Needs: openssl 3, python3 with cryptography.
source "$(dirname "$0")/../fixture_lib.sh"
rm -f "$OUT"/*.p12 "$OUT"/expected/*.der
export PYTHONPATH="$OUT/.." PYTHONDONTWRITEBYTECODE=1

pair ber_first rsa1024
pair ber_second rsa2048
for name in ber_first ber_second; do
  openssl_source "$name" "$PW" "$W/$name.p12" -certpbe NONE
  openssl x509 -in "$W/$name.crt" -outform DER -out "$W/$name.cer.der"
done

build() {  # OUT_FILE: runs the Python on stdin with the pieces loaded
  "$PY" - "$W" "$OUT/$1" "$PW" <<PYTHON
import sys
import pfx_tool as p
work, out, password = sys.argv[1:]
def bag(name, oid):
    infos = p.content_infos(open(f"{work}/{name}.p12", "rb").read())
    return [b for i in infos for b in p.data_bags(i) if p.children(b)[0] == p.oid(oid)][0]
def certificate_bag(content):
    value = p.seq(p.oid("1.2.840.113549.1.9.22.1"), p.tlv(0xA0, p.octets(content)))
    return p.seq(p.oid(p.OID_CERT_BAG), p.tlv(0xA0, value))
def indefinite(fields):
    return b"\x30\x80" + b"".join(fields) + b"\0\0"
first_der = open(f"{work}/ber_first.cer.der", "rb").read()
first_fields = p.children(first_der)
second_bag = bag("ber_second", p.OID_CERT_BAG)
keys = [bag(name, p.OID_SHROUDED_KEY_BAG) for name in ("ber_first", "ber_second")]
def write(first_certificate):
    safe_contents = p.seq(certificate_bag(first_certificate), second_bag, *keys)
    open(out, "wb").write(p.pfx([p.data_content_info(safe_contents)], password))
$(cat)
PYTHON
}

# The outer SEQUENCE indefinite, its three fields DER: written as its DER, the first pair.
build ber_certificate_outer_indefinite.p12 <<'EDIT'
ber = indefinite(first_fields)
write(ber)
# What the conversion writes: a definite header over the fields as they came, the DER.
rewritten = p.tlv(0x30, ber[2:-2])
assert rewritten == first_der
open(f"{work}/rewritten.der", "wb").write(rewritten)
EDIT
openssl x509 -inform DER -in "$W/rewritten.der" -out "$W/rewritten.pem"
openssl verify -check_ss_sig -CAfile "$W/rewritten.pem" "$W/rewritten.pem" >/dev/null ||
  { echo "the definite form's self-signature does not verify" >&2; exit 1; }
row ber_certificate_outer_indefinite ber_certificate_outer_indefinite.p12 "pw:$PW" S_OK ber_first

# The tbsCertificate indefinite as well: not rewritten, so this certificate is passed over and
# the second pair written. (The openssl command reads it and gives the first pair; Python
# `cryptography` refuses the file: no readings to check.)
build ber_certificate_tbs_indefinite.p12 <<'EDIT'
tbs = indefinite(p.children(first_fields[0]))
write(indefinite([tbs] + first_fields[1:]))
EDIT
printf '%s %s %s %s %s\n' ber_certificate_tbs_indefinite ber_certificate_tbs_indefinite.p12 \
  "$(password_field "pw:$PW")" S_OK ber_second >>"$MANIFEST"
expect ber_second

write_manifest "Put together by make.sh from OpenSSL 3 output with ../pfx_tool.py."
