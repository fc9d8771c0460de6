#!/usr/bin/env bash
# Builds the window for Windows (tools/windows-build.sh --window: Qt from Debian's source, once)
# and proves it under Wine on an Xvfb display:
#   - the programs import only Windows' own DLLs;
#   - the window's Qt Test programs pass on the offscreen platform;
#   - the real quellbrook.exe, driven from outside with xdotool under a simplified-Chinese locale
#     (ANSI code page 936), extracts from the demo host on 127.0.0.1: the four boxes, read back
#     through the clipboard, hold what the Linux build gives; the plain address reaches the desktop's
#     opener; the download managers' links leave no box hanging; a failing server shows the error box;
#   - the MSI installs, its window starts, and it uninstalls without a trace.
# Screenshots go to docs/windows-*.png.
#
# It takes long (Qt's first build alone is about 1,100 compile steps), so it is not part of
# .ci/run; tools/windows-test.sh is.
#
# Usage: tools/windows-window-test.sh [windows-build-dir [linux-build-dir [cmake-option...]]]
#        (defaults: build-windows and build; the cmake options go to the Windows build)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

out=$(realpath -m "${1:-build-windows}")
linux_build=$(realpath -m "${2:-build}")
# The window has its server built in; the demo host listens where the build says.
port=${DEMO_PORT:-28765}
code=4821
started=$SECONDS
tools/windows-build.sh --window "$out" -DFILE_HOST_SERVER="http://127.0.0.1:$port" "${@:3}"
build=$out/build
proof=$out/window-proof
rm -rf "$proof"
mkdir -p "$proof/bin"

log() { printf '== %s\n' "$*" >&2; }
fail() {
  echo "FAILED: $*" >&2
  # What the screen showed then, for whoever reads the failure.
  [ -n "${DISPLAY:-}" ] && import -window root "$proof/failure.png" 2>/dev/null &&
    echo "the screen at the failure: $proof/failure.png" >&2
  exit 1
}

. tools/wine_env.sh
# No menu entries from the installer's shortcut in the user's own desktop.
WINEDLLOVERRIDES+=";winemenubuilder.exe=d"

pids=()
stop_all() {
  local pid
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  wineserver -k 2>/dev/null || true
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
}
trap stop_all EXIT

# One X display for everything below: Wine's desktop process, which also hands the clipboard to
# X11, starts with the first program and keeps the display it found.
Xvfb -displayfd 3 -screen 0 1024x768x24 -dpi 96 -nolisten tcp 3>"$proof/display" 2>"$proof/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do
  [ -s "$proof/display" ] && break
  sleep 0.1
done
[ -s "$proof/display" ] || fail "Xvfb did not start"
DISPLAY=:$(cat "$proof/display")
export DISPLAY
# A Wine server left from the build's test listing would keep a desktop process with no display.
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true

start_wine

# --- What the programs import -------------------------------------------------------------------

# Windows' own DLLs are the ones every Windows has in System32; Wine's prefix has its own copy of
# each. A MinGW runtime, Qt or libcurl DLL would be missing on a bare Windows.
system32=$WINEPREFIX/drive_c/windows/system32
# An API set (api-ms-win-...: Qt's threads wait through one) is a name, not a file: the loader maps
# it to the DLL that implements it by its schema, apisetschema.dll, matching the name without its
# last version number. Windows has had the schema since Windows 7, Wine keeps one too.
api_sets=$(strings -el "$system32/apisetschema.dll")
[ -n "$api_sets" ] || fail "no API set schema in the Wine prefix"
windows_has() {
  local dll=$1
  case ${dll,,} in
    api-ms-win-*.dll)
      local set=${dll%.dll}
      grep -qiF -- "${set%-*}-" <<<"$api_sets"
      ;;
    *) [ -n "$(find "$system32" -maxdepth 1 -iname "$dll" -print -quit)" ] ;;
  esac
}
programs=("$build/app/quellbrook.exe" "$build/cli/quellbrook-cli.exe")
mapfile -t -O 2 programs < <(find "$build/tests/ui" -maxdepth 1 -name '*.exe' | sort)
for program in "${programs[@]}"; do
  dlls=$(x86_64-w64-mingw32-objdump -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort -fu)
  for dll in $dlls; do
    windows_has "$dll" ||
      fail "$(basename "$program") imports $dll, which Windows does not have"
  done
  log "$(basename "$program") imports only Windows' DLLs: $(tr '\n' ' ' <<<"$dlls")"
done

# --- The window's tests on the offscreen platform ----------------------------------------------

