#!/usr/bin/env bash
# The web views under wine: web_view_tests.exe in a window on a private Xvfb display, its
# pages on nginx (127.0.0.1, bounded in time) whose access log it reads, and a screenshot of
# the view's quiet page checked pixel by pixel (kept in ARTIFACT_DIR).
# Usage: tests/ui/web_view_test.sh WEB_VIEW_TESTS_EXE ARTIFACT_DIR
# The caller runs it inside a started wine prefix (wineserver -p; wineboot), as
# scripts/test-windows does.
set -euo pipefail
exe=$(realpath "$1")
artifacts=$2
wine=${QUILLON_WINE:-/usr/lib/wine/wine64}
tmp=$(mktemp -d)
xvfb_pid= nginx_pid=
stop_all() {
  [ -z "$nginx_pid" ] || { kill "$nginx_pid" 2>/dev/null; wait "$nginx_pid" 2>/dev/null; } || true
  [ -z "$xvfb_pid" ] || { kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; } || true
  [ -n "${KEEP:-}" ] || rm -rf "$tmp"
}
trap stop_all EXIT
winpath() { local p=$1; echo "Z:${p//\//\\}"; }

# A display nobody else uses: the first free one of :71 to :79.
display=
for n in 71 72 73 74 75 76 77 78 79; do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=:$n; break; fi
done
[ -n "$display" ] || { echo "FAIL: no free X display among :71-:79" >&2; exit 1; }
timeout 600 Xvfb "$display" -screen 0 640x480x24 -nolisten tcp >"$tmp/xvfb.log" 2>&1 &
xvfb_pid=$!
deadline=$((SECONDS + 20))
until [ -e "/tmp/.X11-unix/X${display#:}" ]; do
  [ $SECONDS -lt $deadline ] || { cat "$tmp/xvfb.log"; echo "FAIL: Xvfb did not start" >&2; exit 1; }
  sleep 0.1
done
export DISPLAY=$display

# nginx logs each request line as the browser sent it; every page is a small one.
mkdir -p "$tmp/www" "$tmp/logs" "$tmp/temp"
for page in main pic0 gone; do echo "<html><body>$page</body></html>" >"$tmp/www/$page.html"; done
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >"$tmp/nginx.conf" <<CONF
daemon off; master_process off; worker_processes 1; pid $tmp/nginx.pid;
error_log $tmp/logs/error.log; events { worker_connections 64; }
http { log_format line '\$request'; access_log $tmp/logs/access.log line;
  client_body_temp_path $tmp/temp; proxy_temp_path $tmp/temp; fastcgi_temp_path $tmp/temp;
  uwsgi_temp_path $tmp/temp; scgi_temp_path $tmp/temp;
  server { listen 127.0.0.1:$port; root $tmp/www; } }
CONF
timeout 600 nginx -c "$tmp/nginx.conf" -p "$tmp" &
nginx_pid=$!
deadline=$((SECONDS + 20))
until (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do
  [ $SECONDS -lt $deadline ] || { cat "$tmp/logs/error.log"; echo "FAIL: nginx did not start" >&2; exit 1; }
  sleep 0.1
done

# The browser control's downloads need RpcSs: without it each waits 10 s and the tests time
# out. A prefix's first start leaves it unable to run (scripts/test-windows starts it twice).
if ! "$wine" sc query rpcss 2>&1 | grep -q RUNNING; then
  "$wine" sc start rpcss >/dev/null 2>&1 || true
  "$wine" sc query rpcss 2>&1 | grep -q RUNNING ||
    { echo "FAIL: RpcSs does not run in this wine prefix" >&2; exit 1; }
fi

# The prefix is made with mshtml switched off (its set-up would otherwise stop to offer Gecko);
# the browser control needs it, so it is switched on for this program alone.
export WINEDLLOVERRIDES="mscoree="
export QUILLON_WEB_PORT=$port QUILLON_WEB_LOG=$(winpath "$tmp/logs/access.log")
export QUILLON_SHOT_DIR=$(winpath "$tmp")
rc=0; export WINEDEBUG=${TEST_WINEDEBUG:--all}
timeout -s KILL 150 "$wine" "$exe" </dev/null >"$tmp/tests.out" 2>&1 &
tests_pid=$!
# The screenshots: the test says when its window is ready for each and waits for the picture.
mkdir -p "$artifacts"
rm -f "$artifacts"/web-view-*.png
for shot in 1 2; do
  deadline=$((SECONDS + 120))
  while kill -0 "$tests_pid" 2>/dev/null && [ ! -e "$tmp/shot-ready-$shot" ] && [ $SECONDS -lt $deadline ]; do
    sleep 0.1
  done
  [ -e "$tmp/shot-ready-$shot" ] || break
  import -display "$display" -window root "$artifacts/web-view-$shot.png"
  touch "$tmp/shot-taken-$shot"
done
wait "$tests_pid" || rc=$?
cat "$tmp/tests.out"
[ "$rc" = 0 ] || { echo "FAIL: web_view_tests.exe ended with $rc" >&2; exit 1; }

# The pictures: the view at (20, 20), 228 x 130, all of it one colour with no border or scroll
# bar (the quiet colour #10142e in the first, the browser's own window in the second), the test
# window's red (#c81e1e) right around it.
# (A run of some tests only, GTEST_FILTER, takes no pictures.)
[ -z "${GTEST_FILTER:-}" ] || exit 0
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
for shot in 1 2; do
  png=$artifacts/web-view-$shot.png
  [ -e "$png" ] || { fail "screenshot $shot was not taken"; continue; }
  colours=$(convert "$png" -crop 228x130+20+20 -depth 8 -unique-colors txt:- | grep -v '^#')
  [ "$(wc -l <<<"$colours")" = 1 ] || fail "shot $shot: the view shows several colours: $colours"
  inside=$(convert "$png" -crop 1x1+20+20 -depth 8 -format '%[hex:p{0,0}]' info:)
  [ "$shot" = 2 ] || [ "${inside:0:6}" = 10142E ] || fail "shot 1: the quiet page is #$inside"
  for xy in 19+20 20+19 248+149 247+150 19+149 248+20 10+200; do
    got=$(convert "$png" -crop "1x1+$xy" -depth 8 -format '%[hex:p{0,0}]' info:)
    [ "${got:0:6}" = C81E1E ] || fail "shot $shot: pixel $xy beside the view is #$got"
  done
done
[ "$failures" = 0 ]
