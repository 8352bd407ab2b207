#!/bin/bash
# The options dialog as a person meets it under Wine: hotsync.exe
# --configure and --info show the real windows on the virtual display; the
# mouse clicks them; screenshots of each state are left in the test's
# scratch directory (dialog-*.png) for a person to look at; OK leaves the
# settings in the Wine registry.
source "$TARVO_SOURCE_DIR/tests/e2e/lib.sh"

if [ -z "${DISPLAY:-}" ]; then
  echo "skipped: DISPLAY is not set (run under xvfb-run)"
  exit 77
fi
for tool in xdotool import convert; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is missing"; exit 77; }
done

OPTIONS="TarvoPalm 3.02 Conduit Options"
FIRST_START="TarvoPalm Conduit 1.01 Options (first start)"
KEY='HKLM\Software\Quenlis\TarvoPalm'
SHOT="$WORK/screen.png"  # not SCREEN: xdotool --shell sets that

# start_hotsync ARG...: hotsync.exe in the background, $hotsync its pid.
start_hotsync() {
  wine "$TARVO_BUILD_DIR/bin/hotsync.exe" "$@" >"$WORK/stdout.raw" 2>"$WORK/stderr.raw" &
  hotsync=$!
}

# wait_hotsync: waits for it to end, its output in $WORK/stdout.
hotsync_ended() { ! kill -0 "$hotsync" 2>/dev/null; }
wait_hotsync() {
  if ! wait_until hotsync_ended; then
    fail "hotsync.exe did not end after the dialog was closed"
    kill "$hotsync" 2>/dev/null || true
  fi
  wait "$hotsync" || true
  tr -d '\r' <"$WORK/stdout.raw" >"$WORK/stdout"
}

# find_dialog CAPTION: the X window of the dialog's client area in $window,
# its position on the screen in $left and $top.
find_dialog() {
  window=$(timeout 30 xdotool search --sync --onlyvisible --name "^$(printf '%s' "$1" | sed 's/[()]/\\&/g')\$" | head -1) || true
  if [ -z "$window" ]; then
    fail "no window \"$1\""
    return 1
  fi
  eval "$(xdotool getwindowgeometry --shell "$window")"
  left=$X
  top=$Y
}

# pixel X Y: the colour at client point X,Y of the dialog, as hex.
pixel() {
  import -window root "$SHOT"
  convert "$SHOT" -crop "1x1+$((left + $1))+$((top + $2))" -format '%[hex:p{0,0}]' info:
}

# wait_painted X Y COLOUR: waits until client point X,Y shows COLOUR.
painted() { [ "$(pixel "$1" "$2")" = "$3" ]; }
wait_painted() {
  wait_until painted "$1" "$2" "$3" || { fail "point $1,$2 of the dialog never showed $3"; return 1; }
}

# screenshot NAME: the dialog with a margin, as $WORK/dialog-NAME.png.
screenshot() {
  import -window root "$SHOT"
  convert "$SHOT" -crop "$((337 + 40))x$((235 + 60))+$((left - 20))+$((top - 40))" "$WORK/dialog-$1.png"
}

# click X Y: a mouse click at client point X,Y of the dialog.
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; }

# Points in the dialog's client area: group box controls are offset by the
# group box at 16,8.
USE_PROXY="40 32"
AUTHORIZE="40 88"
PROXY_EDIT="180 58"     # inside Edit4, right of its text
USER_EDIT="120 118"     # inside Edit6
OK_BUTTON="144 212"
CANCEL_BUTTON="216 212"
WHITE=FFFFFF

wine reg delete "$KEY" /f >/dev/null 2>&1 || true

# The first-start dialog of the default action, cancelled.
start_hotsync --info
if find_dialog "$FIRST_START"; then
  screenshot first-start
  # shellcheck disable=SC2086
  click $CANCEL_BUTTON
fi
wait_hotsync
grep -qxF 'GetConduitInfo(2): 0 0x00000000' "$WORK/stdout" || fail "--info: no default action"

# The options dialog: unchecked, then with proxy and authorisation, then OK.
start_hotsync --configure
if find_dialog "$OPTIONS"; then
  [ "$(pixel $PROXY_EDIT)" != "$WHITE" ] || fail "the proxy edit is shown before Use HTTP Proxy is checked"
  screenshot unchecked
  # shellcheck disable=SC2086
  { click $USE_PROXY && wait_painted $PROXY_EDIT $WHITE; } || true
  [ "$(pixel $USER_EDIT)" != "$WHITE" ] || fail "the user name edit is shown before Proxy Authorization is checked"
  # shellcheck disable=SC2086
  { click $AUTHORIZE && wait_painted $USER_EDIT $WHITE; } || true
  screenshot checked
  # shellcheck disable=SC2086
  click $OK_BUTTON
fi
wait_hotsync
grep -qxF 'CfgConduit: 0' "$WORK/stdout" || fail "--configure: CfgConduit did not answer 0"

wine reg query "$KEY" 2>/dev/null | tr -d '\r' >"$WORK/registry.txt" || true
for value in 'Use_Proxy    REG_DWORD    0x1' 'Proxy    REG_SZ    proxy' 'Port    REG_DWORD    0x1f90' \
             'Proxy_Authorize    REG_DWORD    0x1' 'UserName    REG_SZ'; do
  grep -qF -- "$value" "$WORK/registry.txt" || { fail "registry lacks \"$value\""; sed 's/^/  reg: /' "$WORK/registry.txt" >&2; }
done

echo "screenshots: $WORK/dialog-first-start.png $WORK/dialog-unchecked.png $WORK/dialog-checked.png"
finish
