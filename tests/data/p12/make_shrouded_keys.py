#!/usr/bin/env python3
"""Writes a hostile PKCS#12 file for the benchmarks (not committed: about 1 MB at 3,000): COUNT
copies of one shrouded key (a 512-bit RSA key under pbeWithSHAAnd3-KeyTripleDES-CBC at one
iteration) in one plain SafeContents, and the key's certificate, under a SHA-256 MAC of 2,048
iterations, for a password of LENGTH letters 'a'. Each key's derivations hash the password's
blocks for every output block, whatever its iteration count.

Usage: make_shrouded_keys.py OUT.p12 [COUNT [LENGTH]]   (3,000 keys, 100,000 letters by default)
Needs: python3 with cryptography, openssl.
"""

import os
import subprocess
import sys
import tempfile

from cryptography.hazmat.decrepit.ciphers.algorithms import TripleDES
from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, modes

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pfx_tool as p  # noqa: E402


def openssl(*arguments, data=None):
    return subprocess.run(["openssl", *arguments], input=data, check=True,
                          capture_output=True).stdout


def shrouded(key_info, password):
    """The PrivateKeyInfo under pbeWithSHAAnd3-KeyTripleDES-CBC at one iteration: openssl reads
    no password file beyond its first kilobyte."""
    salt = os.urandom(8)
    bmp = p.bmp_password(password)
    key = p.pkcs12_kdf("sha1", bmp, salt, 1, 1, 24)
    iv = p.pkcs12_kdf("sha1", bmp, salt, 1, 2, 8)
    padder = padding.PKCS7(64).padder()
    plain = padder.update(key_info) + padder.finalize()
    encryptor = Cipher(TripleDES(key), modes.CBC(iv)).encryptor()
    ciphertext = encryptor.update(plain) + encryptor.finalize()
    algorithm = p.seq(p.oid("1.2.840.113549.1.12.1.3"), p.seq(p.octets(salt), p.integer(1)))
    return p.seq(algorithm, p.octets(ciphertext))


def main():
    out = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 3000
    length = int(sys.argv[3]) if len(sys.argv) > 3 else 100_000
    password = "a" * length
    with tempfile.TemporaryDirectory() as work:
        key = os.path.join(work, "key.pem")
        openssl("genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:512", "-out", key)
        cert = openssl("req", "-x509", "-key", key, "-subj", "/CN=shrouded", "-days", "1",
                       "-outform", "DER")
        key_info = openssl("pkcs8", "-topk8", "-nocrypt", "-in", key, "-outform", "DER")
    key_bag = p.seq(p.oid(p.OID_SHROUDED_KEY_BAG), p.tlv(0xA0, shrouded(key_info, password)))
    value = p.seq(p.oid("1.2.840.113549.1.9.22.1"), p.tlv(0xA0, p.octets(cert)))
    cert_bag = p.seq(p.oid(p.OID_CERT_BAG), p.tlv(0xA0, value))
    contents = p.seq(cert_bag, *[key_bag] * count)
    with open(out, "wb") as f:
        f.write(p.pfx([p.data_content_info(contents)], password))


if __name__ == "__main__":
    main()
