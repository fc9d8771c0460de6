#!/usr/bin/env bash
# Cross-builds the workflow, its server-free tests and quellbrook-cli for 64-bit Windows with
# Debian's mingw-w64, and compiles the window's resource script and manifest.
#
# The libraries are Debian's own source packages of the versions the Linux build links (libcurl
# with Schannel instead of OpenSSL, PCRE2 with its JIT, libpng, zlib, libpsl), fetched with `apt-get source`
# through an apt configuration of our own, so the system's apt set-up is never touched. They are
# built once, statically, into <build-dir>/deps; later runs reuse them.
#
# With --window it also builds Qt (Core, Gui, Widgets, Test and the windows and offscreen platform
# plugins) from Debian's qt6-base source, statically into the same prefix, and then the window, its
# Qt Test programs and the MSI installer. Qt takes long (about 1,100 compile steps); it too is
# built once and reused.
#
# Usage: tools/windows-build.sh [--window] [build-dir [cmake-option...]]   (default: build-windows)
#        (the options go to the project's own configure step, not to the libraries')
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

window=false
if [ "${1:-}" = --window ]; then
  window=true
  shift
fi

if $window; then
  tools/install-deps.sh --window
else
  tools/install-deps.sh --windows
fi

out=$(realpath -m "${1:-build-windows}")
project_options=("${@:2}")
# The build runs each test program once under Wine to list its tests; Wine keeps its Windows
# installation in this build's own prefix, never in the user's ~/.wine.
export WINEPREFIX=$out/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
deps=$out/deps
prefix=$deps/prefix
jobs=$(nproc)
toolchain=$root/cmake/mingw-w64-x86_64.cmake
mkdir -p "$deps/src" "$deps/build" "$deps/stamps" "$prefix"

log() { printf '== %s\n' "$*" >&2; }

# --- Debian's sources, through a private apt configuration -------------------------------------

apt_dir=$deps/apt
apt_options=(
  -o "Dir::Etc::sourcelist=$apt_dir/sources.list"
  -o "Dir::Etc::sourceparts=$apt_dir/sources.list.d"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
  -o "Dir::Cache::pkgcache="
  -o "Dir::Cache::srcpkgcache="
  -o "APT::Sandbox::User=root"
)

# The same Debian archives the machine installs from, as source indexes.
prepare_private_apt() {
  [ -e "$apt_dir/updated" ] && return
  rm -rf "$apt_dir"
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  : >"$apt_dir/sources.list"
  if [ -f /etc/apt/sources.list ]; then
    grep -E '^deb [^#]*debian' /etc/apt/sources.list | sed 's/^deb /deb-src /' >"$apt_dir/sources.list" || true
  fi
  local file
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] && grep -q 'debian' "$file" || continue
    sed -E 's/^Types:.*/Types: deb-src/' "$file" >"$apt_dir/sources.list.d/$(basename "$file")"
  done
  for file in /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] && grep -qE '^deb [^#]*debian' "$file" || continue
    grep -E '^deb [^#]*debian' "$file" | sed 's/^deb /deb-src /' >"$apt_dir/sources.list.d/$(basename "$file")"
  done
  log "updating the private source indexes"
  apt-get "${apt_options[@]}" -qq update
  touch "$apt_dir/updated"
}

# The source version of the Linux build's package.
installed_source_version() {
  dpkg-query -W -f='${source:Version}' "$1"
}

# The version of a source package in the release's main archive (not its security updates).
main_archive_version() {
  local codename
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  apt-cache "${apt_options[@]}" madison "$1" | grep -E " $codename/main Sources\$" | head -n1 |
    awk -F'|' '{gsub(/ /, "", $2); print $2}'
}

# Unpacks (with Debian's patches applied) one version of a source package into its folder.
unpack_source() {
  local source=$1 version=$2 folder=$3
  rm -rf "$folder"
  mkdir -p "$folder"
  (cd "$folder" && apt-get "${apt_options[@]}" -qq source --only-source "$source=$version" >/dev/null 2>&1) &&
    touch "$folder/.unpacked"
}

