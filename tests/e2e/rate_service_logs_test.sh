#!/bin/bash
# The rate service's two logs as an operator meets them: the request log
# in a file of its own in the combined log format, moved away by logrotate
# and opened anew on SIGHUP; on standard output or off; and the
# diagnostics under the journal, each with its priority, "listening on"
# once.
source "$TARVO_SOURCE_DIR/tests/e2e/lib.sh"
source "$TARVO_SOURCE_DIR/tests/e2e/refresh/service.sh"
PROGRAM=$(rate_service_program) || { echo "skipped: no host build of rate-service"; exit 77; }
command -v logrotate >/dev/null || { echo "skipped: logrotate is missing"; exit 77; }
STORE="$WORK/store"
LOG="$WORK/service.log"
ACCESS="$WORK/access.log"
CURRENT="/cgi-bin/currency.pl?&S=$CLIENT_CODE"
trap 'halt || true' EXIT

# --- A file of its own: every request there, in the combined log format,
# and none among the diagnostics.
serve --ecb-history "$RATE_FIXTURES/history.xml" --ecb-daily "$RATE_FIXTURES/daily.xml" --access-log "$ACCESS"
curl -s -o /dev/null -A 'TarvoPalm test' -e 'http://example.org/a"b' "$BASE$CURRENT" || fail "the current request: curl status $?"
curl -s -o /dev/null -0 -x "127.0.0.1:$PORT" "http://rates.example.com$CURRENT" || fail "the absolute form: curl status $?"
curl -s -o /dev/null "$BASE/no-such-page" || fail "a 404: curl status $?"
requests_in() { [ -f "$2" ] && [ "$(wc -l <"$2")" -ge "$1" ]; }
wait_until --while "$pid" requests_in 3 "$ACCESS" || fail "the request log: $(cat "$ACCESS" 2>&1)"
combined='^127\.0\.0\.1 - - \[[0-9]{2}/[A-Z][a-z]{2}/[0-9]{4}:[0-9]{2}:[0-9]{2}:[0-9]{2} \+0000\] "[^"]*" [0-9]{3} ([0-9]+|-) "[^"]*" "[^"]*"$'
grep -vE "$combined" "$ACCESS" && fail "lines of the request log that are not in the combined format"
grep -qF "\"GET $CURRENT HTTP/1.1\" 200 " "$ACCESS" && grep -qF '"http://example.org/a\x22b" "TarvoPalm test"' "$ACCESS" ||
  fail "the current request, its referrer and agent: $(cat "$ACCESS")"
grep -qF "\"GET http://rates.example.com$CURRENT HTTP/1.0\" 200 " "$ACCESS" || fail "the absolute form: $(cat "$ACCESS")"
grep -qE '"GET /no-such-page HTTP/1.1" 404 [0-9]+ "-" "curl/' "$ACCESS" || fail "a 404: $(cat "$ACCESS")"
grep -q 'GET ' "$LOG" && fail "a request among the diagnostics: $(cat "$LOG")"

# logrotate's way: the file moved away, then SIGHUP (its postrotate); the
# lines go on in a new file under the name, none lost in between. SIGHUP
# says what it did, also without a users file.
cat >"$WORK/logrotate.conf" <<CONF
$ACCESS {
    rotate 2
    missingok
    notifempty
    postrotate
        kill -HUP $pid
    endscript
}
CONF
logrotate -s "$WORK/logrotate.state" -f "$WORK/logrotate.conf" || fail "logrotate: status $?"
wait_until --while "$pid" has_match "$LOG" 'SIGHUP: ' || fail "SIGHUP: not logged: $(cat "$LOG")"
grep -qF "rate-service: SIGHUP: no users file: every request is answered without credentials; opened the request log $ACCESS anew" "$LOG" ||
  fail "SIGHUP: $(grep SIGHUP "$LOG")"
[ "$(wc -l <"$ACCESS.1")" = 3 ] || fail "the rotated file: $(cat "$ACCESS.1")"
curl -s -o /dev/null "$BASE$CURRENT" || fail "after the rotation: curl status $?"
wait_until --while "$pid" requests_in 1 "$ACCESS" || fail "after the rotation, no new request log"
[ "$(wc -l <"$ACCESS.1")" = 3 ] || fail "after the rotation, a line went to the old file"
halt || fail "SIGTERM: exit status $?"

