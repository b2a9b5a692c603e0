#!/usr/bin/env python3
"""Writes a PKCS#12 file for the benchmarks (not committed: about 8 MB at 4 MiB): one plain
SafeContents with a certificate and a key bag whose modulus is MIB mebibytes of random bits,
the key's other numbers small. A modulus over the bound of 16,384 bits is refused from its
INTEGER's header, before its bytes are read. Under a SHA-256 MAC; the password is Fixture-pw1.

Usage: make_long_modulus.py OUT.p12 [MIB]   (MIB defaults to 4)
Needs: python3.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pfx_tool as p  # noqa: E402

PASSWORD = "Fixture-pw1"


def main():
    out = sys.argv[1]
    mib = int(sys.argv[2]) if len(sys.argv) > 2 else 4
    n = int.from_bytes(b"\xC5" + os.urandom(mib * 1024 * 1024 - 1), "big") | 1
    modulus = p.integer(n)
    rsa_algorithm = p.seq(p.oid("1.2.840.113549.1.1.1"), p.tlv(0x05, b""))
    rsa = p.seq(p.integer(0), modulus, *[p.integer(v) for v in (65537, 3, 5, 7, 1, 1, 1)])
    info = p.seq(p.integer(0), rsa_algorithm, p.octets(rsa))
    key_bag = p.seq(p.oid(p.OID_KEY_BAG), p.tlv(0xA0, info))
    name = p.seq(p.tlv(0x31, p.seq(p.oid("2.5.4.3"), p.tlv(0x0C, b"long modulus"))))
    validity = p.seq(p.tlv(0x17, b"250101000000Z"), p.tlv(0x17, b"450101000000Z"))
    spki = p.seq(rsa_algorithm, p.tlv(0x03, b"\0" + p.seq(modulus, p.integer(65537))))
    signature = p.seq(p.oid("1.2.840.113549.1.1.11"), p.tlv(0x05, b""))
    tbs = p.seq(p.tlv(0xA0, p.integer(2)), p.integer(1), signature, name, validity, name, spki)
    cert = p.seq(tbs, signature, p.tlv(0x03, b"\0" + os.urandom(256)))
    cert_bag = p.seq(p.oid(p.OID_CERT_BAG), p.tlv(0xA0, p.seq(
        p.oid("1.2.840.113549.1.9.22.1"), p.tlv(0xA0, p.octets(cert)))))
    with open(out, "wb") as f:
        f.write(p.pfx([p.data_content_info(p.seq(cert_bag, key_bag))], PASSWORD))


if __name__ == "__main__":
    main()
