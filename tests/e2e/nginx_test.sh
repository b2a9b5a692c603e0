#!/usr/bin/env bash
# A real consumer of the output: nginx serves TLS on 127.0.0.1 with a converted key and
# certificate, and `openssl s_client` completes a handshake and receives that certificate.
# Two conversions: an ordinary one, and one whose Base64 ends on full lines (an empty line before
# each END line). Then the README's recipe for a server with a chain: the leaf from brantex, the
# intermediate from `openssl pkcs12 -cacerts -nokeys`, joined with a line end between them.
# Usage: nginx_test.sh BRANTEX FIXTURE_DIR [files|chain] (both when not given): the two
# conversions, or the chain. $BRANTEX_BINARY and $BRANTEX_RUNNER take effect as for the other
# end-to-end tests. Exits 77 (skipped) when nginx is not installed.
set -euo pipefail
binary=${BRANTEX_BINARY:-$1}
fixtures=$2
part=${3:-all}
case $part in
  files | chain | all) ;;
  *) echo "nginx_test.sh: no part '$part' (files or chain)" >&2; exit 2 ;;
esac
read -r -a runner <<<"${BRANTEX_RUNNER:-}"
# The Windows program ends its lines with CR LF; $(...) drops only the last LF.
succeeded=$'\nSucceeded!'
[[ $binary != *.exe ]] || succeeded=$'\r\nSucceeded!\r'
port=""

nginx=$(command -v nginx || true)
[ -n "$nginx" ] || [ ! -x /usr/sbin/nginx ] || nginx=/usr/sbin/nginx
if [ -z "$nginx" ]; then
  echo "SKIP: nginx is not installed (Debian package nginx)"
  exit 77
fi

work=$(mktemp -d)
server=""
stop_server() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    server=""
  fi
}
trap 'stop_server; rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*"
  if [ -s "$work/error.log" ]; then
    sed 's/^/  nginx: /' "$work/error.log"
  fi
  exit 1
}

password_of() {  # FIXTURE [GROUP]: the hex password of its successful case, as raw bytes
  local hex
  hex=$(awk -v file="$1" '$2 == file && $4 == "S_OK" { print $3; exit }' \
    "$fixtures/${2:-.}/fixtures.txt")
  printf '%b' "$(sed 's/../\\x&/g' <<<"$hex")"
}

port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

write_config() {  # PORT CERT KEY
  cat >"$work/nginx.conf" <<EOF
daemon off;
master_process off;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/error.log info;
events { worker_connections 16; }
http {
  access_log off;
  client_body_temp_path $work/body;
  proxy_temp_path $work/proxy;
  fastcgi_temp_path $work/fastcgi;
  uwsgi_temp_path $work/uwsgi;
  scgi_temp_path $work/scgi;
  server {
    listen 127.0.0.1:$1 ssl;
    ssl_certificate $2;
    ssl_certificate_key $3;
    location / { return 200 "served\n"; }
  }
}
EOF
}

# Starts nginx on a free port, which it leaves in $port. Another process may take the port
# between the check and the bind, so a failed start is tried again on another port.
start_server() {  # CERT KEY
  for _ in $(seq 10); do
    port=$((20000 + RANDOM % 40000))
    port_in_use "$port" && continue
    write_config "$port" "$1" "$2"
    : >"$work/error.log"
    "$nginx" -p "$work" -c "$work/nginx.conf" -e "$work/error.log" >"$work/nginx.out" 2>&1 &
    server=$!
    for _ in $(seq 100); do
      if ! kill -0 "$server" 2>/dev/null; then
        wait "$server" 2>/dev/null || true
        server=""
        break
      fi
      if port_in_use "$port"; then
        return 0
      fi
      sleep 0.05
    done
    stop_server
    grep -q "Address already in use" "$work/error.log" "$work/nginx.out" || break
  done
  cat "$work/nginx.out" >>"$work/error.log"
  return 1
}

