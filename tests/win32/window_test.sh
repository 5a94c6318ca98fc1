#!/usr/bin/env bash
# quillon.exe as a player uses it: under wine64 on Xvfb with xcompmgr, driven by xdotool and
# read from screenshots (kept in ARTIFACT_DIR) and from its trace of view events.
#  1. An update from nginx on the Linux side: the window's size and place, the fade-in's
#     opacity, the background and buttons pixel for pixel against the art, the green cut-out
#     showing (and letting the mouse through to) a red window behind, the web views' requests,
#     hover and pressed images, the bars in the middle of the download, the start button ready;
#     then the start button, the Loading splash, and the end on "StopEvent".
#  2. No server answers: the message box with its caption, answered; Escape and Enter do not
#     close the window; the About box through the system menu; the exit button.
#  3. Nothing newer: the start button's look; the system menu's download and repair entries, a
#     rate limit chosen there and kept in the configuration, and the repair of a removed file
#     after the question with its size.
#  4. No server in the configuration: the error box with its caption and error sign, the
#     fade-in ending behind the open box.
# Usage: window_test.sh QUILLON_EXE QUILLON_TOOL_EXE ART_DIR PREFIX_DIR ARTIFACT_DIR
# QUILLON_LINUX_BIN names the folder of the Linux quillon-tool (publish runs on Linux only).
set -euo pipefail
exe=$(realpath "$1")
tool_exe=$(realpath "$2")
art=$(realpath "$3")
prefix=$(realpath -m "$4")
artifacts=$(realpath -m "$5")
linux_bin=${QUILLON_LINUX_BIN:?QUILLON_LINUX_BIN must name the bin folder of the Linux build}
tool=$linux_bin/quillon-tool
wine=/usr/lib/wine/wine64
here=$(dirname "$0")
source "$here/x_wine.sh"
winpath() { local p=$1; echo "Z:${p//\//\\}"; }

tmp=$(mktemp -d)
nginx_pid= app_pid= backdrop_pid=
cleanup() {
  hold_download off
  for pid in $app_pid $backdrop_pid $nginx_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  stop_all
  [ -n "${KEEP:-}" ] || rm -rf "$tmp"
}
trap cleanup EXIT
# A test stopped from outside (ctest's time-out, Ctrl-C) cleans up as well.
trap 'exit 1' INT TERM
mkdir -p "$artifacts" "$tmp/www/web" "$tmp/logs" "$tmp/temp"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
started=$SECONDS

# ---- the server: the releases and the operator's pages; patches come slowly (150 KiB/s) so
# that the bars can be seen in the middle of a download.
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >"$tmp/nginx.conf" <<CONF
daemon off; master_process off; worker_processes 1; pid $tmp/nginx.pid;
error_log $tmp/logs/error.log; events { worker_connections 64; }
http { log_format line '\$request'; access_log $tmp/logs/access.log line;
  client_body_temp_path $tmp/temp; proxy_temp_path $tmp/temp; fastcgi_temp_path $tmp/temp;
  uwsgi_temp_path $tmp/temp; scgi_temp_path $tmp/temp;
  server { listen 127.0.0.1:$port; root $tmp/www; location /patch/ { limit_rate 150k; } } }
CONF
for page in main p0 p1; do echo "<html><body>$page</body></html>" >"$tmp/www/web/$page.htm"; done
mkdir -p "$tmp/v1" "$tmp/v2"
echo "version 1.0023" >"$tmp/v1/readme.txt"
cp -a "$tmp/v1/." "$tmp/v2/"
echo "version 1.0024" >"$tmp/v2/readme.txt"
head -c 1500000 /dev/urandom >"$tmp/v2/big.bin"
"$tool" publish --from "$tmp/v1" --to "$tmp/v2" --version 1.0024 --root "$tmp/www" --threads 1 \
  --info "Quillon window test" --mirror "127.0.0.1:$port" \
  >/dev/null
