#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the window need; only what is missing.
# With --windows, also what the Windows cross-build and its runs under Wine need
# (tools/windows-build.sh); with --bench, the web server the download benchmark runs
# (bench/capped_download_bench.cpp); with --window, that and what the window's build and proof add: the
# installer's wixl, msitools to read it back, and the X tools that drive the window (tools/windows-window-test.sh).
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libcurl4-openssl-dev libpcre2-dev libpng-dev zlib1g-dev libpsl-dev publicsuffix
  libgtest-dev libbenchmark-dev
  qt6-base-dev libfontconfig-dev fonts-noto-cjk
  xvfb xauth
  libcli11-dev nlohmann-json3-dev libchafa-dev libglib2.0-dev aria2
  dpkg-dev file appstream lintian
  gettext locales libc-l10n
  clang-format clang-tidy clang libclang-rt-14-dev
)
if [ "${1:-}" = "--windows" ] || [ "${1:-}" = "--window" ]; then
  packages+=(
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
    dpkg-dev make wine64 wine
  )
fi
if [ "${1:-}" = "--bench" ]; then
  packages+=(nginx-light)
fi
if [ "${1:-}" = "--window" ]; then
  packages+=(wixl msitools python3 xdotool xclip imagemagick)
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# quellbrook-cli's Chinese messages are tested under zh_CN.UTF-8 (and the Windows build runs under
# it in Wine); a bare Debian has only C.UTF-8, so the locale is compiled here, once.
if ! locale -a 2>/dev/null | grep -qix 'zh_CN\.utf-\?8'; then
  echo "Generating the zh_CN.UTF-8 locale"
  $sudo localedef -i zh_CN -c -f UTF-8 -A /usr/share/locale/locale.alias zh_CN.UTF-8
fi
