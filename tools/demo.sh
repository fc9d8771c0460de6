#!/usr/bin/env bash
# Tries the whole flow with no network: builds the tool against a sample file host on
# 127.0.0.1 and starts both. Paste the printed address, press 分析, read the digits, press 提取地址.
set -euo pipefail
cd "$(dirname "$0")/.."
# The tool reaches the demo host on 127.0.0.1 directly, past any proxy the user has set.
. tools/loopback_no_proxy.sh

port="${DEMO_PORT:-8765}"
tools/install-deps.sh
cmake -S . -B build-demo -G Ninja -DFILE_HOST_SERVER="http://127.0.0.1:$port" \
  -DQUELLBROOK_BUILD_TESTS=OFF -DQUELLBROOK_BUILD_BENCH=OFF
cmake --build build-demo --target quellbrook quellbrook-demo-host

build-demo/tools/quellbrook-demo-host "$port" &
host_pid=$!
trap 'kill "$host_pid" 2>/dev/null || true' EXIT
sleep 0.3
build-demo/app/quellbrook