timeout 600 nginx -c "$tmp/nginx.conf" -p "$tmp" &
nginx_pid=$!
# hold_download on|off: nginx (one process) frozen or going again. Frozen, the update stays in
# the middle of its download for as long as the test looks at the updating window, however
# slow the machine; the engine's idle time-out (60 s) is far longer than any hold.
hold_download() {
  local pid
  pid=$(cat "$tmp/nginx.pid" 2>/dev/null) || return 0
  if [ "$1" = on ]; then kill -STOP "$pid"; else kill -CONT "$pid" 2>/dev/null || true; fi
}
wait_until 20 bash -c "exec 3<>/dev/tcp/127.0.0.1/$port" 2>/dev/null ||
  { cat "$tmp/logs/error.log"; echo "FAIL: nginx did not start" >&2; exit 1; }
web=http://127.0.0.1:$port/web
game=$tmp/game
cp -a "$tmp/v1" "$game"
"$tool" config init "$game" --server "127.0.0.1:$port" --version 1.0023 \
  --web "MainWeb=$web/main.htm" --web "图片0=$web/p0.htm" --web "图片1=$web/p1.htm" \
  --web "官方Web=file:///C:/windows/system32/notepad.exe" >/dev/null
# The game client: a program that starts and never signals "StopEvent" (the test does).
cp "$tool_exe" "$game/KorvaneM.exe"

start_display
start_wine "$prefix"
echo "window test: display $DISPLAY, wine ready after $((SECONDS - started)) s"
# A red window behind the updater: what its cut-out must show, and where clicks there land.
timeout 600 xmessage -geometry 1280x1024+0+0 -bg '#ff0000' -fg '#ff0000' -xrm '*borderWidth: 0' \
  -buttons "" " " >/dev/null 2>&1 &
backdrop_pid=$!
wait_until 20 window_exists '^xmessage$' || fail "the red backdrop did not show"

trace=$tmp/trace.txt
has() { tr -d '\r' <"$trace" 2>/dev/null | grep -qF -- "$1"; }
start_app() {  # start_app GAME_DIR
  : >"$trace"
  (cd "$1" && exec timeout -s KILL 180 "$wine" "$exe" --trace "$(winpath "$trace")" \
    </dev/null >"$tmp/app.out" 2>&1) &
  app_pid=$!
}
app_ended() { ! kill -0 "$app_pid" 2>/dev/null; }
# The updater's exit code, once it ended (its window and web views went without a crash).
exit_code() { local rc=0; wait "$app_pid" || rc=$?; echo "$rc"; }

# ---- 1. the update
start_app "$game"
wait_until 60 window_exists 'Kesta' || { cat "$trace"; fail "no window"; exit 1; }
win=$(window_named 'Kesta')
# The fade: at first the window is all but transparent; the compositor blends it.
first_opacity=$(opacity_of "$win")
shot "$tmp/fading.png"
wait_until 30 has "view: fade-in done, opaque" || fail "the fade-in did not end"
read -r wx wy ww wh <<<"$(geometry_of "$win")"
echo "window at $wx,$wy ${ww}x$wh; first opacity $first_opacity"
[ "$ww" = 984 ] && [ "$wh" = 638 ] || fail "window size ${ww}x$wh, 984x638 expected"
# Centred in the full-screen client area the window reported (the screen less a caption).
area=$(tr -d '\r' <"$trace" | sed -n 's/.*view: window 984x638 at .* in \([0-9]*x[0-9]*\) (full-screen area).*/\1/p' | head -1)
ax=${area%x*} ay=${area#*x}
[ "$ax" = 1280 ] || fail "full-screen area $area, 1280 wide expected"
[ "$wx" = $(((ax - 984) / 2)) ] && [ "$wy" = $(((ay - 638) / 2)) ] ||
  fail "window at $wx,$wy; centred in $area is $(((ax - 984) / 2)),$(((ay - 638) / 2))"
case $first_opacity in
  none) fail "the window had no opacity while fading in" ;;
  *) [ "$first_opacity" -lt 4294967295 ] || fail "the window was opaque from the start" ;;
