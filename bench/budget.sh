#!/usr/bin/env bash
# The costliest files the bounds let through, and the hostile ones they refuse: each one's wall
# time for a whole conversion, to show that any file gets its message within about two seconds;
# the time and peak memory for a million tiny bags in one encrypted part (19 MB), for a key with
# a 4 MiB modulus, and for 8,000 and 32,000 certificates and keys, whose time ratio shows the
# pairing linear; and 20 large keys whose prime tests the check's budget bounds. The last rows
# hold the peak memory within 4 times the file and 32 MiB, and fail above it.
# Every timed row is judged against what 40 million dependent SHA-256 compressions take with the
# SHA extensions (bench/sha256_floor of the same build), measured in the same run: a row over
# 1.5 times that fails.
# The files at the bounds are made here with openssl and the generators beside the fixtures
# (that takes a few minutes); the hostile ones are the committed fixtures.
# Usage: bench/budget.sh [BRANTEX]   (BRANTEX defaults to build-release/src/app/brantex; the floor
# is bench/sha256_floor of its build, or SHA256_FLOOR)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
binary=$(readlink -f "${1:-$ROOT/build-release/src/app/brantex}")
[ -f "$binary" ] && [ -x "$binary" ] || { echo "no brantex at $binary (build it, or pass its path)" >&2; exit 1; }
floor=${SHA256_FLOOR:-$(dirname "$binary")/../../bench/sha256_floor}
[ -x "$floor" ] || { echo "no sha256_floor at $floor (build with -DBRANTEX_BENCH=ON)" >&2; exit 1; }
fixtures=$ROOT/tests/data/p12
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Just under the derivations' share of the work budget (1.5 s less the prime tests of one
# 16,384-bit key, 0.41 s), with every digest weighed as on a CPU without the SHA extensions: a
# SHA-256 MAC and two PBES2 parts at 1,580,000 iterations; a SHA-512 MAC at 6,000,000 over plain
# parts, on nettle; an MD5 MAC at the iteration bound, 10,000,000; the SHA-512 file again under a
# wrong password, whose first form's MAC leaves no room for another; and a SHA-512 MAC of
# 10,000,000, over the budget.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" \
  -subj /CN=budget -days 1 2>/dev/null
export_p12() {  # OUT OPTIONS...
  local out=$1
  shift
  openssl pkcs12 -export -in "$work/cert.pem" -inkey "$work/key.pem" -passout pass:pw \
    -out "$work/$out" "$@" 2>/dev/null || { echo "openssl could not make $out" >&2; exit 1; }
}
export_p12 at_budget_sha256.p12 -iter 1580000 -macalg sha256
export_p12 at_budget_sha512.p12 -iter 6000000 -macalg sha512 -keypbe NONE -certpbe NONE
export_p12 mac_md5_10m.p12 -iter 10000000 -macalg md5 -keypbe NONE -certpbe NONE
export_p12 mac_sha512_10m.p12 -iter 10000000 -macalg sha512 -keypbe NONE -certpbe NONE

python3 "$fixtures/make_million_bags.py" "$work/million_bags.p12" >/dev/null
# N certificates and N keys with 256-bit moduli, only the last certificate's key in the file; and
# a key with a modulus of 4 MiB, far over the bound.
for count in 8000 32000; do
  python3 "$fixtures/make_many_pairs.py" "$work/pairs_$count.p12" "$count"
done
python3 "$fixtures/make_long_modulus.py" "$work/long_modulus.p12" 4
# 20 keys of 16,384 bits whose second prime alone is composite: the prime tests' budget; the
# same after a SHA-512 MAC that takes the derivations' whole share, both kinds of work in one
# file; eight keys whose first prime is the Mersenne prime 2^11213 - 1 (a short second prime
# makes the modulus' length no guide to the tests' cost).
python3 "$fixtures/make_composite_primes.py" "$work/composite_primes.p12" 20
python3 "$fixtures/make_composite_primes.py" "$work/both_budgets.p12" 20 16384 6000000
python3 "$fixtures/make_mersenne_primes.py" "$work/mersenne_primes.p12" 8
# Shrouded keys at one iteration under a 100,000-letter password, whose blocks each derivation
# hashes for every output block: 3,000 of them (over the budget) and 850 (just within it).
long_password=$(printf 'a%.0s' $(seq 100000))
python3 "$fixtures/make_shrouded_keys.py" "$work/shrouded_3000.p12" 3000 100000
python3 "$fixtures/make_shrouded_keys.py" "$work/shrouded_850.p12" 850 100000

