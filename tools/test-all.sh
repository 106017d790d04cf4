#!/usr/bin/env bash
# Builds both builds and runs every test: the native build under AddressSanitizer and
# UndefinedBehaviorSanitizer, the Windows build under Wine, and the end-to-end tests of both;
# with clang, also the fuzz targets' short smoke runs.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

# One fresh Wine prefix for the run, booted once with its output detached.
rm -rf build/wineprefix
source tools/wine-session.sh build/wineprefix
trap wine_session_end EXIT

# A test CA for the HTTPS cases, added to the system store when run as root.
tools/test-ca.sh build/test-ca
export TALVO_TEST_CA_DIR="$root/build/test-ca"

# Test code-signing certificates, their root added to the system store when run as root: the
# Windows build pins the test signer and talvo.exe is signed with it.
tools/test-signing.sh build/test-signing
export TALVO_TEST_SIGNING_DIR="$root/build/test-signing"
signing=(-DTALVO_SIGNER_THUMBPRINT="$(cat build/test-signing/signer.sha1)" -DTALVO_TEST_SIGNING_DIR="$TALVO_TEST_SIGNING_DIR")

# TALVO_TEST_ORIGIN moves the tests' local service (both builds) off the default port, so that
# two checkouts can run their tests at once. Its port must lie below the system's ephemeral
# range (32768 and up): the system lends those ports to any connection on the machine, and a
# port lent out between two tests cannot be served by the next one.
origin=()
if [ -n "${TALVO_TEST_ORIGIN:-}" ]; then origin=(-DTALVO_SERVICE_ORIGIN="$TALVO_TEST_ORIGIN"); fi
cmake --preset windows "${origin[@]}" "${signing[@]}"
cmake --build --preset windows
# The fuzz targets need clang; their smoke runs join the one ctest run below.
fuzz=(-DTALVO_FUZZ_BUILD_DIR=)
if command -v clang++ >/dev/null; then
  cmake --preset fuzz
  cmake --build --preset fuzz
  fuzz=(-DTALVO_FUZZ_BUILD_DIR="$root/build/fuzz")
else
  echo "clang++ not found: fuzz targets not built (tools/install-deps.sh installs it)" >&2
fi
cmake --preset asan -DTALVO_WINDOWS_BUILD_DIR="$root/build/windows" "${origin[@]}" "${fuzz[@]}"
cmake --build --preset asan
ctest --test-dir build/asan --output-on-failure --parallel 8