esac
final_opacity=$(opacity_of "$win")
[ "$final_opacity" = none ] || [ "$final_opacity" = 4294967295 ] ||
  fail "opacity $final_opacity after the fade-in"

# ---- the bars in the middle of the download (a quarter of the way or more): the fill image's
# first columns, the empty image's after them.
bar_state() {  # bar_state SHOT X Y FILL: "COLUMNS REST_OK"
  convert "$1" -crop "613x15+$((wx + $2))+$((wy + $3))" +repage -depth 8 txt:- >"$tmp/bar.txt"
  convert "$art/$4.png" -depth 8 txt:- >"$tmp/fill.txt"
  convert "$art/165.png" -depth 8 txt:- >"$tmp/empty.txt"
  awk 'FNR == 1 { f++ } /^[0-9]/ { split($1, p, "[,:]"); c = substr($3, 1, 7)
         if (f == 1) got[p[1], p[2]] = c; else if (f == 2) fill[p[1], p[2]] = c; else empty[p[1], p[2]] = c }
       END { k = 0; for (x = 0; x < 613; x++) { same = 1
               for (y = 0; y < 15; y++) if (got[x, y] != fill[x, y]) same = 0
               if (!same) break; k++ }
             ok = 1; for (x = k; x < 613; x++) for (y = 0; y < 15; y++) if (got[x, y] != empty[x, y]) ok = 0
             print k, ok }' "$tmp/bar.txt" "$tmp/fill.txt" "$tmp/empty.txt"
}
mid_download() {
  has "view: start button ready" && return 2
  shot "$tmp/bars.png"
  local k ok
  read -r k ok <<<"$(bar_state "$tmp/bars.png" 260 456 138)"
  [ "$k" -ge 150 ] && [ "$k" -lt 613 ] && [ "$ok" = 1 ]
}
if wait_until 60 mid_download; then
  hold_download on
  cp "$tmp/bars.png" "$artifacts/bars.png"
  read -r k ok <<<"$(bar_state "$tmp/bars.png" 260 475 139)"
  [ "$ok" = 1 ] || fail "the total bar is not its two images"
  echo "bars: the file bar showed $(bar_state "$tmp/bars.png" 260 456 138) in the middle of the download"
else
  fail "no screenshot showed the file bar in the middle of the download"
fi
grep -q '^GET /patch/' "$tmp/logs/access.log" || fail "no patch was asked for"

# ---- the look, pixel for pixel: the background (pure green showing the red window behind),
# and each button against its image (the official site's has the focus: its hover image; the
# start button is disabled while updating). Web views, bars and captions are left out here.
convert "$art/140.png" -alpha off -fill '#ff0000' -opaque '#00ff00' "$tmp/expected.png"
masks=(-fill black)
for r in "260,170 639,434" "645,170 872,299" "645,305 872,434" "250,100 879,140" "827,55 945,99" \
  "401,503 600,559" "260,456 872,489" "652,508 983,531" "659,540 900,560"; do
  masks+=(-draw "rectangle $r")
done
look_matches() {  # look_matches SHOT: the background differences, the buttons' differences
  convert "$1" -crop "984x638+$wx+$wy" +repage -alpha off "${masks[@]}" "$tmp/got.png"
  convert "$tmp/expected.png" "${masks[@]}" "$tmp/want.png"
  local bg
  bg=$(differences "$tmp/got.png" 0 0 "$tmp/want.png" 0 0 984 638)
  echo "background $bg"
}
button_shows() {  # button_shows SHOT X Y IMAGE_ID: no pixel of the button differs from the image
  local w h
  read -r w h <<<"$(identify -format '%w %h' "$art/$4.png")"
  [ "$(differences "$1" $((wx + $2)) $((wy + $3)) "$art/$4.png" 0 0 "$w" "$h")" = 0 ]
}
shot "$artifacts/window-up.png"
result=$(look_matches "$artifacts/window-up.png")
[ "$result" = "background 0" ] || fail "the window's background differs from the art: $result"
for b in "827 55 153" "887 55 156" "250 100 149" "355 100 162" "460 100 1050" "565 100 159" \
  "670 100 1053" "775 100 216" "401 503 241"; do
  read -r bx by id <<<"$b"
  button_shows "$artifacts/window-up.png" "$bx" "$by" "$id" || fail "the button at $bx,$by does not show image $id"
