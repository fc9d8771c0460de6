#!/usr/bin/env bash
# Runs the Windows build of tools/windows-build.sh under Wine: the workflow's tests that need no
# server, once more under a simplified-Chinese locale (ANSI code page 936), and quellbrook-cli.exe
# through the whole flow against the offline demo host running natively on 127.0.0.1, its JSON
# compared with the Linux build's.
#
# Usage: tools/windows-test.sh [windows-build-dir [linux-build-dir [cmake-option...]]]
#        (defaults: build-windows and build; both are built when missing; the cmake options go to
#        the Windows build of the project)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

out=$(realpath -m "${1:-build-windows}")
linux_build=$(realpath -m "${2:-build}")
started=$SECONDS
tools/windows-build.sh "$out" "${@:3}"
build=$out/build

log() { printf '== %s\n' "$*" >&2; }

. tools/wine_env.sh
stop_wine() { wineserver -k 2>/dev/null || true; }
trap stop_wine EXIT
start_wine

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
  wine "$build/tests/workflow/platform/ansi_code_page_windows_test.exe" --gtest_filter='AnsiCodePage.ChineseSystem*' \
  >"$out/ansi-936.log" 2>&1 || { cat "$out/ansi-936.log" >&2; exit 1; }
# A skip would mean the locale never reached Wine.
if grep -q SKIPPED "$out/ansi-936.log" || ! grep -q '^\[  PASSED  \] 1 test' "$out/ansi-936.log"; then
  cat "$out/ansi-936.log" >&2
  echo "the Chinese code page tests did not run" >&2
  exit 1
fi


# --- quellbrook-cli.exe through the whole flow ------------------------------------------------