check_fixture() {  # FIXTURE EXPECTED_NAME
  local out="$work/$2" password message session
  mkdir "$out"
  password=$(password_of "$1")
  message=$(cd "$out" && "${runner[@]}" "$binary" -p12 "$fixtures/$1" -passwd "$password" \
    -key server.key -cer server.cer) || fail "$1: brantex exited with status $?"
  [ "$message" == "$succeeded" ] || fail "$1: brantex printed '$message'"

  start_server "$out/server.cer" "$out/server.key" ||
    fail "$1: nginx did not start with the converted files"
  session=$(printf 'GET / HTTP/1.0\r\n\r\n' |
    timeout 20 openssl s_client -connect "127.0.0.1:$port" -servername localhost -ign_eof \
      2>&1 || true)
  stop_server

  grep -q "Cipher is [A-Z]" <<<"$session" || fail "$1: no cipher negotiated: $session"
  grep -q "Protocol *: TLSv1" <<<"$session" || fail "$1: no protocol in: $session"
  grep -q "^served" <<<"$session" || fail "$1: no response over the session: $session"
  openssl x509 -outform DER -out "$out/served.der" <<<"$session" ||
    fail "$1: no server certificate in: $session"
  cmp -s "$out/served.der" "$fixtures/expected/$2.cer.der" ||
    fail "$1: nginx served another certificate than the expected one"
  echo "ok $1: $(grep -m1 "Cipher is" <<<"$session")"
}

# A Windows export with its chain. brantex writes the leaf only, and its files end without a line
# end: joined by a bare cat, the leaf's END line runs into the intermediate's BEGIN line and
# nginx refuses the file; with a line end between them nginx serves both, and a client that
# trusts only the root verifies the leaf.
check_chain() {
  local out="$work/chain" p12="$fixtures/chain/server_with_chain.p12" password message session
  mkdir "$out"
  password=$(password_of server_with_chain.p12 chain)
  message=$(cd "$out" && "${runner[@]}" "$binary" -p12 "$p12" -passwd "$password" \
    -key server.key -cer server.cer) || fail "chain: brantex exited with status $?"
  [ "$message" == "$succeeded" ] || fail "chain: brantex printed '$message'"
  openssl pkcs12 -in "$p12" -cacerts -nokeys -passin "pass:$password" \
    -out "$out/intermediate.crt" 2>/dev/null || fail "chain: openssl gave no intermediate"

  cat "$out/server.cer" "$out/intermediate.crt" >"$out/glued.pem"
  write_config 1 "$out/glued.pem" "$out/server.key"
  if "$nginx" -t -p "$work" -c "$work/nginx.conf" -e "$work/error.log" >"$work/nginx.out" 2>&1; then
    fail "chain: nginx took the files joined without a line end"
  fi
  grep -q "bad end line" "$work/nginx.out" || fail "chain: $(cat "$work/nginx.out")"

  { cat "$out/server.cer"; echo; cat "$out/intermediate.crt"; } >"$out/fullchain.pem"
  start_server "$out/fullchain.pem" "$out/server.key" ||
    fail "chain: nginx did not start with the joined chain"
  session=$(printf 'GET / HTTP/1.0\r\n\r\n' |
    timeout 20 openssl s_client -connect "127.0.0.1:$port" -servername localhost -showcerts \
      -CAfile "$fixtures/chain/root.pem" -verify_hostname localhost -verify_return_error \
      -ign_eof 2>&1 || true)
  stop_server
  grep -q "Verify return code: 0 (ok)" <<<"$session" || fail "chain: not verified: $session"
  [ "$(grep -c "BEGIN CERTIFICATE" <<<"$session")" -eq 2 ] ||
    fail "chain: nginx did not serve the leaf and the intermediate: $session"
  grep -q "^served" <<<"$session" || fail "chain: no response over the session: $session"
  echo "ok chain: leaf and intermediate served, verified against the root"
}

if [ "$part" != chain ]; then
  check_fixture ossl_default.p12 ossl_default
  check_fixture ossl_full_last_lines.p12 ossl_full_last_lines
fi
if [ "$part" != files ]; then
  check_chain
fi