# --- Standard output (the default): after "listening on"; off: nowhere.
for where in - off; do
  "$PROGRAM" --listen 127.0.0.1:0 --state-dir "$STORE" --offline --access-log "$where" >"$WORK/out" 2>"$LOG" &
  pid=$!
  wait_until --while "$pid" grep -q '^listening on' "$WORK/out" || fail "$where: it did not listen: $(cat "$LOG")"
  PORT=$(sed -n 's/^listening on .*://p' "$WORK/out")
  curl -s -o /dev/null "http://127.0.0.1:$PORT$CURRENT" || fail "$where: curl status $?"
  curl -s -o /dev/null "http://127.0.0.1:$PORT/status" || fail "$where: /status: curl status $?"  # the request log's lines are written in order
  if [ "$where" = - ]; then
    wait_until --while "$pid" grep -q 'GET /status' "$WORK/out" || fail "-: not on standard output: $(cat "$WORK/out")"
    [ "$(sed -n 2p "$WORK/out")" != "" ] && sed -n '2,$p' "$WORK/out" | grep -vqE "$combined" &&
      fail "-: standard output: $(cat "$WORK/out")"
  fi
  halt || fail "$where: SIGTERM: exit status $?"
  [ "$where" = off ] && [ "$(cat "$WORK/out")" != "listening on 127.0.0.1:$PORT" ] && fail "off: $(cat "$WORK/out")"
  grep -q 'GET ' "$LOG" && fail "$where: a request among the diagnostics"
done

# --- Under the journal (JOURNAL_STREAM names the stream that standard
# output and error share, as systemd gives it): every diagnostic line with
# its priority, a failed fetch a warning, "listening on" once.
: >"$LOG"
JOURNAL_STREAM=$(stat -c '%d:%i' "$LOG") "$PROGRAM" --listen 127.0.0.1:0 --state-dir "$STORE" --no-nbp \
  --ecb-history "$RATE_FIXTURES/history.xml" --ecb-daily "http://127.0.0.1:$(closed_port)/daily.xml" \
  --access-log "$ACCESS" >>"$LOG" 2>&1 &
pid=$!
first_round_done "$LOG" "$pid" || fail "under the journal: no first round: $(cat "$LOG")"
halt || fail "under the journal: exit status $?"
[ "$(grep -c 'listening on' "$LOG")" = 1 ] && grep -q '^<6>rate-service: listening on 127.0.0.1:' "$LOG" ||
  fail "under the journal: listening on: $(cat "$LOG")"
grep -q '^<4>rate-service: source http://127.0.0.1:[0-9]*/daily.xml: fetch failed' "$LOG" &&
  grep -q '^<4>rate-service: a fetch failed (see above); next try in 30 s$' "$LOG" ||
  fail "under the journal: the failed fetch is not a warning: $(cat "$LOG")"
grep -vE '^<[346]>rate-service: ' "$LOG" && fail "under the journal: lines without their priority"

# A store the service's user cannot write is an error, naming the owner it
# needs, and ends the start with 73.
mkdir -p "$WORK/theirs"
cp "$STORE/rates.sqlite" "$WORK/theirs/"
run_as=()
if [ "$(id -u)" = 0 ]; then
  # The directory the service's, the store root's, as a copy made as root leaves it.
  chmod 755 "$WORK"
  chown nobody:nogroup "$WORK/theirs"
  chmod 644 "$WORK/theirs/rates.sqlite"
  run_as=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
  owner="root (uid 0)" user="nobody (uid 65534)"
else
  chmod 444 "$WORK/theirs/rates.sqlite"
  owner="$(id -un) (uid $(id -u))" user=$owner
fi
: >"$LOG"
set +e
JOURNAL_STREAM=$(stat -c '%d:%i' "$LOG") "${run_as[@]}" "$PROGRAM" --listen 127.0.0.1:0 --state-dir "$WORK/theirs" \
  --offline >>"$LOG" 2>&1
got=$?
set -e
[ "$got" = 73 ] || fail "a store it cannot write: exit status $got: $(cat "$LOG")"
grep -qF "<3>rate-service: the store's file $WORK/theirs/rates.sqlite belongs to $owner with mode 0" "$LOG" &&
  grep -qF "and the service runs as $user, who cannot write it: it must be $user's" "$LOG" ||
  fail "a store it cannot write: $(cat "$LOG")"

finish
