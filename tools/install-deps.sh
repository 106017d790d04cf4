#!/usr/bin/env bash
# Installs what building and testing talvo needs on Debian 12 (both builds, Wine, tests).
# --list prints the package names only.
set -euo pipefail
packages=(
  cmake ninja-build g++ make pkg-config python3 bzip2 git ca-certificates curl openssl
  unicode-data nlohmann-json3-dev libgtest-dev googletest
  libcurl4-openssl-dev libssl-dev libcpp-httplib-dev
  g++-mingw-w64-x86-64-posix wine64 wine64-preloader osslsigncode
  clang libclang-rt-14-dev
)
if [ "${1:-}" = "--list" ]; then
  echo "${packages[@]}"
  exit 0
fi
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

# Another package run (a daily update, a second terminal) may hold apt's locks: wait for them,
# five minutes in all, instead of failing at once. apt waits for dpkg's locks itself when given
# a time-out, but not for the lists' or the archives' lock: those are retried here.
deadline=$((SECONDS + 300))
apt_get() {
  local errors status
  errors=$(mktemp)
  while true; do
    status=0
    { $sudo apt-get -o DPkg::Lock::Timeout=$((deadline > SECONDS ? deadline - SECONDS : 0)) "$@" \
        2>&1 1>&3 | tee "$errors" >&2; } 3>&1 || status=$?
    if [ "$status" -eq 0 ] || [ "$SECONDS" -ge "$deadline" ] ||
       ! grep -Eq '^E: (Could not get lock|Unable to lock|Unable to acquire the dpkg)' "$errors"; then
      rm -f "$errors"
      return "$status"
    fi
    echo "install-deps: another package run holds apt's lock; waiting" >&2
    sleep 5
  done
}
apt_get update -q
apt_get install -y -q "${packages[@]}"
