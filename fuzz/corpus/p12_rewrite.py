#!/usr/bin/env python3
"""Rewrites DER PKCS#12 files for the fuzz seeds.

ber IN OUT [PASSWORD]: the same MAC-less file in BER as pkijs writes it: every constructed element
  with an indefinite length, every OCTET STRING of more than 16 bytes in constructed pieces (nested
  once for the longer ones), and the AuthenticatedSafe and SafeContents inside OCTET STRINGs
  rewritten the same way. With PASSWORD, a MacData (the PKCS#12 KDF and HMAC with SHA-256, one
  iteration) over the rewritten AuthenticatedSafe.
pbmac1 IN OUT PASSWORD: a MAC-less file with a PBMAC1 MacData (PBKDF2 and HMAC with SHA-256,
  RFC 9579) over its authenticated safe.
mac IN OUT PASSWORD: the same DER file with a fresh MacData as for ber, in place of its own or
  added: gives a fuzz_import finding a MAC that a build other than the fuzzing one accepts.
merge OUT PASSWORD IN...: one file whose AuthenticatedSafe holds the ContentInfos of all the
  files' AuthenticatedSafes in turn (several keys and certificates under different schemes), with
  a MacData as for ber.
"""
import hashlib
import hmac
import sys


def read_element(data, offset):
    """(tag, constructed, content start, content end, element end) of a DER element."""
    tag = data[offset]
    length = data[offset + 1]
    start = offset + 2
    if length & 0x80:
        count = length & 0x7F
        length = int.from_bytes(data[start:start + count], "big")
        start += count
    return tag, bool(tag & 0x20), start, start + length, start + length


