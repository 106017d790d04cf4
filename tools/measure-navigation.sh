#!/usr/bin/env bash
# Wall time and peak memory of the navigation commands over one big course (5,000 entries,
# 20,000 pages) served by the fake service, next to the time curl takes to fetch the same
# answer. Not a test: it prints figures.
#   tools/measure-navigation.sh <native build folder> [<windows build folder>]
# Each build talks to the origin it was configured with (TALVO_SERVICE_ORIGIN); the fake
# service of the native build folder serves it. The Windows build needs a booted Wine prefix
# (source tools/wine-session.sh <prefix>) and a build of its probes.
set -euo pipefail
cd "$(dirname "$0")/.."
native=${1:?native build folder}
windows=${2:-}
command -v hyperfine >/dev/null || { echo "hyperfine is needed" >&2; exit 1; }
work=$(mktemp -d)
fake_pid=
cleanup() { [ -n "$fake_pid" ] && kill "$fake_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

origin_of() { sed -n 's/^TALVO_SERVICE_ORIGIN:STRING=//p' "$1/CMakeCache.txt"; }

start_fake() {  # origin
  [ -n "$fake_pid" ] && kill "$fake_pid" && wait "$fake_pid" 2>/dev/null || true
  "$native/tools/fake_service/talvo-fake-service" --origin "$1" --seed --big-course --print-login \
    >"$work/fake.out" &
  fake_pid=$!
  for _ in $(seq 100); do [ "$(wc -l <"$work/fake.out")" -ge 2 ] && break; sleep 0.1; done
  login=$(sed -n 2p "$work/fake.out")
  token=$(printf '%s' "$login" | sed 's/.*"access_token":"\([^"]*\)".*/\1/')
}

# One run's peak resident set (KiB) as GNU time reports it for the process it started.
peak() { /usr/bin/time -f '%M' -o "$work/rss" "$@" >/dev/null 2>&1; cat "$work/rss"; }

measure() {  # label, origin, talvo command...
  local label=$1 origin=$2
  shift 2
  echo "== $label ($origin)"
  local tree=("$@" tree "/courses/Grand cours") json=("$@" -o json tree "/courses/Grand cours")
  echo "tree lines: $("${tree[@]}" | wc -l), JSON bytes: $("${json[@]}" | wc -c)"
  hyperfine -N --warmup 3 --runs 20 --export-markdown "$work/$label.md" \
    -n "tree" "$(printf '%q ' "${tree[@]}")" -n "json tree" "$(printf '%q ' "${json[@]}")" \
    -n "curl of the course answer" \
    "curl -s -o /dev/null -H 'Authorization: Bearer $token' $origin/api/v1/tree?course=big" >/dev/null
  cat "$work/$label.md"
  echo "peak RSS: tree $(peak "${tree[@]}") KiB, -o json tree $(peak "${json[@]}") KiB"
  # Repeated ls in one session: every line after the first is answered 304 twice (the course
  # list and the course). The difference between 21 and 1 lines, over 20, is one repeat.
  printf '/ls /courses/big\n' >"$work/one"
  for _ in $(seq 21); do printf '/ls /courses/big\n'; done >"$work/many"
  local session
  session=$(printf '%q ' "$@")
  hyperfine --warmup 1 --runs 10 --export-json "$work/ls.json" \
    -n one "$session < $work/one" -n many "$session < $work/many" >/dev/null
  local one many
  one=$(sed -n 's/.*"mean": \([0-9.e-]*\),.*/\1/p' "$work/ls.json" | sed -n 1p)
  many=$(sed -n 's/.*"mean": \([0-9.e-]*\),.*/\1/p' "$work/ls.json" | sed -n 2p)
  awk -v a="$one" -v b="$many" 'BEGIN { printf "repeated ls answered 304: %.2f ms each\n", (b - a) / 20 * 1000 }'
}

native_origin=$(origin_of "$native")
start_fake "$native_origin"
export XDG_DATA_HOME="$work/data"
"$native/tests/probes/talvo_api_probe" save "$login" >/dev/null
measure native "$native_origin" "$native/talvo"

if [ -n "$windows" ]; then
  : "${WINEPREFIX:?boot a Wine prefix first: source tools/wine-session.sh <prefix>}"
  windows_origin=$(origin_of "$windows")
  start_fake "$windows_origin"
  /usr/lib/wine/wine64 "$windows/tests/probes/talvo_api_probe.exe" save "$login" >/dev/null
  measure windows "$windows_origin" /usr/lib/wine/wine64 "$windows/talvo.exe"
  /usr/lib/wine/wine64 "$windows/tests/probes/talvo_api_probe.exe" delete >/dev/null
fi
