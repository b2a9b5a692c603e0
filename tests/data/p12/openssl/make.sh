#!/usr/bin/env bash
# OpenSSL 3 files beyond the defaults of ../make_fixtures.sh: every MAC digest GnuTLS lacks,
# the legacy PKCS#12 and PKCS#5 ciphers, PBES2 with other ciphers, long chains and many
# ContentInfos (openssl's own files, their ContentInfos and bags put together anew by
# ../pfx_tool.py with a new MAC), a 4,096-character password and one of Latin-1 characters.
# Needs: openssl 3 (with the legacy provider), python3 with cryptography.
source "$(dirname "$0")/../fixture_lib.sh"
rm -f "$OUT"/*.p12 "$OUT"/expected/*.der
export PYTHONPATH="$OUT/.." PYTHONDONTWRITEBYTECODE=1

pair ossl_pair rsa1024

# MAC digests (the encryption stays the default PBES2 AES-256).
for digest in md5 sha1 sha224 sha384 sha512 sha512-224 sha512-256; do
  name=ossl_mac_${digest//-/_}
  openssl_source ossl_pair "$PW" "$OUT/$name.p12" -macalg "$digest"
  row "$name" "$name.p12" "pw:$PW" S_OK ossl_pair
done
row ossl_mac_sha512_224_wrong_password ossl_mac_sha512_224.p12 pw:wrong CONV_E_BAD_PASSWORD

# PKCS#12 PBES1 ciphers, key and certificates each (the MAC is SHA-256).
for cipher in RC4-128 RC4-40 3DES 2DES RC2-128 RC2-40; do
  name=ossl_pbe_sha1_${cipher//-/_}
  name=${name,,}
  openssl_source ossl_pair "$PW" "$OUT/$name.p12" -legacy -keypbe "PBE-SHA1-$cipher" \
    -certpbe "PBE-SHA1-$cipher"
  row "$name" "$name.p12" "pw:$PW" S_OK ossl_pair
done
# The mixes of the issue: RC4-40 key with 2-key 3DES certificates, and the other way round.
openssl_source ossl_pair "$PW" "$OUT/ossl_rc4_40_key_2des_certs.p12" -legacy \
  -keypbe PBE-SHA1-RC4-40 -certpbe PBE-SHA1-2DES
row ossl_rc4_40_key_2des_certs ossl_rc4_40_key_2des_certs.p12 "pw:$PW" S_OK ossl_pair
row ossl_rc4_40_key_2des_certs_wrong_password ossl_rc4_40_key_2des_certs.p12 pw:wrong \
  CONV_E_BAD_PASSWORD

# PKCS#5 PBES1 (PBKDF1 on the UTF-8 bytes), without a MAC too, where only the padding tells a
# wrong password.
for scheme in SHA1-DES MD5-DES SHA1-RC2-64 MD5-RC2-64; do
  name=ossl_pbe_${scheme//-/_}
  name=${name,,}
  openssl_source ossl_pair "$PW" "$OUT/$name.p12" -legacy -keypbe "PBE-$scheme" \
    -certpbe "PBE-$scheme"
  row "$name" "$name.p12" "pw:$PW" S_OK ossl_pair
done
openssl_source ossl_pair "$PW" "$OUT/ossl_pbe_md5_des_nomac.p12" -legacy -keypbe PBE-MD5-DES \
  -certpbe PBE-MD5-DES -nomac
row ossl_pbe_md5_des_nomac ossl_pbe_md5_des_nomac.p12 "pw:$PW" S_OK ossl_pair
row ossl_pbe_md5_des_nomac_wrong_password ossl_pbe_md5_des_nomac.p12 pw:wrong CONV_E_BAD_PASSWORD

# PBES2 with each cipher openssl offers beside AES-256 (PBKDF2 with HMAC-SHA-256).
for cipher in aes-128-cbc aes-192-cbc camellia-128-cbc camellia-192-cbc camellia-256-cbc \
  des-ede3-cbc des-cbc rc2-cbc; do
  name=ossl_pbes2_${cipher//-/_}
  openssl_source ossl_pair "$PW" "$OUT/$name.p12" -legacy -keypbe "$cipher" -certpbe "$cipher"
  row "$name" "$name.p12" "pw:$PW" S_OK ossl_pair
done
openssl_source ossl_pair "$PW" "$OUT/ossl_pbes2_camellia_nomac.p12" -keypbe camellia-256-cbc \
  -certpbe camellia-256-cbc -nomac
row ossl_pbes2_camellia_nomac_wrong_password ossl_pbes2_camellia_nomac.p12 pw:wrong \
  CONV_E_BAD_PASSWORD

# A password of 4,096 ASCII characters.
long_password=$(printf 'Fixture-pw1-%.0s' $(seq 342) | head -c 4096)
openssl_source ossl_pair "$long_password" "$OUT/ossl_password_4096.p12"
row ossl_password_4096 ossl_password_4096.p12 "pw:$long_password" S_OK ossl_pair
row ossl_password_4096_one_short ossl_password_4096.p12 "pw:${long_password:0:4095}" \
  CONV_E_BAD_PASSWORD

# A password of Latin-1 characters (openssl derives from the text's UTF-8 and BMPString), given
# to the conversion as the bytes a Latin-1 console types, and as UTF-8.
pair ossl_latin1 rsa1024
latin1_password='pässwörd'
openssl_source ossl_latin1 "$latin1_password" "$OUT/ossl_latin1_password.p12"
row ossl_latin1_password ossl_latin1_password.p12 "latin1:$latin1_password" S_OK ossl_latin1
row ossl_latin1_password_as_utf8 ossl_latin1_password.p12 "pw:$latin1_password" S_OK ossl_latin1

# ---- many certificates, many bags, many ContentInfos --------------------------------------

# A chain of 40: a root, 38 intermediate CAs (small keys keep the file small) and the leaf.
pair ossl_chain_ca0 512
for i in $(seq 1 38); do
  issued "ossl_chain_ca$i" 512 "ossl_chain_ca$((i - 1))"
done
issued ossl_chain_leaf rsa2048 ossl_chain_ca38
: >"$W/cas.pem"
for i in $(seq 0 38); do cat "$W/ossl_chain_ca$i.crt" >>"$W/cas.pem"; done
cat "$W/cas.pem" "$W/ossl_chain_leaf.crt" >"$W/chain_leaf_last.pem"

# openssl's certificate-only file keeps the order given: 39 CAs then the leaf, all in one
# encrypted SafeContents; the key comes from a key-only file, in its own ContentInfo.
openssl pkcs12 -export -nokeys -in "$W/chain_leaf_last.pem" -passout "pass:$PW" \
  -out "$W/certs.p12"
openssl pkcs12 -export -nocerts -inkey "$W/ossl_chain_leaf.key" -passout "pass:$PW" \
  -out "$W/key.p12" 2>/dev/null
"$PY" - "$W/certs.p12" "$W/key.p12" "$OUT/ossl_chain40_leaf_last.p12" "$PW" <<'PYTHON'
import sys
import pfx_tool as p
certs, key, out, password = sys.argv[1:]
infos = p.content_infos(open(certs, "rb").read()) + p.content_infos(open(key, "rb").read())
open(out, "wb").write(p.pfx(infos, password))
PYTHON
row ossl_chain40_leaf_last ossl_chain40_leaf_last.p12 "pw:$PW" S_OK ossl_chain_leaf

# One SafeContents of 41 bags: the leaf, the 39 CAs, and the key (shrouded) as the 41st; openssl
# wrote the bags unencrypted (-certpbe NONE), so they can be moved into one.
openssl pkcs12 -export -inkey "$W/ossl_chain_leaf.key" -in "$W/ossl_chain_leaf.crt" \
  -certfile "$W/cas.pem" -name leaf -certpbe NONE -passout "pass:$PW" -out "$W/plain.p12"
"$PY" - "$W/plain.p12" "$OUT/ossl_key_after_32_bags.p12" "$PW" <<'PYTHON'
import sys
import pfx_tool as p
source, out, password = sys.argv[1:]
infos = p.content_infos(open(source, "rb").read())
certs = [b for i in infos for b in p.data_bags(i) if p.children(b)[0] == p.oid(p.OID_CERT_BAG)]
keys = [b for i in infos for b in p.data_bags(i) if p.children(b)[0] != p.oid(p.OID_CERT_BAG)]
assert len(certs) == 40 and len(keys) == 1
open(out, "wb").write(p.pfx([p.data_content_info(p.seq(*certs, *keys))], password))
PYTHON
row ossl_key_after_32_bags ossl_key_after_32_bags.p12 "pw:$PW" S_OK ossl_chain_leaf

# An unencrypted file without a MAC whose AuthenticatedSafe holds 150 ContentInfos of one bag
# each: the key, 148 trusted certificates (2048-bit, self-signed) and the leaf last. It is
# large (GnuTLS decodes the whole file again per ContentInfo, and refuses above 16 MiB plus 8
# times the size, which takes 150 ContentInfos of this size).
: >"$W/store.pem"
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$W/store.key" 2>/dev/null
for i in $(seq 148); do
  openssl req -x509 -new -key "$W/store.key" -subj "/O=Fixture trust store/CN=ca$i" \
    -days 7300 >>"$W/store.pem"
done
openssl pkcs12 -export -inkey "$W/ossl_chain_leaf.key" -in "$W/ossl_chain_leaf.crt" \
  -certfile "$W/store.pem" -keypbe NONE -certpbe NONE -nomac -passout pass: -out "$W/open.p12"
"$PY" - "$W/open.p12" "$OUT/ossl_150_content_infos.p12" <<'PYTHON'
import sys
import pfx_tool as p
source, out = sys.argv[1:]
infos = p.content_infos(open(source, "rb").read())
bags = [b for i in infos for b in p.data_bags(i)]
key = [b for b in bags if p.children(b)[0] == p.oid(p.OID_KEY_BAG)]
certs = [b for b in bags if p.children(b)[0] == p.oid(p.OID_CERT_BAG)]
leaf, store = certs[0], certs[1:]
out_infos = [p.data_content_info(p.seq(bag)) for bag in key + store + [leaf]]
assert len(out_infos) == 150
open(out, "wb").write(p.pfx(out_infos, None, mac=False))
PYTHON
row ossl_150_content_infos ossl_150_content_infos.p12 none S_OK ossl_chain_leaf

write_manifest "OpenSSL 3 (openssl pkcs12 -export), pieces joined by ../pfx_tool.py where noted."
