#!/usr/bin/env bash
# The PBMAC1 test files of RFC 9579 Appendix A (as revised by RFC 9879), password "1234".
# a1.b64 … a3.b64 are the RFC's base64 text as published (A.1 SHA-256 HMAC and PRF; A.2 SHA-256
# HMAC, SHA-512 PRF; A.3 SHA-512 HMAC and PRF). A.4 (wrong iteration count), A.5 (wrong salt)
# and A.6 (no keyLength) are A.1 with another MacData: their first and last lines differ from
# A.1's, and this script writes them from A.1 with those lines as the RFC gives them. Each .p12
# is the decoded .b64.
# Usage: tests/data/p12-unit/rfc9579/make_vectors.sh
set -euo pipefail
cd "$(dirname "$0")"

variant() {  # NAME FIRST_LINE LAST_LINES...
  local name=$1 first=$2
  shift 2
  { echo "$first"; sed -n '2,53p' a1.b64; printf '%s\n' "$@"; } > "$name.b64"
}

variant a4 MIIKiwIBAzCCCgUGCSqGSIb3DQEHAaCCCfYEggnyMIIJ7jCCBGIGCSqGSIb3DQEH \
  hkiG9w0BCRUxFgQUwWO5DorvVWYF3BWUmAw0rUEajScwfTBtMEkGCSqGSIb3DQEF \
  DjA8MCwGCSqGSIb3DQEFDDAfBAhvRzw4sC4xcwICCAECASAwDAYIKoZIhvcNAgkF \
  ADAMBggqhkiG9w0CCQUABCB6pW2FOdcCNj87zS64NUXG36K5aXDnFHctIk5Bf4kG \
  3QQITk9UIFVTRUQCAggA
variant a5 MIIKigIBAzCCCgUGCSqGSIb3DQEHAaCCCfYEggnyMIIJ7jCCBGIGCSqGSIb3DQEH \
  hkiG9w0BCRUxFgQUwWO5DorvVWYF3BWUmAw0rUEajScwfDBtMEkGCSqGSIb3DQEF \
  DjA8MCwGCSqGSIb3DQEFDDAfBAhOT1QgVVNFRAICCAACASAwDAYIKoZIhvcNAgkF \
  ADAMBggqhkiG9w0CCQUABCB6pW2FOdcCNj87zS64NUXG36K5aXDnFHctIk5Bf4kG \
  3QQIb0c8OLAuMXMCAQE=
variant a6 MIIKiAIBAzCCCgUGCSqGSIb3DQEHAaCCCfYEggnyMIIJ7jCCBGIGCSqGSIb3DQEH \
  hkiG9w0BCRUxFgQUwWO5DorvVWYF3BWUmAw0rUEajScwejBqMEYGCSqGSIb3DQEF \
  DjA5MCkGCSqGSIb3DQEFDDAcBAhvRzw4sC4xcwICCAAwDAYIKoZIhvcNAgkFADAM \
  BggqhkiG9w0CCQUABCB6pW2FOdcCNj87zS64NUXG36K5aXDnFHctIk5Bf4kG3QQI \
  b0c8OLAuMXMCAggA

for name in a1 a2 a3 a4 a5 a6; do
  base64 -d "$name.b64" > "$name.p12"
done
