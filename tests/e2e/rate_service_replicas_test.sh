#!/bin/bash
# Replicas behind nginx, with the shipped site (service/nginx-rates.conf)
# on loopback: three rate services, each with its own store fed from
# published files of its own, with the settings a replica is given
# (refuse-when-behind, connections-per-address 0), behind a real nginx run
# as a plain foreground process with a configuration and prefix of this
# test's own; all go by one test clock (TARVO_CLOCK_FILE), which the test
# moves. Conduit-style requests (absolute form, HTTP/1.0, Connection:
# Close, Proxy-Authorization for the replicas' users file) come from many
# clients at once while one replica is killed, restarted, and taken back
# by nginx: every request gets 200 and the same bytes. A day published
# while a replica is down reaches it by itself once it is back. Then the
# replicas' sources publish a day at different moments: before the day's
# moment every replica answers the day before, after it every replica that
# holds the new day answers it, the one whose source had not published is
# behind (503 at /ready and to the rate requests) and nginx sends every
# request to the others; with every replica behind, nginx's last resort
# answers the day they hold. A real HotSync runs through the balancer as
# its HTTP proxy.
source "$TARVO_SOURCE_DIR/tests/e2e/lib.sh"
source "$TARVO_SOURCE_DIR/tests/e2e/refresh/service.sh"
PROGRAM=$(rate_service_program) || { echo "skipped: no host build of rate-service"; exit 77; }
needs nginx nginx
needs htpasswd apache2-utils

htpasswd -cbB -C 4 "$WORK/users" alice s3cret 2>/dev/null
credentials="Basic $(printf 'alice:s3cret' | base64)"

# The test clock: the time (UTC) every replica goes by, replaced whole.
CLOCK="$WORK/clock"
set_clock() {  # YYYY-MM-DDTHH:MM:SSZ
  printf '%s\n' "$1" >"$CLOCK.new"
  mv "$CLOCK.new" "$CLOCK"
}
set_clock 2024-06-14T15:00:00Z  # Friday 17:00 CEST: the euro rates of the day are current

# Each replica's own published files; publish DAY N... puts the euro rates
# of DAY in the daily file of each replica N.
for n in 1 2 3; do
  mkdir -p "$WORK/published-$n"
  cp "$RATE_FIXTURES/history.xml" "$RATE_FIXTURES/daily.xml" "$RATE_FIXTURES/latest.json" "$WORK/published-$n/"
done
publish() {
  local day=$1 n
  shift
  for n in "$@"; do
    sed "s/time=.2024-06-14./time='$day'/" "$RATE_FIXTURES/daily.xml" >"$WORK/published-$n/daily.xml.new"
    mv "$WORK/published-$n/daily.xml.new" "$WORK/published-$n/daily.xml"
  done
}

declare -A replica_pid replica_port
code_of() { curl -s -o /dev/null -w '%{http_code}' -x "127.0.0.1:$1" -U alice:s3cret "http://rates$2"; }
# start_replica N [PORT]: replica N on PORT (default: a free one), its
# store in $WORK/replica-N; returns once its status page says it can answer.
start_replica() {
  local n="$1" out="$WORK/replica-$1.out"
  : >"$out"
  TARVO_CLOCK_FILE="$CLOCK" "$PROGRAM" --listen "127.0.0.1:${2:-0}" --state-dir "$WORK/replica-$n" --refresh 1 \
    --proxy-users "$WORK/users" --connections-per-address 0 --refuse-when-behind --no-nbp \
    --ecb-history "$WORK/published-$n/history.xml" --ecb-daily "$WORK/published-$n/daily.xml" \
    --json-latest "$WORK/published-$n/latest.json" >"$out" 2>>"$WORK/replica-$n.log" &
  replica_pid[$n]=$!
  wait_until --while "${replica_pid[$n]}" has_match "$out" '^listening on' ||
    { fail "replica $n did not start: $(cat "$WORK/replica-$n.log")"; return 1; }
  replica_port[$n]=$(sed -n 's/^listening on .*://p' "$out")
  healthy() { [ "$(code_of "${replica_port[$n]}" /status)" = 200 ]; }
  wait_until --while "${replica_pid[$n]}" healthy || fail "replica $n is not healthy: $(cat "$WORK/replica-$n.log")"
}
stop_replica() {  # N [SIGNAL]
  kill "-${2:-TERM}" "${replica_pid[$1]}" 2>/dev/null || true
  wait "${replica_pid[$1]}" 2>/dev/null || true
}
nginx_pid=
stop_all() {
  local n
  for n in "${!replica_pid[@]}"; do stop_replica "$n"; done
  if [ -n "$nginx_pid" ]; then kill -QUIT "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
}
trap stop_all EXIT
for n in 1 2 3; do start_replica "$n"; done

