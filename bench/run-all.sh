#!/usr/bin/env bash
# Builds the benchmarks in an optimised build of their own, runs every one and prints the figures
# as one table (the full output of each stays in <build>/bench-logs/).
# Usage: bench/run-all.sh [build-dir]
# The capped download takes its sizes from the environment (see bench/capped_download_bench.cpp),
# for a shorter run: QUELLBROOK_BENCH_MIB=50 QUELLBROOK_BENCH_ROUNDS=1 bench/run-all.sh
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh --bench
build_dir="${1:-build-bench}"
benches=(round_trip_bench end_to_end_bench scraping_bench startup_bench)

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUELLBROOK_BUILD_TESTS=OFF -DQUELLBROOK_BUILD_BENCH=ON >/dev/null
# The batch runs through quellbrook-cli, which a build without the command line does not have.
if cmake --build "$build_dir" --target help | grep -q '^batch_bench:'; then
  benches=(round_trip_bench batch_bench end_to_end_bench scraping_bench startup_bench)
fi
# The built-in download belongs to the command line too.
if cmake --build "$build_dir" --target help | grep -q '^download_bench:'; then
  benches+=(download_bench)
fi
# The same through quellbrook-cli against a real nginx, beside aria2c, curl and plain libcurl.
if cmake --build "$build_dir" --target help | grep -q '^capped_download_bench:'; then
  benches+=(capped_download_bench)
fi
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
if [[ ! " ${benches[*]} " == *" batch_bench "* ]]; then
  echo "| 20 shares through quellbrook-cli at 50 ms round trip | not measured: this build has no quellbrook-cli | - | - | <= 1.5 x one |"
fi
