# Sourced by the window tests of quillon.exe: a display, a compositor and a wine prefix of their
# own, and what a person does and sees there (xdotool, ImageMagick).
#   start_display      Xvfb 1280x1024 on the first free display of :61..:69, with xcompmgr
#   start_wine PREFIX  wineserver and a prefix set up on that display, with the Chinese fonts
#   stop_all           ends wine, the compositor and Xvfb (the caller's trap)
# Every wait has a deadline; every process started here is bounded in time.

xw_xvfb_pid= xw_comp_pid= xw_prefix_started=

start_display() {
  local n
  for n in 61 62 63 64 65 66 67 68 69; do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
    timeout -s KILL 900 Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    xw_xvfb_pid=$!
    export DISPLAY=":$n"
    local deadline=$((SECONDS + 20))
    until xdpyinfo >/dev/null 2>&1; do
      if ! kill -0 "$xw_xvfb_pid" 2>/dev/null || [ $SECONDS -ge $deadline ]; then
        xw_xvfb_pid=
        continue 2  # taken meanwhile, or it did not start: the next number
      fi
      sleep 0.1
    done
    # The compositor blends a window's opacity; without it wine's fade shows nothing.
    timeout -s KILL 900 xcompmgr >/dev/null 2>&1 &
    xw_comp_pid=$!
    return 0
  done
  echo "FAIL: no free display among :61..:69" >&2
  return 1
}

# The prefix is made on the display (wine's desktop takes the screen's size from it at this
# point) and with mshtml switched off, as its set-up would otherwise stop to offer Gecko; the
# programs run with mshtml on, for the browser control.
start_wine() {
  export WINEPREFIX=$1
  export WINEDEBUG=-all
  export WINELOADER=/usr/lib/wine/wine64
  mkdir -p "$WINEPREFIX"
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  /usr/lib/wine/wineserver -p
  xw_prefix_started=1
  WINEDLLOVERRIDES="mscoree,mshtml=" timeout 300 /usr/lib/wine/wine64 wineboot -i \
    </dev/null >/dev/null 2>&1
  # Chinese text: FontSubstitutes and SystemLink entries that point at WenQuanYi Micro Hei.
  iconv -f UTF-8 -t UTF-16LE "$(dirname "${BASH_SOURCE[0]}")/fonts.reg.txt" |
    { printf '\xff\xfe'; cat; } >"$WINEPREFIX/quillon-fonts.reg"
  local reg=$WINEPREFIX/quillon-fonts.reg
  WINEDLLOVERRIDES="mscoree,mshtml=" timeout 120 /usr/lib/wine/wine64 regedit /S \
    "Z:${reg//\//\\}" </dev/null >/dev/null 2>&1
  export WINEDLLOVERRIDES="mscoree="
}

# Ends every program of the prefix and starts its server again.
restart_wine() {
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  /usr/lib/wine/wineserver -w 2>/dev/null || true
  /usr/lib/wine/wineserver -p
}

stop_all() {
  if [ -n "$xw_prefix_started" ]; then /usr/lib/wine/wineserver -k 2>/dev/null || true; fi
  local pid
  for pid in $xw_comp_pid $xw_xvfb_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}

# wait_until SECONDS COMMAND...: true once COMMAND succeeds, false after SECONDS.
wait_until() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.1
  done
}

# The first mapped window whose name matches the regular expression.
window_named() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1; }
window_exists() { [ -n "$(window_named "$1")" ]; }
# x y width height of a window, from xwininfo.
geometry_of() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 }
    /Width:/ { w = $2 } /Height:/ { h = $2 } END { print x, y, w, h }'
}
# The window's _NET_WM_WINDOW_OPACITY as a decimal number; "none" without the property.
opacity_of() {
  local v
  v=$(xprop -id "$1" _NET_WM_WINDOW_OPACITY 2>/dev/null | sed -n 's/.*= *//p')
  echo "${v:-none}"
}
shot() { import -window root "$1"; }
# The pixel of an image as RRGGBB.
pixel() { convert "$1" -crop "1x1+$2+$3" +repage -depth 8 -format '%[hex:p{0,0}]' info: | cut -c1-6 | tr A-F a-f; }
# Pixels that differ between a w x h area of image a at (ax, ay) and of image b at (bx, by).
differences() {
  local a=$1 ax=$2 ay=$3 b=$4 bx=$5 by=$6 w=$7 h=$8 scratch
  scratch=$(mktemp -d)
  convert "$a" -crop "${w}x$h+$ax+$ay" +repage -alpha off "png24:$scratch/a.png"
  convert "$b" -crop "${w}x$h+$bx+$by" +repage -alpha off "png24:$scratch/b.png"
  compare -metric AE "$scratch/a.png" "$scratch/b.png" null: 2>&1 | sed 's/ .*//'
  rm -rf "$scratch"
}
