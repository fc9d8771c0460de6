#!/usr/bin/env bash
# The house-keeping gate: every tracked C++ file is clang-formatted, and clang-tidy (the checks in
# .clang-tidy) finds nothing in our own sources. Prints the findings per file; fails on any.
# Usage: tools/lint.sh [--format-only] [build-dir]
#        (the build dir is configured here when it has no compile_commands.json yet)
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
format_only=0
if [ "${1:-}" = "--format-only" ]; then
  format_only=1
  shift
fi
build_dir="${1:-build}"
jobs="${LINT_JOBS:-2}"

failed=0

echo "== clang-format"
unformatted=()
while IFS= read -r file; do
  if ! clang-format --dry-run --Werror "$file" >/dev/null 2>&1; then
    unformatted+=("$file")
  fi
done < <(git ls-files '*.cpp' '*.cc' '*.h' '*.hpp')
if [ ${#unformatted[@]} -gt 0 ]; then
  printf 'not formatted: %s\n' "${unformatted[@]}"
  failed=1
else
  echo "every tracked C++ file is formatted"
fi

if [ "$format_only" = 1 ]; then
  exit "$failed"
fi

echo "== clang-tidy"
if [ ! -f "$build_dir/compile_commands.json" ]; then
  cmake -S . -B "$build_dir" -G Ninja -DQUELLBROOK_BUILD_BENCH=ON >/dev/null
fi
# uic and moc write headers the sources include; build them so every file can be read.
cmake --build "$build_dir" --target ui_autogen >/dev/null 2>&1 || true

# Our own translation units only: no moc or uic output, nothing from the build folder.
ours="^$root/(workflow|ui|app|cli|standin|tests|bench|fuzz|tools)/"
mapfile -t sources < <(sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$build_dir/compile_commands.json" |
  grep -E "$ours" | sort -u)
log="$build_dir/lint-tidy.log"
printf '%s\n' "${sources[@]}" |
  xargs -P "$jobs" -I{} clang-tidy --quiet -p "$build_dir" --header-filter="$ours" {} >"$log" 2>/dev/null || true

# A header's finding shows once per file that includes it; count each once.
findings="$(grep -E '^[^ ]+:[0-9]+:[0-9]+: (warning|error):' "$log" | sort -u || true)"
if [ -n "$findings" ]; then
  echo "$findings"
  echo
  echo "findings per file:"
  echo "$findings" | cut -d: -f1 | sed "s|^$root/||" | sort | uniq -c | sort -rn
  echo "findings per check:"
  echo "$findings" | grep -oE '\[[a-z0-9.,-]+\]$' | sort | uniq -c | sort -rn
  failed=1
else
  echo "no findings in ${#sources[@]} files"
fi
exit "$failed"
