#!/usr/bin/env python3
"""Converts every fixture that must convert and has strict parsers read both files: openssl
(`rsa -check` must say "RSA key ok", `x509`, both with the same modulus) and Python `cryptography`
(the key file and its DER, the certificate file), and the key must belong to the certificate.
What Debian 12's `cryptography` (38) lets through, ../data/p12/der_reader.py checks in both
files' DER: every INTEGER and length in its shortest form, nothing after an element.

Usage: check_parsers.py BRANTEX FIXTURE_DIR. $BRANTEX_BINARY and $BRANTEX_RUNNER take effect as
for the other end-to-end tests; $BRANTEX_PARSERS_EXCLUDE, a regular expression, leaves out the
fixtures whose names it matches (scripts/test-windows: those its platform does not convert). A
Windows program ends its lines with CR LF. Exits 77 (skipped) when `cryptography` is missing.
"""
import base64
import os
import re
import shlex
import subprocess
import sys
import tempfile

SKIP = 77


def padded_private_exponent(key_der):
    """The key with a needless 00 in front of its private exponent: not DER any more."""
    from der_reader import der_children, der_header, der_tlv

    numbers = der_children(der_tlv(key_der, 0)[1])
    numbers[3] = b"\0" + numbers[3]
    body = b"".join(der_header(0x02, len(n)) + n for n in numbers)
    return der_header(0x30, len(body)) + body


def pem_body(pem):
    """The DER bytes between the first and the last line of a PEM file."""
    lines = pem.replace(b"\r\n", b"\n").split(b"\n")
    return base64.b64decode(b"".join(lines[1:-1]), validate=True)


def manifest(data):
    """The rows of the top manifest and of every producer folder's, the file as a full path."""
    folders = [data] + sorted(os.path.join(data, name) for name in os.listdir(data)
                              if os.path.isfile(os.path.join(data, name, "fixtures.txt")))
    for folder in folders:
        for line in open(os.path.join(folder, "fixtures.txt")):
            if line.strip() and not line.startswith("#"):
                row = line.split()
                row[1] = os.path.join(folder, row[1])
                yield row


def password_arguments(field):
    if field == "none":
        return []
    if field == "empty":
        return ["-passwd", ""]
    return ["-passwd", os.fsdecode(bytes.fromhex(field))]


def der_file_problems(key_path, cert_path):
    from der_reader import der_problems

    return [f"{what}: {problem}" for what, path in (("key", key_path), ("certificate", cert_path))
            for problem in der_problems(pem_body(open(path, "rb").read()))]


def openssl_problems(key_path, cert_path):
    problems = []
    run = subprocess.run(["openssl", "rsa", "-check", "-noout", "-in", key_path],
                         capture_output=True, text=True)
    if run.returncode != 0 or "RSA key ok" not in run.stdout:
        problems.append("openssl rsa -check: " + (run.stdout + run.stderr).strip()[:300])
    run = subprocess.run(["openssl", "x509", "-noout", "-in", cert_path],
                         capture_output=True, text=True)
    if run.returncode != 0:
        problems.append("openssl x509: " + run.stderr.strip()[:300])
    moduli = [subprocess.run(["openssl", command, "-noout", "-modulus", "-in", path],
                             capture_output=True, text=True).stdout.strip()
              for command, path in (("rsa", key_path), ("x509", cert_path))]
    if not moduli[0].startswith("Modulus=") or moduli[0] != moduli[1]:
        problems.append(f"openssl reads other moduli: {moduli[0][:40]} and {moduli[1][:40]}")
    return problems


def cryptography_problems(key_path, cert_path):
    from cryptography import x509
    from cryptography.hazmat.primitives import serialization

    problems, keys, cert = [], [], None
    key_pem = open(key_path, "rb").read()
    for what, load in (
            ("load_pem_private_key", lambda: serialization.load_pem_private_key(key_pem, None)),
            ("load_der_private_key",
             lambda: serialization.load_der_private_key(pem_body(key_pem), None))):
        try:
            keys.append(load())
        except Exception as error:  # the loaders raise several types
            problems.append(f"{what}: {error}")
    try:
        cert = x509.load_pem_x509_certificate(open(cert_path, "rb").read())
    except Exception as error:
        problems.append(f"load_pem_x509_certificate: {error}")
    if keys and cert is not None and (keys[0].public_key().public_numbers() !=
                                      cert.public_key().public_numbers()):
        problems.append("the key does not belong to the certificate")
    return problems


def main():
    binary = os.environ.get("BRANTEX_BINARY") or sys.argv[1]
    runner = shlex.split(os.environ.get("BRANTEX_RUNNER", ""))
    data = sys.argv[2]
    sys.dont_write_bytecode = True  # nothing written into the source tree
    sys.path.insert(0, data)  # der_reader, beside the fixtures
    try:
        import cryptography
    except ImportError:
        print(f"SKIP: {sys.executable} has no cryptography module")
        return SKIP
    cases = [row for row in manifest(data) if row[3] == "S_OK"]
    succeeded = b"\r\nSucceeded!\r\n" if binary.endswith(".exe") else b"\nSucceeded!\n"
    excluded = os.environ.get("BRANTEX_PARSERS_EXCLUDE")
    sample = open(os.path.join(data, "expected", cases[0][4] + ".key.der"), "rb").read()
    # cases[0] comes from the top manifest, whose expected files are in data/expected.
    from der_reader import der_problems
    if der_problems(sample) or not der_problems(padded_private_exponent(sample)) or \
            not der_problems(sample + b"\0"):
        print("FAIL: der_reader.der_problems does not tell DER from a padded INTEGER or a byte "
              "after the key")
        return 1

    failed = 0
    for name, file, password, _, _ in cases:
        if excluded and re.search(excluded, name):
            print(f"left out {name}")
            continue
        with tempfile.TemporaryDirectory() as directory:
            command = runner + [binary, "-p12", file, "-key", "out.key",
                                "-cer", "out.cer"] + password_arguments(password)
            run = subprocess.run(command, cwd=directory, capture_output=True)
            key_path = os.path.join(directory, "out.key")
            cert_path = os.path.join(directory, "out.cer")
            if run.stdout != succeeded or run.returncode != 0:
                problems = [f"the conversion printed {run.stdout!r} and exited with "
                            f"{run.returncode}: {run.stderr[-500:]!r}"]
            else:
                problems = (der_file_problems(key_path, cert_path) +
                            openssl_problems(key_path, cert_path) +
                            cryptography_problems(key_path, cert_path))
        failed += bool(problems)
        print(f"{'FAIL' if problems else 'ok  '} {name}")
        for problem in problems:
            print(f"     {problem}")
    print(f"{len(cases) - failed} of {len(cases)} conversions read by every parser "
          f"(cryptography {cryptography.__version__})")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
