#!/usr/bin/env python3
"""Writes a large PKCS#12 file for the memory benchmarks (not committed: about 110 MB for a
million parts, 150 MB for a million keys): COUNT protected items, each decrypted on its own, and
then, in a plain SafeContents, the key and certificate of tests/data/p12/openssl
(expected/ossl_pair). The kinds:

  parts     COUNT encrypted SafeContents, each holding no bag
  shrouded  one plain SafeContents of COUNT shrouded key bags, each the same tiny RSA key
            (a 12-bit modulus, whose numbers agree)

Every item is under PBES2 with one PBKDF2 iteration (HMAC-SHA-1) and AES-128-CBC, all with the
same salt and IV, so that the items are copies of one another; the whole under a SHA-256 MAC.
The password is Fixture-pw1.

Usage: make_many_items.py OUT.p12 KIND [COUNT]   (COUNT defaults to 1,000,000)
Needs: openssl 3 and python3 with cryptography.
"""

import os
import subprocess
import sys

from cryptography.hazmat.primitives import hashes, padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pfx_tool as p  # noqa: E402

PASSWORD = "Fixture-pw1"
HERE = os.path.dirname(os.path.abspath(__file__))
SALT = os.urandom(8)
IV = os.urandom(16)


def key_and_cert_bags():
    """The bags of an unencrypted openssl export of the ossl_pair key and certificate."""
    expected = os.path.join(HERE, "openssl", "expected", "ossl_pair")
    pem = subprocess.run(
        ["openssl", "pkey", "-inform", "DER", "-in", expected + ".key.der"],
        check=True, capture_output=True).stdout
    cert = subprocess.run(
        ["openssl", "x509", "-inform", "DER", "-in", expected + ".cer.der"],
        check=True, capture_output=True).stdout
    pfx = subprocess.run(
        ["openssl", "pkcs12", "-export", "-keypbe", "NONE", "-certpbe", "NONE", "-nomac",
         "-passout", "pass:"], input=pem + cert, check=True, capture_output=True).stdout
    return [b for i in p.content_infos(pfx) for b in p.data_bags(i)]


def encrypt(plain):
    """The PBES2 AlgorithmIdentifier and the ciphertext of `plain`."""
    key = PBKDF2HMAC(hashes.SHA1(), 16, SALT, 1).derive(PASSWORD.encode())
    padder = padding.PKCS7(128).padder()
    encryptor = Cipher(algorithms.AES(key), modes.CBC(IV)).encryptor()
    data = encryptor.update(padder.update(plain) + padder.finalize()) + encryptor.finalize()
    kdf = p.seq(p.oid("1.2.840.113549.1.5.12"), p.seq(p.octets(SALT), p.integer(1)))
    scheme = p.seq(p.oid("2.16.840.1.101.3.4.1.2"), p.octets(IV))
    return p.seq(p.oid("1.2.840.113549.1.5.13"), p.seq(kdf, scheme)), data


def encrypted_part(safe_contents):
    algorithm, data = encrypt(safe_contents)
    encrypted_data = p.seq(p.integer(0), p.seq(p.oid(p.OID_DATA), algorithm, p.tlv(0x80, data)))
    return p.seq(p.oid(p.OID_ENCRYPTED_DATA), p.tlv(0xA0, encrypted_data))


def tiny_key_bag():
    n, e, d, q, r = 3233, 17, 413, 61, 53  # e·d ≡ 1 mod lcm(60, 52)
    rsa = p.seq(p.integer(0), *[p.integer(v) for v in
                                (n, e, d, q, r, d % (q - 1), d % (r - 1), pow(r, -1, q))])
    algorithm = p.seq(p.oid("1.2.840.113549.1.1.1"), p.tlv(0x05, b""))
    shrouding, data = encrypt(p.seq(p.integer(0), algorithm, p.octets(rsa)))
    return p.seq(p.oid(p.OID_SHROUDED_KEY_BAG), p.tlv(0xA0, p.seq(shrouding, p.octets(data))))


def main():
    out, kind = sys.argv[1], sys.argv[2]
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 1_000_000
    pair = p.data_content_info(p.seq(*key_and_cert_bags()))
    if kind == "parts":
        infos = [encrypted_part(p.seq())] * count + [pair]
    elif kind == "shrouded":
        infos = [p.data_content_info(p.seq(*([tiny_key_bag()] * count))), pair]
    else:
        sys.exit("unknown kind " + kind)
    with open(out, "wb") as f:
        f.write(p.pfx(infos, PASSWORD))


if __name__ == "__main__":
    main()
