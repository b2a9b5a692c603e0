# Shared by the make scripts of the fixture groups (tests/data/p12/GROUP/make.sh). A group
# script sources this file from its own folder, makes its files there and records each case:
#   GROUP/NAME.p12               the fixture
#   GROUP/expected/NAME.key.der  `openssl pkey -traditional -outform DER` of the key to pick
#   GROUP/expected/NAME.cer.der  `openssl x509 -outform DER` of its certificate
#   GROUP/fixtures.txt           case file password outcome expected, as in ../fixtures.txt
# Each expected pair is checked against two readings of the file it belongs to: openssl
# pkcs12's and Python `cryptography`'s (which links its own, newer OpenSSL).
# Needs: openssl 3, python3 with cryptography.
set -euo pipefail
OUT=$(cd "$(dirname "$0")" && pwd)
KEYS=$(cd "$OUT/../../keys" && pwd)
W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT
PY=${PYTHON:-python3}
PW=Fixture-pw1
MANIFEST="$W/fixtures.txt"
: >"$MANIFEST"
mkdir -p "$OUT/expected"

# A key of tests/data/keys (or a new one of BITS when no such key exists) with a self-signed
# certificate named NAME, as $W/NAME.key and $W/NAME.crt.
pair() {  # NAME KEY|BITS
  if [ -e "$KEYS/$2.pem" ]; then
    cp "$KEYS/$2.pem" "$W/$1.key"
  else
    openssl genpkey -algorithm RSA -pkeyopt "rsa_keygen_bits:$2" -out "$W/$1.key" 2>/dev/null
  fi
  openssl req -x509 -new -key "$W/$1.key" -subj "/CN=$1" -days 7300 -out "$W/$1.crt"
}

# NAME's key and certificate, signed by ISSUER's.
issued() {  # NAME KEY|BITS ISSUER
  if [ -e "$KEYS/$2.pem" ]; then
    cp "$KEYS/$2.pem" "$W/$1.key"
  else
    openssl genpkey -algorithm RSA -pkeyopt "rsa_keygen_bits:$2" -out "$W/$1.key" 2>/dev/null
  fi
  openssl req -new -key "$W/$1.key" -subj "/CN=$1" -out "$W/$1.csr"
  openssl x509 -req -in "$W/$1.csr" -CA "$W/$3.crt" -CAkey "$W/$3.key" -days 7300 \
    -set_serial "0x$(openssl rand -hex 8)" -out "$W/$1.crt" 2>/dev/null
}

# NAME's pair as an OpenSSL 3 PKCS#12 file (the source the other producers import).
openssl_source() {  # NAME PASSWORD OUTFILE [openssl pkcs12 options...]
  local name=$1 password=$2 file=$3
  shift 3
  openssl pkcs12 -export -inkey "$W/$name.key" -in "$W/$name.crt" -name "$name" \
    -passout "pass:$password" -out "$file" "$@"
}

# pw:TEXT gives the conversion TEXT's UTF-8 bytes, latin1:TEXT its Latin-1 bytes; the producers
# and the readings always have the text's UTF-8.
password_field() {  # none | empty | pw:TEXT | latin1:TEXT
  case $1 in
    none | empty) echo "$1" ;;
    pw:*) printf '%s' "${1#pw:}" | od -An -tx1 -v | tr -d ' \n' ;;
    latin1:*) printf '%s' "${1#latin1:}" | iconv -f UTF-8 -t ISO-8859-1 | od -An -tx1 -v |
      tr -d ' \n' ;;
  esac
}

expect() {  # NAME
  # For RSA the DER output is PKCS#1 already; openssl notes that -traditional only concerns PEM.
  openssl pkey -in "$W/$1.key" -traditional -outform DER -out "$OUT/expected/$1.key.der" \
    2>/dev/null
  openssl x509 -in "$W/$1.crt" -outform DER -out "$OUT/expected/$1.cer.der"
}

