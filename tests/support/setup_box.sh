# Setup.exe under Wine with its message box pressed through the X display,
# for the scripts that run the installer as a user does. They set $caption
# (the box's title) and define fail.
# shellcheck shell=bash
source "$(dirname "${BASH_SOURCE[0]}")/../e2e/wait.sh"

# run_setup_and_press DIR STATUS [PICTURE]: starts Setup.exe in DIR, waits
# for its message box, keeps a picture of the screen in PICTURE when one is
# named, presses the box's default button and expects exit status STATUS.
# $pid is the running Setup.exe meanwhile, for a trap that ends it.
run_setup_and_press() {
  (cd "$1" && exec wine Setup.exe) &
  pid=$!
  local id="" status=0
  box_shown() { id="$(xdotool search --onlyvisible --name "^$caption\$" 2>/dev/null | head -n 1)" && [ -n "$id" ]; }
  if ! wait_until --while "$pid" box_shown; then
    if kill -0 "$pid" 2>/dev/null; then fail "no message box \"$caption\" appeared"
    else wait "$pid" || status=$?; fail "Setup.exe ended with status $status before showing a box"; fi
  fi
  [ -z "${3:-}" ] || import -window root "$3"
  # Return on the default button until Setup ends: a key that comes before
  # the box takes input is lost, and is pressed again a moment later.
  setup_ended() { ! kill -0 "$pid" 2>/dev/null; }
  pressed() { setup_ended || { xdotool windowfocus --sync "$id" key Return 2>/dev/null; sleep 0.5; setup_ended; }; }
  [ -z "$id" ] || wait_until pressed || fail "Setup.exe did not end after its box was pressed"
  wait "$pid" || status=$?
  pid=""
  [ "$status" = "$2" ] || fail "Setup.exe in $1 ended with status $status, expected $2"
}