# Fetches the source of the version the Linux build links; where the archive no longer has that
# one (a security update whose source has gone), the version in the release's main archive.
# Sets `tree` to the unpacked source tree.
fetch_source() {
  local binary=$1 source=$2 version folder
  version=$(installed_source_version "$binary")
  folder=$deps/src/$source-$version
  if [ ! -e "$folder/.unpacked" ]; then
    if [ -e "$folder.gone" ] || { log "fetching $source $version" && ! unpack_source "$source" "$version" "$folder"; }; then
      rm -rf "$folder"
      touch "$folder.gone"
      version=$(main_archive_version "$source")
      [ -n "$version" ] || { echo "no source of $source in the archive" >&2; exit 1; }
      log "$binary's source $(installed_source_version "$binary") is gone; using $source $version"
      folder=$deps/src/$source-$version
      [ -e "$folder/.unpacked" ] || unpack_source "$source" "$version" "$folder" ||
        { echo "cannot fetch $source $version" >&2; exit 1; }
    fi
  fi
  tree=$(find "$folder" -mindepth 1 -maxdepth 1 -type d | head -n1)
}

cmake_windows() {
  cmake -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DQUELLBROOK_WINDOWS_DEPS="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" "$@"
}

# Builds one library from `tree` unless the same version is already in the prefix.
build_dep() {
  local name=$1 stamp
  stamp=$deps/stamps/$(basename "$(dirname "$tree")")
  if [ -e "$stamp" ]; then
    return
  fi
  log "building $name for Windows from $(basename "$(dirname "$tree")")"
  local started=$SECONDS
  "build_$name" "$tree"
  touch "$stamp"
  log "$name took $((SECONDS - started)) s"
}

# Debian's zlib source leaves out upstream's Windows makefiles, and its CMake build names the static
# library in a way FindZLIB does not look for: the library's C files are few, so compile them here.
build_zlib() {
  local tree=$1 objects=$deps/build/zlib
  rm -rf "$objects"
  mkdir -p "$objects" "$prefix/include" "$prefix/lib"
  local sources=(adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate
    inftrees trees uncompr zutil)
  printf '%s\n' "${sources[@]}" |
    xargs -P "$jobs" -I{} x86_64-w64-mingw32-gcc-posix -O2 -c "$tree/{}.c" -o "$objects/{}.o"
  rm -f "$prefix/lib/libz.a"
  x86_64-w64-mingw32-ar rcs "$prefix/lib/libz.a" "$objects"/*.o
  cp "$tree/zlib.h" "$tree/zconf.h" "$prefix/include/"
}

build_libpng() {
  local tree=$1 build=$deps/build/libpng
  cmake_windows -S "$tree" -B "$build" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
    -DPNG_EXECUTABLES=OFF >/dev/null
  cmake --build "$build" -j"$jobs" >/dev/null
  cmake --install "$build" >/dev/null
}

build_pcre2() {
  local tree=$1 build=$deps/build/pcre2
  cmake_windows -S "$tree" -B "$build" -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON \
    -DPCRE2_SUPPORT_JIT=ON -DPCRE2_BUILD_PCRE2GREP=OFF -DPCRE2_BUILD_TESTS=OFF \
    -DPCRE2_SUPPORT_LIBZ=OFF -DPCRE2_SUPPORT_LIBBZ2=OFF -DPCRE2_SUPPORT_LIBEDIT=OFF \
    -DPCRE2_SUPPORT_LIBREADLINE=OFF >/dev/null
  cmake --build "$build" -j"$jobs" >/dev/null
  cmake --install "$build" >/dev/null
  # The static library's users must not declare its functions as DLL imports; the .pc file that
  # PCRE2's CMake build writes does not say so.
  sed -i 's/^Cflags: .*/& -DPCRE2_STATIC/' "$prefix/lib/pkgconfig/libpcre2-8.pc"
}

# HTTP and HTTPS only (all the workflow allows), TLS through Windows' own Schannel, and the
# system's certificate store instead of a bundle file.
build_curl() {
  local tree=$1 build=$deps/build/curl
  cmake_windows -S "$tree" -B "$build" -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF \
    -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF -DHTTP_ONLY=ON \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_ZLIB=ON -DCURL_BROTLI=OFF \
    -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DCURL_USE_LIBSSH2=OFF \
    -DCURL_DISABLE_LDAP=ON -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none >/dev/null
  cmake --build "$build" -j"$jobs" >/dev/null
  cmake --install "$build" >/dev/null
}