# --- nginx with the shipped site, its addresses set to this test's ports.
# nginx cannot listen on port 0: the kernel names a free port first.
prefix="$WORK/nginx"
nginx_prefix "$prefix" '$upstream_addr "$request" $status' 512
balancer_port=$(closed_port)
sed -e "s/^\(    listen \)8765 default_server;/\1127.0.0.1:$balancer_port default_server;/" \
    -e "s/127\.0\.0\.1:8771/127.0.0.1:${replica_port[1]}/" -e "s/127\.0\.0\.1:8772/127.0.0.1:${replica_port[2]}/" \
    -e "s/127\.0\.0\.1:8773/127.0.0.1:${replica_port[3]}/" "$TARVO_SOURCE_DIR/service/nginx-rates.conf" >"$prefix/site.conf"
for wanted in "listen 127.0.0.1:$balancer_port default_server;" "${replica_port[1]} " "${replica_port[2]} " "${replica_port[3]} "; do
  [ "$(grep -cF -- "$wanted" "$prefix/site.conf")" -ge 1 ] || fail "the shipped site no longer has the lines this test sets ($wanted)"
done
for n in 1 2 3; do
  [ "$(grep -cF -- "127.0.0.1:${replica_port[$n]} " "$prefix/site.conf")" = 2 ] ||
    fail "the shipped site no longer names each replica in its two upstreams"
done
nginx -t -q -p "$prefix" -e "$prefix/error.log" -c "$prefix/nginx.conf" 2>"$WORK/nginx-t.log" ||
  fail "nginx -t: $(cat "$WORK/nginx-t.log" "$prefix/error.log")"
nginx -p "$prefix" -e "$prefix/error.log" -c "$prefix/nginx.conf" &
nginx_pid=$!
balancer="127.0.0.1:$balancer_port"
wait_until --while "$nginx_pid" curl -s -o /dev/null "http://$balancer/status" || fail "nginx does not answer: $(cat "$prefix/error.log")"

current="/cgi-bin/currency.pl?&S=$CLIENT_CODE"
dated="/cgi-bin/d_currency.pl?D=5_3_2003_&S=$CLIENT_CODE"
ask() {  # ADDRESS PATH: the body, through ADDRESS as the HTTP proxy, with the credentials
  curl -s -0 -x "$1" -H "Proxy-Authorization: $credentials" -H 'Connection: Close' "http://127.0.0.1:8765$2"
}

# The same bytes from every replica for the same day and client code, and
# the same through the balancer in either form.
for path in "$current" "$dated"; do
  ask "127.0.0.1:${replica_port[1]}" "$path" >"$WORK/expected-${path:9:1}"
  grep -q '^DATE=' "$WORK/expected-${path:9:1}" || fail "replica 1, $path: $(head -c 200 "$WORK/expected-${path:9:1}")"
  for n in 2 3; do
    ask "127.0.0.1:${replica_port[$n]}" "$path" | cmp -s - "$WORK/expected-${path:9:1}" || fail "replica $n, $path: other bytes"
  done
  ask "$balancer" "$path" | cmp -s - "$WORK/expected-${path:9:1}" || fail "through nginx, $path: other bytes"
  curl -s -0 -H "Proxy-Authorization: $credentials" "http://$balancer$path" | cmp -s - "$WORK/expected-${path:9:1}" ||
    fail "through nginx in origin form, $path: other bytes"
