#!/usr/bin/env bash
# Setup.exe under Wine, run from folders whose path the HotSync Manager
# could not load the conduit from as it stands: a folder named in Cyrillic
# (the ANSI code page is the Western one) and a path longer than 260
# characters. Each registers the folder's short form, which leads to the
# same folder. Message boxes are pressed through the X display.
set -euo pipefail

fail() { echo "FAIL: $*" >&2; exit 1; }
[ -n "${DISPLAY:-}" ] || fail "no X display: run the win32 tests inside xvfb-run"

caption='TarvoPalm Conduit installer'
work="$TARVO_TEST_TMP"
rm -rf "$work"
mkdir -p "$work"
# UTF-8 file names, and the Western (1252) ANSI code page that Wine takes for this locale.
export LANG=C.UTF-8 LC_ALL=
hotsync='HKCU\Software\U.S. Robotics\Pilot Desktop'

trap '[ -n "${pid:-}" ] && kill "$pid" 2>/dev/null; true' EXIT
# Starts Setup.exe in $1, presses its box's default button, expects exit status $2.
run_and_press_default() {
  (cd "$1" && exec wine Setup.exe) &
  pid=$!
  local id="" tries status=0
  for tries in $(seq 600); do
    id="$(xdotool search --onlyvisible --name "^$caption\$" 2>/dev/null | head -n 1)" && [ -n "$id" ] && break
    kill -0 "$pid" 2>/dev/null || { wait "$pid" || status=$?; fail "Setup.exe ended with status $status before showing a box"; }
    sleep 0.1
  done
  [ -n "$id" ] || fail "no message box \"$caption\" appeared"
  xdotool windowfocus --sync "$id"
  xdotool key Return
  timeout 60 tail --pid="$pid" -f /dev/null || fail "Setup.exe did not end after its box was pressed"
  wait "$pid" || status=$?
  pid=""
  [ "$status" = "$2" ] || fail "Setup.exe in $1 ended with status $status, expected $2"
}

conduit_value() {
  wine reg query "$hotsync\\Application1" /v Conduit | tr -d '\r' | sed -n 's/^    Conduit    REG_SZ    //p'
}

# Registers from folder $1 and checks the registered path: plain ASCII, at
# most 259 characters, naming TarvoPalmConduit.dll in that very folder.
check_folder() {
  local folder="$1" what="$2" registered unix
  mkdir -p "$folder"
  cp "$TARVO_BUILD_DIR/bin/Setup.exe" "$TARVO_BUILD_DIR/bin/TarvoPalmConduit.dll" "$folder/"
  wine reg delete "$hotsync" /f >/dev/null 2>&1 || true
  wine reg add "$hotsync\\Application0" /v Name /d Other /f >/dev/null
  run_and_press_default "$folder" 0
  registered="$(conduit_value)"
  [ -n "$registered" ] || fail "$what: nothing registered"
  LC_ALL=C grep -q '^[ -~]*$' <<<"$registered" || fail "$what: registered a path outside ASCII: $registered"
  [ "${#registered}" -le 259 ] || fail "$what: registered ${#registered} characters: $registered"
  [[ "$registered" == *'\TarvoPalmConduit.dll' ]] || fail "$what: registered $registered"
  unix="$(winepath -u "$registered" 2>/dev/null | tr -d '\r')"
  [ "$(realpath "$unix")" = "$(realpath "$folder/TarvoPalmConduit.dll")" ] ||
    fail "$what: $registered is $unix, not the conduit in $folder"
  echo "$what: registered $registered"
  wine reg delete "$hotsync" /f >/dev/null 2>&1 || true
}

check_folder "$work/Курсы валют" "Cyrillic folder"

long="$work"
while [ "${#long}" -le 300 ]; do long="$long/a folder with a rather long name"; done
check_folder "$long" "path of ${#long} characters"
echo "all checks passed"