# Debian builds libpsl with autotools from a tree that has no configure script yet; its two C files
# are compiled here instead, with the public suffix list built in (from the Linux build's own copy
# of the list) and no IDNA library at run time: the tool only asks whether a cookie's domain is a
# public suffix.
build_libpsl() {
  local tree=$1 build=$deps/build/libpsl version
  version=$(cat "$tree/version.txt" 2>/dev/null || sed -n "s/^ *version *: *'\([0-9.]*\)'.*/\1/p" "$tree/meson.build" | head -n1)
  local major minor patch
  IFS=. read -r major minor patch <<<"$version"
  rm -rf "$build"
  mkdir -p "$build/include" "$prefix/include" "$prefix/lib/pkgconfig"
  sed -e "s/@LIBPSL_VERSION@/$version/" -e "s/@LIBPSL_VERSION_MAJOR@/$major/" \
    -e "s/@LIBPSL_VERSION_MINOR@/$minor/" -e "s/@LIBPSL_VERSION_PATCH@/$patch/" \
    -e "s/@LIBPSL_VERSION_NUMBER@/$(printf '0x%02x%02x%02x' "$major" "$minor" "$patch")/" \
    "$tree/include/libpsl.h.in" >"$build/include/libpsl.h"
  python3 "$tree/src/psl-make-dafsa" --output-format=cxx+ /usr/share/publicsuffix/public_suffix_list.dat \
    "$build/suffixes_dafsa.h" >/dev/null
  local source
  for source in psl lookup_string_in_fixed_set; do
    x86_64-w64-mingw32-gcc-posix -O2 -DBUILDING_PSL -DPSL_STATIC -DENABLE_BUILTIN -DHAVE_STRINGS_H \
      -DPACKAGE_VERSION="\"$version\"" -I"$build/include" -I"$build" -c "$tree/src/$source.c" -o "$build/$source.o"
  done
  rm -f "$prefix/lib/libpsl.a"
  x86_64-w64-mingw32-ar rcs "$prefix/lib/libpsl.a" "$build"/*.o
  cp "$build/include/libpsl.h" "$prefix/include/"
  # DLL-import declarations off for the static library; Winsock for its address checks.
  cat >"$prefix/lib/pkgconfig/libpsl.pc" <<PC
prefix=$prefix
Name: libpsl
Description: Public Suffix List C library, built in, static
Version: $version
Libs: -L\${prefix}/lib -lpsl -lws2_32
Cflags: -I\${prefix}/include -DPSL_STATIC
PC
}

# Only what the window and its tests need, with Qt's bundled third-party libraries (none of the
# prefix's own), and Debian's Linux moc, rcc and uic as the host tools. Debian's source leaves out
# the wintab.h header the windows plugin's tablet support includes; dynamic GL does not compile
# with OpenGL off. Qt compiles its DirectWrite font database only with Direct2D, yet the windows
# plugin asks for it whenever DirectWrite 3 is on, so without Direct2D that is off too (the plugin's
# default, GDI's font database, is what the window uses). An interrupted build goes on where it
# stopped.
build_qt() {
  local tree=$1 build=$deps/build/qt
  cmake_windows -S "$tree" -B "$build" -DBUILD_SHARED_LIBS=OFF \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DQT_QMAKE_TARGET_MKSPEC=win32-g++ \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DFEATURE_gui=ON -DFEATURE_widgets=ON -DFEATURE_testlib=ON \
    -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_opengl=OFF \
    -DINPUT_opengl=no -DFEATURE_printsupport=OFF -DFEATURE_xml=OFF -DFEATURE_concurrent=OFF \
    -DFEATURE_vulkan=OFF -DFEATURE_direct2d=OFF -DFEATURE_directwrite3=OFF -DFEATURE_tabletevent=OFF -DFEATURE_dynamicgl=OFF \
    -DFEATURE_png=ON -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF -DFEATURE_ico=OFF \
    -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF \
    -DFEATURE_system_pcre2=OFF -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF \
    -DFEATURE_system_doubleconversion=OFF -DFEATURE_system_libb2=OFF
  cmake --build "$build" -j"$jobs"
  cmake --install "$build" >/dev/null
}

build_googletest() {
  local tree=$1 build=$deps/build/googletest
  cmake_windows -S "$tree" -B "$build" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON >/dev/null
  cmake --build "$build" -j"$jobs" >/dev/null
  cmake --install "$build" >/dev/null
}

started=$SECONDS
prepare_private_apt
# Qt uses none of the libraries below (it has its own copies), so it comes first: the longest step
# starts at once.
if $window; then
  fetch_source qt6-base-dev qt6-base
  build_dep qt
fi
# Order matters: libpng and libcurl link the zlib built before them.
fetch_source zlib1g-dev zlib
build_dep zlib
fetch_source libpng-dev libpng1.6
build_dep libpng
fetch_source libpcre2-dev pcre2
build_dep pcre2
fetch_source libcurl4-openssl-dev curl
build_dep curl
fetch_source libpsl-dev libpsl
build_dep libpsl
# Header-only libraries need no building: the Linux build's own copies, with their CMake files.
header_only() {
  local package=$1 headers=$2 cmake_dir=$3 stamp
  stamp=$deps/stamps/$package-$(dpkg-query -W -f='${Version}' "$package")
  [ -e "$stamp" ] && return
  mkdir -p "$prefix/include" "$prefix/share/cmake"
  rm -rf "$prefix/include/$headers" "$prefix/share/cmake/$cmake_dir"
  cp -r "/usr/include/$headers" "$prefix/include/"
  cp -r "/usr/share/cmake/$cmake_dir" "$prefix/share/cmake/"
  touch "$stamp"
}
header_only nlohmann-json3-dev nlohmann nlohmann_json
header_only libcli11-dev CLI CLI11

gtest_version=$(dpkg-query -W -f='${Version}' libgtest-dev)
mkdir -p "$deps/src/googletest-$gtest_version"
ln -sfn /usr/src/googletest "$deps/src/googletest-$gtest_version/googletest"
tree=$deps/src/googletest-$gtest_version/googletest
build_dep googletest
log "libraries ready in $((SECONDS - started)) s"

# --- The project -------------------------------------------------------------------------------

build=$out/build
started=$SECONDS
if $window; then
  # Qt's CMake files for Windows find Debian's moc, rcc and uic through the host path.
  ui_options=(-DQUELLBROOK_BUILD_UI=ON -DQT_HOST_PATH=/usr
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake)
else
  ui_options=(-DQUELLBROOK_BUILD_UI=OFF)
fi
cmake_windows -S "$root" -B "$build" "${ui_options[@]}" -DQUELLBROOK_BUILD_STANDIN=OFF \
  -DQUELLBROOK_BUILD_TESTS=ON -DFILE_HOST_SERVER="${FILE_HOST_SERVER:-http://www.400gb.com}" \
  "${project_options[@]}"
cmake --build "$build" -j"$jobs"
log "project built in $((SECONDS - started)) s"

# --- The window's Windows parts ----------------------------------------------------------------

# The window's resources, read back: what Explorer will show.
resources=$(find "$build/app/windows" -name 'quellbrook.rc.res' | head -n1)
listing=$(x86_64-w64-mingw32-windres -J coff -O rc -i "$resources")
for expected in 'FILEVERSION 2, 0, 0, 0' 'PRODUCTVERSION 1, 0, 0, 0' '"CompanyName", "Tarnquill"' \
  'RT_GROUP_ICON' 'RT_MANIFEST'; do
  grep -qF "$expected" <<<"$listing" || { echo "the window's resources lack $expected" >&2; exit 1; }
done
if $window; then
  log "the window, its tests and $(basename "$(ls "$build"/quellbrook-*-x64.msi)") are built"
  exit 0
fi
# Without Qt for Windows the window itself is not linked; its Windows-only sources are checked
# against the Linux Qt headers, taken as those of a static Qt (--window builds the real one).
qt_include=$(pkg-config --variable=includedir Qt6Core)
x86_64-w64-mingw32-g++-posix -std=c++20 -fsyntax-only -Wall -Wextra -Werror -DWIN32_LEAN_AND_MEAN \
  -DNOMINMAX -DQT_STATIC -I"$root" -isystem "$qt_include" -isystem "$qt_include/QtCore" \
  -isystem "$qt_include/QtGui" -isystem "$qt_include/QtWidgets" "$root"/ui/platform/*_windows.cpp
log "the window's resources and Windows sources compile"