done
# Without credentials the replica's 407 comes through, asking for them.
curl -s -0 -i -x "$balancer" "http://127.0.0.1:8765$current" | tr -d '\r' >"$WORK/refused"
head -1 "$WORK/refused" | grep -q ' 407 ' || fail "no credentials through nginx: $(head -1 "$WORK/refused")"
grep -qi '^proxy-authenticate: basic realm="TarvoPalm rates"$' "$WORK/refused" || fail "no Proxy-Authenticate through nginx"

# --- Many conduits at once, while replica 2 is killed, restarted on its
# port, and taken back by nginx once its fail_timeout is over. The
# clients go on until told; each phase waits for a number of answers or
# for what the access log shows, never for a time.
python3 - "$balancer_port" "$current" "$dated" "$WORK/expected-c" "$WORK/expected-d" "$credentials" "$WORK/phase" \
  >"$WORK/load.out" 2>&1 <<'PY' &
import os, socket, sys, threading, time
port, current, dated, expected_c, expected_d, credentials, phase = sys.argv[1:]
expected = {current: open(expected_c, "rb").read(), dated: open(expected_d, "rb").read()}
stop, lock, answers, failures = threading.Event(), threading.Lock(), [0], []

def ask(path):
    request = ("GET http://127.0.0.1:8765%s HTTP/1.0\r\nHost: 127.0.0.1:8765\r\nAccept: */*\r\n"
               "User-Agent: TarvoPalm-NMHTTP/1.0\r\nProxy-Authorization: %s\r\nGS-ignore: cache\r\n"
               "Connection: Close\r\n\r\n" % (path, credentials)).encode()
    with socket.create_connection(("127.0.0.1", int(port)), timeout=30) as s:
        s.sendall(request)
        head, _, body = s.makefile("rb").read().partition(b"\r\n\r\n")  # to the close
    if head[9:12] != b"200" or body != expected[path]:
        return "%s: %s, %d bytes" % (path, head.split(b"\r\n")[0].decode(errors="replace"), len(body))

def client(number):
    paths = [current, dated]
    i = number
    while not stop.is_set():
        try:
            problem = ask(paths[i % 2])
        except OSError as error:
            problem = "%s: %s" % (paths[i % 2], error)
        i += 1
        time.sleep(0.01)  # a busy office, not a flood
        with lock:
            answers[0] += 1
            if problem: failures.append(problem)

def await_answers(count, what):
    deadline = time.time() + 120
    while answers[0] < count:
        if time.time() > deadline: sys.exit("timed out waiting for %s (%d answers)" % (what, answers[0]))
        time.sleep(0.01)

def await_file(name):
    deadline = time.time() + 180
    while not os.path.exists(phase + "." + name):
        if time.time() > deadline: sys.exit("timed out waiting for " + name)
        time.sleep(0.01)

threads = [threading.Thread(target=client, args=(n,)) for n in range(12)]
for t in threads: t.start()
await_answers(300, "the first answers")
open(phase + ".kill", "w").close()          # the test kills replica 2 now
await_file("killed")
await_answers(answers[0] + 300, "answers without replica 2")
open(phase + ".restart", "w").close()       # the test brings it back now
await_file("served")                        # nginx sends to replica 2 again
await_answers(answers[0] + 100, "answers after that")
stop.set()
for t in threads: t.join(60)
print("%d answers, %d failed" % (answers[0], len(failures)))
for problem in failures[:10]: print("  " + problem)
sys.exit(1 if failures else 0)
PY
load_pid=$!
if wait_until --seconds 120 --while "$load_pid" test -e "$WORK/phase.kill"; then
  stop_replica 2 KILL
  touch "$WORK/phase.killed"
  if wait_until --seconds 120 --while "$load_pid" test -e "$WORK/phase.restart"; then
    start_replica 2 "${replica_port[2]}"
    logged=$(wc -l <"$prefix/access.log")
    # Its answers after the restart, as the access log names the replica.
    served_by_2() { [ "$(tail -n "+$((logged + 1))" "$prefix/access.log" | grep -c "^127.0.0.1:${replica_port[2]} ")" -ge 30 ]; }
    wait_until --seconds 150 --while "$load_pid" served_by_2 || fail "nginx did not take replica 2 back after its restart"
    touch "$WORK/phase.served"
  fi
