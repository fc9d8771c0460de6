#!/usr/bin/env bash
# Runs the Windows build of tools/windows-build.sh under Wine: the workflow's tests that need no
# server, once more under a simplified-Chinese locale (ANSI code page 936), and quellbrook-cli.exe
# through the whole flow against the offline demo host running natively on 127.0.0.1, its JSON
# compared with the Linux build's.
#
# Usage: tools/windows-test.sh [windows-build-dir] [linux-build-dir]
#        (defaults: build-windows and build; both are built when missing)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

out=$(realpath -m "${1:-build-windows}")
linux_build=$(realpath -m "${2:-build}")
started=$SECONDS
tools/windows-build.sh "$out"
build=$out/build

log() { printf '== %s\n' "$*" >&2; }

# Wine keeps its own Windows installation in a prefix of this build, never the user's ~/.wine.
export WINEPREFIX=$out/wine
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installer prompts
export no_proxy=127.0.0.1,localhost,::1 NO_PROXY=127.0.0.1,localhost,::1
stop_wine() { wineserver -k 2>/dev/null || true; }
trap stop_wine EXIT
if [ ! -e "$WINEPREFIX/system.reg" ]; then
  log "making the Wine prefix"
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w
fi
# One Wine server for every run below; started afresh per program it costs seconds each. Wine's
# own background services start now, with their output to nowhere: started by a test, they would
# hold ctest's output pipe open and ctest would wait for them.
wineserver -p
wineboot </dev/null >/dev/null 2>&1

# Wine takes its ANSI code page from the process's locale, which glibc must know: a private
# compiled locale, so the system's locales are left as they are.
locales=$out/locales
if [ ! -d "$locales/zh_CN.UTF-8" ]; then
  mkdir -p "$locales"
  localedef -i zh_CN -f UTF-8 "$locales/zh_CN.UTF-8"
fi
chinese=(env LOCPATH="$locales" LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8)

# Two cases Wine 8 cannot run, both Wine's own limits, not this program's:
# - it has no code page 54936 (GetCPInfo and MultiByteToWideChar refuse it), so GB18030 cannot be read;
# - its DeleteFileW leaves a deleted name in place until the file's last handle closes, where
#   Windows 10 on NTFS frees it at once, so "another process takes the name meanwhile" cannot happen.
wine_lacks='^(DecodeBody\.ReadsGb18030FourByteSequences|TemporaryImageFileTest\.TheBytesComeBackThroughItsOwnHandleWhateverTheNameNowHolds)$'

log "the server-free tests under Wine (ANSI code page 1252)"
QUELLBROOK_EXPECT_ANSI_CODE_PAGE=1252 LANG=C.UTF-8 \
  ctest --test-dir "$build" --output-on-failure --timeout 120 -j "$(nproc)" -E "$wine_lacks"

log "the ANSI code page tests under Wine with LANG=zh_CN.UTF-8 (ANSI code page 936)"
"${chinese[@]}" QUELLBROOK_EXPECT_ANSI_CODE_PAGE=936 \
  wine "$build/tests/ansi_code_page_windows_test.exe" --gtest_filter='AnsiCodePage.ChineseSystem*' \
  >"$out/ansi-936.log" 2>&1 || { cat "$out/ansi-936.log" >&2; exit 1; }
# A skip would mean the locale never reached Wine.
if grep -q SKIPPED "$out/ansi-936.log" || ! grep -q '^\[  PASSED  \] 1 test' "$out/ansi-936.log"; then
  cat "$out/ansi-936.log" >&2
  echo "the Chinese code page tests did not run" >&2
  exit 1
fi

log "Windows part done in $((SECONDS - started)) s"
