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
# Without a display each environment-change broadcast (install, uninstall) waits ~10 s for a
# desktop that cannot start; the null graphics driver answers at once. It takes effect when
# the server starts again.
/usr/lib/wine/wine64 reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1
/usr/lib/wine/wineserver64 -k >/dev/null 2>&1 || true
/usr/lib/wine/wineserver64 -w >/dev/null 2>&1 || true
/usr/lib/wine/wineserver64 -p </dev/null >/dev/null 2>&1
/usr/lib/wine/wine64 wineboot </dev/null >/dev/null 2>&1
wine_session_end() { /usr/lib/wine/wineserver64 -k >/dev/null 2>&1 || true; }
