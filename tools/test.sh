#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
# Usage: tools/test.sh [build-dir] [extra cmake arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/loopback_no_proxy.sh

tools/install-deps.sh
build_dir="${1:-build}"
shift || true

# The benchmarks are built (not run) too, so a change that breaks them fails here.
cmake -S . -B "$build_dir" -G Ninja -DQUELLBROOK_BUILD_BENCH=ON "$@"
cmake --build "$build_dir"
# The window tests need no display.
QT_QPA_PLATFORM=offscreen ctest --test-dir "$build_dir" --output-on-failure --timeout 300