# Offscreen on Windows reads fonts from one folder rather than from the system: the Linux build's
# Chinese font (with its Latin letters), through Wine's Z: drive. Wine passes a QT_ variable on
# only with a WINE prefix (the tests' QT_QPA_PLATFORM likewise, see tests/ui/CMakeLists.txt);
# without the folder offscreen has no face at all.
fonts=$out/fonts
mkdir -p "$fonts"
ln -sfn /usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc "$fonts/"
[ -e "$fonts/NotoSansCJK-Regular.ttc" ] || fail "no Noto Sans CJK (fonts-noto-cjk)"
windows_fonts=$(winepath -w "$fonts")
log "the window's tests under Wine, offscreen"
WINEQT_QPA_FONTDIR=$windows_fonts LANG=C.UTF-8 \
  ctest --test-dir "$build/tests/ui" --output-on-failure --timeout 300 -j 2 2>&1 | tee "$proof/tests.log" ||
  fail "the window's tests"

# --- The real window on an X display -----------------------------------------------------------

# The desktop's opener under Wine is winebrowser, which hands web addresses to xdg-open: a stand-in
# that writes down what it is given comes first on PATH.
cat >"$proof/bin/xdg-open" <<SH
#!/bin/sh
printf '%s\n' "\$*" >>"$proof/opened.log"
SH
chmod +x "$proof/bin/xdg-open"
: >"$proof/opened.log"

if [ ! -f "$linux_build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$linux_build" -G Ninja >/dev/null
fi
cmake --build "$linux_build" --target quellbrook-demo-host quellbrook-cli >/dev/null

demo_pid=
start_demo() {
  : >"$proof/demo-host.log"
  # The window reads the local link's bytes through the ANSI code page, 936 here, as the file
  # host's own program did: the demo host's local link holds GBK, which the Linux build reads too.
  "$linux_build/tools/quellbrook-demo-host" --code "$code" --gbk-local-link "$port" >>"$proof/demo-host.log" 2>&1 &
  demo_pid=$!
  pids+=("$demo_pid")
  for _ in $(seq 300); do
    share_url=$(sed -n 's/^Sample share page: //p' "$proof/demo-host.log" || true)
    [ -n "$share_url" ] && return
    sleep 0.1
  done
  cat "$proof/demo-host.log" >&2
  fail "the demo host did not start"
}
stop_demo() {
  kill "$demo_pid" 2>/dev/null || true
  wait "$demo_pid" 2>/dev/null || true
}

# The window's size in its design; everything below is placed from its top left corner.
client_width=522
client_height=322

# Waits for a shown window whose whole title matches; prints its id.
wait_window() {
  local title=$1 id
  for _ in $(seq 300); do
    id=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -n1 || true)
    if [ -n "$id" ]; then
      echo "$id"
      return
    fi
    sleep 0.2
  done
  return 1
}

# Sets left and top: where the window's client area is on the screen. Without a window manager
# Wine draws the frame itself, inside the X window: an equal border left, right and below, the
# caption above.
find_client() {
  local id=$1 X Y WIDTH HEIGHT border
  eval "$(xdotool getwindowgeometry --shell "$id")"
  border=$(((WIDTH - client_width) / 2))
  left=$((X + border))
  top=$((Y + HEIGHT - client_height - border))
  if [ "$border" -lt 0 ] || [ "$top" -lt "$Y" ]; then
    fail "the window is ${WIDTH}x$HEIGHT, smaller than its design"
  fi
}

# A press at a point of the window's client area.
click() {
  xdotool mousemove --sync $((left + $1)) $((top + $2)) click 1
}

# The window's client area as a PNG.
shoot() {
  import -window root -crop "${client_width}x$client_height+$left+$top" +repage "$1"
}

# One region of the client area (left top width height), as text that changes when its pixels do.
region_sum() {
  import -window root -crop "$3x$4+$((left + $1))+$((top + $2))" +repage ppm:- | md5sum
}

# Waits until a region of the client area (left top width height) no longer shows `before`.
wait_change() {
  local before=$1
  shift
  for _ in $(seq 200); do
    [ "$(region_sum "$@")" != "$before" ] && return
    sleep 0.1
  done
  return 1
}

# What reached the xdg-open stand-in, one address a line. Qt hands a web address to the shell
# percent-encoded, as it hands it to xdg-open on Linux; decoded it is the box's text again.
opened_addresses() {
  python3 -c 'import sys, urllib.parse
for line in open(sys.argv[1], encoding="utf-8"):
    print(urllib.parse.unquote(line.rstrip("\n")))' "$proof/opened.log"
}

clipboard() {
  timeout 10 xclip -o -selection clipboard 2>/dev/null || true
}

# The windows shown now, one id a line.
shown_windows() {
  xdotool search --onlyvisible --name '.*' 2>/dev/null | sort || true
}

