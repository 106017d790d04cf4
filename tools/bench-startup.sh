#!/usr/bin/env bash
# Start-up time of `talvo --version` (native optimised build and talvo.exe under Wine) and
# the sizes of both binaries. Needs hyperfine; builds the native preset if missing.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v hyperfine >/dev/null || { echo "hyperfine is needed: apt-get install -y hyperfine" >&2; exit 1; }
[ -x build/native/talvo ] || { cmake --preset native >/dev/null && cmake --build --preset native --target talvo >/dev/null; }
[ -f build/windows/talvo.exe ] || { echo "build the windows preset first" >&2; exit 1; }

source tools/wine-session.sh build/bench-wineprefix
trap wine_session_end EXIT

hyperfine --warmup 3 --runs 20 -N 'build/native/talvo --version' \
  "/usr/lib/wine/wine64 build/windows/talvo.exe --version"
strip -o build/native/talvo.stripped build/native/talvo
x86_64-w64-mingw32-strip -o build/windows/talvo.stripped.exe build/windows/talvo.exe
ls -l build/native/talvo build/native/talvo.stripped build/windows/talvo.exe build/windows/talvo.stripped.exe |
  awk '{print $5, $9}'
