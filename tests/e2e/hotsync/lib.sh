# Shared by the hotsync end-to-end scripts: a scratch directory, the
# handheld helper, and hotsync run natively or under Wine.
set -euo pipefail

HANDHELD_PL="$TARVO_SOURCE_DIR/tests/e2e/hotsync/handheld.pl"
WORK="$TARVO_TEST_TMP"
rm -rf "$WORK"
mkdir -p "$WORK"

# The host stand-ins' state lives in the scratch directory.
export TARVO_REGISTRY="$WORK/registry.reg"

failures=0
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

handheld() { perl "$HANDHELD_PL" "$@"; }

# A path as the program sees it.
program_path() {
  if [ "${TARVO_WIN32:-}" = 1 ]; then winepath -w "$1" 2>/dev/null; else printf '%s\n' "$1"; fi
}

# The user at the print dialog, for runs that print. The host's dialog is
# answered from the environment; the Windows dialog needs nothing yet.
answer_print_dialog() {
  export TARVO_PRINT_DIALOG=cancel
  export TARVO_PRINT_TO="$WORK/rate-report.pdf"
}

# run_hotsync ARG...: runs hotsync, leaving its exit status in $status and
# its output in $WORK/stdout and $WORK/stderr, line ends as on Unix.
run_hotsync() {
  set +e
  if [ "${TARVO_WIN32:-}" = 1 ]; then
    wine "$TARVO_BUILD_DIR/bin/hotsync.exe" "$@" >"$WORK/stdout.raw" 2>"$WORK/stderr.raw"
  else
    "$TARVO_BUILD_DIR/platform/hotsync/hotsync" "$@" >"$WORK/stdout.raw" 2>"$WORK/stderr.raw"
  fi
  status=$?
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
