#!/usr/bin/env bash
# Whole conversions against two yardsticks on the same file, each run alternately with brantex
# (who goes first swaps every pair), and the median of the per-pair wall-time ratios, for
# GnuTLS's 600,000-iteration fixture and OpenSSL's default one. The yardsticks:
#   openssl  `openssl pkcs12 -nodes -out /dev/null`, whose time drifts from run to run;
#   floor    bench/sha256_floor running the file's number of dependent compressions (its
#            derivations' iterations, from `openssl pkcs12 -info`) and nothing else.
# Usage: bench/compare.sh [BRANTEX [PAIRS [FLOOR]]]
#   BRANTEX defaults to build-release/src/app/brantex, built as scripts/run builds it when
#   missing; PAIRS to 15; FLOOR to bench/sha256_floor in BRANTEX's build tree, built there
#   (target sha256_floor) when missing.
set -euo pipefail
source "$(dirname "$0")/../scripts/common.sh"
binary=${1:-$ROOT/build-release/src/app/brantex}
pairs=${2:-15}
floor=${3:-$(dirname "$binary")/../../bench/sha256_floor}
fixtures=$ROOT/tests/data/p12
ensure_packages openssl >&2
if [ $# -eq 0 ] && [ ! -x "$binary" ]; then
  ensure_packages "${BUILD_PACKAGES[@]}" >&2
  configure_and_build "$ROOT/build-release" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >&2
fi
[ -x "$binary" ] || { echo "no brantex at $binary (build it, or pass its path)" >&2; exit 1; }
build=$(dirname "$binary")/../..
if [ $# -lt 3 ] && [ ! -x "$floor" ] && [ -f "$build/CMakeCache.txt" ]; then
  cmake --build "$build" --target sha256_floor >&2
fi
[ -x "$floor" ] || { echo "no floor program at $floor (build it, or pass its path)" >&2; exit 1; }
binary=$(readlink -f "$binary")  # the runs happen in a directory of their own
floor=$(readlink -f "$floor")
[ "$pairs" -ge 10 ] || { echo "at least 10 pairs" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

password_of() {  # FIXTURE: the password of its successful case (hex in the manifest)
  local hex
  hex=$(awk -v file="$1" '$2 == file && $4 == "S_OK" { print $3; exit }' "$fixtures/fixtures.txt")
  printf '%b' "$(sed 's/../\\x&/g' <<<"$hex")"
}

# Only the process itself is timed; the check of its output and the clean-up come after.
run_brantex() {  # FILE PASSWORD
  "$binary" -p12 "$1" -passwd "$2" -key "$work/out.key" -cer "$work/out.cer" >"$work/message"
}

after_brantex() {
  rm -f "$work/out.key" "$work/out.cer"
  [ "$(cat "$work/message")" == $'\nSucceeded!' ] ||
    { echo "brantex printed: $(cat "$work/message")" >&2; exit 1; }
}

run_openssl() {  # FILE PASSWORD
  openssl pkcs12 -in "$1" -nodes -out /dev/null -passin "pass:$2" 2>/dev/null
}

floor_count=0
run_floor() {  # FILE PASSWORD: the file's compressions, counted before the runs
  "$floor" "$floor_count" >/dev/null
}

# The compressions on the derivations' critical paths: per iteration one for the PKCS#12 KDF
# (the MAC key, the PKCS#12 ciphers' key and IV) and two for PBKDF2 with HMAC, times the
# output blocks. The few set-up compressions of each derivation are left out.
compressions_of() {  # FILE PASSWORD
  openssl pkcs12 -info -in "$1" -passin "pass:$2" -nokeys -nocerts -out /dev/null 2>&1 | awk '
    function digest_length(name) {
      name = tolower(name)
      if (name ~ /sha1$/) return 20
      if (name ~ /sha512$/) return 64
      if (name ~ /sha384$/) return 48
      return name ~ /sha224$/ ? 28 : 32
    }
    function blocks(key_length, digest) { return int((key_length + digest - 1) / digest) }
    function cipher_key_length(name) {
      if (match(name, /AES-[0-9]+/)) return substr(name, RSTART + 4, RLENGTH - 4) / 8
      if (name ~ /3-KeyTripleDES|DES-EDE3/) return 24
      if (name ~ /40Bit/) return 5
      return 16
    }
    function iterations() {
      match($0, /Iteration [0-9]+/)
      return substr($0, RSTART + 10, RLENGTH - 10)
    }
    /^MAC: / { total += iterations() }
    /PBES2, PBKDF2/ {
      prf = "hmacWithSHA1"
      if (match($0, /PRF [A-Za-z0-9]+/)) prf = substr($0, RSTART + 4, RLENGTH - 4)
      total += 2 * iterations() * blocks(cipher_key_length($0), digest_length(prf))
    }
    /pbeWithSHA1And/ {
      total += iterations() * (blocks(cipher_key_length($0), 20) + ($0 ~ /RC4/ ? 0 : 1))
    }
    END { printf "%d\n", total }'
}

elapsed() {  # COMMAND...: its wall time in microseconds
  local start=${EPOCHREALTIME/./}
  "$@"
  echo $((${EPOCHREALTIME/./} - start))
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

compare() {  # FIXTURE LABEL YARDSTICK (openssl or floor)
  local file="$fixtures/$1" yardstick=$3 password mine theirs i ratios="" mine_all="" theirs_all=""
  password=$(password_of "$1")
  run_brantex "$file" "$password" && after_brantex  # warm the caches for both
  "run_$yardstick" "$file" "$password"
  for i in $(seq "$pairs"); do
    if ((i % 2)); then
      mine=$(elapsed run_brantex "$file" "$password")
      theirs=$(elapsed "run_$yardstick" "$file" "$password")
    else
      theirs=$(elapsed "run_$yardstick" "$file" "$password")
      mine=$(elapsed run_brantex "$file" "$password")
    fi
    after_brantex
    ratios+="$(awk -v a="$mine" -v b="$theirs" 'BEGIN { print a / b }')"$'\n'
    mine_all+="$mine"$'\n'
    theirs_all+="$theirs"$'\n'
  done
  printf '%-34s brantex %6.1f ms  %-7s %6.1f ms  median ratio %.2fx (%d pairs)\n' "$2" \
    "$(median <<<"${mine_all%$'\n'}" | awk '{ print $1 / 1e3 }')" "$yardstick" \
    "$(median <<<"${theirs_all%$'\n'}" | awk '{ print $1 / 1e3 }')" \
    "$(median <<<"${ratios%$'\n'}")" "$pairs"
}

compare_both() {  # FIXTURE LABEL
  floor_count=$(compressions_of "$fixtures/$1" "$(password_of "$1")")
  [ "$floor_count" -gt 0 ] || { echo "no derivations found in $1" >&2; exit 1; }
  compare "$1" "$2" openssl
  compare "$1" "$2" floor
  printf '%-34s floor: %d dependent SHA-256 compressions\n' "" "$floor_count"
}

compare_both gnutls_default.p12 "GnuTLS default (600,000 iter.)"
compare_both ossl_default.p12 "OpenSSL 3 default (2,048 iter.)"
