#!/usr/bin/env bash
# Builds both builds and runs every test: the native build under AddressSanitizer and
# UndefinedBehaviorSanitizer, the Windows build under Wine, and the end-to-end tests of both.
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

cmake --preset windows
cmake --build --preset windows
cmake --preset asan -DTALVO_WINDOWS_BUILD_DIR="$root/build/windows"
cmake --build --preset asan
ctest --test-dir build/asan --output-on-failure --parallel 8
