#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs them one after the other, each for the given
# number of seconds, then prints what each did. Fails on any crash, leak, timeout or sanitizer report;
# the input that caused it is left under <build>/fuzz-artifacts/<target>/.
# Usage: fuzz/run.sh <seconds> [target...]
#   (0 seconds: build, then only run each target over its kept inputs once, as CI does)
#   (targets: patterns charset local_link page_address png page_client openable_address utf8 server_address private_address visible_text safe_file_name aria2_answer content_range part_record file_origin)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:?usage: fuzz/run.sh <seconds> [target...]}"
shift
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(patterns charset local_link page_address png page_client openable_address utf8 server_address private_address visible_text safe_file_name aria2_answer content_range part_record file_origin)
fi
build_dir="${QUELLBROOK_FUZZ_BUILD_DIR:-build-fuzz}"

# Only the fuzzers and what they link: the workflow is instrumented here, and an executable that
# links it without the fuzzer's runtime (the command line, say) would not link.
CC=clang CXX=clang++ cmake -S . -B "$build_dir" -G Ninja -DQUELLBROOK_FUZZ=ON \
  -DQUELLBROOK_BUILD_UI=OFF -DQUELLBROOK_BUILD_CLI=OFF -DQUELLBROOK_BUILD_TESTS=OFF \
  -DQUELLBROOK_BUILD_BENCH=OFF >/dev/null
cmake --build "$build_dir" -j"$(nproc)" --target "${targets[@]/#/fuzz_}" >/dev/null

# The page client's target answers on 127.0.0.1 and routes every request there through a proxy
# setting; where the system allows it, each run also gets a network of its own with loopback only.
isolated() {
  if unshare -rn true 2>/dev/null && command -v ip >/dev/null; then
    unshare -rn sh -c 'ip link set lo up && exec "$@"' sh "$@"
  else
    "$@"
  fi
}

max_len() {
  case "$1" in
    patterns | charset) echo 16384 ;;
    png) echo 65536 ;;
    page_client | aria2_answer) echo 8192 ;;
    part_record | file_origin) echo 16384 ;;
    *) echo 4096 ;;
  esac
}

failed=0
summary=()
for target in "${targets[@]}"; do
  binary="$build_dir/fuzz/fuzz_$target"
  work="$build_dir/fuzz-work/$target"
  artifacts="$build_dir/fuzz-artifacts/$target"
  log="$build_dir/fuzz-logs/$target.log"
  mkdir -p "$work" "$artifacts" "$(dirname "$log")"
  if [ "$seconds" -eq 0 ]; then
    length=(-runs=0)
  else
    length=(-max_total_time="$seconds")
  fi
  options=("${length[@]}" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=512 -max_len="$(max_len "$target")"
           -print_final_stats=1 -artifact_prefix="$artifacts/")
  if [ -f "fuzz/dict/$target.dict" ]; then
    options+=(-dict="fuzz/dict/$target.dict")
  fi
  seeds=("fuzz/corpus/$target")
  if [ -d "fuzz/regressions/$target" ]; then
    seeds+=("fuzz/regressions/$target")
  fi

  if [ "$seconds" -eq 0 ]; then
    echo "replaying the kept inputs of $target (log: $log)"
  else
    echo "fuzzing $target for $seconds s (log: $log)"
  fi
  status=0
  isolated nice -n 10 "$binary" "${options[@]}" "$work" "${seeds[@]}" >"$log" 2>&1 || status=$?

  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  coverage=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2 || true)
  if [ "$status" -ne 0 ] || [ -n "$(ls -A "$artifacts")" ] ||
     grep -qE 'ERROR: (Address|Leak|UndefinedBehavior)Sanitizer|runtime error:' "$log"; then
    result="FAILED (exit $status)"
    failed=1
    grep -E 'ERROR|runtime error|SUMMARY|Test unit written' "$log" | head -20 >&2 || true
  else
    result="ok"
  fi
  summary+=("$(printf '%-16s %8s s %12s runs %7s edges  %s' "$target" "$seconds" "${executions:-?}" "${coverage:-?}" "$result")")
done

echo
printf '%s\n' "${summary[@]}"
exit "$failed"
