# Setup.exe under Wine with its message box pressed through the X display,
# for the scripts that run the installer as a user does. They set $caption
# (the box's title) and define fail.
# shellcheck shell=bash

# run_setup_and_press DIR STATUS [PICTURE]: starts Setup.exe in DIR, waits
# for its message box, keeps a picture of the screen in PICTURE when one is
# named, presses the box's default button and expects exit status STATUS.
# $pid is the running Setup.exe meanwhile, for a trap that ends it.
run_setup_and_press() {
  (cd "$1" && exec wine Setup.exe) &
  pid=$!
  local id="" tries status=0
  for tries in $(seq 600); do
    id="$(xdotool search --onlyvisible --name "^$caption\$" 2>/dev/null | head -n 1)" && [ -n "$id" ] && break
    kill -0 "$pid" 2>/dev/null || { wait "$pid" || status=$?; fail "Setup.exe ended with status $status before showing a box"; }
    sleep 0.1
  done
  [ -n "$id" ] || fail "no message box \"$caption\" appeared"
  [ -z "${3:-}" ] || import -window root "$3"
  xdotool windowfocus --sync "$id"
  xdotool key Return
  timeout 60 tail --pid="$pid" -f /dev/null || fail "Setup.exe did not end after its box was pressed"
  wait "$pid" || status=$?
  pid=""
  [ "$status" = "$2" ] || fail "Setup.exe in $1 ended with status $status, expected $2"
}