# Closes every window shown since `before` with its button; fails if one stays.
close_new_windows() {
  local before=$1 id name X Y WIDTH HEIGHT new
  new=$(comm -13 <(echo "$before") <(shown_windows))
  [ -n "$new" ] || log "  no box appeared"
  for id in $new; do
    name=$(xdotool getwindowname "$id" 2>/dev/null || true)
    eval "$(xdotool getwindowgeometry --shell "$id")"
    log "  a window appeared: \"$name\", ${WIDTH}x$HEIGHT; closing it with its button"
    # Without a window manager the keyboard does not follow to the box, so its one button, which
    # Qt and Windows alike put in the bottom right corner, is pressed.
    # Held a moment: Wine misses a press and release that come at once.
    xdotool mousemove --sync $((X + WIDTH - 48)) $((Y + HEIGHT - 22)) mousedown 1 sleep 0.2 mouseup 1 2>/dev/null || true
    for _ in $(seq 50); do
      shown_windows | grep -qx "$id" || break
      sleep 0.1
    done
    if shown_windows | grep -qx "$id"; then
      fail "the window \"$name\" stays open"
    fi
  done
}

# Where each control's centre is, from the top left corner of the client area (TForm1.ui).
edit1=(302 37)
button1=(478 37)
edit2=(367 117)
button2=(460 117)
image1=(88 86 145 57)
plain_box=(106 191 296 14)  # left top width height, inside the plain address box's frame
copy_buttons=("460 198" "460 229" "459 259" "460 288")
box_names=(plain thunder xuanfeng flashget)

start_demo
"$linux_build/cli/quellbrook-cli" --code "$code" --json --server "http://127.0.0.1:$port" "$share_url" \
  >"$proof/linux.json"

log "quellbrook.exe under Wine on $DISPLAY, LANG=zh_CN.UTF-8 (ANSI code page 936)"
(cd "$proof" && PATH="$proof/bin:$PATH" exec "${chinese[@]}" wine "$build/app/quellbrook.exe") \
  >"$proof/window.log" 2>&1 &
window_pid=$!
pids+=("$window_pid")
window=$(wait_window 'Quellbrook - Tarnquill 出品') || fail "the window did not open"
find_client "$window"
log "  the window is at $left,$top"
sleep 1
shoot "$proof/first-screen.png"

click "${edit1[@]}"
xdotool type --delay 30 "$share_url"
before=$(region_sum "${image1[@]}")
click "${button1[@]}"
wait_change "$before" "${image1[@]}" || fail "the verification picture did not appear after 分析"
sleep 1
click "${edit2[@]}"
xdotool type --delay 30 "$code"
before=$(region_sum "${plain_box[@]}")
click "${button2[@]}"
# The plain box's pixels tell when the addresses have come, and that the boxes draw their text at
# all (with a face Qt fell back to blindly they once drew none; see docs/windows.md).
wait_change "$before" "${plain_box[@]}" || fail "the plain address box drew no text after 提取地址"
# The focus leaves the code box for the window's background, so every box is drawn as it rests.
click 260 160
sleep 1
shoot "$proof/after-extraction.png"

# Each box through its copy button: the clipboard is Wine's, handed to X11.
for index in 0 1 2 3; do
  name=${box_names[$index]}
  expected=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$proof/linux.json" "$name")
  before=$(shown_windows)
  : >"$proof/opened.log"
  # shellcheck disable=SC2086 # two numbers
  click ${copy_buttons[$index]}
  sleep 2
  copied=$(clipboard)
  [ "$copied" = "$expected" ] || fail "复制并下载 of the $name box copied \"$copied\", not \"$expected\""
  log "  $name: $copied"
  opened=$(tr '\n' ' ' <"$proof/opened.log")
  if [ "$name" = plain ]; then
    for _ in $(seq 50); do
      opened_addresses | grep -qxF "$expected" && break
      sleep 0.2
    done
    opened_addresses | grep -qxF "$expected" || fail "the plain address did not reach xdg-open: $(cat "$proof/opened.log")"
    log "  the plain address reached xdg-open through winebrowser"
  else
    log "  reached xdg-open: ${opened:-nothing}"
    close_new_windows "$before"
  fi
done
# The window still answers: a fresh press copies again.
printf 'nothing' | xclip -selection clipboard
# shellcheck disable=SC2086
click ${copy_buttons[0]}
sleep 2
[ "$(clipboard)" = "$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["plain"])' "$proof/linux.json")" ] ||
  fail "the window no longer answers after the download managers' links"

