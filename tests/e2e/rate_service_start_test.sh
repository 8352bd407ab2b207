#!/bin/bash
# The rate service's start and stop with slow upstreams: it listens at once
# and answers from its store while an upstream that drips its reply holds
# a fetch; an empty store answers 503 to both requests (and says so in the
# log) until the first import; SIGTERM ends it at once, however slow the
# fetch; a damaged store is refused with what to do.
source "$TARVO_SOURCE_DIR/tests/e2e/lib.sh"
source "$TARVO_SOURCE_DIR/tests/e2e/refresh/service.sh"
# logged_line TEXT: waits until $LOG has a line of TEXT, after its time
# stamp. (The log writer gathers the lines that follow a write for a few
# milliseconds, so a line may come after what the test saw first.)
has_logged_line() { sed 's/^[0-9T:.-]*Z //' "$LOG" | grep -qxF -- "$1"; }
logged_line() { wait_until --while "$pid" has_logged_line "$1"; }
PROGRAM=$(rate_service_program) || { echo "skipped: no host build of rate-service"; exit 77; }
LOG="$WORK/service.log"
pid= drip_pid=
trap '[ -z "$pid" ] || kill "$pid" 2>/dev/null; [ -z "$drip_pid" ] || kill "$drip_pid" 2>/dev/null; true' EXIT

now_ms() { echo $(($(date +%s%N) / 1000000)); }
status_of() { curl -s -o "$WORK/reply" -w '%{http_code}' "$1"; }
current="cgi-bin/currency.pl?&S=$CLIENT_CODE"
dated="cgi-bin/d_currency.pl?D=5_3_2003_&S=$CLIENT_CODE"

# Every source address the service has (from --help: the options that
# take a URL) pointed at BASE, so that nothing is fetched from anywhere else.
every_source_at() {
  local flag placeholders
  "$PROGRAM" --help | sed -n 's/^  \(--[a-z-]*\) URL.*/\1/p' | while read -r flag; do
    # The placeholders its line names ({date}, {start}, ...) go into its address.
    placeholders=$("$PROGRAM" --help | grep -E -- "^  $flag URL" | { grep -oE '[{][a-z]+[}]' || true; } | tr -d '\n')
    if [ -n "$placeholders" ]; then
      printf '%s\n%s\n' "$flag" "$1/${flag#--}-$placeholders"
    else
      printf '%s\n%s\n' "$flag" "$1/${flag#--}.xml"
    fi
  done
}

# start STORE [OPTION]...: the service on a free port; leaves $pid, $BASE,
# and $listen_ms, the time it took to listen.
start() {
  local store=$1 line started
  shift
  : >"$LOG"
  started=$(now_ms)
  coproc RUNNING { exec "$PROGRAM" --listen 127.0.0.1:0 --state-dir "$store" --access-log "$LOG" "$@" 2>>"$LOG"; }
  pid=$RUNNING_PID
  read -r -t "$WAIT_SECONDS" line <&"${RUNNING[0]}" || { fail "it did not listen: $(cat "$LOG")"; return 1; }
  listen_ms=$(($(now_ms) - started))
  BASE="http://127.0.0.1:${line##*:}"
}
# stop: SIGTERM; leaves $stop_ms, the time it took to end, and fails on an
# exit status other than 0.
stop() {
  local started result=0
  started=$(now_ms)
  kill -TERM "$pid"
  wait "$pid" || result=$?
  stop_ms=$(($(now_ms) - started))
  pid=
  [ "$result" = 0 ] || fail "SIGTERM: exit status $result"
  grep -q "stopping (SIGTERM)" "$LOG" || fail "SIGTERM: not logged: $(cat "$LOG")"
}

# An upstream that answers every request with a header and then one byte
# every half second: a fetch from it takes the service's whole fetch
# timeout (30 s). It prints "listening on HOST:PORT", then "connected" for
# each request it has read.
cat >"$WORK/drip.py" <<'PY'
import socket, threading, time
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(16)
print("listening on 127.0.0.1:%d" % listener.getsockname()[1], flush=True)
def drip(connection):
    try:
        connection.recv(65536)
        print("connected", flush=True)
        connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\nContent-Length: 1000000\r\n\r\n<")
        for _ in range(600):
            time.sleep(0.5)
            connection.sendall(b" ")
    except OSError:
        pass
    finally:
        connection.close()
while True:
    client, _ = listener.accept()
    threading.Thread(target=drip, args=(client,), daemon=True).start()
PY
coproc DRIP { exec python3 "$WORK/drip.py"; }
drip_pid=$DRIP_PID
read -r -t "$WAIT_SECONDS" line <&"${DRIP[0]}" || { echo "FAIL: the dripping upstream did not start"; exit 1; }
drip="http://127.0.0.1:${line##*:}"
mapfile -t dripping < <(every_source_at "$drip")
# Waits until the dripping upstream has a fetch of the service's in hand.
fetch_held() { local got; read -r -t "$WAIT_SECONDS" got <&"${DRIP[0]}" && [ "$got" = connected ]; }

