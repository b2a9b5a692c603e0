#!/usr/bin/env python3
"""Writes a large PKCS#12 file for the cost tests and benchmarks (not committed: about 19 MB):
one SafeContents, encrypted under PBES2 (PBKDF2 with HMAC-SHA-256, AES-256-CBC), holding
COUNT tiny bags of an unknown type and, after them, the key and certificate of
tests/data/p12/openssl (expected/ossl_pair), under a SHA-256 MAC. The password is Fixture-pw1.

Usage: make_million_bags.py OUT.p12 [COUNT]   (COUNT defaults to 1,000,000)
Needs: openssl 3 and python3 with cryptography.
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pfx_tool as p  # noqa: E402

PASSWORD = "Fixture-pw1"
ITERATIONS = 2048
HERE = os.path.dirname(os.path.abspath(__file__))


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


def main():
    out = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 1_000_000
    # A bag of a private type with an empty value: 19 bytes, to be skipped.
    tiny = p.seq(p.oid("1.3.6.1.4.1.55555.2"), p.tlv(0xA0, p.seq()), p.tlv(0x31, b""))
    safe = p.seq(*([tiny] * count), *key_and_cert_bags())
    with open(out, "wb") as f:
        f.write(p.pfx([p.encrypted_content_info(safe, PASSWORD, ITERATIONS)], PASSWORD))


if __name__ == "__main__":
    main()
