#!/usr/bin/env bash
# The costliest files the bounds let through, and the hostile ones they refuse: each one's wall
# time for a whole conversion, to show that any file gets its message within about two seconds;
# and the time and peak memory for a million tiny bags in one encrypted part (19 MB).
# The files at the bounds are made here with openssl (that takes it a while); the hostile ones
# are the committed fixtures.
# Usage: bench/budget.sh [BRANTEX]   (BRANTEX defaults to build-release/src/app/brantex)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
binary=$(readlink -f "${1:-$ROOT/build-release/src/app/brantex}")
[ -x "$binary" ] || { echo "no brantex at $binary (build it, or pass its path)" >&2; exit 1; }
fixtures=$ROOT/tests/data/p12
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Just under the budget of 40 million compressions: a SHA-256 MAC (6.6 M) and two PBES2 parts
# (13.2 M each) at 6,600,000 iterations; and, on nettle rather than the SHA-extension loops, a
# SHA-512 MAC at 10,000,000 iterations over plain parts (20 M, counted twice for the wider
# digest).
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" \
  -subj /CN=budget -days 1 2>/dev/null
export_p12() {  # OUT OPTIONS...
  local out=$1
  shift
  openssl pkcs12 -export -in "$work/cert.pem" -inkey "$work/key.pem" -passout pass:pw \
    -out "$work/$out" "$@" 2>/dev/null || { echo "openssl could not make $out" >&2; exit 1; }
}
export_p12 at_budget_sha256.p12 -iter 6600000 -macalg sha256
export_p12 mac_sha512_10m.p12 -iter 10000000 -macalg sha512 -keypbe NONE -certpbe NONE

python3 "$fixtures/make_million_bags.py" "$work/million_bags.p12" >/dev/null

elapsed_ms() {  # FILE PASSWORD: the conversion's wall time, and its message
  local start message
  rm -f "$work/out.key" "$work/out.cer"
  start=${EPOCHREALTIME/./}
  message=$("$binary" -p12 "$1" -passwd "$2" -key "$work/out.key" -cer "$work/out.cer")
  printf '%7.1f ms  %s' "$(((${EPOCHREALTIME/./} - start) / 100))e-1" "${message//$'\n'/}"
}

row() {  # LABEL FILE PASSWORD
  printf '%-52s %s\n' "$1" "$(elapsed_ms "$2" "$3")"
}

row "at the budget: SHA-256 MAC and parts, 6.6 M iterations" "$work/at_budget_sha256.p12" pw
row "SHA-512 MAC of 10 M iterations, on nettle" "$work/mac_sha512_10m.p12" pw
row "ten keys of 10 M iterations (over the budget)" \
  "$fixtures/handmade/handmade_ten_keys_10m_iterations.p12" Fixture-pw1
row "GOST MAC of 10 M iterations (not supported)" \
  "$fixtures/handmade/handmade_gost_mac_10m_iterations.p12" Fixture-pw1
row "MAC of 10,000,001 iterations (over the bound)" \
  "$fixtures/handmade/handmade_mac_10000001_iterations.p12" Fixture-pw1

# The peak resident size of the conversion alone, from the kernel's account of the child.
peak=$(python3 - "$binary" "$work/million_bags.p12" "$work" <<'PY'
import resource, subprocess, sys
binary, p12, work = sys.argv[1:]
subprocess.run([binary, "-p12", p12, "-passwd", "Fixture-pw1", "-key", work + "/m.key",
                "-cer", work + "/m.cer"], check=True, stdout=subprocess.DEVNULL)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss // 1024)
PY
)
rm -f "$work/m.key" "$work/m.cer"
printf '%-52s %s, peak %s MB for a %s MB file\n' "a million tiny bags in one encrypted part" \
  "$(elapsed_ms "$work/million_bags.p12" Fixture-pw1)" "$peak" \
  "$(($(stat -c %s "$work/million_bags.p12") / 1000000))"