# A server that stops answering: the next 分析 ends in the error box.
stop_demo
before=$(shown_windows)
click "${button1[@]}"
error_box=$(wait_window 'Quellbrook') || fail "no error box after the server stopped"
sleep 1
# The box with the window behind it, as the user sees the two.
eval "$(xdotool getwindowgeometry --shell "$error_box")"
x0=$((X < left ? X : left))
y0=$((Y < top ? Y : top))
x1=$((X + WIDTH > left + client_width ? X + WIDTH : left + client_width))
y1=$((Y + HEIGHT > top + client_height ? Y + HEIGHT : top + client_height))
import -window root -crop "$((x1 - x0))x$((y1 - y0))+$x0+$y0" +repage "$proof/error.png"
log "  the error box is shown (${WIDTH}x$HEIGHT)"
close_new_windows "$before"
wine taskkill /im quellbrook.exe >/dev/null 2>&1 || true
wait "$window_pid" 2>/dev/null || true

# --- The installer -----------------------------------------------------------------------------

msi=$(ls "$build"/quellbrook-*-x64.msi)
program_files=$WINEPREFIX/drive_c/Program\ Files
installed=$program_files/Quellbrook
log "installing $(basename "$msi")"
# What the installer carries is what the window's version resource says.
resources=$(x86_64-w64-mingw32-windres -J coff -O rc -i "$(find "$build/app/windows" -name 'quellbrook.rc.res')")
company=$(sed -n 's/.*"CompanyName", "\(.*\)".*/\1/p' <<<"$resources")
file_version=$(sed -n 's/.*"FileVersion", "\(.*\)".*/\1/p' <<<"$resources")
# msiinfo writes the table as Windows text, each line ending in CR LF.
properties=$(msiinfo export "$msi" Property | tr -d '\r')
grep -qx "Manufacturer	$company" <<<"$properties" || fail "the installer's maker is not \"$company\""
grep -qx "ProductVersion	${file_version%.*}" <<<"$properties" || fail "the installer's version is not $file_version"
wine msiexec /i "$(winepath -w "$msi")" /qn || fail "msiexec /i"
cmp -s "$installed/quellbrook.exe" "$build/app/quellbrook.exe" || fail "quellbrook.exe is not installed"
cmp -s "$installed/quellbrook-cli.exe" "$build/cli/quellbrook-cli.exe" || fail "quellbrook-cli.exe is not installed"
shortcut=$(find "$WINEPREFIX/drive_c" -ipath '*start menu/programs/quellbrook.lnk' | head -n1)
[ -n "$shortcut" ] || fail "no Start-menu shortcut"
wine uninstaller --list >"$proof/uninstall-entries.txt" 2>/dev/null
grep -q 'Quellbrook' "$proof/uninstall-entries.txt" || fail "no uninstall entry"
log "  installed: $(cd "$installed" && echo *), ${shortcut#"$WINEPREFIX/"}, and $(grep Quellbrook "$proof/uninstall-entries.txt")"
wine "$installed/quellbrook-cli.exe" --version >"$proof/installed-cli.txt" 2>&1 || fail "the installed quellbrook-cli.exe does not start"
log "  installed quellbrook-cli.exe --version: $(head -n1 "$proof/installed-cli.txt")"

(cd "$proof" && exec "${chinese[@]}" wine 'C:\Program Files\Quellbrook\quellbrook.exe') >"$proof/installed-window.log" 2>&1 &
installed_pid=$!
pids+=("$installed_pid")
window=$(wait_window 'Quellbrook - Tarnquill 出品') || fail "the installed window did not open"
find_client "$window"
sleep 2
shoot "$proof/installed.png"
wine taskkill /im quellbrook.exe >/dev/null 2>&1 || true
wait "$installed_pid" 2>/dev/null || true

log "uninstalling"
wine msiexec /x "$(winepath -w "$msi")" /qn || fail "msiexec /x"
[ ! -e "$installed" ] || fail "the uninstall left $(find "$installed" | tr '\n' ' ')"
[ -z "$(find "$WINEPREFIX/drive_c" -ipath '*start menu/programs/quellbrook.lnk')" ] || fail "the shortcut stays"
wine uninstaller --list 2>/dev/null | grep -q Quellbrook && fail "the uninstall entry stays"
log "  nothing of Quellbrook is left in Program Files"

# --- The pictures ------------------------------------------------------------------------------

for picture in after-extraction installed; do
  size=$(identify -format '%wx%h' "$proof/$picture.png")
  [ "$size" = "$(identify -format '%wx%h' docs/screenshot.png)" ] || fail "$picture.png is $size, not the Linux window's size"
done
cp "$proof/after-extraction.png" docs/windows-window.png
cp "$proof/error.png" docs/windows-error.png
cp "$proof/installed.png" docs/windows-installed.png
log "docs/windows-window.png, docs/windows-error.png and docs/windows-installed.png written; against docs/screenshot.png:"
compare -metric RMSE docs/screenshot.png docs/windows-window.png null: 2>&1 | sed 's/^/   RMSE /' >&2 || true
echo >&2
log "the window's proof under Wine passed in $((SECONDS - started)) s"
