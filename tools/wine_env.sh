# shellcheck shell=bash disable=SC2034,SC2154 # out comes from the script; chinese goes to it
# Wine as the Windows proofs run it, sourced by tools/windows-test.sh and
# tools/windows-window-test.sh after they have set `out`, the Windows build folder.

# Wine keeps its own Windows installation in a prefix of this build, never the user's ~/.wine;
# no Mono or Gecko installer is asked for.
export WINEPREFIX=$out/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export no_proxy=127.0.0.1,localhost,::1 NO_PROXY=127.0.0.1,localhost,::1

# Makes the prefix if there is none yet, then starts one Wine server for every run that follows;
# started afresh per program it costs seconds each. Wine's own background services start now, with
# their output to nowhere: started by a test, they would hold ctest's output pipe open and ctest
# would wait for them.
start_wine() {
  if [ ! -e "$WINEPREFIX/system.reg" ]; then
    printf '== %s\n' "making the Wine prefix" >&2
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w
  fi
  wineserver -p
  wineboot </dev/null >/dev/null 2>&1
}

# Wine takes its ANSI code page from the process's locale, which glibc must know: a private
# compiled locale, so the system's locales are left as they are. `chinese` runs a command under it
# (ANSI code page 936).
locales=$out/locales
if [ ! -d "$locales/zh_CN.UTF-8" ]; then
  mkdir -p "$locales"
  localedef -i zh_CN -f UTF-8 "$locales/zh_CN.UTF-8"
fi
chinese=(env LOCPATH="$locales" LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8)