if [ ! -f "$linux_build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$linux_build" -G Ninja >/dev/null
fi
cmake --build "$linux_build" --target quellbrook-demo-host quellbrook-cli >/dev/null
demo_host=$linux_build/tools/quellbrook-demo-host
linux_cli=$linux_build/cli/quellbrook-cli
windows_cli=$build/cli/quellbrook-cli.exe
code=4821
port=$((20000 + RANDOM % 20000))

demo_pid=
stop_demo() {
  if [ -n "$demo_pid" ]; then
    kill "$demo_pid" 2>/dev/null || true
    wait "$demo_pid" 2>/dev/null || true
    demo_pid=
  fi
}
trap 'stop_demo; stop_wine' EXIT

# Starts the demo host natively on 127.0.0.1 with a fixed code; sets share_url.
start_demo() {
  stop_demo
  # Made here, not by the background job's redirection, which may not have run yet when it is read.
  : >"$out/demo-host.log"
  "$demo_host" --code "$code" "$@" "$port" >>"$out/demo-host.log" 2>&1 &
  demo_pid=$!
  for _ in $(seq 300); do
    share_url=$(sed -n 's/^Sample share page: //p' "$out/demo-host.log" || true)
    [ -n "$share_url" ] && return
    sleep 0.1
  done
  echo "the demo host did not start" >&2
  cat "$out/demo-host.log" >&2
  exit 1
}

# One share through both builds with --code and --json.
run_both() {
  local name=$1
  shift
  "$linux_cli" --code "$code" --json --server "http://127.0.0.1:$port" "$share_url" >"$out/$name-linux.json"
  "$@" wine "$windows_cli" --code "$code" --json --server "http://127.0.0.1:$port" "$share_url" \
    >"$out/$name-windows.json"
}

log "quellbrook-cli.exe under Wine, Chinese locale, a local link holding GBK bytes"
start_demo --gbk-local-link
run_both gbk "${chinese[@]}"
if ! cmp -s "$out/gbk-linux.json" "$out/gbk-windows.json"; then
  echo "the Windows build's JSON differs from the Linux build's:" >&2
  diff "$out/gbk-linux.json" "$out/gbk-windows.json" >&2 || true
  exit 1
fi
grep -q "\"plain\":\"http://127.0.0.1:$port/dl/示例文件.zip\"" "$out/gbk-windows.json" ||
  { echo "the GBK local link did not decode to 示例文件.zip" >&2; exit 1; }
cat "$out/gbk-windows.json"

# A Western Windows reads the same link's bytes through its own code page, as the file host's
# own program did there; everything else is the same as on Linux.
log "quellbrook-cli.exe under Wine, Western locale (ANSI code page 1252), a UTF-8 local link"
start_demo
run_both western env LANG=C.UTF-8
python3 - "$out/western-linux.json" "$out/western-windows.json" "$port" <<'PY'
import json, sys
linux, windows = (json.loads(open(path, encoding="utf-8").read()) for path in sys.argv[1:3])
if {k: v for k, v in linux.items() if k != "plain"} != {k: v for k, v in windows.items() if k != "plain"}:
    sys.exit(f"the two builds differ beyond the local link's name:\n{linux}\n{windows}")
if windows["plain"] == linux["plain"] or not windows["plain"].startswith(f"http://127.0.0.1:{sys.argv[3]}/dl/"):
    sys.exit(f"code page 1252 should read the UTF-8 name otherwise: {windows['plain']}")
print("plain, read through code page 1252:", windows["plain"])
PY

# --- --captcha-command: cmd.exe, the picture's path, the job object -----------------------------

helpers=$build/tests
fake_ocr=$(winepath -w "$helpers/fake_ocr.exe")
stand_in=$(winepath -w "$helpers/helper_stand_in_windows.exe")
helper_dir=$WINEPREFIX/drive_c/helper-proof
rm -rf "$helper_dir"
# Blanks and what cmd.exe would parse outside quotes; no '%': Wine's cmd.exe expands a variable's
# value again (see docs/windows.md), where Windows' expands it once.
picture_dir='a b & c ^d !e! (1) ;=,'
mkdir -p "$helper_dir/$picture_dir"

# quellbrook-cli.exe with a --captcha-command; the JSON to $out/helper-NAME.json. A broken job
# object would leave it waiting for its helper: `timeout` turns that into a failure, not a hang.
run_helper() {
  local name=$1
  shift
  timeout 120 wine "$windows_cli" --json --server "http://127.0.0.1:$port" "$@" "$share_url" \
    >"$out/helper-$name.json" 2>"$out/helper-$name.err" || true
}
expect_json() {
  local name=$1 expected=$2
  grep -qF "$expected" "$out/helper-$name.json" || {
    echo "--captcha-command ($name) gave, not $expected:" >&2
    cat "$out/helper-$name.json" "$out/helper-$name.err" >&2
    exit 1
  }
}
# The process whose number the helper wrote to the marker has ended.
expect_gone() {
  local marker=$1 what=$2
  wine "$helpers/helper_stand_in_windows.exe" gone "$(winepath -w "$marker")" >&2 ||
    { echo "$what still runs after quellbrook-cli.exe has ended" >&2; exit 1; }
}

log "--captcha-command under Wine: a helper that reads the code from the picture"
run_helper reads --captcha-file "C:\\helper-proof\\$picture_dir\\captcha.png" \
  --captcha-command "\"$fake_ocr\" --record C:\\helper-proof\\given.txt"
expect_json reads "\"plain\":\"http://127.0.0.1:$port/dl/"
# The path arrived as one argument, byte for byte, through cmd.exe and the C runtime's parser.
printf 'C:\\helper-proof\\%s\\captcha.png\n' "$picture_dir" >"$out/helper-given.expected"
tr -d '\r' <"$helper_dir/given.txt" | cmp -s - "$out/helper-given.expected" ||
  { echo "the helper was given another path:" >&2; cat "$helper_dir/given.txt" >&2; exit 1; }

log "--captcha-command under Wine: cmd.exe's own commands, and a failing one"
run_helper shell --captcha-command "echo $code&rem"
expect_json shell "\"plain\":\"http://127.0.0.1:$port/dl/"
run_helper fails --captcha-command "exit 3"
expect_json fails '"message":"--captcha-command: the command exited with status 3"'

log "--captcha-command under Wine: a helper that never answers is stopped at the time limit"
run_helper silent --captcha-timeout 2 --captcha-command "\"$stand_in\" silent C:\\helper-proof\\silent"
expect_json silent '"message":"--captcha-command: no code within 2 seconds (--captcha-timeout); the command was stopped"'
expect_gone "$helper_dir/silent" "the helper that never answered"

log "--captcha-command under Wine: a child that outlives its helper ends with the helper's job"
run_helper orphan --captcha-command "\"$stand_in\" orphan C:\\helper-proof\\orphan $code"
expect_json orphan "\"plain\":\"http://127.0.0.1:$port/dl/"
expect_gone "$helper_dir/orphan" "the helper's child"

# --- --aria2: the hand-off to a real aria2c ---------------------------------------------------

log "--aria2 under Wine: the plain address handed to Debian's aria2c on 127.0.0.1"
aria2_dir=$out/aria2-downloads
rm -rf "$aria2_dir"
mkdir -p "$aria2_dir"
aria2_port=$((port + 1))
aria2_secret=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
printf '%s\n' "$aria2_secret" >"$out/aria2-secret"
aria2_pid=
stop_aria2() {
  if [ -n "$aria2_pid" ]; then
    kill "$aria2_pid" 2>/dev/null || true
    wait "$aria2_pid" 2>/dev/null || true
    aria2_pid=
  fi
}
trap 'stop_aria2; stop_demo; stop_wine' EXIT
aria2c --no-conf --enable-rpc --rpc-listen-all=false --rpc-listen-port="$aria2_port" \
  --rpc-secret="$aria2_secret" --dir="$aria2_dir" --quiet=true --file-allocation=none \
  --auto-file-renaming=false --stop-with-process=$$ &
aria2_pid=$!
# The name the local link gives is Chinese: read as the file host's program reads it there.
start_demo --gbk-local-link
"${chinese[@]}" timeout 120 wine "$windows_cli" --json --code "$code" --server "http://127.0.0.1:$port" \
  --aria2 --aria2-rpc "http://127.0.0.1:$aria2_port/jsonrpc" \
  --aria2-secret-file "$(winepath -w "$out/aria2-secret")" "$share_url" >"$out/aria2.json" ||
  { echo "the hand-off to aria2 failed:" >&2; cat "$out/aria2.json" >&2; exit 1; }
# aria2 fetches the file itself: it must come whole, and be the file the demo host serves.
python3 - "$out/aria2.json" "$aria2_port" "$aria2_secret" <<'PY'
import hashlib, json, sys, time, urllib.parse, urllib.request
report = json.loads(open(sys.argv[1], encoding="utf-8").read())
port, secret = sys.argv[2], sys.argv[3]
if "gid" not in report:
    sys.exit(f"no aria2 GID in the report: {report}")
no_proxy = urllib.request.build_opener(urllib.request.ProxyHandler({}))
def call(method, *params):
    body = json.dumps({"jsonrpc": "2.0", "id": "proof", "method": method,
                       "params": ["token:" + secret, *params]}).encode()
    request = urllib.request.Request(f"http://127.0.0.1:{port}/jsonrpc", body,
                                     {"Content-Type": "application/json"})
    return json.loads(no_proxy.open(request).read())["result"]
# Until aria2 says the download is over; a hang guard, not a measurement.
for _ in range(1200):
    status = call("aria2.tellStatus", report["gid"])
    if status["status"] in ("complete", "error", "removed"):
        break
    time.sleep(0.1)
if status["status"] != "complete":
    sys.exit(f"aria2 did not complete the download: {status}")
path = status["files"][0]["path"]
fetched = open(path, "rb").read()
address = urllib.parse.urlsplit(report["plain"])
served = no_proxy.open(address._replace(path=urllib.parse.quote(address.path)).geturl()).read()
if hashlib.sha256(fetched).digest() != hashlib.sha256(served).digest():
    sys.exit(f"aria2's {path} ({len(fetched)} bytes) is not the served file ({len(served)} bytes)")
print(f"aria2 fetched {path}: {len(fetched)} bytes, the demo host's file")
PY
stop_aria2
stop_demo

# --- quellbrook-cli.exe --download: a whole download, a resume, a re-run -----------------------

log "quellbrook-cli.exe --download under Wine: a whole download, a resume, a re-run"
start_demo --gbk-local-link
downloads=$out/downloads
rm -rf "$downloads"
mkdir -p "$downloads/linux" "$downloads/whole" "$downloads/resumed"
# The folder as Wine's Z: drive shows it.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
download_into() {
  local folder=$1 name=$2
  "${chinese[@]}" wine "$windows_cli" --code "$code" --json --server "http://127.0.0.1:$port" "$share_url" \
    --download -d "$(windows_path "$folder")" >"$out/download-$name.json" 2>"$out/download-$name.err" ||
    { cat "$out/download-$name.json" "$out/download-$name.err" >&2; echo "the $name download failed" >&2; exit 1; }
}
"$linux_cli" --code "$code" --server "http://127.0.0.1:$port" "$share_url" --download -d "$downloads/linux" >/dev/null
sample=$downloads/linux/示例文件.zip

download_into "$downloads/whole" whole
cmp "$sample" "$downloads/whole/示例文件.zip" || { echo "the Windows download differs from the Linux one" >&2; exit 1; }
# Nothing but the file: the part was renamed by its handle and its record removed.
[ "$(ls -A "$downloads/whole")" = "示例文件.zip" ] || { ls -la "$downloads/whole" >&2; exit 1; }

# What a run stopped after a third of the file leaves: the part and its record.
python3 - "$sample" "$downloads/resumed" "http://127.0.0.1:$port/dl/示例文件.zip" <<'PY'
import http.client, sys, urllib.parse
sample, folder, address = sys.argv[1:4]
data = open(sample, "rb").read()
url = urllib.parse.urlsplit(address)
connection = http.client.HTTPConnection(url.hostname, url.port)
connection.request("GET", urllib.parse.quote(url.path), headers={"Range": "bytes=0-0"})
tag = connection.getresponse().getheader("ETag")
open(f"{folder}/示例文件.zip.part", "wb").write(data[: len(data) // 3])
open(f"{folder}/示例文件.zip.part.info", "w").write(
    f"quellbrook part 1\naddress {address}\nvalidator {tag}\nlength {len(data)}\n")
PY
download_into "$downloads/resumed" resumed
cmp "$sample" "$downloads/resumed/示例文件.zip" || { echo "the resumed download differs" >&2; exit 1; }
third=$(($(stat -c %s "$sample") / 3))
grep -q "file request, Range: bytes=$third-: HTTP/1.1 206 Partial Content" "$out/demo-host.log" ||
  { cat "$out/demo-host.log" >&2; echo "the Windows build did not resume from byte $third" >&2; exit 1; }

# Wine has no named streams, so the Zone.Identifier mark cannot be kept: the re-run says so once and
# fetches the share beside the first file, which stays as it was (docs/windows.md).
download_into "$downloads/whole" rerun
grep -q '"file":".*示例文件 (1).zip"' "$out/download-rerun.json" ||
  { cat "$out/download-rerun.json" >&2; echo "the re-run did not use the next name" >&2; exit 1; }
grep -q "keeps no file attributes" "$out/download-rerun.err" || { cat "$out/download-rerun.err" >&2; exit 1; }
cmp "$sample" "$downloads/whole/示例文件.zip"
[ "$(ls -A "$downloads/whole" | wc -l)" -eq 2 ] || { ls -la "$downloads/whole" >&2; exit 1; }
stop_demo

log "Windows part done in $((SECONDS - started)) s"
