#!/usr/bin/env bash
# Files made without a password whose protected parts do not all use the MAC's form of it:
# PKCS#12 has two, the absent password (no bytes) and the empty one (the BMPString terminator
# 00 00), and old Windows and .NET exports compute the MAC with one and encrypt the bags with the
# other. No producer here writes such a mix, so each file is a producer's file with one thing
# changed by ../pfx_tool.py, its parts left byte for byte as the producer wrote them:
#   mac_absent_parts_empty  OpenSSL 3 with -passout pass: (3DES key and certificates, SHA-1
#                           MAC: the Windows export's choices; every part with 00 00), the MAC
#                           made anew with the absent form
#   mac_empty_parts_absent  GnuTLS certtool --null-password (3DES parts, all with the absent
#                           form), the MAC made anew with 00 00, its digest and count kept
#   nomac_pbes2_key_first   OpenSSL 3 with -passout pass: (PBES2 AES-256 key, PKCS#12 3DES
#                           certificates with 00 00), its MAC left out (openssl's -nomac also
#                           leaves the certificates unencrypted) and the key's ContentInfo moved
#                           before the certificates', so that the item read first cannot tell
#                           the forms apart (PBKDF2 takes no bytes from either)
#   key_other_password      the first file's certificates and MAC (made anew with 00 00), its
#                           key bag replaced by OpenSSL's 3DES one under another password: no
#                           form opens it, and it stays a wrong password
# openssl and Python `cryptography` read each source file, with which the expected pair is
# checked; neither reads the first two results, since both settle on one form for the whole
# file. The openssl command reads the third as it is (`cryptography` does not).
# Needs: openssl 3, certtool (gnutls-bin), python3 with cryptography.
source "$(dirname "$0")/../fixture_lib.sh"
rm -f "$OUT"/*.p12 "$OUT"/expected/*.der
export PYTHONPATH="$OUT/.." PYTHONDONTWRITEBYTECODE=1

pair empty_forms_pair rsa1024
expect empty_forms_pair

# SOURCE is read by openssl and Python, without a password.
check_source() {  # SOURCE
  check_readings "$(realpath --relative-to="$OUT" "$1")" "" empty_forms_pair
}

# Runs the Python on stdin with the source's ContentInfos and MacData as `infos` and `mac`.
rebuild() {  # SOURCE OUT_FILE
  "$PY" - "$1" "$OUT/$2" <<PYTHON
import sys
import pfx_tool as p
source, out = sys.argv[1:]
pfx = open(source, "rb").read()
infos = p.content_infos(pfx)
fields = p.children(pfx)
mac = fields[2] if len(fields) > 2 else None
def mac_options():
    """The source MAC's digest and iteration count."""
    digest_info, _, count = p.children(mac)
    digest_oid = p.oid_text(p.children(p.children(digest_info)[0])[0])
    name = {v: k for k, v in p.HASH_OIDS.items()}[digest_oid]
    return {"hash_name": name, "iterations": int.from_bytes(p.value(count), "big")}
$(cat)
PYTHON
}

# Without a password and with the empty one alike; a wrong one stays wrong. The readers that
# read the result itself are named by OPENSSL_READS and PYTHON_READS, as check_readings takes them.
both_forms_rows() {  # CASE FILE
  row "$1" "$2" none S_OK empty_forms_pair
  row "$1_given_empty" "$2" empty S_OK empty_forms_pair
  row "$1_wrong_password" "$2" pw:wrong CONV_E_BAD_PASSWORD
}

openssl_source empty_forms_pair "" "$W/openssl_empty.p12" -keypbe PBE-SHA1-3DES \
  -certpbe PBE-SHA1-3DES -macalg sha1
check_source "$W/openssl_empty.p12"
rebuild "$W/openssl_empty.p12" mac_absent_parts_empty.p12 <<'EDIT'
open(out, "wb").write(p.pfx(infos, None, **mac_options()))
EDIT
OPENSSL_READS=no PYTHON_READS=no both_forms_rows mac_absent_parts_empty mac_absent_parts_empty.p12

certtool --to-p12 --load-privkey "$W/empty_forms_pair.key" \
  --load-certificate "$W/empty_forms_pair.crt" --p12-name empty_forms_pair --outder \
  --outfile "$W/certtool_null.p12" --null-password --pkcs-cipher 3des-pkcs12 \
  </dev/null >/dev/null 2>&1
check_source "$W/certtool_null.p12"
rebuild "$W/certtool_null.p12" mac_empty_parts_absent.p12 <<'EDIT'
open(out, "wb").write(p.pfx(infos, "", **mac_options()))
EDIT
OPENSSL_READS=no PYTHON_READS=no both_forms_rows mac_empty_parts_absent mac_empty_parts_absent.p12

openssl_source empty_forms_pair "" "$W/openssl_pbes2_key.p12" -keypbe AES-256-CBC \
  -certpbe PBE-SHA1-3DES
check_source "$W/openssl_pbes2_key.p12"
rebuild "$W/openssl_pbes2_key.p12" nomac_pbes2_key_first.p12 <<'EDIT'
certificates, key = infos  # the certificates' EncryptedData, then the key's Data
assert p.oid_text(p.children(certificates)[0]) == p.OID_ENCRYPTED_DATA
open(out, "wb").write(p.pfx([key, certificates], None, mac=False))
EDIT
PYTHON_READS=no both_forms_rows nomac_pbes2_key_first nomac_pbes2_key_first.p12

openssl_source empty_forms_pair other "$W/openssl_other.p12" -keypbe PBE-SHA1-3DES \
  -certpbe PBE-SHA1-3DES -macalg sha1
rebuild "$W/openssl_empty.p12" key_other_password.p12 <<EDIT
other = p.content_infos(open("$W/openssl_other.p12", "rb").read())
certificates, key = infos  # the certificates' EncryptedData, then the key's Data
assert p.oid_text(p.children(other[1])[0]) == p.OID_DATA
open(out, "wb").write(p.pfx([certificates, other[1]], "", **mac_options()))
EDIT
row key_other_password key_other_password.p12 none CONV_E_BAD_PASSWORD

write_manifest "OpenSSL 3 and GnuTLS certtool files, their MAC made anew or their ContentInfos" \
  "reordered by ../pfx_tool.py (see make.sh); no -passwd and -passwd \"\" read them alike."
