"""Takes PKCS#12 files apart and puts them together again, for the make scripts of the fixture
groups: bags moved between SafeContents, ContentInfos added, fields edited, BER forms written,
and the MAC made anew over the result (PKCS#12 key derivation, as RFC 7292 Appendix B gives it).

Reads DER only (openssl's output); writes DER, or BER where asked.
"""

import hashlib
import hmac
import os

from der_reader import der_header, der_tlv

OID_DATA = "1.2.840.113549.1.7.1"
OID_ENCRYPTED_DATA = "1.2.840.113549.1.7.6"
OID_KEY_BAG = "1.2.840.113549.1.12.10.1.1"
OID_SHROUDED_KEY_BAG = "1.2.840.113549.1.12.10.1.2"
OID_CERT_BAG = "1.2.840.113549.1.12.10.1.3"
HASH_OIDS = {"md5": "1.2.840.113549.2.5", "sha1": "1.3.14.3.2.26",
             "sha224": "2.16.840.1.101.3.4.2.4", "sha256": "2.16.840.1.101.3.4.2.1",
             "sha384": "2.16.840.1.101.3.4.2.2", "sha512": "2.16.840.1.101.3.4.2.3",
             "sha512_224": "2.16.840.1.101.3.4.2.5", "sha512_256": "2.16.840.1.101.3.4.2.6"}


def tlv(tag, value):
    return der_header(tag, len(value)) + value


def seq(*items):
    return tlv(0x30, b"".join(items))