def der(tag, content):
    if len(content) < 0x80:
        return bytes([tag, len(content)]) + content
    size = len(content).to_bytes((len(content).bit_length() + 7) // 8, "big")
    return bytes([tag, 0x80 | len(size)]) + size + content


def holds_contents(data):
    """Whether the bytes are an AuthenticatedSafe or a SafeContents: a SEQUENCE of SEQUENCEs
    that open with an OID. Certificates and keys keep their DER."""
    try:
        tag, _, start, end, _ = read_element(data, 0)
        inner, _, inner_start, _, _ = read_element(data, start)
        return tag == 0x30 and inner == 0x30 and data[inner_start] == 0x06 and is_der(data)
    except IndexError:
        return False


def is_der(data):
    try:
        offset = 0
        while offset < len(data):
            tag, constructed, start, end, offset = read_element(data, offset)
            if end > len(data) or tag == 0:
                return False
            if constructed and not is_der(data[start:end]):
                return False
        return len(data) > 0
    except IndexError:
        return False


def to_ber(data):
    out = b""
    offset = 0
    while offset < len(data):
        tag, constructed, start, end, offset = read_element(data, offset)
        content = data[start:end]
        if constructed:
            out += bytes([tag, 0x80]) + to_ber(content) + b"\0\0"
        elif tag == 0x04:
            out += octet_string(to_ber(content) if holds_contents(content) else content)
        else:
            out += der(tag, content)
    return out


def octet_string(content):
    if len(content) <= 16:
        return der(0x04, content)
    half = len(content) // 2
    first = der(0x04, content[:half])
    if len(content) > 256:
        first = b"\x24\x80" + der(0x04, content[:half // 2]) + der(0x04, content[half // 2:half])
        first += b"\0\0"
    return b"\x24\x80" + first + der(0x04, content[half:]) + b"\0\0"


def with_pbmac1(data, password):
    _, _, start, end, _ = read_element(data, 0)
    version = data[start:start + 3]
    auth_safe = data[start + 3:end]
    _, _, ci_start, _, _ = read_element(auth_safe, 0)
    _, _, oid_start, oid_end, after_oid = read_element(auth_safe, ci_start)
    _, _, explicit_start, _, _ = read_element(auth_safe, after_oid)
    _, _, octets_start, octets_end, _ = read_element(auth_safe, explicit_start)
    content = auth_safe[octets_start:octets_end]
    salt = bytes(range(1, 17))
    iterations = 2
    key = hashlib.pbkdf2_hmac("sha256", password.encode(), salt, iterations, 32)
    mac = hmac.new(key, content, hashlib.sha256).digest()
    sha256_hmac = der(0x30, bytes.fromhex("06082a864886f70d0209") + b"\x05\x00")
    pbkdf2 = der(0x30, bytes.fromhex("06092a864886f70d01050c") + der(0x30, der(
        0x04, salt) + der(0x02, bytes([iterations])) + der(0x02, b"\x20") + sha256_hmac))
    algorithm = der(0x30, bytes.fromhex("06092a864886f70d01050e") + der(0x30, pbkdf2 +
                                                                            sha256_hmac))
    mac_data = der(0x30, der(0x30, algorithm + der(0x04, mac)) + der(0x04, b"NOT USED") +
                   der(0x02, b"\x01"))
    return der(0x30, version + auth_safe + mac_data)


def pkcs12_kdf(password, salt, purpose, iterations, length):
    """The PKCS#12 key derivation (RFC 7292, appendix B.2) with SHA-256."""
    u, v = 32, 64

    def fill(data):  # repeated to a whole number of v-byte blocks
        count = v * -(-len(data) // v)
        return (data * (count // len(data) + 1))[:count] if data else b""

    block = fill(salt) + fill(password.encode("utf-16-be") + b"\0\0")
    out = b""
    while len(out) < length:
        a = bytes([purpose]) * v + block
        for _ in range(iterations):
            a = hashlib.sha256(a).digest()
        out += a
        b = int.from_bytes(fill(a), "big")
        block = b"".join(((int.from_bytes(block[i:i + v], "big") + b + 1) % (1 << 8 * v))
                         .to_bytes(v, "big") for i in range(0, len(block), v))
    return out[:length]


def mac_data(content, password):
    salt = bytes(range(1, 9))
    key = pkcs12_kdf(password, salt, 3, 1, 32)
    mac = hmac.new(key, content, hashlib.sha256).digest()
    sha256 = der(0x30, bytes.fromhex("0609608648016503040201") + b"\x05\x00")
    return der(0x30, der(0x30, sha256 + der(0x04, mac)) + der(0x04, salt) + der(0x02, b"\x01"))


def auth_safe_of(data):
    """The DER AuthenticatedSafe of a DER PFX: the content of its authSafe's OCTET STRING."""
    _, _, start, _, _ = read_element(data, 0)
    _, _, ci_start, _, _ = read_element(data, start + 3)
    _, _, _, _, after_oid = read_element(data, ci_start)
    _, _, explicit_start, _, _ = read_element(data, after_oid)
    _, _, octets_start, octets_end, _ = read_element(data, explicit_start)
    return data[octets_start:octets_end]


def ber_with_mac(data, password):
    ber = to_ber(data)
    content = to_ber(auth_safe_of(data))
    return ber[:-2] + mac_data(content, password) + b"\0\0"


def with_mac(data, password):
    _, _, start, _, _ = read_element(data, 0)
    _, _, _, _, auth_safe_end = read_element(data, start + 3)
    return der(0x30, data[start:auth_safe_end] + mac_data(auth_safe_of(data), password))


def merged(sources, password):
    infos = b""
    for data in sources:
        safe = auth_safe_of(data)
        _, _, start, end, _ = read_element(safe, 0)
        infos += safe[start:end]
    content = der(0x30, infos)
    auth_safe = der(0x30, bytes.fromhex("06092a864886f70d010701") +
                    der(0xA0, der(0x04, content)))
    return der(0x30, der(0x02, b"\x03") + auth_safe + mac_data(content, password))


def main():
    mode = sys.argv[1]
    if mode == "merge":
        target, password = sys.argv[2:4]
        out = merged([open(name, "rb").read() for name in sys.argv[4:]], password)
    else:
        source, target = sys.argv[2:4]
        data = open(source, "rb").read()
        if mode == "ber":
            out = ber_with_mac(data, sys.argv[4]) if len(sys.argv) > 4 else to_ber(data)
        elif mode == "mac":
            out = with_mac(data, sys.argv[4])
        else:
            out = with_pbmac1(data, sys.argv[4])
    open(target, "wb").write(out)


if __name__ == "__main__":
    main()
