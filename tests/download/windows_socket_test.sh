#!/usr/bin/env bash
# The socket layer's tests built for Windows, under wine, with the TLS cases pointed at nginx
# on the Linux side (a Windows program cannot start nginx itself).
# Usage: tests/download/windows_socket_test.sh DOWNLOAD_SOCKET_TESTS_EXE [gtest options...]
# The caller runs it inside a started wine prefix (wineserver -p; wineboot).
set -euo pipefail
exe=$1
shift
wine=${QUILLON_WINE:-/usr/lib/wine/wine64}
source "$(dirname "$0")/loopback_peers.sh"
tmp=$(mktemp -d)
trap 'stop_peers; rm -rf "$tmp"' EXIT
start_peers "$tmp" 3000000
QUILLON_TLS_PEERS=$PEERS timeout 600 "$wine" "$exe" "$@" </dev/null
