#!/usr/bin/env bash
# The updater end to end on Windows: quillon-cli.exe under wine brings a game folder from 1.0023
# through two signed releases (a file changed, a pack merged, an executable replaced with a
# "_bak" backup, a folder and a file with Chinese names) served by nginx on the Linux side, and
# must leave the folder byte for byte as the Linux quillon-cli leaves a copy of it. Then a third
# release holds a new updater, and the Kesta.exe -> KestaOL.exe -> Kesta.exe hand-over runs.
# Last, the new updater starts the game client (PLATFORM_TEST_HELPER_EXE as KorvaneM.exe) with
# the day and the daily token, and ends on its StopEvent.
# Usage: tests/launcher/windows_update_test.sh QUILLON_CLI_EXE PLATFORM_TEST_HELPER_EXE
# QUILLON_LINUX_BIN names the folder of the Linux quillon-cli and quillon-tool (publish runs on
# Linux only). The caller runs it inside a started wine prefix (wineserver -p; wineboot).
set -euo pipefail
exe=$(realpath "$1")
helper=$(realpath "$2")
wine=${QUILLON_WINE:-/usr/lib/wine/wine64}
linux_bin=${QUILLON_LINUX_BIN:?QUILLON_LINUX_BIN must name the bin folder of the Linux build}
tool=$linux_bin/quillon-tool
cli=$linux_bin/quillon-cli
source "$(dirname "$0")/../download/loopback_peers.sh"
tmp=$(mktemp -d)
trap 'stop_peers; [ -n "${KEEP:-}" ] || rm -rf "$tmp"' EXIT
# Named objects of the Linux run live here, apart from any other updater on the machine.
export QUILLON_RUNTIME_DIR=$tmp/rt

start_peers "$tmp" 1
www=$tmp/www
server=127.0.0.1:$plain

# ---- three versions of a small game, as its developers hand them to the operator
mkpack() {  # mkpack OUT ID=TEXT...
  local out=$1 dir
  dir=$(mktemp -d "$tmp/pack-XXXX")
  shift
  for entry in "$@"; do printf '%s' "${entry#*=}" >"$dir/${entry%%=*}"; done
  "$tool" pack create "$out" "$dir" --spare 1 >/dev/null
}
v1=$tmp/release/1.0023 v2=$tmp/release/1.0024 v3=$tmp/release/1.0025
mkdir -p "$v1/data" "$v1/res"
echo "version 1.0023" >"$v1/readme.txt"
echo "map data 1.0023" >"$v1/data/map.txt"
printf 'MZ game 1.0023' >"$v1/game.exe"
head -c 300000 /dev/urandom >"$v1/data/big.bin"
mkpack "$v1/res/items.dat" 1="a shield" 2="a sword"

cp -a "$v1" "$v2"
echo "version 1.0024" >"$v2/readme.txt"
echo "map data 1.0024" >"$v2/data/map.txt"
mkdir -p "$v2/新手指南"
echo "新手指南" >"$v2/新手指南/说明.txt"
mkpack "$v2/res/items.dat" 1="a shield" 2="a sharper sword" 9="a ring"

cp -a "$v2" "$v3"
echo "version 1.0025" >"$v3/readme.txt"
printf 'MZ game 1.0025' >"$v3/game.exe"
head -c 200000 /dev/urandom >>"$v3/data/big.bin"
mkpack "$v3/res/items.dat" 1="a shield" 2="a sharper sword" 9="a ring" 12="a helmet"

key=$("$tool" keygen "$tmp/signing.key")
"$tool" publish --from "$v1" --to "$v2" --version 1.0024 --root "$www" --info "Quillon test" \
  --mirror "$server" --sign "$tmp/signing.key" >/dev/null
"$tool" publish --from "$v2" --to "$v3" --version 1.0025 --root "$www" \
  --sign "$tmp/signing.key" >/dev/null

# ---- the same player's folder twice: one for each updater
for side in linux windows; do
  cp -a "$v1" "$tmp/$side"
  "$tool" config init "$tmp/$side" --server "$server" --version 1.0023 --set "UpdateKey=$key" \
    >/dev/null
done

rc=0
(cd "$tmp/linux" && timeout -s KILL 120 "$cli" </dev/null >"$tmp/linux.out" 2>&1) || rc=$?
[ "$rc" = 0 ] || { cat "$tmp/linux.out"; echo "FAIL: the Linux quillon-cli ended with $rc" >&2; exit 1; }
rc=0
(cd "$tmp/windows" && timeout -s KILL 180 "$wine" "$exe" </dev/null >"$tmp/windows.out" 2>&1) || rc=$?
[ "$rc" = 0 ] || { cat "$tmp/windows.out"; echo "FAIL: quillon-cli.exe ended with $rc" >&2; exit 1; }

