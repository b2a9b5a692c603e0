#!/usr/bin/env bash
# Whole conversions against `openssl pkcs12 -nodes -out /dev/null` on the same file, run
# alternately (who goes first swaps every pair), and the median of the per-pair wall-time ratios
# brantex / openssl, for GnuTLS's 600,000-iteration fixture and OpenSSL's default one.
# Usage: bench/compare.sh [BRANTEX [PAIRS]]
#   BRANTEX defaults to build-release/src/app/brantex (scripts/run builds it), PAIRS to 15.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
binary=${1:-$ROOT/build-release/src/app/brantex}
pairs=${2:-15}
fixtures=$ROOT/tests/data/p12
[ -x "$binary" ] || { echo "no brantex at $binary (build it, or pass its path)" >&2; exit 1; }
binary=$(readlink -f "$binary")  # the runs happen in a directory of their own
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

elapsed() {  # COMMAND...: its wall time in microseconds
  local start=${EPOCHREALTIME/./}
  "$@"
  echo $((${EPOCHREALTIME/./} - start))
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

compare() {  # FIXTURE LABEL
  local file="$fixtures/$1" password mine theirs i ratios="" mine_all="" theirs_all=""
  password=$(password_of "$1")
  run_brantex "$file" "$password" && after_brantex  # warm the caches for both
  run_openssl "$file" "$password"
  for i in $(seq "$pairs"); do
    if ((i % 2)); then
      mine=$(elapsed run_brantex "$file" "$password")
      theirs=$(elapsed run_openssl "$file" "$password")
    else
      theirs=$(elapsed run_openssl "$file" "$password")
      mine=$(elapsed run_brantex "$file" "$password")
    fi
    after_brantex
    ratios+="$(awk -v a="$mine" -v b="$theirs" 'BEGIN { print a / b }')"$'\n'
    mine_all+="$mine"$'\n'
    theirs_all+="$theirs"$'\n'
  done
  printf '%-34s brantex %6.1f ms  openssl %6.1f ms  median ratio %.2fx (%d pairs)\n' "$2" \
    "$(median <<<"${mine_all%$'\n'}" | awk '{ print $1 / 1e3 }')" \
    "$(median <<<"${theirs_all%$'\n'}" | awk '{ print $1 / 1e3 }')" \
    "$(median <<<"${ratios%$'\n'}")" "$pairs"
}

compare gnutls_default.p12 "GnuTLS default (600,000 iter.)"
compare ossl_default.p12 "OpenSSL 3 default (2,048 iter.)"
