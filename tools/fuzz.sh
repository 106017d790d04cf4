#!/usr/bin/env bash
# The libFuzzer targets of tests/fuzz (the fuzz preset, clang only).
#   tools/fuzz.sh --smoke                      build, then the short fixed smoke runs (ctest)
#   tools/fuzz.sh SECONDS [TARGET...] [-- OPTION...]
#                                              build, then fuzz each target (all by default)
#                                              at once for SECONDS, one process each
# A timed run keeps what it learns in build/fuzz/corpus/<target> (the seeds in the tree are
# read, never written) and what breaks a target in build/fuzz/artifacts/. Options after "--"
# go to libFuzzer (e.g. -fork=1 -ignore_crashes=1 to go on after a crash).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build/fuzz
targets=(json utf clean places words config turn callback app_pipe edit_file manifest markdown)

usage() {
  echo "usage: tools/fuzz.sh --smoke | SECONDS [TARGET...] [-- LIBFUZZER-OPTION...]" >&2
  exit 2
}

if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ not found (tools/install-deps.sh installs it); fuzz targets skipped" >&2
  [ "${1:-}" = "--smoke" ] && exit 0
  exit 1
fi

[ $# -ge 1 ] || usage
build_targets() {
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz
}

if [ "$1" = "--smoke" ]; then
  build_targets
  exec ctest --test-dir "$build" --output-on-failure --parallel 6
fi

seconds=$1
shift
[[ "$seconds" =~ ^[0-9]+$ ]] || usage
chosen=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  [[ " ${targets[*]} " == *" $1 "* ]] || { echo "fuzz: no target '$1' (${targets[*]})" >&2; exit 2; }
  chosen+=("$1")
  shift
done
[ "${1:-}" = "--" ] && shift
[ ${#chosen[@]} -gt 0 ] || chosen=("${targets[@]}")

build_targets
mkdir -p "$build/artifacts" "$build/logs"
pids=()
for target in "${chosen[@]}"; do
  mkdir -p "$build/corpus/$target"
  # The normaliser's reordering of long runs of marks is slow; a bounded input keeps runs fast.
  "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len=4096 -timeout=20 \
    -artifact_prefix="$build/artifacts/$target-" "$@" \
    "$build/corpus/$target" "$root/tests/fuzz/corpus/$target" \
    >"$build/logs/$target.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!chosen[@]}"; do
  target=${chosen[$i]}
  status=0
  wait "${pids[$i]}" || status=$?
  log=$build/logs/$target.log
  runs=$(grep -oE '^#[0-9]+' "$log" | tail -1 | tr -d '#' || true)
  found=$(grep -oE 'Test unit written to [^ ]+' "$log" | sed 's/Test unit written to //' | tr '\n' ' ' || true)
  if [ "$status" -eq 0 ]; then
    echo "$target: ${runs:-0} runs, nothing found"
  else
    failed=1
    echo "$target: ${runs:-0} runs, FAILED (exit $status) ${found:-} log: $log"
  fi
done
exit $failed
