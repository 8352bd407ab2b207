# Shared by the end-to-end scripts: a scratch directory, the handheld
# helper, and hotsync run natively or under Wine.
set -euo pipefail
# A command that fails outside a check ends the script: say which, since
# it may have said nothing itself (curl -s).
trap 'tarvo_status=$?; [[ $- == *e* ]] && echo "FAIL: ${BASH_SOURCE[0]##*/}:$LINENO: exit status $tarvo_status of: $BASH_COMMAND" >&2' ERR

WORK="$TARVO_TEST_TMP"
rm -rf "$WORK"
mkdir -p "$WORK"

# The host stand-ins' state lives in the scratch directory. Under Wine the
# conduit's settings live in the prefix's registry, which every test shares:
# each script starts with none.
export TARVO_REGISTRY="$WORK/registry.reg"
if [ "${TARVO_WIN32:-}" = 1 ]; then
  wine reg delete 'HKLM\Software\Quenlis\TarvoPalm' /f >/dev/null 2>&1 || true
fi

failures=0
# needs TOOL PACKAGE: skips the test (status 77) where TOOL is missing;
# scripts/test installs PACKAGE.
needs() {
  command -v "$1" >/dev/null || { echo "skipped: $1 is missing (Debian's $2)"; exit 77; }
}
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "all checks passed"
}

# wait_until, has_line, has_match: the one way a test waits.
source "$TARVO_SOURCE_DIR/tests/e2e/wait.sh"

# The hotsync program of the build; scripts/handheld takes the currency
# list from it.
if [ "${TARVO_WIN32:-}" = 1 ]; then
  export TARVO_HOTSYNC="$TARVO_BUILD_DIR/bin/hotsync.exe"
else
  export TARVO_HOTSYNC="$TARVO_BUILD_DIR/bin/hotsync"
fi

handheld() { perl "$TARVO_SOURCE_DIR/scripts/handheld" "$@"; }

# The rate table's currency codes, in table order, one a line.
currency_codes() {
  if [ "${TARVO_WIN32:-}" = 1 ]; then wine "$TARVO_HOTSYNC" --currencies | tr -d '\r'; else "$TARVO_HOTSYNC" --currencies; fi
}

# sample_handheld FILE FLAGS [OPTION]...: a handheld as long use leaves it:
# 13 records of varied IDs, attributes and categories, app-info and
# sort-info blocks; FLAGS is byte 0 of the request flags (byte 1 is 0x5A),
# GBP, EUR and USD are selected with rates and stamps, against USD. The
# options go to handheld make (--ids zero|shared, --extra N).
sample_handheld() {
  local file="$1" flags="$2"
  shift 2
  handheld make "$file" --varied --flags "$(printf '0x5A%02X' $((flags)))" --basis USD \
    --query-date 2003-03-05 --updated '2003-03-05 14:07:30' \
    --select GBP,EUR,USD --rate GBP=1.2 --rate EUR=1.48 --rate USD=2.54 "$@"
}

# Under Wine: the values of a registry key, one a line as "NAME    TYPE    DATA",
# and whether it is there.
reg_values() { wine reg query "$1" 2>/dev/null | tr -d '\r' | sed -n 's/^    //p'; }
reg_exists() { wine reg query "$1" >/dev/null 2>&1; }

# A path as the program sees it.
program_path() {
  if [ "${TARVO_WIN32:-}" = 1 ]; then winepath -w "$1" 2>/dev/null; else printf '%s\n' "$1"; fi
}

# The user at the print dialog, for runs that print: cancels it. The host's
# dialog is answered from the environment; under Wine the dialog (or Wine's
# box saying that no printer is installed, also titled "Print") is pressed
# from outside once it shows, as a user would press it.
PRESS_PRINT_DIALOG=0
answer_print_dialog() {
  export TARVO_PRINT_DIALOG=cancel
  export TARVO_PRINT_TO="$WORK/rate-report.pdf"
  PRESS_PRINT_DIALOG=1
}

# Presses Escape on the first visible "Print" window that shows within a
# minute; runs in the background beside a Wine run.
press_print_dialog() {
  local window
  window=$(timeout 60 xdotool search --sync --onlyvisible --name '^Print$' 2>/dev/null | head -n 1)
  [ -n "$window" ] && xdotool windowfocus --sync "$window" key Escape 2>/dev/null
  return 0
}

# run_hotsync ARG...: runs hotsync, leaving its exit status in $status and
# its output in $WORK/stdout and $WORK/stderr, line ends as on Unix.
run_hotsync() {
  set +e
  if [ "${TARVO_WIN32:-}" = 1 ]; then
    local presser=""
    if [ "$PRESS_PRINT_DIALOG" = 1 ] && [ -n "${DISPLAY:-}" ]; then
      press_print_dialog &
      presser=$!
    fi
    wine "$TARVO_BUILD_DIR/bin/hotsync.exe" "$@" >"$WORK/stdout.raw" 2>"$WORK/stderr.raw"
    status=$?
    if [ -n "$presser" ]; then
      kill "$presser" 2>/dev/null
      wait "$presser" 2>/dev/null
    fi
  else
    "$TARVO_BUILD_DIR/bin/hotsync" "$@" >"$WORK/stdout.raw" 2>"$WORK/stderr.raw"
    status=$?
  fi
  set -e
  tr -d '\r' <"$WORK/stdout.raw" >"$WORK/stdout"
  tr -d '\r' <"$WORK/stderr.raw" >"$WORK/stderr"
}

expect_status() {
  if [ "$status" -ne "$1" ]; then
    fail "$2: exit status $status, expected $1"
    sed 's/^/  stderr: /' "$WORK/stderr" >&2
  fi
}

expect_stdout() {
  if [ "$(cat "$WORK/stdout")" != "$1" ]; then
    fail "$2: standard output differs"
    diff <(printf '%s\n' "$1") "$WORK/stdout" >&2 || true
  fi
}

expect_stderr_has() {
  grep -qF -- "$1" "$WORK/stderr" || { fail "$2: standard error lacks \"$1\""; sed 's/^/  stderr: /' "$WORK/stderr" >&2; }
}

inode() { stat -c %i "$1"; }

# A loopback port that nothing listens on: bound, then closed.
closed_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}
