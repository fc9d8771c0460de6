#!/usr/bin/env bash
# Installs what is missing, builds the tool and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh
cmake -S . -B build -G Ninja
cmake --build build
if [ ! -x build/app/quellbrook ]; then
  echo "The window is not there yet: the workflow library and its tests are built, but no quellbrook executable."
  exit 0
fi
exec build/app/quellbrook "$@"
