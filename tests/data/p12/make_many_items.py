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
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pfx_tool as p  # noqa: E402
from make_million_bags import key_and_cert_bags  # noqa: E402

PASSWORD = "Fixture-pw1"
SALT = os.urandom(8)
IV = os.urandom(16)


def encrypt(plain):
    """Every item's PBES2 AlgorithmIdentifier, and its ciphertext of `plain`."""
    return p.pbes2_aes_encrypt(plain, PASSWORD, 1, key_length=16, salt=SALT, iv=IV,
                               prf=None)


def encrypted_part(safe_contents):
    algorithm, data = encrypt(safe_contents)
    encrypted_data = p.seq(p.integer(0),
                           p.seq(p.oid(p.OID_DATA), algorithm, p.tlv(0x80, data)))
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
