#!/bin/bash
# The rate service under socket activation, as its package's units run it
# (rate-service.socket and a Type=notify rate-service.service): Debian's
# systemd-socket-activate hands it the listening socket, a supervisor
# plays systemd (tests/service/socket-activation.py). It serves the socket
# it is given rather than its --listen (and says so when they differ),
# says READY=1 once it serves and STOPPING=1 at a stop, and restarts under
# six conduits asking again and again without refusing or resetting one:
# what comes during the restart waits on the socket for the next start.
source "$TARVO_SOURCE_DIR/tests/e2e/lib.sh"
source "$TARVO_SOURCE_DIR/tests/e2e/refresh/service.sh"
PROGRAM=$(rate_service_program) || { echo "skipped: no host build of rate-service"; exit 77; }
needs systemd-socket-activate systemd
ACTIVATION="$TARVO_SOURCE_DIR/tests/service/socket-activation.py"
CLIENTS="$TARVO_SOURCE_DIR/tests/service/http-clients.py"
STORE="$WORK/store"
LOG="$WORK/service.log"
EVENTS="$WORK/events"
CURRENT="/cgi-bin/currency.pl?&S=$CLIENT_CODE"
supervisor=
stop_supervisor() {
  [ -n "$supervisor" ] || return 0
  kill -TERM "$supervisor" 2>/dev/null || true
  wait "$supervisor" 2>/dev/null || true
  supervisor=
}
trap stop_supervisor EXIT

fixture_store
: >"$EVENTS"
# The settings name another address than the socket's, as a settings file
# left over from a start without the socket unit would.
python3 "$ACTIVATION" run 127.0.0.1:0 "$WORK/port" "$EVENTS" -- \
  "$PROGRAM" --state-dir "$STORE" --offline --listen 127.0.0.1:1 --access-log "$WORK/access.log" \
  >"$WORK/out" 2>"$LOG" &
supervisor=$!
wait_until --while "$supervisor" test -s "$WORK/port" || fail "no socket: $(cat "$LOG")"
PORT=$(cat "$WORK/port")

# The first connection starts it (systemd-socket-activate waits for one).
curl -s -o "$WORK/first" "http://127.0.0.1:$PORT$CURRENT" || fail "the first request: curl status $?"
head -n 1 "$WORK/first" | grep -q '^DATE=' || fail "the first request: $(head -c 200 "$WORK/first")"
wait_until --while "$supervisor" has_line "$EVENTS" 'instance 1 READY=1' || fail "not ready: $(cat "$EVENTS" "$LOG")"
grep -qx "listening on 127.0.0.1:$PORT" "$WORK/out" || fail "listening: $(cat "$WORK/out")"
grep -qx "instance 1 STATUS=listening on 127.0.0.1:$PORT" "$EVENTS" || fail "its status: $(cat "$EVENTS")"
grep -q "rate-service: listening on 127.0.0.1:$PORT (sockets the service manager passed)" "$LOG" ||
  fail "its log's listening line: $(cat "$LOG")"
grep -q 'rate-service: --listen 127.0.0.1:1 is not where the sockets the service manager passed listen' "$LOG" ||
  fail "no warning of the --listen the socket overrides: $(cat "$LOG")"
[ "$(sed -n '/instance 1 started/,/instance 1 READY=1/p' "$EVENTS" | head -n 1)" = "instance 1 started" ] ||
  fail "the events: $(cat "$EVENTS")"

# --- Restarts under six conduits: nothing refused, nothing reset.
python3 "$CLIENTS" restart-under-load "$PORT" --path "$CURRENT" --clients 6 --pid "$supervisor" --events "$EVENTS" \
  --restarts 3 >"$WORK/restart.out" 2>&1 || fail "restarts under load: $(cat "$WORK/restart.out")"
echo "$(cat "$WORK/restart.out")"
for n in 1 2 3; do
  grep -qx "instance $n STOPPING=1" "$EVENTS" || fail "instance $n did not say it was stopping: $(cat "$EVENTS")"
  grep -qx "instance $n exited 0" "$EVENTS" || fail "instance $n: $(cat "$EVENTS")"
done
grep -qx 'instance 4 READY=1' "$EVENTS" || fail "the last instance: $(cat "$EVENTS")"
# Every answer has its line, whichever instance gave it.
answered=$(sed -n 's/.*whole.: \([0-9]*\).*/\1/p' "$WORK/restart.out")
logged() { [ "$(grep -c '" 200 ' "$WORK/access.log")" -ge "$answered" ]; }
wait_until --while "$supervisor" logged || fail "request log: $(grep -c '" 200 ' "$WORK/access.log") lines, $answered answers"

# The socket stays the supervisor's: the instance's stop leaves it as it
# was, and the next start is handed it again.
stop_supervisor
grep -qx 'instance 4 exited 0' "$EVENTS" || fail "the last stop: $(cat "$EVENTS")"

finish