# ---- the two folders: the same files, folders and bytes
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
# Waits until FILE holds a line that grep finds with ARGS (the console's CRs dropped), for at
# most SECONDS: tail follows the file as it is written, so the wait ends with the line itself.
# What follows the file after a match ends by itself at its next write or at the deadline.
wait_for_line() {  # FILE SECONDS GREP-ARGS...
  local file=$1 seconds=$2
  shift 2
  grep -q -m1 "$@" < <({ timeout "$seconds" tail -n +1 -F "$file" </dev/null | stdbuf -oL tr -d '\r'; } 2>/dev/null)
}
listing() { (cd "$1" && find . -mindepth 1 \( -type d -printf 'd %p\n' \) -o -printf 'f %p\n' | LC_ALL=C sort); }
if ! diff <(listing "$tmp/linux") <(listing "$tmp/windows") >"$tmp/list.diff"; then
  fail "the folders hold different names (< Linux, > Windows):"
  cat "$tmp/list.diff" >&2
fi
if ! diff -r "$tmp/linux" "$tmp/windows" >"$tmp/bytes.diff" 2>&1; then
  fail "the folders hold different bytes:"
  cat "$tmp/bytes.diff" >&2
fi

# And the folder is what the release says, not merely the same mistake twice.
ver=$("$tool" config get "$tmp/windows/cvf/conf/4258808854.conf" Ver)
[ "$ver" = 1.0025 ] || fail "installed version $ver, 1.0025 expected"
for f in readme.txt data/map.txt data/big.bin game.exe 新手指南/说明.txt; do
  cmp -s "$tmp/windows/$f" "$v3/$f" || fail "$f differs from the release's"
done
cmp -s "$tmp/windows/game.exe_bak" "$v2/game.exe" || fail "game.exe_bak is not the replaced game.exe"
# A merged pack keeps its own layout: its entries, not its bytes, are the release's.
"$tool" pack extract "$tmp/windows/res/items.dat" "$tmp/got.pack" >/dev/null ||
  fail "res/items.dat unreadable"
"$tool" pack extract "$v3/res/items.dat" "$tmp/want.pack" >/dev/null
diff -r "$tmp/got.pack" "$tmp/want.pack" >&2 || fail "res/items.dat after the merges"
entries=$(listing "$tmp/windows" | wc -l)

# ---- the self-update chain: 1.0026 holds a new updater. A running executable cannot be
# overwritten on Windows: it is written as KestaOL.exe, which waits for the old updater to end,
# copies itself over Kesta.exe and starts it; the new Kesta.exe removes KestaOL.exe.
v4=$tmp/release/1.0026
cp -a "$v3" "$v4"
# Bytes after the end of an executable do not change how it runs; they mark the new one.
{ cat "$exe"; echo "quillon self-update test build"; } >"$v4/Kesta.exe"
"$tool" publish --from "$v3" --to "$v4" --version 1.0026 --root "$www" \
  --sign "$tmp/signing.key" >/dev/null
cp "$exe" "$tmp/windows/Kesta.exe"
rc=0
(cd "$tmp/windows" && timeout -s KILL 180 "$wine" Kesta.exe </dev/null >"$tmp/chain.out" 2>&1) || rc=$?
[ "$rc" = 7 ] || fail "Kesta.exe ended with $rc, 7 (handed over) expected"
# The chain goes on after the first updater ended, its links printing where it printed: wait,
# within a deadline, for the new Kesta.exe's own check to find nothing newer.
# (The console's lines end in CR LF.)
wait_for_line "$tmp/chain.out" 120 -x 'ready: the game is up to date' ||
  fail "the new Kesta.exe did not finish a check of its own"
cmp -s "$tmp/windows/Kesta.exe" "$v4/Kesta.exe" || fail "Kesta.exe is not the new build"
[ ! -e "$tmp/windows/KestaOL.exe" ] || fail "KestaOL.exe was left behind"
ver=$("$tool" config get "$tmp/windows/cvf/conf/4258808854.conf" Ver)
[ "$ver" = 1.0026 ] || fail "installed version $ver after the hand-over, 1.0026 expected"

