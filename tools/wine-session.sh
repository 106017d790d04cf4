#!/usr/bin/env bash
# Usage: source tools/wine-session.sh <prefix-folder>
# Boots one Wine prefix with its standard streams detached, so that later wine processes
# start in milliseconds and nobody waits on the servers' inherited output.
# `wine_session_end` stops the server.
_prefix=${1:?prefix folder}
export WINEPREFIX=$(realpath -m "$_prefix") WINEDEBUG=-all WINEARCH=win64
export WINESERVER=/usr/lib/wine/wineserver64
mkdir -p "$WINEPREFIX"
/usr/lib/wine/wineserver64 -p </dev/null >/dev/null 2>&1
/usr/lib/wine/wine64 wineboot </dev/null >/dev/null 2>&1
wine_session_end() { /usr/lib/wine/wineserver64 -k >/dev/null 2>&1 || true; }
