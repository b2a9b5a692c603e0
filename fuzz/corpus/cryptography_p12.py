#!/usr/bin/env python3
"""Writes a PKCS#12 file with Python cryptography for the fuzz seeds, one iteration throughout.

Usage: cryptography_p12.py OUT SCHEME PASSWORD KEY CERT [CA...]
SCHEME: aes (PBES2 with AES-256 and a SHA-256 MAC), 3des (pbeWithSHAAnd3-KeyTripleDES-CBC and a
SHA-1 MAC) or none (no encryption, no MAC). Every bag carries a friendly name.
"""
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.serialization import pkcs12

SCHEMES = {
    "aes": (pkcs12.PBES.PBESv2SHA256AndAES256CBC, hashes.SHA256()),
    "3des": (pkcs12.PBES.PBESv1SHA1And3KeyTripleDESCBC, hashes.SHA1()),
}


def main():
    out, scheme, password, key_file, cert_file = sys.argv[1:6]
    key = serialization.load_pem_private_key(open(key_file, "rb").read(), None)
    cert = x509.load_pem_x509_certificate(open(cert_file, "rb").read())
    cas = [pkcs12.PKCS12Certificate(x509.load_pem_x509_certificate(open(name, "rb").read()),
                                    f"ca{i}".encode()) for i, name in enumerate(sys.argv[6:])]
    if scheme == "none":
        encryption = serialization.NoEncryption()
    else:
        algorithm, mac = SCHEMES[scheme]
        encryption = (serialization.PrivateFormat.PKCS12.encryption_builder().kdf_rounds(1)
                      .key_cert_algorithm(algorithm).hmac_hash(mac).build(password.encode()))
    data = pkcs12.serialize_key_and_certificates(b"fuzz", key, cert, cas, encryption)
    open(out, "wb").write(data)


if __name__ == "__main__":
    main()
