#!/usr/bin/env python3
"""Writes a large PKCS#12 file for the benchmarks (not committed: 10.5 MB at 32,000): in one plain
SafeContents, COUNT certificates and then COUNT keys, all RSA with 256-bit moduli, where only the
last certificate's key is in the file, as the last key; the other keys belong to no certificate.
A reader that compares every certificate with every key does COUNT² comparisons. Under a
SHA-256 MAC; the password is Fixture-pw1. The certificates' signatures are random bits (a 256-bit
key cannot hold a PKCS#1 signature); nothing here checks them.

With `unsound`, every certificate's key is in the file, in the same order, each with a private
exponent that does not agree with its other numbers: each key is looked up, checked and passed
over.

Usage: make_many_pairs.py OUT.p12 [COUNT [unsound]]   (COUNT defaults to 32,000)
Needs: python3.
"""

import math
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pfx_tool as p  # noqa: E402

PASSWORD = "Fixture-pw1"
E = 65537
SMALL_PRIMES = [n for n in range(3, 2000, 2) if all(n % k for k in range(3, int(n ** 0.5) + 1, 2))]


def probable_prime(n, rng):
    if any(n % s == 0 for s in SMALL_PRIMES):
        return False
    d, s = n - 1, 0
    while d % 2 == 0:
        d, s = d // 2, s + 1
    for _ in range(24):
        x = pow(rng.randrange(2, n - 1), d, n)
        if x in (1, n - 1):
            continue
        for _ in range(s - 1):
            x = x * x % n
            if x == n - 1:
                break
        else:
            return False
    return True


def prime(bits, rng):
    while True:
        n = rng.getrandbits(bits) | (3 << (bits - 2)) | 1
        if (n - 1) % E and probable_prime(n, rng):
            return n


def key_numbers(q, r):
    lcm = (q - 1) * (r - 1) // math.gcd(q - 1, r - 1)
    d = pow(E, -1, lcm)
    return q * r, d, q, r, d % (q - 1), d % (r - 1), pow(r, -1, q)


def key_bag(numbers, unsound=False):
    n, d, q, r, dp, dq, qinv = numbers
    d += 2 if unsound else 0
    rsa = p.seq(p.integer(0), *[p.integer(v) for v in (n, E, d, q, r, dp, dq, qinv)])
    algorithm = p.seq(p.oid("1.2.840.113549.1.1.1"), p.tlv(0x05, b""))
    info = p.seq(p.integer(0), algorithm, p.octets(rsa))
    return p.seq(p.oid(p.OID_KEY_BAG), p.tlv(0xA0, info))


def cert_bag(n, serial, rng):
    name = p.seq(p.tlv(0x31, p.seq(p.oid("2.5.4.3"), p.tlv(0x0C, b"pair %d" % serial))))
    validity = p.seq(p.tlv(0x17, b"250101000000Z"), p.tlv(0x17, b"450101000000Z"))
    rsa_algorithm = p.seq(p.oid("1.2.840.113549.1.1.1"), p.tlv(0x05, b""))
    spki = p.seq(rsa_algorithm, p.tlv(0x03, b"\0" + p.seq(p.integer(n), p.integer(E))))
    signature = p.seq(p.oid("1.2.840.113549.1.1.11"), p.tlv(0x05, b""))
    tbs = p.seq(p.tlv(0xA0, p.integer(2)), p.integer(serial), signature, name, validity, name,
                spki)
    cert = p.seq(tbs, signature, p.tlv(0x03, b"\0" + rng.randbytes(32)))
    value = p.seq(p.oid("1.2.840.113549.1.9.22.1"), p.tlv(0xA0, p.octets(cert)))
    return p.seq(p.oid(p.OID_CERT_BAG), p.tlv(0xA0, value))


def main():
    out = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 32_000
    rng = random.Random(count)  # the same file for the same count
    # Every key is sound and every modulus distinct: the products of distinct pairs of a pool
    # of primes, far fewer primes to find than two a key.
    pool = [prime(128, rng) for _ in range(int(math.sqrt(4 * count)) + 2)]
    pairs = ((pool[i], pool[j]) for i in range(len(pool)) for j in range(i))
    if len(sys.argv) > 3 and sys.argv[3] == "unsound":
        numbers = [key_numbers(*next(pairs)) for _ in range(count)]
        certs = [cert_bag(numbers[i][0], i + 1, rng) for i in range(count)]
        keys = [key_bag(numbers[i], unsound=True) for i in range(count)]
    else:
        numbers = [key_numbers(*next(pairs)) for _ in range(2 * count - 1)]
        certs = [cert_bag(numbers[i][0], i + 1, rng) for i in range(count - 1)]
        certs.append(cert_bag(numbers[-1][0], count, rng))
        keys = [key_bag(numbers[count - 1 + i]) for i in range(count)]
    with open(out, "wb") as f:
        f.write(p.pfx([p.data_content_info(p.seq(*certs, *keys))], PASSWORD))


if __name__ == "__main__":
    main()
