#!/usr/bin/env bash
# Tries the whole flow with no network: builds the tool and quellbrook-cli against a sample file
# host on 127.0.0.1 and starts both. Paste the printed address, press 分析, read the digits, press
# 提取地址, then 复制并下载; or run the printed quellbrook-cli line in another terminal.
#
#   tools/demo.sh [--no-window] [--code CODE] [--gbk-local-link]
#
# --no-window keeps only the demo host running, until Ctrl+C; --code makes every picture show
# CODE, for scripted runs; --gbk-local-link puts the file's name into the local link in GBK.
set -euo pipefail
cd "$(dirname "$0")/.."
# The tool reaches the demo host on 127.0.0.1 directly, past any proxy the user has set.
. tools/loopback_no_proxy.sh

window=1
code=
host_options=()
while [ $# -gt 0 ]; do
  case $1 in
    --no-window) window= ;;
    --code)
      [ $# -ge 2 ] || { echo "--code needs the four digits" >&2; exit 2; }
      code=$2
      host_options+=(--code "$2")
      shift
      ;;
    --gbk-local-link) host_options+=(--gbk-local-link) ;;
    *)
      echo "usage: tools/demo.sh [--no-window] [--code CODE] [--gbk-local-link]" >&2
      exit 2
      ;;
  esac
  shift
done

port="${DEMO_PORT:-8765}"
server="http://127.0.0.1:$port"
tools/install-deps.sh
cmake -S . -B build-demo -G Ninja -DFILE_HOST_SERVER="$server" \
  -DQUELLBROOK_BUILD_TESTS=OFF -DQUELLBROOK_BUILD_BENCH=OFF
cmake --build build-demo --target ${window:+quellbrook} quellbrook-cli quellbrook-demo-host

build-demo/tools/quellbrook-demo-host "${host_options[@]}" "$port" &
host_pid=$!
trap 'kill "$host_pid" 2>/dev/null || true' EXIT
sleep 0.3
kill -0 "$host_pid" 2>/dev/null || { echo "the demo host did not start (is port $port taken? set DEMO_PORT)" >&2; exit 1; }

share="$server/file/12345678"
cli="build-demo/cli/quellbrook-cli"
code_option=${code:+ --code $code}
cat <<EOF

Try the command line in another terminal (no_proxy=127.0.0.1 when a proxy is set):
  $cli$code_option --server $server $share --download
  $cli$code_option --server $server $share --aria2        # with aria2c --enable-rpc running
  $cli --json$code_option --server $server $share
Its manual page: man -l cli/quellbrook-cli.1

EOF

if [ -n "$window" ]; then
  build-demo/app/quellbrook
else
  echo "The demo host runs until Ctrl+C."
  wait "$host_pid"
fi
