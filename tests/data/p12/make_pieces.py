#!/usr/bin/env python3
"""Writes a large PKCS#12 file for the memory benchmarks (not committed: a little over MIB
mebibytes): one long string, given with every OCTET STRING around it in 1,000-byte pieces of
indefinite length, so that a reader which joins each level into a copy of its own holds the
string several times over. The shapes:

  certificate            the authSafe, its data part and the certBag's OCTET STRING in pieces;
                         the certificate is the one of tests/data/p12/openssl (expected/ossl_pair)
                         with a signature of MIB mebibytes, and its key comes in a plain key bag
  shrouded               the authSafe and its data part in pieces, holding that certificate
                         (as it is) and a shrouded key bag whose ciphertext is in pieces; the
                         PrivateKeyInfo's key OCTET STRING is in pieces too, and the key's private
                         exponent is MIB mebibytes long
  shrouded_in_encrypted  as `shrouded`, but the SafeContents is encrypted, its ciphertext in
                         pieces too

Encryption is PBES2 (PBKDF2 with HMAC-SHA-256, AES-256-CBC), under a SHA-256 MAC over the
authSafe's content; the password is Fixture-pw1.

Usage: make_pieces.py OUT.p12 SHAPE [MIB]   (MIB defaults to 64)
Needs: python3 with cryptography.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pfx_tool as p  # noqa: E402

PASSWORD = "Fixture-pw1"
ITERATIONS = 2048
PIECE = 1000
HERE = os.path.dirname(os.path.abspath(__file__))
PAIR = os.path.join(HERE, "openssl", "expected", "ossl_pair")
RSA_ALGORITHM = p.seq(p.oid("1.2.840.113549.1.1.1"), p.tlv(0x05, b""))


def pieces(content, tag=0x04):
    """`content` as a constructed string of indefinite length, in OCTET STRING pieces."""
    chunks = (p.octets(content[at:at + PIECE]) for at in range(0, len(content), PIECE))
    return bytes([tag | 0x20, 0x80]) + b"".join(chunks) + b"\0\0"


def read(path):
    with open(path, "rb") as f:
        return f.read()


def cert_bag(certificate):
    value = p.seq(p.oid("1.2.840.113549.1.9.22.1"), p.tlv(0xA0, pieces(certificate)))
    return p.seq(p.oid(p.OID_CERT_BAG), p.tlv(0xA0, value))


def key_info(rsa_private_key):
    return p.seq(p.integer(0), RSA_ALGORITHM, pieces(rsa_private_key))


def long_exponent_key(mib):
    """The pair's RSAPrivateKey with a private exponent of `mib` mebibytes."""
    numbers = p.children(read(PAIR + ".key.der"))
    d = b"\x5A" + os.urandom(mib * 1024 * 1024 - 1)
    return p.seq(*numbers[:3], p.tlv(0x02, d), *numbers[4:])


def shrouded_bag(mib):
    plain = key_info(long_exponent_key(mib))
    algorithm, data = p.pbes2_aes_encrypt(plain, PASSWORD, ITERATIONS)
    value = p.seq(algorithm, pieces(data))
    return p.seq(p.oid(p.OID_SHROUDED_KEY_BAG), p.tlv(0xA0, value))


def data_part(safe_contents):
    return p.seq(p.oid(p.OID_DATA), p.tlv(0xA0, pieces(safe_contents)))


def encrypted_part(safe_contents):
    algorithm, data = p.pbes2_aes_encrypt(safe_contents, PASSWORD, ITERATIONS)
    encrypted_data = p.seq(p.integer(0),
                           p.seq(p.oid(p.OID_DATA), algorithm, pieces(data, tag=0x80)))
    return p.seq(p.oid(p.OID_ENCRYPTED_DATA), p.tlv(0xA0, encrypted_data))


def main():
    out, shape = sys.argv[1], sys.argv[2]
    mib = int(sys.argv[3]) if len(sys.argv) > 3 else 64
    certificate = read(PAIR + ".cer.der")
    if shape == "certificate":
        tbs, signature_algorithm, _ = p.children(certificate)
        signature = p.tlv(0x03, b"\0" + os.urandom(mib * 1024 * 1024))
        key_bag = p.seq(p.oid(p.OID_KEY_BAG), p.tlv(0xA0, key_info(read(PAIR + ".key.der"))))
        part = data_part(p.seq(cert_bag(p.seq(tbs, signature_algorithm, signature)), key_bag))
    elif shape in ("shrouded", "shrouded_in_encrypted"):
        safe_contents = p.seq(cert_bag(certificate), shrouded_bag(mib))
        part = (data_part if shape == "shrouded" else encrypted_part)(safe_contents)
    else:
        sys.exit("unknown shape " + shape)
    content = p.seq(part)
    pfx = p.seq(p.integer(3), p.seq(p.oid(p.OID_DATA), p.tlv(0xA0, pieces(content))),
                p.mac_data(content, PASSWORD))
    with open(out, "wb") as f:
        f.write(pfx)


if __name__ == "__main__":
    main()
