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
source "$TARVO_SOURCE_DIR/tests/support/setup_box.sh"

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
  run_setup_and_press "$folder" 0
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