fi
wait "$load_pid" || fail "conduits through nginx while a replica was killed: $(cat "$WORK/load.out")"
cat "$WORK/load.out"
grep -q "127.0.0.1:${replica_port[2]}, 127.0.0.1:" "$prefix/access.log" ||
  fail "no request was tried on the killed replica and then on another"

# --- A day published while replica 3 is down: replicas 1 and 2 take it up
# at their next round, and replica 3 once it is back, by itself.
first_line() { ask "127.0.0.1:$1" "$current" | head -n 1 | tr -d '\r'; }
answers_day() { [ "$(first_line "${replica_port[$1]}")" = "$2" ]; }
await_day() {  # N DATE-LINE: until replica N answers it
  wait_until answers_day "$1" "$2" || fail "replica $1 did not take up $2: $(first_line "${replica_port[$1]}")"
}
stop_replica 3
publish 2024-06-17 1 2 3
set_clock 2024-06-17T15:00:00Z  # Monday 17:00 CEST
await_day 1 DATE=17_6_2024_14_15
await_day 2 DATE=17_6_2024_14_15
start_replica 3 "${replica_port[3]}"
await_day 3 DATE=17_6_2024_14_15
ask "127.0.0.1:${replica_port[1]}" "$current" >"$WORK/new-day"
for n in 2 3; do
  ask "127.0.0.1:${replica_port[$n]}" "$current" | cmp -s - "$WORK/new-day" || fail "the new day: replica $n answers other bytes"
done