# The expected pair of NAME must be what openssl and Python read from FILE: the key, and among
# the certificates the one whose public key is the key's.
# OPENSSL_READ_OPTIONS adds options to openssl's reading (-nomacver for a MAC it cannot check);
# PYTHON_READS=no leaves out Python's, for a file only the openssl command reads, and
# OPENSSL_READS=no the command's, for one only Python's newer OpenSSL reads.
check_readings() {  # FILE PASSWORD NAME
  local file=$OUT/$1 password=$2 name=$3 legacy=""
  openssl pkcs12 -help 2>&1 | grep -q -- -legacy && legacy=-legacy
  legacy="$legacy ${OPENSSL_READ_OPTIONS:-}"
  : >"$W/read.crt"
  if [ "${OPENSSL_READS:-yes}" = yes ]; then
    openssl pkcs12 -in "$file" -passin "pass:$password" $legacy -nodes -nocerts 2>/dev/null |
      openssl pkey -traditional -outform DER -out "$W/read.key.der" 2>/dev/null
    cmp -s "$W/read.key.der" "$OUT/expected/$name.key.der" ||
      { echo "$1: openssl reads another key than expected/$name" >&2; exit 1; }
    openssl pkcs12 -in "$file" -passin "pass:$password" $legacy -nokeys 2>/dev/null >"$W/read.crt"
  fi
  "$PY" - "$file" "$password" "$OUT/expected/$name" "$W/read.crt" "${PYTHON_READS:-yes}" \
    "${OPENSSL_READS:-yes}" <<'PYTHON'
import sys
import warnings
from cryptography import x509
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.serialization import pkcs12

warnings.simplefilter("ignore", UserWarning)  # it reads BER, with a warning
file, password, expected, openssl_certs, python_reads, openssl_reads = sys.argv[1:]
key_der = open(expected + ".key.der", "rb").read()
cert_der = open(expected + ".cer.der", "rb").read()
numbers = serialization.load_der_private_key(key_der, None).public_key().public_numbers()
def matching(certs):
    return [c.public_bytes(serialization.Encoding.DER) for c in certs
            if c.public_key().public_numbers() == numbers]
readings = []
if openssl_reads == "yes":
    readings.append(("openssl", x509.load_pem_x509_certificates(open(openssl_certs, "rb").read())))
if python_reads == "yes":
    key, cert, others = pkcs12.load_key_and_certificates(
        open(file, "rb").read(), password.encode() if password else None)
    if key.private_bytes(serialization.Encoding.DER,
                         serialization.PrivateFormat.TraditionalOpenSSL,
                         serialization.NoEncryption()) != key_der:
        sys.exit(f"{file}: cryptography reads another key")
    readings.append(("cryptography", ([cert] if cert else []) + list(others)))
for reader, certs in readings:
    if matching(certs)[:1] != [cert_der]:
        sys.exit(f"{file}: {reader} reads another certificate")
PYTHON
}

row() {  # CASE FILE PASSWORD OUTCOME [EXPECTED_NAME]
  printf '%s %s %s %s %s\n' "$1" "$2" "$(password_field "$3")" "$4" "${5:--}" >>"$MANIFEST"
  if [ -n "${5:-}" ]; then
    [ -e "$OUT/expected/$5.key.der" ] || expect "$5"
    case $3 in
      none | empty) check_readings "$2" "" "$5" ;;
      latin1:*) check_readings "$2" "${3#latin1:}" "$5" ;;
      *) check_readings "$2" "${3#pw:}" "$5" ;;
    esac
  fi
}

write_manifest() {  # PRODUCER-NOTE...
  {
    echo "# Made by $(basename "$OUT")/$(basename "$0"). case file password outcome expected"
    printf '# %s\n' "$@"
    echo "# password: none (no -passwd), empty (-passwd \"\") or hex of the bytes given to -passwd"
    echo "# expected: expected/NAME.key.der and expected/NAME.cer.der here, or - for a failure"
    cat "$MANIFEST"
  } >"$OUT/fixtures.txt"
  echo "wrote $(grep -vc '^#' "$OUT/fixtures.txt") cases to $OUT/fixtures.txt"
}

# Installs the group's package.json into NODE_FIXTURES (default /tmp/node-fixtures-GROUP),
# outside the repository, and points node there.
npm_producer() {
  NODE_FIXTURES=${NODE_FIXTURES:-/tmp/node-fixtures-$(basename "$OUT")}
  mkdir -p "$NODE_FIXTURES"
  cp "$OUT/package.json" "$NODE_FIXTURES/"
  (cd "$NODE_FIXTURES" && npm install --no-audit --no-fund --silent)
  export NODE_PATH="$NODE_FIXTURES/node_modules"
}
