# The one way the tests and the checks wait for what they need to see.
# shellcheck shell=bash

# Waiting: a test that has caused something (a process started, a request
# sent, a file written) waits for what it needs to see, with a deadline, and
# never assumes it has happened by the time it looks. The deadline bounds a
# hang; it never measures speed, so it is generous.
WAIT_SECONDS=${TARVO_WAIT_SECONDS:-60}

# wait_until [--while PID] [--seconds N] COMMAND...: true once COMMAND
# succeeds, tried every 50 ms; false when the deadline ($WAIT_SECONDS, or
# N) passes first, or, with --while, as soon as the process PID has ended
# (COMMAND is tried once more after that, so what it left is still seen).
# The caller says what it saw: wait_until grep -q x "$LOG" || fail "...: $(cat "$LOG")".
wait_until() {
  local alive="" seconds="$WAIT_SECONDS"
  while :; do
    case "$1" in
      --while) alive=$2; shift 2 ;;
      --seconds) seconds=$2; shift 2 ;;
      *) break ;;
    esac
  done
  local deadline=$((SECONDS + seconds))
  while :; do
    "$@" && return 0
    if [ -n "$alive" ] && ! kill -0 "$alive" 2>/dev/null; then
      "$@" && return 0
      return 1
    fi
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.05
  done
}

# has_line FILE TEXT: FILE has a line of exactly TEXT. has_match FILE ERE:
# a line that matches ERE. (For wait_until.)
has_line() { [ -f "$1" ] && grep -qxF -- "$2" "$1"; }
has_match() { [ -f "$1" ] && grep -qE -- "$2" "$1"; }
