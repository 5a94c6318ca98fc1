#!/usr/bin/env bash
# quillon-tool.exe under wine as an operator runs it: the commands that need no server, then
# fetch from nginx on the Linux side over http and https (TLS 1.2, a CA file made for the run),
# and the certificates fetch must refuse.
# Usage: tests/download/windows_fetch_test.sh QUILLON_TOOL_EXE
# The caller runs it inside a started wine prefix (wineserver -p; wineboot).
set -euo pipefail
exe=$(realpath "$1")
wine=${QUILLON_WINE:-/usr/lib/wine/wine64}
source "$(dirname "$0")/loopback_peers.sh"
tmp=$(mktemp -d)
trap 'stop_peers; rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# tool ARGS...: runs quillon-tool.exe, its output in $tmp/out and $tmp/err, its exit code in $rc.
tool() {
  rc=0
  timeout 120 "$wine" "$exe" "$@" </dev/null >"$tmp/out" 2>"$tmp/err" || rc=$?
}

# ---- the commands without a server
tool --help
[ "$rc" = 0 ] && grep -q fetch "$tmp/out" || fail "--help: exit $rc: $(cat "$tmp/out" "$tmp/err")"

mkdir -p "$tmp/game"
tool config init "$(winpath "$tmp/game")" --server 127.0.0.1:1 --version 1.0023 --set "IdleTimeout=30"
[ "$rc" = 0 ] || fail "config init: exit $rc: $(cat "$tmp/err")"
conf=$(winpath "$tmp/game/cvf/conf/4258808854.conf")
tool config set "$conf" 提示 "更新完成"
[ "$rc" = 0 ] || fail "config set: exit $rc: $(cat "$tmp/err")"
for pair in "Ver=1.0023" "IdleTimeout=30" "提示=更新完成"; do
  tool config get "$conf" "${pair%%=*}"
  # The value is printed with the console's line ending.
  got=$(tr -d '\r' <"$tmp/out")
  [ "$rc" = 0 ] && [ "$got" = "${pair#*=}" ] || fail "config get ${pair%%=*}: exit $rc, '$got'"
done

tool token --date 2026-01-02
grep -Eq '^token: [0-9A-Za-z]+' "$tmp/out" || fail "token: exit $rc: $(cat "$tmp/out" "$tmp/err")"
first=$(grep '^token: ' "$tmp/out")
tool token --date 2026-01-03
[ "$(grep '^token: ' "$tmp/out")" != "$first" ] || fail "token: the same for two days"

# A name written with "/" is a file, not a "/option": wine's current folder is on the drive of
# the Linux root, where "/tmp/..." names the Linux file.
printf 'Ver=1.0024\r\n' >"$tmp/c0.txt"
tool config encode "$tmp/c0.txt" "$tmp/c0.conf"
[ "$rc" = 0 ] || fail "config encode /...: exit $rc: $(cat "$tmp/err")"
tool config get "$tmp/c0.conf" Ver
[ "$rc" = 0 ] && [ "$(tr -d '\r' <"$tmp/out")" = 1.0024 ] ||
  fail "config get /...: exit $rc: $(cat "$tmp/out" "$tmp/err")"

# ---- fetch
start_peers "$tmp" 5000000
ca=$(winpath "$tmp/pki/ca.pem")
other_ca=$(winpath "$tmp/pki/other-ca.pem")

# Each case: NAME URL CA_FILE THREADS EXPECT, with EXPECT "ok" or a text the refusal must hold.
# The socket layer's own tests check the reasons. "-" as CA_FILE: none given.
cases=(
  "plain-1     http://127.0.0.1:$plain/f.bin    -          1 ok"
  "plain-8     http://127.0.0.1:$plain/f.bin    -          8 ok"
  "https-ip    https://127.0.0.1:$good/f.bin    $ca        4 ok"
  "https-name  https://localhost:$good/f.bin    $ca        2 ok"
  "foreign-ca  https://127.0.0.1:$good/f.bin    $other_ca  2 refused"
  "no-ca       https://127.0.0.1:$good/f.bin    -          2 refused"
  "other-ca    https://127.0.0.1:$untrusted/f.bin $ca      2 refused"
  "wrong-host  https://127.0.0.1:$other/f.bin   $ca        2 refused"
  "expired     https://127.0.0.1:$expired/f.bin $ca        2 refused"
)
for c in "${cases[@]}"; do
  read -r name url cafile threads expect <<<"$c"
  out=$tmp/fetched/$name
  args=(fetch "$url" -n "$threads" -o "$(winpath "$out")")
  [ "$cafile" = - ] || args+=(--ca-file "$cafile")
  tool "${args[@]}"
  if [ "$expect" = ok ]; then
    [ "$rc" = 0 ] || fail "$name: exit $rc: $(cat "$tmp/err")"
    cmp -s "$out/f.bin" "$tmp/www/f.bin" || fail "$name: the saved file differs from the served one"
  else
    [ "$rc" = 1 ] || fail "$name: exit $rc, a refusal expected: $(cat "$tmp/err")"
    grep -qi "$expect" "$tmp/err" || fail "$name: no '$expect' in: $(cat "$tmp/err")"
    [ ! -e "$out/f.bin" ] || fail "$name: a refused download left $out/f.bin"
  fi
done

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "quillon-tool.exe: help, config, token and ${#cases[@]} fetch cases passed"