# The floor, in this run: 40 million dependent SHA-256 compressions on the SHA extensions.
start=${EPOCHREALTIME/./}
"$floor" 40000000 >/dev/null
floor_us=$((${EPOCHREALTIME/./} - start))
printf '%-52s %7.1f ms; a row over %.1f ms fails\n' "floor: bench/sha256_floor 40000000" \
  "$((floor_us / 100))e-1" "$((floor_us * 15 / 1000))e-1"

elapsed_ms() {  # FILE PASSWORD: the conversion's wall time against the floor, and its message
  local start message spent verdict=ok
  rm -f "$work/out.key" "$work/out.cer"
  start=${EPOCHREALTIME/./}
  message=$("$binary" -p12 "$1" -passwd "$2" -key "$work/out.key" -cer "$work/out.cer")
  spent=$((${EPOCHREALTIME/./} - start))
  [ $((spent * 10)) -le $((floor_us * 15)) ] || verdict=FAILED
  printf '%7.1f ms %4s x floor %s  %s' "$((spent / 100))e-1" \
    "$(python3 -c "print(f'{$spent / $floor_us:.2f}')")" "$verdict" "${message//$'\n'/}"
}

# Prints a row's line and counts it when it failed, so that the run's status tells.
failures=0
report() {  # LINE
  printf '%s\n' "$1"
  [[ $1 != *FAILED* ]] || failures=$((failures + 1))
}

row() {  # LABEL FILE PASSWORD
  report "$(printf '%-52s %s' "$1" "$(elapsed_ms "$2" "$3")")"
}

row "at the budget: SHA-256 MAC and parts, 1.58 M iterations" "$work/at_budget_sha256.p12" pw
row "at the budget: SHA-512 MAC, 6 M iterations" "$work/at_budget_sha512.p12" pw
row "the same under a wrong password" "$work/at_budget_sha512.p12" wrong
row "MD5 MAC of 10 M iterations (the iteration bound)" "$work/mac_md5_10m.p12" pw
row "SHA-512 MAC of 10 M iterations (over the budget)" "$work/mac_sha512_10m.p12" pw
row "ten keys of 10 M iterations (over the budget)" \
  "$fixtures/handmade/handmade_ten_keys_10m_iterations.p12" Fixture-pw1
row "GOST MAC of 10 M iterations (not supported)" \
  "$fixtures/handmade/handmade_gost_mac_10m_iterations.p12" Fixture-pw1
row "MAC of 10,000,001 iterations (over the bound)" \
  "$fixtures/handmade/handmade_mac_10000001_iterations.p12" Fixture-pw1
row "20 16,384-bit keys with a composite prime" "$work/composite_primes.p12" Fixture-pw1
row "the same after a SHA-512 MAC at the budget" "$work/both_budgets.p12" Fixture-pw1
row "8 keys with p = 2^11213 - 1, q a small composite" "$work/mersenne_primes.p12" Fixture-pw1
row "3,000 shrouded keys, 100,000-letter password" "$work/shrouded_3000.p12" "$long_password"
row "850 shrouded keys, 100,000-letter password" "$work/shrouded_850.p12" "$long_password"

