#!/usr/bin/env bash
# The house-keeping gate: every tracked C++ file is clang-formatted, and clang-tidy (the checks in
# .clang-tidy) finds nothing in our own sources. Prints the findings per file; fails on any.
#
# Usage: tools/lint.sh --format-only
#        tools/lint.sh [build-dir]             format, then tidy of the Linux build and the fuzzers
#        tools/lint.sh --windows windows-dir   tidy of what tools/windows-build.sh compiled there
#
# The Linux build dir is configured here when it has no compile_commands.json yet; the Windows one
# must have been built by tools/windows-build.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
mode=linux
case "${1:-}" in
--format-only) mode=format; shift ;;
--windows) mode=windows; shift ;;
esac
jobs="${LINT_JOBS:-$(nproc)}"
# Our own files only: no moc or uic output, nothing from a build folder or a fetched library.
ours="^$root/(workflow|ui|app|cli|standin|tests|bench|fuzz|tools)/"

check_format() {
  echo "== clang-format"
  local unformatted=() file
  while IFS= read -r file; do
    if ! clang-format --dry-run --Werror "$file" >/dev/null 2>&1; then
      unformatted+=("$file")
    fi
  done < <(git ls-files '*.cpp' '*.cc' '*.h' '*.hpp')
  if [ ${#unformatted[@]} -gt 0 ]; then
    printf 'not formatted: %s\n' "${unformatted[@]}"
    return 1
  fi
  echo "every tracked C++ file is formatted"
}

# The translation units of a compilation database that are ours.
sources_of() {
  sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$1/compile_commands.json" | grep -E "$ours" | sort -u
}

# Runs clang-tidy over the files on standard input with the database in $1 and any extra arguments
# after it; prints the findings and fails on any.
tidy() {
  local database=$1 log=$1/lint-tidy.log findings count
  shift
  local files
  files="$(cat)"
  if [ -z "$files" ]; then
    echo "no sources of ours in $database/compile_commands.json" >&2
    return 1
  fi
  count=$(wc -l <<<"$files")
  # Compiler warnings are the -Werror builds' business. clang reads GCC's flags here, and with
  # their -Werror a warning only clang has would fail the lint.
  xargs -P "$jobs" -I{} clang-tidy --quiet -p "$database" --header-filter="$ours" --extra-arg=-Wno-error "$@" {} \
    <<<"$files" >"$log" 2>/dev/null || true
  # A header's finding shows once per file that includes it; count each once.
  findings="$(grep -E '^[^ ]+:[0-9]+:[0-9]+: (warning|error):' "$log" | sed "s|^$root/||" | sort -u || true)"
  if [ -z "$findings" ]; then
    echo "no findings in $count files"
    return 0
  fi
  echo "$findings"
  echo
  echo "findings per file:"
  echo "$findings" | cut -d: -f1 | sort | uniq -c | sort -rn
  echo "findings per check:"
  echo "$findings" | grep -oE '\[[a-z0-9.,-]+\]$' | sort | uniq -c | sort -rn
  return 1
}

tidy_linux() {
  local build_dir=$1
  echo "== clang-tidy, Linux build in $build_dir"
  if [ ! -f "$build_dir/compile_commands.json" ]; then
    cmake -S . -B "$build_dir" -G Ninja -DQUELLBROOK_BUILD_BENCH=ON >/dev/null
  fi
  # uic and moc write headers the sources include (the window's and its tests'); build them so
  # every file can be read.
  local autogen
  mapfile -t autogen < <(cmake --build "$build_dir" --target help | grep -oE '^[A-Za-z0-9_]+_autogen' | sort -u)
  if [ ${#autogen[@]} -gt 0 ]; then
    cmake --build "$build_dir" --target "${autogen[@]}" >/dev/null
  fi
  # The fuzzers build only with clang's libFuzzer; clang-tidy reads them with the flags of their
  # nearest neighbour in the database, which are the same apart from the sanitizers.
  { sources_of "$build_dir"; git ls-files 'fuzz/*.cpp' | sed "s|^|$root/|"; } | sort -u | tidy "$build_dir"
}

tidy_windows() {
  local database=$1/build
  echo "== clang-tidy, Windows build in $database"
  if [ ! -f "$database/compile_commands.json" ]; then
    echo "no Windows build in $1: run tools/windows-build.sh $1 first" >&2
    return 1
  fi
  # clang takes the MinGW target from the compiler's name but does not find that GCC's C++
  # library, so its header folders are passed as the cross compiler lists them. GCC's own
  # intrinsics headers are left out: clang brings its own.
  local compiler extra=() dir
  compiler=$(sed -n 's/^ *"command": "\([^ ]*\) .*/\1/p' "$database/compile_commands.json" | head -n1)
  while IFS= read -r dir; do
    extra+=("--extra-arg-before=-isystem$dir")
  done < <(echo | "$compiler" -E -x c++ - -v 2>&1 |
    sed -n '/#include <...> search starts here/,/End of search list/p' | sed -n 's/^ \(\/.*\)/\1/p' |
    grep -vE '/lib/gcc/[^/]+/[^/]+/include(-fixed)?$' || true)
  local failed=0
  sources_of "$database" | tidy "$database" "${extra[@]}" || failed=1
  # Without --window the window is not linked for Windows, but its Windows-only sources are
  # compiled against the Linux Qt headers there, taken as a static Qt's; read them the same way.
  # (A --window build compiled them against its own Qt for Windows, and the pass above read them.)
  local qt_include
  qt_include=$(pkg-config --variable=includedir Qt6Core)
  echo "== clang-tidy, the window's Windows-only sources"
  git ls-files 'ui/*_windows.cpp' | sed "s|^|$root/|" |
    tidy "$database" "${extra[@]}" "--extra-arg=-DQT_STATIC" "--extra-arg=-isystem$qt_include" \
      "--extra-arg=-isystem$qt_include/QtCore" "--extra-arg=-isystem$qt_include/QtGui" \
      "--extra-arg=-isystem$qt_include/QtWidgets" || failed=1
  return "$failed"
}

case "$mode" in
format) check_format ;;
windows) tidy_windows "$(realpath -m "${1:?the Windows build dir}")" ;;
linux)
  failed=0
  check_format || failed=1
  tidy_linux "${1:-build}" || failed=1
  exit "$failed"
  ;;
esac
