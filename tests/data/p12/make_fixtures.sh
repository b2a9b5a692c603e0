#!/usr/bin/env bash
# Makes the PKCS#12 fixtures of the end-to-end tests with the producers users meet (OpenSSL 3,
# Python `cryptography`, Java keytool, GnuTLS certtool, NSS pk12util), from throwaway keys made
# here, and the
# bytes a conversion of each must give:
#   NAME.p12               the fixture
#   expected/NAME.key.der  `openssl pkey -traditional -outform DER` of the key the tool must pick
#   expected/NAME.cer.der  `openssl x509 -outform DER` of its certificate
#   fixtures.txt           one line per case: name, file, password, outcome, expected base name
# A password is "none" (no -passwd), "empty" (-passwd "") or the hex of its UTF-8 bytes; the
# outcome is the result code the run must report. Rerunning makes new keys and rewrites it all.
# Needs: openssl 3, python3 with cryptography (48), keytool (Java 17), certtool (gnutls-bin),
# pk12util and certutil (libnss3-tools).
set -euo pipefail
OUT=$(cd "$(dirname "$0")" && pwd)
W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT
PY=${PYTHON:-python3}
PW=Fixture-pw1
UTF8_PW='pässwörd€'
STOREPW=changeit  # keytool wants six characters at least

