#!/usr/bin/env bash
# Files whose passwords need more than one ANSI code page, for the Windows program under each
# code page (tests/e2e/wine_test.cpp): Romanian (1250), Cyrillic (1251), Greek (1253), Japanese
# (932), and a check mark, which no ANSI code page but UTF-8 holds. Converted on Linux like
# every fixture; the Windows test gives them names of the same scripts.
# Needs: openssl 3, python3 with cryptography.
source "$(dirname "$0")/../fixture_lib.sh"
rm -f "$OUT"/*.p12 "$OUT"/expected/*.der

pair cp_pair rsa1024
while read -r name password; do
  openssl_source cp_pair "$password" "$OUT/$name.p12"
  row "$name" "$name.p12" "pw:$password" S_OK cp_pair
done <<'PASSWORDS'
cp_romanian parolă-ĂŻ
cp_cyrillic пароль-Ж
cp_greek κωδικός-Ω
cp_japanese パスワード＼
cp_check pass✓
PASSWORDS
row cp_greek_best_fit cp_greek.p12 "pw:κωδικος-Ω" CONV_E_BAD_PASSWORD

write_manifest "OpenSSL 3 files of one 1024-bit key under passwords of five scripts"