# --- A day published at different moments: the euro rates of Tuesday the
# 18th reach replicas 1 and 3 at 16:02 CEST, replica 2 only at 16:40. The
# day is current from 16:30 on every replica that holds it.
through_nginx() {  # COUNT: the first lines of COUNT current answers through nginx, counted
  local i
  for i in $(seq "$1"); do ask "$balancer" "$current" | head -n 1 | tr -d '\r'; echo; done | grep . | sort | uniq -c |
    sed 's/^ *//'
}
ready_line() { curl -s -x "127.0.0.1:$1" -U alice:s3cret http://rates/ready | tr -d '\r'; }
imported() { has_match "$WORK/replica-$1.log" "daily.xml: imported 1 day $2"; }
publish 2024-06-18 1 3
set_clock 2024-06-18T14:02:00Z  # 16:02 CEST
for n in 1 3; do wait_until imported "$n" 2024-06-18 || fail "replica $n did not fetch the 18th: $(tail -3 "$WORK/replica-$n.log")"; done
for n in 1 2 3; do
  [ "$(first_line "${replica_port[$n]}")" = DATE=17_6_2024_14_15 ] || fail "16:02: replica $n answers $(first_line "${replica_port[$n]}")"
  [ "$(code_of "${replica_port[$n]}" /ready)" = 200 ] || fail "16:02: replica $n is not ready: $(ready_line "${replica_port[$n]}")"
done
before=$(through_nginx 30)
[ "$before" = "30 DATE=17_6_2024_14_15" ] || fail "16:02, through nginx: $before"
echo "16:02 CEST, replicas 1 and 3 hold the 18th, replica 2 not: each answers DATE=17_6_2024_14_15 and is ready; through nginx: $before"

set_clock 2024-06-18T14:31:00Z  # 16:31 CEST
logged=$(wc -l <"$prefix/access.log")
for n in 1 3; do
  [ "$(first_line "${replica_port[$n]}")" = DATE=18_6_2024_14_15 ] || fail "16:31: replica $n answers $(first_line "${replica_port[$n]}")"
done
behind=$(ready_line "${replica_port[2]}")
[ "$(code_of "${replica_port[2]}" /ready)" = 503 ] || fail "16:31: replica 2 is ready"
[ "$behind" = "behind: the day 2024-06-18 of ecb, due since 2024-06-18T14:30:00Z, is not held" ] ||
  fail "16:31: replica 2's /ready: $behind"
refused=$(curl -s -0 -o /dev/null -w '%{http_code}' -x "127.0.0.1:${replica_port[2]}" -H "Proxy-Authorization: $credentials" \
  "http://127.0.0.1:8765$current")
[ "$refused" = 503 ] || fail "16:31: replica 2 answers a rate request with $refused"
after=$(through_nginx 60)
[ "$after" = "60 DATE=18_6_2024_14_15" ] || fail "16:31, through nginx: $after"
tail -n "+$((logged + 1))" "$prefix/access.log" | grep -q "^127.0.0.1:${replica_port[2]}, 127.0.0.1:" ||
  fail "16:31: no request was tried on the behind replica and then on another"
echo "16:31 CEST: replicas 1 and 3 answer DATE=18_6_2024_14_15; replica 2 answers 503 to a rate request, /ready 503 \"$behind\"; through nginx: $after"

publish 2024-06-18 2
set_clock 2024-06-18T14:40:00Z  # 16:40 CEST: replica 2's source publishes
is_ready() { [ "$(code_of "${replica_port[$1]}" /ready)" = 200 ]; }
wait_until is_ready 2 || fail "16:40: replica 2 did not catch up: $(ready_line "${replica_port[2]}")"
ask "127.0.0.1:${replica_port[1]}" "$current" >"$WORK/eighteenth"
for n in 2 3; do
  ask "127.0.0.1:${replica_port[$n]}" "$current" | cmp -s - "$WORK/eighteenth" || fail "the 18th: replica $n answers other bytes"
done
echo "16:40 CEST: replica 2 holds the 18th, is ready, and answers the same bytes as replicas 1 and 3"

# --- A real HotSync with the balancer as the conduit's HTTP proxy, with
# the user name and password.
TARVO_DIALOG="check CheckBox1; set Edit4 127.0.0.1; set Edit5 $balancer_port; check CheckBox2; set Edit6 alice; set Edit7 s3cret; click Button1" \
  run_hotsync --configure
expect_status 0 "configuring the balancer as the proxy"
handheld make "$WORK/TarvoPalmDB.pdb" --flags 0x80 --basis EUR --select USD,EUR,GBP
mkdir -p "$WORK/handheld"
mv "$WORK/TarvoPalmDB.pdb" "$WORK/handheld/"
run_hotsync "$WORK/handheld"
expect_status 0 "a HotSync through nginx"
expect_stdout "OK TarvoPalm" "a HotSync through nginx"
grep -q "GET http://127.0.0.1:[0-9]*/cgi-bin/currency.pl" "$prefix/access.log" || fail "the HotSync did not go through nginx"

# --- Every replica behind: Wednesday the 19th, 16:31 CEST, and no source
# has published the day. Each replica refuses, and nginx's last resort
# answers the day they hold, rather than an error.
set_clock 2024-06-19T14:31:00Z
for n in 1 2 3; do
  [ "$(code_of "${replica_port[$n]}" /ready)" = 503 ] || fail "the 19th: replica $n is ready"
done
direct=$(curl -s -0 -o /dev/null -w '%{http_code}' -x "127.0.0.1:${replica_port[1]}" -H "Proxy-Authorization: $credentials"   "http://127.0.0.1:8765$current")
[ "$direct" = 503 ] || fail "the 19th: replica 1 answers a rate request with $direct"
resort=$(through_nginx 20)
[ "$resort" = "20 DATE=18_6_2024_14_15" ] || fail "the 19th, every replica behind, through nginx: $resort"
echo "Wednesday 16:31 CEST, the 19th published nowhere: every replica behind (503 at /ready and to a rate request); through nginx, its last resort: $resort"

finish
