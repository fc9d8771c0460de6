#!/usr/bin/env bash
# Redraws docs/screenshot.png: the real window after an extraction, under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh
cmake -S . -B build -G Ninja
cmake --build build --target quellbrook-screenshot
mkdir -p docs
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" build/tools/quellbrook-screenshot docs/screenshot.png