# The peak resident size of the conversion alone, from the kernel's account of the child.
peak_mb() {  # FILE
  python3 - "$binary" "$1" "$work" <<'PY'
import resource, subprocess, sys
binary, p12, work = sys.argv[1:]
subprocess.run([binary, "-p12", p12, "-passwd", "Fixture-pw1", "-key", work + "/m.key",
                "-cer", work + "/m.cer"], check=True, stdout=subprocess.DEVNULL)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss // 1024)
PY
  rm -f "$work/m.key" "$work/m.cer"
}
with_peak() {  # LABEL FILE
  report "$(printf '%-52s %s, peak %s MB for a %s MB file' "$1" "$(elapsed_ms "$2" Fixture-pw1)" \
    "$(peak_mb "$2")" "$(($(stat -c %s "$2") / 1000000))")"
}
with_peak "a million tiny bags in one encrypted part" "$work/million_bags.p12"
with_peak "a key with a 4 MiB modulus (over the bound)" "$work/long_modulus.p12"

# Pairs in linear time: 32,000 pairs must convert in under 2 s, and in less than 6 times the
# time of 8,000.
wall_us() {  # FILE: the median of five conversions' wall times
  local start times=()
  for _ in 1 2 3 4 5; do
    rm -f "$work/out.key" "$work/out.cer"
    start=${EPOCHREALTIME/./}
    "$binary" -p12 "$1" -passwd Fixture-pw1 -key "$work/out.key" -cer "$work/out.cer" >/dev/null
    times+=($((${EPOCHREALTIME/./} - start)))
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n 3p
}
small=$(wall_us "$work/pairs_8000.p12")
large=$(wall_us "$work/pairs_32000.p12")
with_peak "8,000 certificates and 8,000 keys, 256-bit moduli" "$work/pairs_8000.p12"
with_peak "32,000 certificates and 32,000 keys" "$work/pairs_32000.p12"
verdict=ok
[ "$large" -lt 2000000 ] && [ $((large * 10)) -lt $((small * 60)) ] || verdict=FAILED
report "$(printf '%-52s %s (medians of five: %s ms and %s ms)' \
  "time(32,000) / time(8,000), under 6" "$(python3 -c "print(f'{$large / $small:.2f}')") $verdict" \
  "$((small / 1000))" "$((large / 1000))")"

# Memory within 4 times the file and 32 MiB: a long string under every OCTET STRING around it
# given in 1,000-byte pieces (a 64 MiB certificate; a shrouded key whose private exponent is
# 64 MiB, in a plain part and in an encrypted one), and files of very many items.
for shape in certificate shrouded shrouded_in_encrypted; do
  python3 "$fixtures/make_pieces.py" "$work/pieces_$shape.p12" "$shape"
done
python3 "$fixtures/make_many_items.py" "$work/million_parts.p12" parts
python3 "$fixtures/make_many_items.py" "$work/million_shrouded.p12" shrouded
python3 "$fixtures/make_many_pairs.py" "$work/unsound_80000.p12" 80000 unsound
within_bound() {  # LABEL FILE
  local peak bytes bound verdict=ok
  peak=$(peak_mb "$2")
  bytes=$(stat -c %s "$2")
  bound=$((4 * bytes / 1048576 + 32))
  [ "$peak" -le "$bound" ] || verdict=FAILED
  report "$(printf '%-52s %s, peak %s MiB for a %s MiB file (at most %s) %s' "$1" \
    "$(elapsed_ms "$2" Fixture-pw1)" "$peak" "$(((bytes + 524288) / 1048576))" "$bound" \
    "$verdict")"
}
within_bound "a 64 MiB certificate, three levels in pieces" "$work/pieces_certificate.p12"
within_bound "a shrouded key's 64 MiB d, four levels in pieces" "$work/pieces_shrouded.p12"
within_bound "the same key in an encrypted part" "$work/pieces_shrouded_in_encrypted.p12"
within_bound "a million encrypted parts" "$work/million_parts.p12"
within_bound "a million shrouded keys" "$work/million_shrouded.p12"
within_bound "80,000 certificates and 80,000 unsound keys" "$work/unsound_80000.p12"

if [ "$failures" -gt 0 ]; then
  echo "$failures row(s) FAILED"
  exit 1
fi