rm -rf "$OUT"/*.p12 "$OUT"/*.pem "$OUT"/*.der "$OUT/expected"
mkdir -p "$OUT/expected"
MANIFEST="$W/fixtures.txt"

# ---- keys and certificates ----------------------------------------------------------------

rsa() {  # NAME BITS [PUBLIC_EXPONENT]
  openssl genpkey -algorithm RSA -pkeyopt "rsa_keygen_bits:$2" \
    -pkeyopt "rsa_keygen_pubexp:${3:-65537}" -out "$W/$1.key" 2>/dev/null
}

ec() {  # NAME
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$W/$1.key"
}

cert() {  # NAME [ISSUER]: self-signed, or signed by ISSUER
  if [ $# -eq 1 ]; then
    openssl req -x509 -new -key "$W/$1.key" -subj "/CN=$1" -days 7300 -out "$W/$1.crt"
  else
    openssl req -new -key "$W/$1.key" -subj "/CN=$1" -out "$W/$1.csr"
    openssl x509 -req -in "$W/$1.csr" -CA "$W/$2.crt" -CAkey "$W/$2.key" -days 7300 \
      -set_serial "0x$(openssl rand -hex 8)" -out "$W/$1.crt" 2>/dev/null
  fi
}

pair() {  # NAME BITS [PUBLIC_EXPONENT]
  rsa "$@"
  cert "$1"
}

der_length_fills_last_line() {  # LENGTH: 0, 55 or 56 mod 57 end the Base64 on a full line
  case $(($1 % 57)) in 0 | 55 | 56) return 0 ;; *) return 1 ;; esac
}

# A pair whose key and certificate both end their Base64 on a full 76-character line. Most
# 3072-bit keys do (1765 to 1767 bytes); the certificate's name is padded until it does.
full_last_lines_pair() {  # NAME
  local tries padding=""
  for tries in $(seq 20); do
    rsa "$1" 3072
    if der_length_fills_last_line "$(openssl pkey -in "$W/$1.key" -outform DER 2>/dev/null |
      wc -c)"; then
      break
    fi
    [ "$tries" -lt 20 ] || { echo "no key ends on a full line" >&2; exit 1; }
  done
  for tries in $(seq 57); do
    openssl req -x509 -new -key "$W/$1.key" -subj "/CN=$1$padding" -days 7300 -out "$W/$1.crt"
    der_length_fills_last_line "$(openssl x509 -in "$W/$1.crt" -outform DER | wc -c)" && return 0
    padding="${padding}x"
  done
  echo "no certificate ends on a full line" >&2
  exit 1
}

# A 1024-bit key one of whose numbers has a zero top byte at the width it takes in the key
# export (d: bits / 8 bytes; the CRT numbers: bits / 16), so its minimal INTEGER is shorter.
short_number_pair() {  # NAME
  "$PY" - "$W/$1.key" <<'PYTHON'
import sys
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import rsa

for _ in range(2000):
    key = rsa.generate_private_key(public_exponent=65537, key_size=1024)
    n = key.private_numbers()
    if n.d < 1 << 1016 or min(n.dmp1, n.dmq1, n.iqmp) < 1 << 504:
        break
else:
    sys.exit("no key with a short number found")
open(sys.argv[1], "wb").write(key.private_bytes(
    serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8, serialization.NoEncryption()))
PYTHON
  cert "$1"
}

# ---- producers ------------------------------------------------------------------------------

openssl_p12() {  # FILE KEYNAME PASSWORD [openssl pkcs12 options...]
  local file=$1 name=$2 password=$3
  shift 3
  # (-nocerts makes it warn about an option it was not given.)
  openssl pkcs12 -export -inkey "$W/$name.key" -in "$W/$name.crt" -name "$name" \
    -passout "pass:$password" -out "$OUT/$file" "$@" 2> >(grep -v "^Warning: -chain" >&2)
}

gnutls_p12() {  # FILE KEYNAME certtool password option...
  local file=$1 name=$2
  shift 2
  certtool --to-p12 --load-privkey "$W/$name.key" --load-certificate "$W/$name.crt" \
    --p12-name "$name" --outder --outfile "$OUT/$file" "$@" </dev/null >/dev/null 2>&1
}

# Python `cryptography`: KEY is a key name or "-", CERT a certificate name or "-", the CAs follow
# in the order they are to appear in the file.
python_p12() {  # FILE PASSWORD KEY CERT [CA...]
  "$PY" - "$OUT/$1" "$2" "$W" "${@:3}" <<'PYTHON'
import sys
from cryptography import x509
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.serialization import pkcs12

out, password, work, key, cert, *cas = sys.argv[1:]
def load_cert(name):
    return x509.load_pem_x509_certificate(open(f"{work}/{name}.crt", "rb").read())
key = None if key == "-" else serialization.load_pem_private_key(
    open(f"{work}/{key}.key", "rb").read(), None)
cert = None if cert == "-" else load_cert(cert)
encryption = (serialization.BestAvailableEncryption(password.encode()) if password
              else serialization.NoEncryption())
open(out, "wb").write(pkcs12.serialize_key_and_certificates(
    b"fixture", key, cert, [load_cert(ca) for ca in cas] or None, encryption))
PYTHON
}

# Java keytool: the key pairs are imported one after the other (from OpenSSL files), so the
# keystore holds our own keys; "ec:NAME" makes an EC pair with keytool itself instead.
java_p12() {  # FILE ENTRY...
  local file=$1 entry
  shift
  rm -f "$OUT/$file"
  for entry in "$@"; do
    if [[ $entry == ec:* ]]; then
      keytool -genkeypair -keyalg EC -groupname secp256r1 -alias "${entry#ec:}" \
        -dname "CN=${entry#ec:}" -validity 7300 -storetype PKCS12 -keystore "$OUT/$file" \
        -storepass "$STOREPW" >/dev/null 2>&1
    else
      openssl pkcs12 -export -inkey "$W/$entry.key" -in "$W/$entry.crt" -name "$entry" \
        -passout "pass:$STOREPW" -out "$W/$entry.src.p12"
      keytool -importkeystore -srckeystore "$W/$entry.src.p12" -srcstoretype PKCS12 \
        -srcstorepass "$STOREPW" -destkeystore "$OUT/$file" -deststoretype PKCS12 \
        -deststorepass "$STOREPW" -noprompt >/dev/null 2>&1
    fi
  done
}

# NSS (Firefox, Thunderbird): the pair goes into a scratch NSS database and comes out again
# with pk12util's own defaults, in indefinite-length BER.
nss_p12() {  # FILE KEYNAME PASSWORD [pk12util options...]
  local file=$1 name=$2 password=$3 db="$W/nss.$2"
  shift 3
  rm -rf "$db" && mkdir "$db"
  certutil -N -d "sql:$db" --empty-password
  openssl pkcs12 -export -inkey "$W/$name.key" -in "$W/$name.crt" -name "$name" \
    -passout "pass:$password" -out "$W/$name.nss-src.p12"
  pk12util -i "$W/$name.nss-src.p12" -d "sql:$db" -W "$password" >/dev/null
  pk12util -o "$OUT/$file" -n "$name" -d "sql:$db" -W "$password" "$@" >/dev/null
}

# ---- the manifest -----------------------------------------------------------------------------

password_field() {  # none | empty | pw:TEXT
  case $1 in
    none | empty) echo "$1" ;;
    pw:*) printf '%s' "${1#pw:}" | od -An -tx1 | tr -d ' \n' ;;
  esac
}

expect() {  # NAME: the key and certificate that a conversion must give
  # For RSA the DER output is PKCS#1 already; openssl notes that -traditional only concerns PEM.
  openssl pkey -in "$W/$1.key" -traditional -outform DER -out "$OUT/expected/$1.key.der" \
    2>/dev/null
  openssl x509 -in "$W/$1.crt" -outform DER -out "$OUT/expected/$1.cer.der"
}

row() {  # CASE FILE PASSWORD OUTCOME [EXPECTED_NAME]
  printf '%s %s %s %s %s\n' "$1" "$2" "$(password_field "$3")" "$4" "${5:--}" >>"$MANIFEST"
  if [ -n "${5:-}" ] && [ ! -e "$OUT/expected/$5.key.der" ]; then
    expect "$5"
  fi
}

# The key name among the candidates whose certificate comes first in the file: the one that
# a reader walking the certificates in file order must pick.
first_in_file() {  # FILE PASSWORD KEYNAME...
  openssl pkcs12 -in "$OUT/$1" -nokeys -passin "pass:$2" 2>/dev/null |
    "$PY" -c '
import sys
from cryptography import x509
from cryptography.hazmat.primitives import serialization
work, names = sys.argv[1], sys.argv[2:]
keys = {n: serialization.load_pem_private_key(open(f"{work}/{n}.key", "rb").read(), None)
        .public_key().public_numbers() for n in names}
for cert in x509.load_pem_x509_certificates(sys.stdin.buffer.read()):
    for name, numbers in keys.items():
        if cert.public_key().public_numbers() == numbers:
            print(name)
            sys.exit(0)
sys.exit("no certificate with a key")' "$W" "${@:3}"
}

# Which PKCS#12 form of the empty password the MAC of FILE was made with: "absent" (no
# password bytes at all) or "empty" (the BMPString terminator 00 00).
mac_password_form() {  # FILE
  PYTHONPATH="$OUT" PYTHONDONTWRITEBYTECODE=1 "$PY" - "$OUT/$1" <<'PYTHON'
import hashlib, hmac, sys
from der_reader import der_children as children, der_tlv as tlv

def key_gen(hash_name, password, salt, iterations, size):
    v = hashlib.new(hash_name).block_size
    def stretch(data):  # repeated to a whole number of v-byte blocks
        length = v * -(-len(data) // v)
        return (data * (length // max(len(data), 1) + 1))[:length]
    blocks = bytearray(stretch(salt) + stretch(password))
    out = b""
    while len(out) < size:
        a = bytes([3] * v) + bytes(blocks)
        for _ in range(iterations):
            a = hashlib.new(hash_name, a).digest()
        out += a
        b = int.from_bytes((a * (v // len(a) + 1))[:v], "big")
        for i in range(0, len(blocks), v):
            value = (int.from_bytes(blocks[i:i + v], "big") + b + 1) % (1 << (8 * v))
            blocks[i:i + v] = value.to_bytes(v, "big")
    return out[:size]

pfx = children(tlv(open(sys.argv[1], "rb").read(), 0)[1])
auth_safe = children(pfx[1])
signed = tlv(auth_safe[1], 0)[1]  # the OCTET STRING inside [0] EXPLICIT
mac, salt, iterations = children(pfx[2])
algorithm, digest = children(mac)
oid = children(algorithm)[0].hex()
hash_name = {"2b0e03021a": "sha1", "608648016503040201": "sha256"}[oid]
iterations = int.from_bytes(iterations, "big")
size = hashlib.new(hash_name).digest_size
for form, password in (("absent", b""), ("empty", b"\0\0")):
    key = key_gen(hash_name, password, salt, iterations, size)
    if hmac.new(key, signed, hash_name).digest() == digest:
        print(form)
        sys.exit(0)
print("neither")
PYTHON
}

# ---- the fixtures -------------------------------------------------------------------------

# OpenSSL 3: the default (AES-256-CBC, PBKDF2, SHA-256 MAC) and the other common choices.
pair ossl_default 2048
openssl_p12 ossl_default.p12 ossl_default "$PW"
row ossl_default ossl_default.p12 "pw:$PW" S_OK ossl_default
row ossl_default_wrong_password ossl_default.p12 pw:wrong CONV_E_BAD_PASSWORD
row ossl_default_without_password ossl_default.p12 none CONV_E_BAD_PASSWORD

pair ossl_legacy 1024  # RC2-40 certificates, 3DES key, SHA-1 MAC
openssl_p12 ossl_legacy.p12 ossl_legacy "$PW" -legacy
row ossl_legacy ossl_legacy.p12 "pw:$PW" S_OK ossl_legacy
row ossl_legacy_wrong_password ossl_legacy.p12 pw:wrong CONV_E_BAD_PASSWORD

pair ossl_nomac 2048
openssl_p12 ossl_nomac.p12 ossl_nomac "$PW" -nomac
row ossl_nomac ossl_nomac.p12 "pw:$PW" S_OK ossl_nomac
row ossl_nomac_wrong_password ossl_nomac.p12 pw:wrong CONV_E_BAD_PASSWORD

pair ossl_plain 2048  # unencrypted bags under a MAC
openssl_p12 ossl_plain.p12 ossl_plain "$PW" -keypbe NONE -certpbe NONE
row ossl_plain ossl_plain.p12 "pw:$PW" S_OK ossl_plain
row ossl_plain_wrong_password ossl_plain.p12 pw:wrong CONV_E_BAD_PASSWORD

pair ossl_plain_nomac 2048  # nothing protected at all
openssl_p12 ossl_plain_nomac.p12 ossl_plain_nomac "" -keypbe NONE -certpbe NONE -nomac
row ossl_plain_nomac ossl_plain_nomac.p12 none S_OK ossl_plain_nomac

pair ossl_empty 2048
openssl_p12 ossl_empty.p12 ossl_empty ""
row ossl_empty ossl_empty.p12 none S_OK ossl_empty
row ossl_empty_given_empty ossl_empty.p12 empty S_OK ossl_empty

pair ossl_utf8 2048  # PBKDF2 takes the UTF-8 bytes, the MAC the BMPString
openssl_p12 ossl_utf8.p12 ossl_utf8 "$UTF8_PW"
row ossl_utf8 ossl_utf8.p12 "pw:$UTF8_PW" S_OK ossl_utf8
row ossl_utf8_wrong_password ossl_utf8.p12 pw:passwoerd CONV_E_BAD_PASSWORD

pair ossl_legacy_utf8 1024  # every derivation on the BMPString
openssl_p12 ossl_legacy_utf8.p12 ossl_legacy_utf8 "$UTF8_PW" -legacy
row ossl_legacy_utf8 ossl_legacy_utf8.p12 "pw:$UTF8_PW" S_OK ossl_legacy_utf8

# Key sizes and numbers: odd size, large sizes, e = 3, a number with a zero top byte.
pair ossl_rsa1032 1032
openssl_p12 ossl_rsa1032.p12 ossl_rsa1032 "$PW"
row ossl_rsa1032 ossl_rsa1032.p12 "pw:$PW" S_OK ossl_rsa1032

pair ossl_rsa4096 4096
openssl_p12 ossl_rsa4096.p12 ossl_rsa4096 "$PW"
row ossl_rsa4096 ossl_rsa4096.p12 "pw:$PW" S_OK ossl_rsa4096

full_last_lines_pair ossl_full_last_lines  # an empty line before each END line
openssl_p12 ossl_full_last_lines.p12 ossl_full_last_lines "$PW"
row ossl_full_last_lines ossl_full_last_lines.p12 "pw:$PW" S_OK ossl_full_last_lines

pair ossl_e3 1024 3
openssl_p12 ossl_e3.p12 ossl_e3 "$PW"
row ossl_e3 ossl_e3.p12 "pw:$PW" S_OK ossl_e3

short_number_pair ossl_short_number
openssl_p12 ossl_short_number.p12 ossl_short_number "$PW"
row ossl_short_number ossl_short_number.p12 "pw:$PW" S_OK ossl_short_number

pair ossl_big_exponent 1024 4294967297  # e = 2^32 + 1 does not fit the key export
openssl_p12 ossl_big_exponent.p12 ossl_big_exponent "$PW"
row ossl_big_exponent ossl_big_exponent.p12 "pw:$PW" CONV_E_KEY_EXTRACTION

# An old cipher (PKCS#12 RC2-128), on the certificates or on the key alone.
pair ossl_rc2_128 1024
openssl_p12 ossl_rc2_128_certs.p12 ossl_rc2_128 "$PW" -legacy -certpbe PBE-SHA1-RC2-128
row ossl_rc2_128_certs ossl_rc2_128_certs.p12 "pw:$PW" S_OK ossl_rc2_128
openssl_p12 ossl_rc2_128_key.p12 ossl_rc2_128 "$PW" -legacy -keypbe PBE-SHA1-RC2-128 \
  -certpbe NONE
row ossl_rc2_128_key ossl_rc2_128_key.p12 "pw:$PW" S_OK ossl_rc2_128

# Files without a usable RSA pair.
pair ossl_parts 2048
openssl_p12 ossl_cert_only.p12 ossl_parts "$PW" -nokeys
row ossl_cert_only ossl_cert_only.p12 "pw:$PW" CONV_E_NO_CERTIFICATE
openssl_p12 ossl_key_only.p12 ossl_parts "$PW" -nocerts
row ossl_key_only ossl_key_only.p12 "pw:$PW" CONV_E_NO_CERTIFICATE
ec ossl_ec
cert ossl_ec
openssl_p12 ossl_ec_only.p12 ossl_ec "$PW"
row ossl_ec_only ossl_ec_only.p12 "pw:$PW" CONV_E_NO_CERTIFICATE

# Python `cryptography`: its best encryption (PBES2 AES-256, 20,000 iterations), none at all,
# a chain written with the CA first, and a key beside a certificate that is not its own.
pair python_best 3072
python_p12 python_best.p12 "$PW" python_best python_best
row python_best python_best.p12 "pw:$PW" S_OK python_best
row python_best_wrong_password python_best.p12 pw:wrong CONV_E_BAD_PASSWORD

pair python_noenc 2048
python_p12 python_noenc.p12 "" python_noenc python_noenc
row python_noenc python_noenc.p12 none S_OK python_noenc

rsa python_ca 2048
cert python_ca
rsa python_leaf 2048
cert python_leaf python_ca
python_p12 python_ca_first.p12 "$PW" python_leaf - python_ca python_leaf
row python_ca_first python_ca_first.p12 "pw:$PW" S_OK python_leaf

python_p12 python_mismatch.p12 "$PW" python_ca - python_leaf
row python_mismatch python_mismatch.p12 "pw:$PW" CONV_E_NO_CERTIFICATE

# NSS pk12util defaults (PBES2 AES-256 keys, AES-128 certificates, 600,000 iterations, SHA-256
# MAC, indefinite lengths) and its legacy choice.
pair nss_default 2048
nss_p12 nss_default.p12 nss_default "$PW"
row nss_default nss_default.p12 "pw:$PW" S_OK nss_default
row nss_default_wrong_password nss_default.p12 pw:wrong CONV_E_BAD_PASSWORD
pair nss_legacy 2048
nss_p12 nss_legacy.p12 nss_legacy "$PW" -c "PKCS #12 V2 PBE With SHA-1 And 3KEY Triple DES-CBC" \
  -C "PKCS #12 V2 PBE With SHA-1 And 40 Bit RC2 CBC"
row nss_legacy nss_legacy.p12 "pw:$PW" S_OK nss_legacy

# Java keytool (PKCS12 store: PBES2 AES-256, 10,000 iterations, SHA-256 MAC): one pair, two
# pairs, and an EC pair before an RSA pair.
pair java_one 2048
java_p12 java_one.p12 java_one
row java_one java_one.p12 "pw:$STOREPW" S_OK java_one
row java_one_wrong_password java_one.p12 pw:wrong CONV_E_BAD_PASSWORD

pair java_first 2048
pair java_second 2048
java_p12 java_two_pairs.p12 java_first java_second
row java_two_pairs java_two_pairs.p12 "pw:$STOREPW" S_OK \
  "$(first_in_file java_two_pairs.p12 "$STOREPW" java_first java_second)"

pair java_rsa 2048
java_p12 java_ec_and_rsa.p12 ec:java_ec java_rsa
row java_ec_and_rsa java_ec_and_rsa.p12 "pw:$STOREPW" S_OK java_rsa

# GnuTLS certtool: PBES2 AES-128 with 600,000 iterations (its default; the speed fixture), and
# both forms of the empty password.
pair gnutls_default 2048
gnutls_p12 gnutls_default.p12 gnutls_default --password "$PW"
row gnutls_default gnutls_default.p12 "pw:$PW" S_OK gnutls_default
row gnutls_default_wrong_password gnutls_default.p12 pw:wrong CONV_E_BAD_PASSWORD

pair gnutls_null 1024
gnutls_p12 gnutls_null_password.p12 gnutls_null --null-password
row gnutls_null_password gnutls_null_password.p12 none S_OK gnutls_null

pair gnutls_empty 1024
gnutls_p12 gnutls_empty_password.p12 gnutls_empty --empty-password
row gnutls_empty_password gnutls_empty_password.p12 none S_OK gnutls_empty

# Damaged and foreign files, made from the OpenSSL default fixture and its certificate.
size=$(stat -c %s "$OUT/ossl_default.p12")
head -c $((size / 2)) "$OUT/ossl_default.p12" >"$OUT/truncated.p12"
row truncated truncated.p12 "pw:$PW" CONV_E_NOT_PKCS12

# One byte in the middle, inside the data under the MAC: the MAC no longer verifies.
cp "$OUT/ossl_default.p12" "$OUT/flipped_byte.p12"
middle=$((size / 2))
byte=$(od -An -tu1 -j "$middle" -N1 "$OUT/flipped_byte.p12" | tr -d ' ')
printf '%b' "\\x$(printf '%02x' $((byte ^ 0x01)))" |
  dd of="$OUT/flipped_byte.p12" bs=1 seek="$middle" conv=notrunc status=none
check=$(openssl pkcs12 -in "$OUT/flipped_byte.p12" -noout -passin "pass:$PW" 2>&1 || true)
if [[ $check == *"Mac verify error"* ]]; then
  row flipped_byte flipped_byte.p12 "pw:$PW" CONV_E_BAD_PASSWORD
else
  echo "the flipped byte missed the data under the MAC" >&2
  exit 1
fi

: >"$OUT/empty.p12"
row empty_file empty.p12 "pw:$PW" CONV_E_NOT_PKCS12
cp "$W/ossl_default.crt" "$OUT/certificate.pem"
row pem_certificate certificate.pem "pw:$PW" CONV_E_NOT_PKCS12
openssl x509 -in "$W/ossl_default.crt" -outform DER -out "$OUT/certificate.der"
row der_certificate certificate.der "pw:$PW" CONV_E_NOT_PKCS12

# Both forms of the empty password must stay covered.
forms=""
for file in ossl_empty.p12 python_noenc.p12 gnutls_null_password.p12 gnutls_empty_password.p12; do
  form=$(mac_password_form "$file")
  echo "empty password of $file: $form"
  forms="$forms $form"
done
[[ $forms == *absent* && $forms == *empty* ]] || {
  echo "the fixtures no longer hold both forms of the empty password" >&2
  exit 1
}

{
  echo "# Made by make_fixtures.sh. case file password outcome expected"
  echo "# password: none (no -passwd), empty (-passwd \"\") or hex of the UTF-8 bytes"
  echo "# expected: expected/NAME.key.der and expected/NAME.cer.der, or - for a failure"
  cat "$MANIFEST"
} >"$OUT/fixtures.txt"
echo "wrote $(grep -vc '^#' "$OUT/fixtures.txt") cases to $OUT/fixtures.txt"
