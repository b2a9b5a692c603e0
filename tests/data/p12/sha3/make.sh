#!/usr/bin/env bash
# SHA-3 in PKCS#12 files: MACs of each SHA-3 digest written by OpenSSL 3 (`-macalg sha3-256`
# and so on; the PKCS#12 KDF's v is the digest's rate), and PBES2 with PBKDF2 on
# hmacWithSHA3-224 … hmacWithSHA3-512. No producer here writes those PRFs (openssl 3.0 and Python
# `cryptography` 48 offer none), so those files are put together by ../pfx_tool.py from
# `cryptography`'s own PBKDF2, AES-256-CBC and padding, with a SHA-256 MAC; `cryptography`'s
# reader (on OpenSSL 4) reads them, the openssl 3.0 command does not.
# Needs: openssl 3, python3 with cryptography.
source "$(dirname "$0")/../fixture_lib.sh"
rm -f "$OUT"/*.p12 "$OUT"/expected/*.der
export PYTHONPATH="$OUT/.." PYTHONDONTWRITEBYTECODE=1

pair sha3_pair rsa1024

for bits in 224 256 384 512; do
  name=ossl_mac_sha3_$bits
  openssl_source sha3_pair "$PW" "$OUT/$name.p12" -macalg "sha3-$bits"
  row "$name" "$name.p12" "pw:$PW" S_OK sha3_pair
done
row ossl_mac_sha3_256_wrong_password ossl_mac_sha3_256.p12 pw:wrong CONV_E_BAD_PASSWORD

# The key in a shrouded key bag and the certificate in an EncryptedData, both under PBES2 with
# AES-256-CBC and PBKDF2 (2048 iterations) on hmacWithSHA3-BITS.
prf_p12() {  # FILE BITS
  "$PY" - "$OUT/$1" "$2" "$W/sha3_pair.key" "$W/sha3_pair.crt" "$PW" <<'PYTHON'
import os, sys
import pfx_tool as p
from cryptography import x509
from cryptography.hazmat.primitives import hashes, padding, serialization
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC

out, bits, key_file, cert_file, password = sys.argv[1:]
digest = getattr(hashes, f"SHA3_{bits}")()
prf_oid = {"224": "13", "256": "14", "384": "15", "512": "16"}[bits]
ITERATIONS = 2048

def pbes2(plain):
    """The AlgorithmIdentifier of PBES2 and the ciphertext of `plain` under it."""
    salt, iv = os.urandom(16), os.urandom(16)
    key = PBKDF2HMAC(digest, 32, salt, ITERATIONS).derive(password.encode())
    padder = padding.PKCS7(128).padder()
    encryptor = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
    ciphertext = encryptor.update(padder.update(plain) + padder.finalize()) + encryptor.finalize()
    prf = p.seq(p.oid("2.16.840.1.101.3.4.2." + prf_oid), p.tlv(0x05, b""))
    kdf = p.seq(p.oid("1.2.840.113549.1.5.12"), p.seq(p.octets(salt), p.integer(ITERATIONS), prf))
    cipher = p.seq(p.oid("2.16.840.1.101.3.4.1.42"), p.octets(iv))
    return p.seq(p.oid("1.2.840.113549.1.5.13"), p.seq(kdf, cipher)), ciphertext

key = serialization.load_pem_private_key(open(key_file, "rb").read(), None)
cert = x509.load_pem_x509_certificate(open(cert_file, "rb").read())
key_info = key.private_bytes(serialization.Encoding.DER, serialization.PrivateFormat.PKCS8,
                             serialization.NoEncryption())
algorithm, ciphertext = pbes2(key_info)
key_bag = p.seq(p.oid(p.OID_SHROUDED_KEY_BAG),
                p.tlv(0xA0, p.seq(algorithm, p.octets(ciphertext))))
x509_cert = p.seq(p.oid("1.2.840.113549.1.9.22.1"),
                  p.tlv(0xA0, p.octets(cert.public_bytes(serialization.Encoding.DER))))
cert_bag = p.seq(p.oid(p.OID_CERT_BAG), p.tlv(0xA0, x509_cert))
algorithm, ciphertext = pbes2(p.seq(cert_bag))
encrypted_data = p.seq(p.integer(0), p.seq(p.oid(p.OID_DATA), algorithm,
                                           p.tlv(0x80, ciphertext)))
certs_info = p.seq(p.oid(p.OID_ENCRYPTED_DATA), p.tlv(0xA0, encrypted_data))
open(out, "wb").write(p.pfx([certs_info, p.data_content_info(p.seq(key_bag))], password))
PYTHON
}

for bits in 224 256 384 512; do
  name=cryptography_prf_sha3_$bits
  prf_p12 "$name.p12" "$bits"
  OPENSSL_READS=no row "$name" "$name.p12" "pw:$PW" S_OK sha3_pair
done
row cryptography_prf_sha3_512_wrong_password cryptography_prf_sha3_512.p12 pw:wrong \
  CONV_E_BAD_PASSWORD

write_manifest "OpenSSL 3 (openssl pkcs12 -export -macalg sha3-*); PBES2 with hmacWithSHA3-* put" \
  "together by ../pfx_tool.py from Python cryptography's PBKDF2 and AES (no producer writes it)."