done
# While fading, the same background was blended with what lies behind.
[ "$(differences "$tmp/fading.png" $((wx + 300)) $((wy + 10)) "$art/140.png" 300 10 400 40)" != 0 ] ||
  fail "the window was drawn opaque while fading in"

# ---- the cut-out: a pure green corner shows the red window and the pointer there is over it
[ "$(pixel "$art/140.png" 3 3)" = 00ff00 ] || fail "the art's corner is not pure green"
[ "$(pixel "$artifacts/window-up.png" $((wx + 3)) $((wy + 3)))" = ff0000 ] ||
  fail "the cut-out does not show the window behind"

# ---- hover and pressed looks: the button under the mouse takes the focus and its hover image;
# leaving it for the window's surface takes the look away; coming back brings it again.
buttons_look() { shot "$tmp/b.png"; button_shows "$tmp/b.png" 355 100 "$1" && button_shows "$tmp/b.png" 250 100 "$2"; }
xdotool mousemove $((wx + 400)) $((wy + 120))
wait_until 10 buttons_look 164 147 || fail "the register button does not show its hover image"
cp "$tmp/b.png" "$artifacts/hover.png"
xdotool mousemove $((wx + 500)) $((wy + 60))
wait_until 10 buttons_look 162 147 || fail "the register button keeps its hover look off it"
xdotool mousemove $((wx + 401)) $((wy + 121))
xdotool mousemove $((wx + 402)) $((wy + 122))
wait_until 10 buttons_look 164 147 || fail "the register button's hover look did not come back"
xdotool mousedown 1
wait_until 10 buttons_look 163 147 || fail "the pushed register button does not show its pressed image"
cp "$tmp/b.png" "$artifacts/pressed.png"
# The update ends while the button is held: the start button, ready, must not take the focus
# from it (that would cancel the press), so the release is still a click.
hold_download off
wait_until 60 has "view: start button ready after update" || { cat "$tmp/app.out"; fail "the update did not end"; }
xdotool mouseup 1
wait_until 10 has "view: command 1033" || fail "the click on the register button was not a command"
# The official site's value is a file: no web address, nothing is opened.
xdotool mousemove $((wx + 300)) $((wy + 120)) click 1
wait_until 10 has "not a web address, not opened" || fail "a link that is not a web address"
xdotool mousemove $((wx + 500)) $((wy + 60))

# ---- the web views asked for their pages (the picture with the time, so it is never cached)
for request in "GET /web/main.htm " "GET /web/p0.htm??tt=" "GET /web/p1.htm "; do
  wait_until 20 grep -qF -- "$request" "$tmp/logs/access.log" || fail "no request '$request'"
done

# ---- ready: the start button enabled; under the mouse it takes the focus and its hover image
xdotool mousemove $((wx + 500)) $((wy + 530))
wait_until 10 eval 'shot "$tmp/ready.png"; button_shows "$tmp/ready.png" 401 503 230' ||
  fail "the ready start button does not show its hover image"
cp "$tmp/ready.png" "$artifacts/ready.png"
# Tab moves the focus from button to button in the order they were made, round the end (the
# start button is the last, the minimise button the first); Shift+Tab back.
# (The button that took the focus last: earlier hovers gave others the focus before.)
focus_on() { tr -d '\r' <"$trace" | grep -F "has the focus" | tail -1 | grep -qF "button $1 has"; }
xdotool key Tab
wait_until 10 focus_on 1032 || fail "Tab did not move the focus on to the minimise button"
xdotool key shift+Tab
wait_until 10 focus_on 1041 || fail "Shift+Tab did not move the focus back to the start button"
[ "$(tr -d '\r' <"$game/readme.txt")" = "version 1.0024" ] || fail "the update was not installed"

