#!/usr/bin/env bash
# Files for the reader's strictness: OpenSSL 3 output taken apart and put together again by
# ../pfx_tool.py with one element added or one tag re-encoded, the MAC made anew over the result,
# each beside a sound twin that converts. Also two files at one iteration, a PBES2 one with a
# shrouded key and its BER form, for the tests that run a conversion many times over.
# Needs: openssl 3, python3 with cryptography.
source "$(dirname "$0")/../fixture_lib.sh"
rm -f "$OUT"/*.p12 "$OUT"/expected/*.der
export PYTHONPATH="$OUT/.." PYTHONDONTWRITEBYTECODE=1

pair strict_pair rsa1024
# The pieces: a shrouded key bag (PBES2 AES-256, PBKDF2 with HMAC-SHA-256) and a certificate
# bag with its friendlyName and localKeyID, both in plain ContentInfos.
openssl_source strict_pair "$PW" "$W/shrouded.p12" -certpbe NONE

build() {  # OUT_FILE: runs the Python on stdin with the pieces loaded
  "$PY" - "$W" "$OUT/$1" "$PW" <<PYTHON
import sys
import pfx_tool as p
from der_reader import der_header
work, out, password = sys.argv[1:]
infos = p.content_infos(open(f"{work}/shrouded.p12", "rb").read())
bags = [b for i in infos for b in p.data_bags(i)]
def of_type(oid):
    return [b for b in bags if p.children(b)[0] == p.oid(oid)][0]
shrouded = of_type(p.OID_SHROUDED_KEY_BAG)
cert_bag = of_type(p.OID_CERT_BAG)
NULL = p.tlv(0x05, b"")
def with_attributes(bag, *attributes):
    oid, bag_value, _ = p.children(bag)
    return p.seq(oid, bag_value, p.tlv(0x31, b"".join(attributes)))
def attributes_of(bag):
    return p.children(p.children(bag)[2])
def attribute(oid, value):
    return p.seq(p.oid(oid), p.tlv(0x31, value))
def high_tag(identifier, content):  # the identifier octets as given, then the DER length
    return identifier + der_header(0, len(content))[1:] + content
def write(infos, extra_after_mac=b""):
    whole = p.pfx(infos, password)
    open(out, "wb").write(p.seq(*p.children(whole), extra_after_mac) if extra_after_mac else whole)
$(cat)
PYTHON
}

# The openssl command and Python `cryptography` both refuse FILE with the password.
peers_refuse() {  # FILE
  ! openssl pkcs12 -in "$OUT/$1" -info -nokeys -passin "pass:$PW" >/dev/null 2>&1 ||
    { echo "$1: openssl reads it" >&2; exit 1; }
  "$PY" - "$OUT/$1" "$PW" <<'PYTHON' || { echo "$1: cryptography reads it" >&2; exit 1; }
import sys
from cryptography.hazmat.primitives.serialization import pkcs12
try:
    pkcs12.load_pkcs12(open(sys.argv[1], "rb").read(), sys.argv[2].encode())
except ValueError:
    sys.exit(0)
sys.exit(1)
PYTHON
}

# Sound: the key and certificate bags in one data ContentInfo.
build strict_sound.p12 <<'EDIT'
write([p.data_content_info(p.seq(shrouded, cert_bag))])
EDIT
row strict_sound strict_sound.p12 "pw:$PW" S_OK strict_pair

# A NULL after the ContentInfo's [0] content: ContentInfo has no room for more.
build strict_content_info_element_after.p12 <<'EDIT'
info = p.data_content_info(p.seq(shrouded, cert_bag))
write([p.seq(*p.children(info), NULL)])
EDIT
peers_refuse strict_content_info_element_after.p12
row strict_content_info_element_after strict_content_info_element_after.p12 "pw:$PW" \
  CONV_E_P12_DECODE

# Sound: the certificate bag's attribute SET holds one more attribute of a private OID, whose
# value has the tag [31] in the high-tag form (9F 1F): the SET is open to any attribute.
build strict_bag_attribute_tag_31.p12 <<'EDIT'
extra = attribute("1.3.6.1.4.1.55555.2", high_tag(b"\x9f\x1f", b"\x00"))
write([p.data_content_info(p.seq(shrouded, with_attributes(cert_bag, *attributes_of(cert_bag),
                                                            extra)))])
EDIT
row strict_bag_attribute_tag_31 strict_bag_attribute_tag_31.p12 "pw:$PW" S_OK strict_pair

# A NULL after the certificate bag's attribute SET: a SafeBag ends with its attributes.
build strict_safe_bag_element_after.p12 <<'EDIT'
write([p.data_content_info(p.seq(shrouded, p.seq(*p.children(cert_bag), NULL)))])
EDIT
peers_refuse strict_safe_bag_element_after.p12
row strict_safe_bag_element_after strict_safe_bag_element_after.p12 "pw:$PW" CONV_E_P12_DECODE

# The tag [31] of strict_bag_attribute_tag_31 with a leading zero septet (9F 80 1F). The two tag
# files below are another encoding of a sound file, not refused by everyone: OpenSSL (and Python
# `cryptography` through it) reads either form as the tag it stands for.
build strict_tag_leading_zero_septet.p12 <<'EDIT'
extra = attribute("1.3.6.1.4.1.55555.2", high_tag(b"\x9f\x80\x1f", b"\x00"))
write([p.data_content_info(p.seq(shrouded, with_attributes(cert_bag, *attributes_of(cert_bag),
                                                            extra)))])
EDIT
row strict_tag_leading_zero_septet strict_tag_leading_zero_septet.p12 "pw:$PW" CONV_E_P12_DECODE

# The friendlyName's BMPString (30) with its tag in the high-tag form (1F 1E), which is for
# numbers of 31 and more; strict_sound is the same file with the tag as one octet.
build strict_tag_below_31_long_form.p12 <<'EDIT'
FRIENDLY_NAME = "1.2.840.113549.1.9.20"
attributes = []
for a in attributes_of(cert_bag):
    oid, values = p.children(a)
    if oid == p.oid(FRIENDLY_NAME):
        (name,) = p.children(values)
        assert name[0] == 0x1E
        a = attribute(FRIENDLY_NAME, high_tag(b"\x1f\x1e", p.value(name)))
    attributes.append(a)
assert attributes != attributes_of(cert_bag)
write([p.data_content_info(p.seq(shrouded, with_attributes(cert_bag, *attributes)))])
EDIT
row strict_tag_below_31_long_form strict_tag_below_31_long_form.p12 "pw:$PW" CONV_E_P12_DECODE

# A NULL after the MacData: the PFX's own element holds more than it may, so the file is no PFX.
build strict_pfx_element_after_mac.p12 <<'EDIT'
write([p.data_content_info(p.seq(shrouded, cert_bag))], extra_after_mac=NULL)
EDIT
peers_refuse strict_pfx_element_after_mac.p12
row strict_pfx_element_after_mac strict_pfx_element_after_mac.p12 "pw:$PW" CONV_E_NOT_PKCS12

# At one iteration each (MAC, key and certificate encryption): OpenSSL's PBES2 default, with
# the shrouded key, and the same parts in BER, inside the authSafe and around it (indefinite
# lengths, the encrypted content and the strings in pieces), with a MAC made anew over the
# AuthenticatedSafe's BER bytes.
openssl_source strict_pair "$PW" "$OUT/strict_pbes2_one_iteration.p12" -iter 1
row strict_pbes2_one_iteration strict_pbes2_one_iteration.p12 "pw:$PW" S_OK strict_pair
"$PY" - "$OUT/strict_pbes2_one_iteration.p12" "$OUT/strict_ber_one_iteration.p12" "$PW" <<'PYTHON'
import sys
import pfx_tool as p
source, out, password = sys.argv[1:]
content = p.ber(p.seq(*p.content_infos(open(source, "rb").read())), piece=100)
assert b"\xa0\x80\x04" in content  # the encrypted content in pieces
pfx = p.seq(p.integer(3), p.data_content_info(content), p.mac_data(content, password, iterations=1))
open(out, "wb").write(p.ber(pfx, piece=100))
PYTHON
row strict_ber_one_iteration strict_ber_one_iteration.p12 "pw:$PW" S_OK strict_pair

write_manifest "OpenSSL 3 output edited by make.sh with ../pfx_tool.py (one edit each)."
