#!/usr/bin/env bash
# Takes docs/cli-terminal.txt again: quellbrook-cli asking for the code against the offline demo
# host, in a tmux window of 80 x 22, captured with its colours (cat the file in a terminal to see it),
# and draws that capture cell by cell as docs/cli-terminal.png.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v tmux >/dev/null; then
  echo "This needs tmux (apt-get install tmux)." >&2
  exit 1
fi
tools/install-deps.sh
cmake -S . -B build -G Ninja
cmake --build build --target quellbrook-cli quellbrook-demo-host quellbrook-terminal-png

port="${DEMO_PORT:-8765}"
share="http://127.0.0.1:$port/file/12345678"
socket="quellbrook-capture-$$"
build/tools/quellbrook-demo-host "$port" >/dev/null &
host_pid=$!
trap 'tmux -L "$socket" kill-server 2>/dev/null || true; kill "$host_pid" 2>/dev/null || true' EXIT
sleep 0.3

command="quellbrook-cli --server http://127.0.0.1:$port $share"
tmux -L "$socket" -f /dev/null new-session -d -x 80 -y 22 \
  "printf '%s\n' '\$ $command'; env no_proxy=127.0.0.1 NO_PROXY=127.0.0.1 TERM=xterm-256color build/cli/$command; sleep 60"
for _ in $(seq 100); do
  if tmux -L "$socket" capture-pane -p | grep -q "Verification code:"; then
    break
  fi
  sleep 0.1
done
tmux -L "$socket" capture-pane -e -p >docs/cli-terminal.txt
build/tools/quellbrook-terminal-png docs/cli-terminal.txt docs/cli-terminal.png
echo "Wrote docs/cli-terminal.txt and docs/cli-terminal.png"