# ---- the start button: the game starts, the window becomes the Loading splash, centred in
# the work area, and ends when the game signals "StopEvent".
xdotool mousemove $((wx + 500)) $((wy + 530)) click 1
wait_until 20 has 'view: loading step "Loading ."' || fail "no Loading splash"
read -r sx sy sw sh <<<"$(geometry_of "$win")"
[ "$sw" = 369 ] && [ "$sh" = 163 ] || fail "splash size ${sw}x$sh"
work=$(tr -d '\r' <"$trace" | sed -n 's/.*view: window 369x163 at .* in \([0-9]*x[0-9]*\) (work area).*/\1/p' | head -1)
[ "$sx" = $(((${work%x*} - 369) / 2)) ] && [ "$sy" = $(((${work#*x} - 163) / 2)) ] ||
  fail "splash at $sx,$sy, not centred in the work area $work"
shot "$artifacts/splash.png"
convert "$artifacts/splash.png" -crop "369x163+$sx+$sy" +repage -fill black \
  -draw "rectangle 0,0 120,20" -draw "rectangle 200,12 368,48" "$tmp/got.png"
convert "$art/200.png" -alpha off -fill black -draw "rectangle 0,0 120,20" \
  -draw "rectangle 200,12 368,48" "$tmp/want.png"
[ "$(differences "$tmp/got.png" 0 0 "$tmp/want.png" 0 0 369 163)" = 0 ] ||
  fail "the splash differs from its image"
[ "$(differences "$artifacts/splash.png" $((sx + 200)) $((sy + 12)) "$art/200.png" 200 12 168 36)" != 0 ] ||
  fail "no Loading text on the splash"
signalled=$SECONDS
(cd "$game" && timeout 60 "$wine" "$tool_exe" signal StopEvent </dev/null >/dev/null 2>&1) ||
  fail "StopEvent could not be signalled"
wait_until 20 app_ended || fail "the updater did not end on StopEvent"
[ $((SECONDS - signalled)) -lt 15 ] || fail "the updater ended only after the splash's time-out"
has "view: window closed" || fail "the window did not close"
[ "$(exit_code)" = 0 ] || fail "the updater did not end with 0 after the launch"

cp "$trace" "$artifacts/trace-update.txt"
# The stand-in game client and its console go with the wine session: each part starts afresh.
if pgrep -f 'KorvaneM\.exe' >/dev/null; then echo "note: the stand-in game client still ran"; fi
restart_wine

# ---- 2. no server answers: a message box, answered; the window stays until the exit button
game2=$tmp/game2
mkdir -p "$game2"
closed=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"$tool" config init "$game2" --server "127.0.0.1:$closed" --version 1.0023 >/dev/null
start_app "$game2"
wait_until 60 window_exists 'Kesta' || fail "no window the second time"
win=$(window_named 'Kesta')
read -r wx wy ww wh <<<"$(geometry_of "$win")"
wait_until 60 window_exists '^Quillon$' || fail "no message box"
wait_until 10 has "view: message box []" || fail "the message box is not the one with the default caption"
shot "$artifacts/message-box.png"
xdotool key --window "$(window_named '^Quillon$')" Return 2>/dev/null || xdotool key Return
wait_until 10 has "view: message box answered" || fail "the message box could not be answered"
# The cut-out lets the mouse through: a right click there reaches the red window behind, one on
# the window's surface opens its system menu (Escape closes it again).
menus() { tr -d '\r' <"$trace" | grep -c "view: system menu opens" || true; }
xdotool mousemove $((wx + 3)) $((wy + 3)) click 3
xdotool mousemove $((wx + 500)) $((wy + 60)) click 3
wait_until 10 has "view: system menu opens" || fail "a right click on the surface opened no menu"
[ "$(menus)" = 1 ] || fail "the right click in the cut-out reached the window"
wait_until 10 eval 'xdotool key Escape; has "view: system menu closed (0)"' ||
  fail "the system menu did not close on Escape"
# Nothing runs and nothing is ready: pause / resume and the repair item are disabled.
menu_entries() { tr -d '\r' <"$trace" | sed -n 's/.*view: system menu entries after About: //p' | tail -1; }
limits="| 限速 128 KB/s | 限速 512 KB/s | 限速 1 MB/s | 限速 2 MB/s | 限速 5 MB/s"
[ "$(menu_entries)" = "| 不限速 * $limits | 暂停下载 (off) | 修复客户端(&R)... (off)" ] ||
  fail "the system menu's entries while halted: $(menu_entries)"
# Escape and Enter do not close the window; the system menu's "About Quillon..." opens the
# About box. From the bottom: repair, pause, five limits, no limit, About (its key A would be
# wine's own "About Wine" too).
xdotool click 1 key Escape key Return
xdotool click 3
wait_until 10 eval '[ "$(menus)" = 2 ]' || fail "the system menu did not open again"
xdotool key Up Up Up Up Up Up Up Up Up Return
wait_until 10 has "view: about box opens" || fail "the system menu did not open the About box"
wait_until 10 window_exists '^About Quillon$' || fail "no About box on the screen"
if [ -n "$(window_named '^About Quillon$')" ]; then
  shot "$artifacts/about.png"
  xdotool key Escape
  wait_until 10 has "view: about box closed" || fail "the About box did not close on Escape"
fi
app_ended && fail "the window closed on Escape or Enter"
xdotool mousemove $((wx + 916)) $((wy + 77)) click 1
wait_until 20 app_ended || fail "the exit button did not end the updater"
[ "$(exit_code)" = 0 ] || fail "the updater did not end with 0 on the exit button"

# ---- 3. nothing newer: the start button's look when no update was needed (its hover image is
# the pressed one)
cp "$trace" "$artifacts/trace-message.txt"
# A file of the game the player lost: the repair item's work below.
rm "$game/readme.txt"
start_app "$game"
wait_until 60 has "view: start button ready without update" || fail "no ready look without update"
wait_until 60 window_exists 'Kesta' || fail "no window the third time"
read -r wx wy ww wh <<<"$(geometry_of "$(window_named 'Kesta')")"
xdotool mousemove $((wx + 500)) $((wy + 530))
wait_until 10 eval 'shot "$tmp/current.png"; button_shows "$tmp/current.png" 401 503 229' ||
  fail "the start button ready without update does not show image 229 under the mouse"
cp "$tmp/current.png" "$artifacts/ready-no-update.png"

# ---- the system menu's download and repair entries, after About: the limits with no limit
# checked, pause disabled (nothing downloads), repair enabled (ready). The menu is up once the
# window's plain background under it shows something else.
menu_started=$SECONDS
menu_shown() { shot "$tmp/menu.png"; [ "$(differences "$tmp/menu.png" $((wx + 505)) $((wy + 64)) "$art/140.png" 505 64 60 30)" != 0 ]; }
open_menu() {  # open_menu COUNT: a right click on the surface opens the menu the COUNTth time
  want_menus=$1
  xdotool mousemove $((wx + 500)) $((wy + 60)) click 3
  wait_until 10 eval '[ "$(menus)" = "$want_menus" ] && menu_shown' ||
    fail "the system menu did not open ($1)"
}
wait_until 30 has " -> ReadyCurrent" || fail "the run is not ready with the current version"
open_menu 1
cp "$tmp/menu.png" "$artifacts/menu.png"
[ "$(menu_entries)" = "| 不限速 * $limits | 暂停下载 (off) | 修复客户端(&R)..." ] ||
  fail "the system menu's entries when ready: $(menu_entries)"
# From the bottom: repair, pause, 5 MB/s, 2 MB/s, 1 MB/s, 512 KB/s.
xdotool key Up Up Up Up Up Up Return
wait_until 10 has "view: rate limit chosen: 524288 B/s" || fail "the 512 KB/s entry was not chosen"
wait_until 10 has "Download rate limit: 524288 bytes/s" || fail "the controller did not take the limit"
conf=$game/cvf/conf/4258808854.conf
wait_until 10 eval '[ "$("$tool" config get "$conf" MaxDownloadRate 2>/dev/null)" = 512 ]' ||
  fail "MaxDownloadRate in the configuration: $("$tool" config get "$conf" MaxDownloadRate 2>&1)"
open_menu 2
[ "$(menu_entries)" = "| 不限速 | 限速 128 KB/s | 限速 512 KB/s * | 限速 1 MB/s | 限速 2 MB/s | 限速 5 MB/s | 暂停下载 (off) | 修复客户端(&R)..." ] ||
  fail "the system menu's entries after the choice: $(menu_entries)"
# The repair item, the last one: a check, then the question with the size, before anything is
# written.
xdotool key Up Return
wait_until 20 window_exists '^修复客户端$' || fail "no repair question"
wait_until 10 has "view: repair box: 发现 1 个损坏的文件,修复需要下载 " || fail "the question does not name one damaged file and a size"
tr -d '\r' <"$trace" | grep -A3 "view: repair box:" | grep -q "^readme.txt: 丢失$" || fail "the question does not name readme.txt as missing"
[ -e "$game/readme.txt" ] && fail "a file was repaired before the answer"
shot "$artifacts/repair-ask.png"
# Yes is the default answer.
xdotool key --window "$(window_named '^修复客户端$')" Return 2>/dev/null || xdotool key Return
wait_until 30 has "view: repair result box: 客户端文件完好!" || fail "no repair result, or not a whole repair"
[ "$(tr -d '\r' <"$game/readme.txt" 2>/dev/null)" = "version 1.0024" ] || fail "readme.txt was not repaired"
wait_until 10 window_exists '^修复客户端$' && shot "$artifacts/repair-done.png"
xdotool key --window "$(window_named '^修复客户端$')" Return 2>/dev/null || xdotool key Return
wait_until 10 has "view: repair result box answered" || fail "the repair's result box could not be answered"
echo "menu and repair: $((SECONDS - menu_started)) s"
xdotool mousemove $((wx + 916)) $((wy + 77)) click 1
wait_until 20 app_ended || fail "the exit button did not end the updater the third time"

# ---- 4. no server in the configuration: the error box with its caption and the error sign
"$tool" config set "$game2/cvf/conf/4258808854.conf" DownIp0 "" >/dev/null
start_app "$game2"
wait_until 60 window_exists '^错误$' || fail "no error box"
wait_until 10 has "view: message box [错误] 读取配置失败" || fail "not the configuration's error"
# The box runs a modal loop of its own; the window's timers go on in it, so the fade-in ends
# behind the open box.
wait_until 10 has "view: fade-in done, opaque" || fail "the fade-in stopped while the error box was open"
if window_exists '^错误$'; then
  shot "$artifacts/error-box.png"
  xdotool key --window "$(window_named '^错误$')" Return 2>/dev/null || xdotool key Return
fi
wait_until 10 has "view: message box answered" || fail "the error box could not be answered"
wait_until 60 window_exists 'Kesta' || fail "no window after the error box"
xdotool mousemove 0 0
read -r wx wy ww wh <<<"$(geometry_of "$(window_named 'Kesta')")"
xdotool mousemove $((wx + 916)) $((wy + 77)) click 1
wait_until 20 app_ended || fail "the exit button did not end the updater the fourth time"

cp "$trace" "$artifacts/trace-last.txt" 2>/dev/null || true
echo "window test: $((SECONDS - started)) s"
if [ "$failures" -gt 0 ]; then
  echo "--- quillon.exe's trace:" >&2
  tr -d '\r' <"$trace" | grep '^view:' | tail -40 >&2
  exit 1
fi
echo "PASS"
