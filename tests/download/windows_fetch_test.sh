#!/usr/bin/env bash
# quillon-tool.exe fetch under wine against nginx on the Linux side (a Windows program cannot
# start nginx itself): HTTP with one and eight connections, HTTPS over TLS 1.2 (what wine's
# Schannel speaks) with a CA file made here, and the certificates it must refuse, with the
# reasons the Linux build gives.
#
# Usage: tests/download/windows_fetch_test.sh QUILLON_TOOL_EXE
# The caller runs it inside a started wine prefix (wineserver -p; wineboot). Every server and
# every fetch is bounded in time; everything started here is stopped on the way out.
set -euo pipefail
tool=$1
wine=${QUILLON_WINE:-/usr/lib/wine/wine64}
src=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
nginx_pid=
cleanup() {
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

failures=0
check() {  # check NAME CONDITION-RESULT DETAIL
  if [ "$2" = 0 ]; then echo "ok   $1"; else echo "FAIL $1: $3"; failures=$((failures + 1)); fi
}
winpath() { local p=$1; echo "Z:${p//\//\\}"; }
free_ports() {  # N free loopback ports
  /usr/bin/python3 -c 'import socket,sys
s=[socket.socket() for _ in range(int(sys.argv[1]))]
[x.bind(("127.0.0.1",0)) for x in s]
print(" ".join(str(x.getsockname()[1]) for x in s))' "$1"
}

mkdir -p "$tmp/pki" "$tmp/www" "$tmp/logs" "$tmp/temp"
sh "$src/tests/download/make_test_certs.sh" "$tmp/pki"
head -c 5000000 /dev/urandom > "$tmp/www/f.bin"

read -r plain good other expired untrusted <<<"$(free_ports 5)"
{
  echo "daemon off; master_process off; worker_processes 1; pid $tmp/nginx.pid;"
  echo "error_log $tmp/logs/error.log; events { worker_connections 256; }"
  echo "http { access_log off; client_body_temp_path $tmp/temp; proxy_temp_path $tmp/temp;"
  echo "  fastcgi_temp_path $tmp/temp; uwsgi_temp_path $tmp/temp; scgi_temp_path $tmp/temp;"
  echo "  server { listen 127.0.0.1:$plain; root $tmp/www; }"
  for pair in "good:$good" "other-name:$other" "expired:$expired" "untrusted:$untrusted"; do
    name=${pair%%:*} port=${pair##*:}
    echo "  server { listen 127.0.0.1:$port ssl; root $tmp/www; ssl_protocols TLSv1.2;"
    echo "    ssl_certificate $tmp/pki/$name.pem; ssl_certificate_key $tmp/pki/$name.key; }"
  done
  echo "}"
} > "$tmp/nginx.conf"
timeout 900 nginx -c "$tmp/nginx.conf" -p "$tmp" &
nginx_pid=$!
deadline=$((SECONDS + 20))
until (exec 3<>"/dev/tcp/127.0.0.1/$untrusted") 2>/dev/null; do
  [ $SECONDS -lt $deadline ] || { echo "nginx did not start"; cat "$tmp/logs/error.log"; exit 1; }
done

n=0
# fetch URL CONNECTIONS [CA-FILE]: the exit code; stderr in $tmp/err, the file in $tmp/out$n.
fetch() {
  n=$((n + 1))
  local args=(fetch "$1" -n "$2" -o "$(winpath "$tmp/out$n")")
  [ -z "${3:-}" ] || args+=(--ca-file "$(winpath "$3")")
  local rc=0
  timeout 300 "$wine" "$tool" "${args[@]}" >/dev/null 2>"$tmp/err" </dev/null || rc=$?
  return $rc
}

for connections in 1 8; do
  rc=0; fetch "http://127.0.0.1:$plain/f.bin" $connections || rc=$?
  cmp -s "$tmp/www/f.bin" "$tmp/out$n/f.bin"; same=$?
  check "http -n $connections" $((rc + same)) "exit $rc, same file $same: $(cat "$tmp/err")"
  rc=0; fetch "https://127.0.0.1:$good/f.bin" $connections "$tmp/pki/ca.pem" || rc=$?
  cmp -s "$tmp/www/f.bin" "$tmp/out$n/f.bin"; same=$?
  check "https -n $connections with the CA file" $((rc + same)) "exit $rc: $(cat "$tmp/err")"
done
rc=0; fetch "https://localhost:$good/f.bin" 2 "$tmp/pki/ca.pem" || rc=$?
cmp -s "$tmp/www/f.bin" "$tmp/out$n/f.bin"; same=$?
check "https by name (SNI, DNS entry)" $((rc + same)) "exit $rc: $(cat "$tmp/err")"
rc=0; fetch "https://127.0.0.1:$untrusted/f.bin" 2 "$tmp/pki/other-ca.pem" || rc=$?
check "https from another CA with that CA's file" $rc "exit $rc: $(cat "$tmp/err")"

# Refusals: exit 1, the reason in the message, and no file.
while read -r port host ca reason; do
  [ "$ca" != - ] || ca=
  rc=0; fetch "https://$host:${!port}/f.bin" 4 ${ca:+"$tmp/pki/$ca"} || rc=$?
  grep -q "was refused: ${reason//_/ }" "$tmp/err"; said=$?
  [ ! -e "$tmp/out$n/f.bin" ]; nofile=$?
  check "refused: $port $host ${ca:-no CA file}" $(( (rc != 1) + said + nofile )) \
    "exit $rc: $(cat "$tmp/err")"
done <<EOF2
good 127.0.0.1 - unable_to_get_local_issuer_certificate
untrusted 127.0.0.1 ca.pem unable_to_get_local_issuer_certificate
other 127.0.0.1 ca.pem IP_address_mismatch
other localhost ca.pem hostname_mismatch
expired 127.0.0.1 ca.pem certificate_has_expired
EOF2

echo "$failures failed"
[ "$failures" = 0 ]
