#!/usr/bin/env python3
"""Writes a hostile PKCS#12 file for the benchmarks (not committed: about 230 KB): in one plain
SafeContents, COUNT certificates and their keys of BITS-bit moduli whose numbers hold every
relation of an RSA key, but whose second prime is composite (odd, with no factor below 10,000, so
that only a probable-prime test tells). The first prime is one real prime for all of them, the
costliest case for the check: it passes its test before the second fails. Under a SHA-256 MAC,
or a SHA-512 MAC of MAC_ITERATIONS when given, so that the derivations take their share of the
work budget before the keys are checked; the password is Fixture-pw1. The certificates'
signatures are random bits.

Usage: make_composite_primes.py OUT.p12 [COUNT [BITS [MAC_ITERATIONS]]]   (20 keys of 16,384 bits
by default; finding the 8,192-bit prime with `openssl prime` takes about a minute)
Needs: python3, openssl.
"""

import math
import os
import random
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_many_pairs as pairs  # noqa: E402
import pfx_tool as p  # noqa: E402

E = 65537


def main():
    out = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    bits = int(sys.argv[3]) if len(sys.argv) > 3 else 16384
    mac = {"hash_name": "sha512", "iterations": int(sys.argv[4])} if len(sys.argv) > 4 else {}
    rng = random.Random(bits)
    while True:
        prime = int(subprocess.run(["openssl", "prime", "-generate", "-bits", str(bits // 2)],
                                   check=True, capture_output=True, text=True).stdout)
        if (prime - 1) % E:
            break
    small = math.prod(n for n in range(3, 10000, 2) if all(n % k for k in range(3, n, 2)))
    certs, keys = [], []
    while len(keys) < count:
        q = rng.getrandbits(bits // 2) | (3 << (bits // 2 - 2)) | 1
        if math.gcd(q, small) != 1 or (q - 1) % E == 0:
            continue
        numbers = pairs.key_numbers(prime, q)
        certs.append(pairs.cert_bag(numbers[0], len(keys) + 1, rng))
        keys.append(pairs.key_bag(numbers))
    with open(out, "wb") as f:
        f.write(p.pfx([p.data_content_info(p.seq(*certs, *keys))], pairs.PASSWORD, **mac))


if __name__ == "__main__":
    main()
