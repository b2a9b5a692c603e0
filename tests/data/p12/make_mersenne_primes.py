#!/usr/bin/env python3
"""Writes a hostile PKCS#12 file for the benchmarks (not committed: about 30 KB): in one plain
SafeContents, COUNT certificates and their keys whose numbers hold every relation of an RSA key,
each key's first prime the Mersenne prime 2^11213 - 1 and its second a 64-bit composite with no
factor below 10,000, so that the costly test is of the first prime, whatever the modulus' length
says. Under a SHA-256 MAC; the password is Fixture-pw1.

Usage: make_mersenne_primes.py OUT.p12 [COUNT]   (8 keys by default)
Needs: python3.
"""

import math
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_many_pairs as pairs  # noqa: E402
import pfx_tool as p  # noqa: E402

MERSENNE = 2 ** 11213 - 1


def main():
    out = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 8
    rng = random.Random(11213)
    small = math.prod(n for n in range(3, 10000, 2) if all(n % k for k in range(3, n, 2)))
    certs, keys = [], []
    while len(keys) < count:
        q = rng.getrandbits(64) | (1 << 63) | 1
        if math.gcd(q, small) != 1 or pairs.probable_prime(q, rng) or (q - 1) % pairs.E == 0:
            continue
        numbers = pairs.key_numbers(MERSENNE, q)
        certs.append(pairs.cert_bag(numbers[0], len(keys) + 1, rng))
        keys.append(pairs.key_bag(numbers))
    with open(out, "wb") as f:
        f.write(p.pfx([p.data_content_info(p.seq(*certs, *keys))], pairs.PASSWORD))


if __name__ == "__main__":
    main()
