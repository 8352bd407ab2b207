#!/bin/bash
# scripts/wine-run as a developer uses it without a display: --help; the
# installer's message boxes answered (the question No, or Yes with
# --answer yes; a box with an OK button closed), each said on standard
# error; and, in a prefix named by WINEPREFIX that it makes itself, a
# program that waits is ended on TERM together with everything wine-run
# started, its wineserver among them.
source "$TARVO_SOURCE_DIR/tests/e2e/lib.sh"
BIN="$TARVO_BUILD_DIR/bin"
wine_run="$TARVO_SOURCE_DIR/scripts/wine-run"

run_wine_run() {
  set +e
  env -u DISPLAY timeout 300 "$wine_run" "$@" >"$WORK/stdout" 2>"$WORK/stderr"
  status=$?
  set -e
}

run_wine_run --help
expect_status 0 "--help"
grep -q '^  scripts/wine-run \[--print-to FILE.pdf\] \[--answer no|yes\] PROGRAM' "$WORK/stdout" || fail "--help shows no usage"
run_wine_run
expect_status 64 "no program"
run_wine_run --answer maybe "$BIN/Setup.exe"
expect_status 64 "--answer maybe"

# The installer's boxes, in the tests' prefix and wineserver.
hotsync='HKCU\Software\U.S. Robotics\Pilot Desktop'
mkdir -p "$WORK/install"
cp "$BIN/Setup.exe" "$BIN/TarvoPalmConduit.dll" "$WORK/install/"
wine reg delete "$hotsync" /f >/dev/null 2>&1 || true
wine reg add "$hotsync\\Application0" /v Name /d TarvoPalm /f >/dev/null
registered() { wine reg query "$hotsync\\Application0" /v Name >/dev/null 2>&1; }
caption='"TarvoPalm Conduit installer"'
run_wine_run "$WORK/install/Setup.exe"
expect_status 0 "the question answered No"
expect_stderr_has "wine-run: answered the message box $caption with No" "the question answered No"
registered || fail "No unregistered the conduit"
run_wine_run --answer yes "$WORK/install/Setup.exe"
expect_status 0 "the question answered Yes"
expect_stderr_has "wine-run: answered the message box $caption with Yes" "the question answered Yes"
registered && fail "Yes left the conduit registered"
wine reg delete "$hotsync" /f >/dev/null 2>&1 || true
run_wine_run "$WORK/install/Setup.exe"
expect_status 1 "the box saying that the HotSync Manager is missing"
expect_stderr_has "wine-run: closed the message box $caption (OK)" "the box saying that the HotSync Manager is missing"

# TERM, in a prefix of its own that wine-run makes and serves. What it
# started is told by the prefix in its environment.
prefix="$WORK/prefix"
of_prefix() {  # [PROGRAM]: the processes of the prefix (that run PROGRAM)
  local proc command
  for proc in /proc/[0-9]*; do
    tr '\0' '\n' 2>/dev/null <"$proc/environ" | grep -qxF "WINEPREFIX=$prefix" || continue
    command="$(tr '\0' ' ' 2>/dev/null <"$proc/cmdline")" || continue
    [ "$proc" = "/proc/$$" ] && continue
    case "${command%% *}" in *"${1:-}") echo "${proc#/proc/} $command" ;; esac
  done
  return 0
}
# press_button waits two minutes for a window that never comes.
env -u DISPLAY WINEPREFIX="$prefix" "$wine_run" "$BIN/press_button.exe" "no such window" none \
  >"$WORK/stdout" 2>"$WORK/stderr" &
runner=$!
started_in_prefix() { [ -n "$(of_prefix press_button.exe)" ]; }
wait_until --seconds 120 --while "$runner" started_in_prefix || fail "the program did not start in WINEPREFIX within two minutes"
[ -f "$prefix/system.reg" ] || fail "wine-run made no prefix in WINEPREFIX"
kill -TERM "$runner"
set +e
timeout 60 tail --pid="$runner" -f /dev/null
wait "$runner"
status=$?
set -e
expect_status 143 "TERM"
nothing_of_prefix() { [ -z "$(of_prefix)" ]; }
wait_until nothing_of_prefix || fail "left running after TERM: $(of_prefix)"
rm -rf "$prefix"
finish