# --- A store that holds days, both sources dripping: it listens and
# answers at once, and SIGTERM ends it long before the fetch would.
rm -rf "$WORK/held"
start "$WORK/held" --no-nbp --ecb-history "$RATE_FIXTURES/history.xml" --ecb-daily "$RATE_FIXTURES/daily.xml" \
  --json-latest "$RATE_FIXTURES/latest.json"
first_round_done "$LOG" "$pid" || fail "the fixtures were not imported: $(cat "$LOG")"
stop
cp -a "$WORK/held" "$WORK/held-copy"
start "$WORK/held" "${dripping[@]}" --ecb-history "$RATE_FIXTURES/history.xml"
held_listen_ms=$listen_ms
# A fetch of the dripping upstream lasts 30 s, so this bound is met only
# by a service that listens before its fetches end.
[ "$listen_ms" -lt 10000 ] || fail "with a store that holds days, it listened after $listen_ms ms"
fetch_held || fail "no fetch reached the dripping upstream"
[ "$(status_of "$BASE/$current")" = 200 ] && head -1 "$WORK/reply" | grep -q '^DATE=14_6_2024_14_15' ||
  fail "while a fetch drips: current answer $(head -c 200 "$WORK/reply")"
[ "$(status_of "$BASE/$dated")" = 200 ] && head -1 "$WORK/reply" | grep -q '^DATE=5_3_2003_14_15' ||
  fail "while a fetch drips: dated answer $(head -c 200 "$WORK/reply")"
stop
held_stop_ms=$stop_ms
[ "$stop_ms" -lt 10000 ] || fail "SIGTERM during a dripping fetch took $stop_ms ms"
grep -q "daily.xml: not finished, the service is stopping; stored days unchanged" "$LOG" ||
  fail "the stopped fetch is not logged: $(cat "$LOG")"
grep -q "imported" "$LOG" && fail "a stopped fetch imported something: $(cat "$LOG")"

# --- An empty store, its sources dripping: it listens at once, answers 503
# to both requests and says why; SIGTERM ends it at once.
rm -rf "$WORK/empty"
start "$WORK/empty" "${dripping[@]}"
empty_listen_ms=$listen_ms
[ "$listen_ms" -lt 10000 ] || fail "with an empty store, it listened after $listen_ms ms"
fetch_held || fail "no fetch reached the dripping upstream"
for request in "$current" "$dated"; do
  got=$(status_of "$BASE/$request")
  [ "$got" = 503 ] && [ "$(tr -d '\r' <"$WORK/reply")" = "No rates held yet" ] ||
    fail "empty store: ${request%%\?*} answered $got: $(cat "$WORK/reply")"
done
logged_line "rate-service: the store is empty: every request answers 503 until the first import" ||
  fail "empty store: not logged at the start: $(cat "$LOG")"
stop
empty_stop_ms=$stop_ms
[ "$stop_ms" -lt 10000 ] || fail "SIGTERM during a dripping fetch took $stop_ms ms"

# --- Day one without network: every source refused; the round ends with
# the line that says so and when it tries again. --offline says it fetches
# nothing.
closed=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mapfile -t refused < <(every_source_at "http://127.0.0.1:$closed")
rm -rf "$WORK/no-network"
start "$WORK/no-network" "${refused[@]}"
first_round_done "$LOG" "$pid" || fail "no network: the round did not end: $(cat "$LOG")"
logged_line "rate-service: the store is empty: every request answers 503 until the first import; next try in 30 s" ||
  fail "no network: the round's end is not logged as such: $(cat "$LOG")"
[ "$(status_of "$BASE/$current")" = 503 ] || fail "no network: current answer $(cat "$WORK/reply")"
stop
start "$WORK/no-network" --offline
logged_line "rate-service: the store is empty and --offline fetches nothing: every request answers 503" ||
  fail "offline and empty: not logged: $(cat "$LOG")"
[ "$(status_of "$BASE/$dated")" = 503 ] || fail "offline and empty: dated answer $(cat "$WORK/reply")"
stop

# --- A damaged store is refused before it listens: status 73, one line
# naming the file and what to do.
damage_store "$WORK/held-copy/rates.sqlite"
set +e
"$PROGRAM" --listen 127.0.0.1:0 --state-dir "$WORK/held-copy" --offline >"$WORK/out" 2>"$WORK/err"
got=$?
set -e
[ "$got" = 73 ] || fail "damaged store: exit status $got: $(cat "$WORK/err")"
[ -s "$WORK/out" ] && fail "damaged store: it printed $(cat "$WORK/out")"
[ "$(wc -l <"$WORK/err")" = 1 ] &&
  grep -qF "the store $WORK/held-copy/rates.sqlite is damaged (quick_check: " "$WORK/err" &&
  grep -qF "restore a backup over it (one that rate-service backup made), or delete it to import the rates afresh" "$WORK/err" ||
  fail "damaged store: $(cat "$WORK/err")"

echo "listening with a store that holds days: $held_listen_ms ms, with an empty one: $empty_listen_ms ms;" \
  "SIGTERM during a dripping fetch: $held_stop_ms ms and $empty_stop_ms ms (a fetch of it takes 30 s)"
finish
