#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the window need; only what is missing.
# With --windows, also what the Windows cross-build and its runs under Wine need
# (tools/windows-build.sh).
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libcurl4-openssl-dev libpcre2-dev libpng-dev zlib1g-dev libpsl-dev publicsuffix
  libgtest-dev libbenchmark-dev
  qt6-base-dev fonts-noto-cjk
  xvfb xauth
  libcli11-dev nlohmann-json3-dev libchafa-dev libglib2.0-dev aria2
  dpkg-dev file appstream
  clang-format clang-tidy clang libclang-rt-14-dev
)
if [ "${1:-}" = "--windows" ]; then
  packages+=(
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
    dpkg-dev make wine64 wine
  )
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
