#!/usr/bin/env bash
# Builds the benchmarks in an optimised build of their own, runs every one and prints the figures
# as one table (the full output of each stays in <build>/bench-logs/).
# Usage: bench/run-all.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh
build_dir="${1:-build-bench}"
benches=(round_trip_bench end_to_end_bench scraping_bench startup_bench)

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUELLBROOK_BUILD_TESTS=OFF -DQUELLBROOK_BUILD_BENCH=ON >/dev/null
cmake --build "$build_dir" -j2 --target "${benches[@]}" >/dev/null

logs="$build_dir/bench-logs"
mkdir -p "$logs"
for bench in "${benches[@]}"; do
  echo "running $bench"
  "$build_dir/bench/$bench" >"$logs/$bench.txt" 2>&1
done

echo
echo "| figure | Quellbrook | yardstick | ratio | target |"
echo "|---|---|---|---|---|"
for bench in "${benches[@]}"; do
  grep '^| ' "$logs/$bench.txt"
done