def integer(value):
    return tlv(0x02, value.to_bytes(value.bit_length() // 8 + 1, "big"))


def octets(value):
    return tlv(0x04, value)


def oid(dotted):
    numbers = [int(n) for n in dotted.split(".")]
    body = bytes([40 * numbers[0] + numbers[1]])
    for n in numbers[2:]:
        chunk = [n & 0x7F]
        while n > 0x7F:
            n >>= 7
            chunk.insert(0, 0x80 | (n & 0x7F))
        body += bytes(chunk)
    return tlv(0x06, body)


def elements(data):
    """The whole DER elements (header included) that follow one another in `data`."""
    at, found = 0, []
    while at < len(data):
        _, _, end = der_tlv(data, at)
        found.append(data[at:end])
        at = end
    return found


def value(element):
    return der_tlv(element, 0)[1]


def children(element):
    return elements(value(element))


# ---- reading -----------------------------------------------------------------------------------

def content_infos(pfx):
    """The ContentInfos of a DER PFX (its authSafe is of type data)."""
    auth_safe = children(pfx)[1]
    octet_string = value(children(auth_safe)[1])
    return children(value(octet_string))


def data_bags(content_info):
    """The SafeBags of a ContentInfo of type data."""
    octet_string = value(children(content_info)[1])
    return children(value(octet_string))


# ---- writing -----------------------------------------------------------------------------------

def bmp_password(password):
    """The PKCS#12 password: UTF-16BE with its terminator; None is the absent password, and
    bytes are taken as the formed password itself."""
    if isinstance(password, bytes):
        return password
    return b"" if password is None else password.encode("utf-16-be") + b"\0\0"


def pkcs12_kdf(hash_name, password, salt, iterations, purpose, size):
    v = hashlib.new(hash_name).block_size
    def stretch(data):
        length = v * -(-len(data) // v)
        return (data * (length // max(len(data), 1) + 1))[:length]
    blocks = bytearray(stretch(salt) + stretch(password))
    out = b""
    while len(out) < size:
        a = bytes([purpose] * v) + bytes(blocks)
        for _ in range(iterations):
            a = hashlib.new(hash_name, a).digest()
        out += a
        b = int.from_bytes((a * (v // len(a) + 1))[:v], "big")
        for i in range(0, len(blocks), v):
            number = (int.from_bytes(blocks[i:i + v], "big") + b + 1) % (1 << (8 * v))
            blocks[i:i + v] = number.to_bytes(v, "big")
    return out[:size]


def hash_name_of(name):
    return name.replace("_", "-") if name.startswith("sha512_") else name


def mac_data(auth_safe_content, password, hash_name="sha256", iterations=2048, salt=None,
             algorithm=None, stated_iterations=None):
    """MacData over the authSafe content. `algorithm` replaces the DigestAlgorithmIdentifier and
    `stated_iterations` the count written, each for a hostile file."""
    salt = os.urandom(8) if salt is None else salt
    name = hash_name_of(hash_name)
    key = pkcs12_kdf(name, bmp_password(password), salt, iterations, 3,
                     hashlib.new(name).digest_size)
    digest = hmac.new(key, auth_safe_content, name).digest()
    if algorithm is None:
        algorithm = seq(oid(HASH_OIDS[hash_name]), tlv(0x05, b""))
    count = iterations if stated_iterations is None else stated_iterations
    return seq(seq(algorithm, octets(digest)), octets(salt), integer(count))


def data_content_info(content):
    return seq(oid(OID_DATA), tlv(0xA0, octets(content)))


def encrypted_content_info(safe_contents, password, iterations=2048):
    """An EncryptedData ContentInfo of the SafeContents under PBES2 (PBKDF2 with HMAC-SHA-256,
    AES-256-CBC), the cipher Python `cryptography`'s."""
    algorithm, data = pbes2_aes_encrypt(safe_contents, password, iterations)
    encrypted_data = seq(integer(0), seq(oid(OID_DATA), algorithm, tlv(0x80, data)))
    return seq(oid(OID_ENCRYPTED_DATA), tlv(0xA0, encrypted_data))


def pfx(infos, password, **mac_options):
    """A DER PFX of the ContentInfos, with a MAC unless mac_options has mac=False."""
    content = seq(*infos)
    parts = [integer(3), data_content_info(content)]
    if mac_options.pop("mac", True):
        parts.append(mac_data(content, password, **mac_options))
    return seq(*parts)


def pbes2_aes_encrypt(plain, password, iterations, key_length=32, salt=None, iv=None,
                      prf="1.2.840.113549.2.9"):
    """The PBES2 AlgorithmIdentifier (PBKDF2 with the HMAC `prf`, None for the default
    HMAC-SHA-1, and AES-CBC with a key of `key_length` bytes) and the ciphertext of `plain`
    under the UTF-8 `password`. Salt and IV are random unless given."""
    from cryptography.hazmat.primitives import hashes, padding
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
    from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC
    salt = os.urandom(16) if salt is None else salt
    iv = os.urandom(16) if iv is None else iv
    digest = hashes.SHA1() if prf is None else getattr(hashes, PBKDF2_PRFS[prf].upper())()
    key = PBKDF2HMAC(digest, key_length, salt, iterations).derive(password.encode())
    padder = padding.PKCS7(128).padder()
    encryptor = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
    data = encryptor.update(padder.update(plain) + padder.finalize()) + encryptor.finalize()
    prf_field = b"" if prf is None else seq(oid(prf), tlv(0x05, b""))
    kdf = seq(oid("1.2.840.113549.1.5.12"), seq(octets(salt), integer(iterations), prf_field))
    cipher = {16: "2.16.840.1.101.3.4.1.2", 24: "2.16.840.1.101.3.4.1.22",
              32: "2.16.840.1.101.3.4.1.42"}[key_length]
    scheme = seq(oid(cipher), octets(iv))
    return seq(oid("1.2.840.113549.1.5.13"), seq(kdf, scheme)), data


# ---- BER ---------------------------------------------------------------------------------------

def ber(element, piece=64, descend=()):
    """The element with every constructed form of indefinite length and every OCTET STRING
    (and [0] IMPLICIT OCTET STRING, as encryptedContent) longer than `piece` split into
    constructed pieces. OCTET STRINGs are not entered, since their bytes may be under a MAC or
    encrypted; `descend` rewrites the contents of those for which it returns a BER form."""
    tag, content, _ = der_tlv(element, 0)
    if tag & 0x20:
        return bytes([tag, 0x80]) + b"".join(ber(e, piece, descend) for e in elements(content)) \
            + b"\0\0"
    if tag in (0x04, 0x80):
        for rewrite in descend:
            replaced = rewrite(content)
            if replaced is not None:
                content = replaced
                break
        if len(content) > piece:
            pieces = [tlv(0x04, content[at:at + piece]) for at in range(0, len(content), piece)]
            return bytes([tag | 0x20, 0x80]) + b"".join(pieces) + b"\0\0"
        return tlv(tag, content)
    return element


# ---- checks ------------------------------------------------------------------------------------

PBKDF2_PRFS = {"1.2.840.113549.2.7": "sha1", "1.2.840.113549.2.9": "sha256",
               "1.2.840.113549.2.10": "sha384", "1.2.840.113549.2.11": "sha512"}


def oid_text(element):
    body, numbers, n = value(element), [], 0
    for byte in body[1:]:
        n = (n << 7) | (byte & 0x7F)
        if not byte & 0x80:
            numbers.append(n)
            n = 0
    return ".".join(str(x) for x in [body[0] // 40, body[0] % 40] + numbers)


def pbes2_aes_padding_holds(encrypted_private_key_info, password):
    """Whether an EncryptedPrivateKeyInfo under PBES2 (PBKDF2, AES-CBC) decrypts with a
    well-formed padding under `password` (UTF-8 bytes): the outcome of a wrong password depends
    on it."""
    from cryptography.hazmat.primitives import hashes
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
    from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC
    algorithm, data = children(encrypted_private_key_info)
    kdf, scheme = children(children(algorithm)[1])
    kdf_fields = children(children(kdf)[1])
    salt, count = value(kdf_fields[0]), int.from_bytes(value(kdf_fields[1]), "big")
    prf = "sha1"
    for field in kdf_fields[2:]:
        if field[0] == 0x30:
            prf = PBKDF2_PRFS[oid_text(children(field)[0])]
    cipher_oid, iv = children(scheme)
    key_length = {"2.16.840.1.101.3.4.1.2": 16, "2.16.840.1.101.3.4.1.22": 24,
                  "2.16.840.1.101.3.4.1.42": 32}[oid_text(cipher_oid)]
    key = PBKDF2HMAC(getattr(hashes, prf.upper())(), key_length, salt, count).derive(password)
    decryptor = Cipher(algorithms.AES(key), modes.CBC(value(iv))).decryptor()
    plain = decryptor.update(value(data)) + decryptor.finalize()
    pad = plain[-1]
    return 1 <= pad <= 16 and plain[-pad:] == bytes([pad]) * pad
