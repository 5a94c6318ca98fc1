#!/usr/bin/env bash
# Writes an icon file (.ico) whose images are the given PNG files, each kept as PNG, as
# Windows Vista and later (and wine) read them.
# Usage: make-ico.sh OUT.ico PNG...
set -euo pipefail
out=$1
shift
byte() { printf "\\x$(printf %02x "$(($1 & 255))")"; }
le16() { byte "$1"; byte "$(($1 >> 8))"; }
le32() { le16 "$(($1 & 65535))"; le16 "$(($1 >> 16))"; }
# A PNG's width and height: the big-endian numbers at bytes 16 and 20 (its IHDR chunk).
dimension() { od -An -tu1 -j"$2" -N4 "$1" | awk '{ print ($1 * 16777216) + ($2 * 65536) + ($3 * 256) + $4 }'; }
{
  le16 0
  le16 1
  le16 $#
  offset=$((6 + 16 * $#))
  for png in "$@"; do
    size=$(stat -c %s "$png")
    width=$(dimension "$png" 16)
    height=$(dimension "$png" 20)
    byte $((width >= 256 ? 0 : width))
    byte $((height >= 256 ? 0 : height))
    byte 0
    byte 0
    le16 1
    le16 32
    le32 "$size"
    le32 "$offset"
    offset=$((offset + size))
  done
  cat "$@"
} >"$out.tmp"
mv "$out.tmp" "$out"
