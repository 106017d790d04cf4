#!/usr/bin/env bash
# What an assistant turn costs while the assistant works: the requests per second of its
# polling (the conversation does not change, so each poll is answered 304) and the CPU time
# of the program over the whole turn. Not a test: it prints figures.
#   tools/measure-turn.sh <native build folder> [seconds of assistant work, default 60]
set -euo pipefail
cd "$(dirname "$0")/.."
native=${1:?native build folder}
seconds=${2:-60}
work=$(mktemp -d)
fake_pid=
cleanup() { [ -n "$fake_pid" ] && kill "$fake_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

origin=$(sed -n 's/^TALVO_SERVICE_ORIGIN:STRING=//p' "$native/CMakeCache.txt")
"$native/tools/fake_service/talvo-fake-service" --origin "$origin" --seed --print-login --report \
  --assistant-work-ms "$((seconds * 1000))" >"$work/fake.out" &
fake_pid=$!
for _ in $(seq 100); do [ "$(wc -l <"$work/fake.out")" -ge 2 ] && break; sleep 0.1; done
export XDG_DATA_HOME="$work/data"
mkdir -p "$XDG_DATA_HOME/Ostrelle Talvo"
(umask 077 && sed -n 2p "$work/fake.out" | tr -d '\n' >"$XDG_DATA_HOME/Ostrelle Talvo/terminal.login")

/usr/bin/time -f '%e %U %S' -o "$work/time" "$native/talvo" -p "what do I have?" >/dev/null 2>&1
read -r wall user system <"$work/time"
kill "$fake_pid" && wait "$fake_pid" 2>/dev/null || true
fake_pid=
polls=$(awk '$2 == "GET" && $3 == "/api/v1/conversation" { print $1 - 1 }' "$work/fake.out")
echo "assistant work: ${seconds} s; turn: ${wall} s wall, ${user} s user + ${system} s system CPU"
awk -v p="$polls" -v w="$wall" 'BEGIN { printf "polls: %d, %.2f per second (bound: 1.25)\n", p, p / w }'