# ---- the launch: the new Kesta.exe, up to date, starts the game client with the day and the
# daily token, and ends when the client signals StopEvent (without it the splash waits 24 s).
cp "$helper" "$tmp/windows/KorvaneM.exe"
"$tool" config set "$tmp/windows/cvf/conf/4258808854.conf" LaunchSalt our-own-salt >/dev/null
start=$SECONDS
rc=0
(cd "$tmp/windows" && timeout -s KILL 120 "$wine" Kesta.exe --launch </dev/null >"$tmp/launch.out" 2>&1) ||
  rc=$?
[ "$rc" = 0 ] || fail "Kesta.exe --launch ended with $rc: $(cat "$tmp/launch.out")"
[ $((SECONDS - start)) -lt 20 ] || fail "Kesta.exe --launch did not end on StopEvent"
# The Linux tool's token for the same folder and day: both sides compute it alike.
"$tool" token --game-dir "$tmp/windows" >"$tmp/token.txt"
day=$(sed -n 's/^day: //p' "$tmp/token.txt")
token=$(sed -n 's/^token: //p' "$tmp/token.txt")
want=$(printf 'arg:%s\narg:Yes\narg:%s\ncwd:%s' "$day" "$token" "$(winpath "$tmp/windows")")
got=$(tr -d '\r' <"$tmp/windows/client.txt" 2>/dev/null || true)
[ "$got" = "$want" ] || fail "the game client was started with: $got; expected: $want"

# ---- a hand-over that cannot replace Kesta.exe, held open by another program: the new updater
# is kept as KestaOL.exe and the player is told; the old Kesta.exe runs, and its next start
# tries again, which succeeds once the file is let go.
v5=$tmp/release/1.0027
cp -a "$v4" "$v5"
{ cat "$exe"; echo "quillon self-update test build 2"; } >"$v5/Kesta.exe"
"$tool" publish --from "$v4" --to "$v5" --version 1.0027 --root "$www" \
  --sign "$tmp/signing.key" >/dev/null
cp "$tmp/windows/Kesta.exe" "$tmp/old-kesta.exe"
(cd "$tmp/windows" && exec timeout -s KILL 170 "$wine" "$helper" open Kesta.exe 160000 \
  </dev/null >"$tmp/holder.out" 2>&1) &
holder=$!
wait_for_line "$tmp/holder.out" 60 opened || fail "the helper did not open Kesta.exe: $(cat "$tmp/holder.out")"
rc=0
(cd "$tmp/windows" && timeout -s KILL 180 "$wine" Kesta.exe </dev/null >"$tmp/held.out" 2>&1) || rc=$?
[ "$rc" = 7 ] || fail "Kesta.exe (held) ended with $rc, 7 (handed over) expected"
wait_for_line "$tmp/held.out" 120 '新版更新程序无法替换Kesta.exe' ||
  fail "the player was not told that the new updater could not take Kesta.exe's place"
wait_for_line "$tmp/held.out" 120 -x 'ready: the game is up to date' ||
  fail "the old Kesta.exe did not run after the failed hand-over"
cmp -s "$tmp/windows/Kesta.exe" "$tmp/old-kesta.exe" || fail "the held Kesta.exe was changed"
cmp -s "$tmp/windows/KestaOL.exe" "$v5/Kesta.exe" || fail "the new updater was not kept as KestaOL.exe"
kill "$holder" 2>/dev/null || true
wait "$holder" 2>/dev/null || true
rc=0
(cd "$tmp/windows" && timeout -s KILL 180 "$wine" Kesta.exe </dev/null >"$tmp/retry.out" 2>&1) || rc=$?
[ "$rc" = 7 ] || fail "Kesta.exe with a waiting KestaOL.exe ended with $rc, 7 (handed over) expected"
wait_for_line "$tmp/retry.out" 120 -x 'ready: the game is up to date' || fail "the new Kesta.exe did not finish a check after the second try"
cmp -s "$tmp/windows/Kesta.exe" "$v5/Kesta.exe" || fail "Kesta.exe is not the new build after the second try"
[ ! -e "$tmp/windows/KestaOL.exe" ] || fail "KestaOL.exe was left behind after the second try"

if [ "$failures" -gt 0 ]; then
  echo "--- Kesta.exe (held) printed:" >&2
  cat "$tmp/held.out" >&2 || true
  echo "--- Kesta.exe (second try) printed:" >&2
  cat "$tmp/retry.out" >&2 || true
  echo "--- Kesta.exe printed:" >&2
  cat "$tmp/chain.out" >&2
  echo "--- quillon-cli.exe printed:" >&2
  cat "$tmp/windows.out" >&2
  exit 1
fi
echo "quillon-cli.exe left the same game folder as the Linux quillon-cli ($entries entries) , handed over to a new Kesta.exe and launched the game client"
