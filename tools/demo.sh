#!/usr/bin/env bash
# Starts the local demo service with its sample courses and demo assistant, and a stand-in for
# the desktop application that approves every sign-in; signs the native build in with its own
# `auth login` (in a data folder of the demo's own, build/demo-home) and opens an interactive
# session in build/demo-files, where edit writes its files.
# Words given to this script are passed to talvo (e.g. tools/demo.sh tree /courses).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
[ -f build/native/build.ninja ] || cmake --preset native >/dev/null
origin=$(sed -n 's/^TALVO_SERVICE_ORIGIN:STRING=//p' build/native/CMakeCache.txt)
# A demo already running owns the port, the login and the binaries: this one must not start,
# and must leave all of them alone.
address=${origin#*://}
if (exec 3<>"/dev/tcp/${address%:*}/${address##*:}") 2>/dev/null; then
  echo "$origin is in use (another demo?): end that one first. Nothing was changed." >&2
  exit 1
fi
# Always build, so that a pull never runs stale binaries; silent when nothing changed. The
# build speaks on standard error: standard output is the answer of the command alone.
cmake --build --preset native --target talvo talvo-fake-service talvo-fake-app 2>&1 |
  { grep -vxE 'ninja: no work to do\.|\[0/[0-9]+\] Re-checking globbed directories\.\.\.' || true; } >&2

export XDG_DATA_HOME="$root/build/demo-home"
mkdir -p "$XDG_DATA_HOME/Ostrelle Talvo"
# The desktop application's channel lives in the runtime folder: a private one for the demo.
XDG_RUNTIME_DIR=$(mktemp -d)
export XDG_RUNTIME_DIR
out="$root/build/demo-service.out"
app_out="$root/build/demo-app.out"
: >"$out"
# The service and the application get a session of their own and no terminal, so a Ctrl-C at
# the prompt (which talvo survives) doesn't stop them. Bash runs the EXIT trap on errors and on
# INT, TERM and HUP too.
service="" app="" reply=""
stop_demo() {
  for pid in $app $service; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$XDG_RUNTIME_DIR" ${reply:+"$reply"}
}
trap stop_demo EXIT
setsid build/native/tools/fake_service/talvo-fake-service --origin "$origin" --seed --print-login \
  </dev/null >"$out" 2>&1 &
service=$!
for _ in $(seq 100); do
  [ "$(wc -l <"$out")" -ge 2 ] && break
  kill -0 $service 2>/dev/null || { cat "$out" >&2; exit 1; }
  sleep 0.05
done
[ "$(wc -l <"$out")" -ge 2 ] || { echo "the demo service did not start" >&2; cat "$out" >&2; exit 1; }
# The port is ours now. A login left by an earlier demo belongs to a service that is gone.
rm -f "$XDG_DATA_HOME/Ostrelle Talvo/terminal.login"
# The stand-in application answers every sign-in with a login of the demo service.
reply="$root/build/demo-login"
(umask 077 && sed -n 2p "$out" | tr -d '\n' >"$reply")
setsid build/native/tools/fake_app/talvo-fake-app --reply-file "$reply" \
  </dev/null >"$app_out" 2>&1 &
app=$!
for _ in $(seq 100); do
  grep -qx ready "$app_out" && break
  kill -0 $app 2>/dev/null || { cat "$app_out" >&2; exit 1; }
  sleep 0.05
done
echo "Demo service at $origin with sample courses. Signing in through the desktop application:" >&2
# Standard output is the answer of the command after it alone (tools/demo.sh -o json ls ...).
build/native/talvo auth login >&2
echo "Try: ls, cd courses, tree, cat, find -name, grep." >&2
echo "Or ask Talvo: what do I have?  /  open geometry  /  add a page called Warm-up" >&2
# Edit files land in the current folder: a folder of the demo's own keeps them out of the tree.
mkdir -p build/demo-files
cd build/demo-files
echo "Edit a page in Markdown: cd to a page, edit, change the file here ($PWD), then edit --from it; /apply -f adds a page." >&2
"$root/build/native/talvo" "$@"
