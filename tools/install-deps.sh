#!/usr/bin/env bash
# Installs what building and testing talvo needs on Debian 12 (both builds, Wine, tests).
# --list prints the package names only.
set -euo pipefail
packages=(
  cmake ninja-build g++ make pkg-config python3 bzip2 git ca-certificates curl openssl
  unicode-data nlohmann-json3-dev libgtest-dev googletest
  libcurl4-openssl-dev libssl-dev libcpp-httplib-dev
  g++-mingw-w64-x86-64-posix wine64 osslsigncode
)
if [ "${1:-}" = "--list" ]; then
  echo "${packages[@]}"
  exit 0
fi
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q "${packages[@]}"
