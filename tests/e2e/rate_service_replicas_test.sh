#!/bin/bash
# Replicas behind nginx, with the shipped site (service/nginx-rates.conf)
# on loopback: three rate services, each with its own store fed from the
# same published files, behind a real nginx run as a plain foreground
# process with a configuration and prefix of this test's own. Conduit-style
# requests (absolute form, HTTP/1.0, Connection: Close, Proxy-Authorization
# for the replicas' users file) come from many clients at once while one
# replica is killed, restarted, and taken back by nginx: every request
# gets 200 and the same bytes. A day published while a replica is down reaches
# it by itself once it is back, and a real HotSync runs through the
# balancer as its HTTP proxy.
source "$TARVO_SOURCE_DIR/tests/e2e/lib.sh"
source "$TARVO_SOURCE_DIR/tests/e2e/refresh/service.sh"
PROGRAM=$(rate_service_program) || { echo "skipped: no host build of rate-service"; exit 77; }
for tool in nginx htpasswd; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is missing (Debian packages nginx, apache2-utils)"; exit 77; }
done

published="$WORK/published"
mkdir -p "$published"
cp "$RATE_FIXTURES/history.xml" "$RATE_FIXTURES/daily.xml" "$RATE_FIXTURES/latest.json" "$published/"
htpasswd -cbB -C 4 "$WORK/users" alice s3cret 2>/dev/null
credentials="Basic $(printf 'alice:s3cret' | base64)"

declare -A replica_pid replica_port
# start_replica N [PORT]: replica N on PORT (default: a free one), its
# store in $WORK/replica-N; returns once its status page says it can answer.
start_replica() {
  local n="$1" out="$WORK/replica-$1.out"
  : >"$out"
  "$PROGRAM" --listen "127.0.0.1:${2:-0}" --state-dir "$WORK/replica-$n" --refresh 1 --proxy-users "$WORK/users" --no-nbp \
    --ecb-history "$published/history.xml" --ecb-daily "$published/daily.xml" --json-latest "$published/latest.json" \
    >"$out" 2>>"$WORK/replica-$n.log" &
  replica_pid[$n]=$!
  wait_until --while "${replica_pid[$n]}" grep -q '^listening on' "$out" ||
    { fail "replica $n did not start: $(cat "$WORK/replica-$n.log")"; return 1; }
  replica_port[$n]=$(sed -n 's/^listening on .*://p' "$out")
  wait_until --while "${replica_pid[$n]}" replica_healthy "$n" || fail "replica $n is not healthy: $(cat "$WORK/replica-$n.log")"
}
replica_healthy() {  # N: its status page says it can answer
  [ "$(curl -s -o /dev/null -w '%{http_code}' -x "127.0.0.1:${replica_port[$1]}" -U alice:s3cret http://rates/status)" = 200 ]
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
mkdir -p "$prefix/tmp"
chmod 777 "$prefix/tmp"   # its workers run as another user
balancer_port=$(closed_port)
sed -e "s/^\(    listen \)8765 default_server;/\1127.0.0.1:$balancer_port default_server;/" \
    -e "s/127\.0\.0\.1:8771/127.0.0.1:${replica_port[1]}/" -e "s/127\.0\.0\.1:8772/127.0.0.1:${replica_port[2]}/" \
    -e "s/127\.0\.0\.1:8773/127.0.0.1:${replica_port[3]}/" "$TARVO_SOURCE_DIR/service/nginx-rates.conf" >"$prefix/site.conf"
for wanted in "listen 127.0.0.1:$balancer_port default_server;" "${replica_port[1]} " "${replica_port[2]} " "${replica_port[3]} "; do
  grep -qF -- "$wanted" "$prefix/site.conf" || fail "the shipped site no longer has the lines this test sets ($wanted)"
done
cat >"$prefix/nginx.conf" <<NGINX
daemon off;
worker_processes 2;
pid $prefix/nginx.pid;
error_log $prefix/error.log;
events { worker_connections 512; }
http {
  log_format replicas '\$upstream_addr "\$request" \$status';
  access_log $prefix/access.log replicas;
  client_body_temp_path $prefix/tmp/body;
  proxy_temp_path $prefix/tmp/proxy;
  fastcgi_temp_path $prefix/tmp/fastcgi;
  uwsgi_temp_path $prefix/tmp/uwsgi;
  scgi_temp_path $prefix/tmp/scgi;
  include $prefix/site.conf;
}
NGINX
nginx -t -q -p "$prefix" -e "$prefix/error.log" -c "$prefix/nginx.conf" 2>"$WORK/nginx-t.log" ||
  fail "nginx -t: $(cat "$WORK/nginx-t.log" "$prefix/error.log")"
nginx -p "$prefix" -e "$prefix/error.log" -c "$prefix/nginx.conf" &
nginx_pid=$!
balancer="127.0.0.1:$balancer_port"
wait_until --while "$nginx_pid" curl -s -o /dev/null "http://$balancer/status" || fail "nginx did not listen: $(cat "$prefix/error.log")"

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
wait_for() {  # FILE: waits for the load's signal
  wait_until --seconds 120 --while "$load_pid" test -e "$1"
}
if wait_for "$WORK/phase.kill"; then
  stop_replica 2 KILL
  touch "$WORK/phase.killed"
  if wait_for "$WORK/phase.restart"; then
    start_replica 2 "${replica_port[2]}"
    logged=$(wc -l <"$prefix/access.log")
    # Its answers after the restart, as the access log names the replica.
    served_again() {
      served=$(tail -n "+$((logged + 1))" "$prefix/access.log" | grep -c "^127.0.0.1:${replica_port[2]} " || true)
      [ "$served" -ge 30 ]
    }
    served=0
    wait_until --seconds 150 --while "$load_pid" served_again || fail "nginx did not take replica 2 back: $served answers from it after its restart"
    touch "$WORK/phase.served"
  fi
fi
wait "$load_pid" || fail "conduits through nginx while a replica was killed: $(cat "$WORK/load.out")"
cat "$WORK/load.out"
grep -q "127.0.0.1:${replica_port[2]}, 127.0.0.1:" "$prefix/access.log" ||
  fail "no request was tried on the killed replica and then on another"

# --- A day published while replica 3 is down: replicas 1 and 2 take it up
# on their schedule, and replica 3 once it is back, by itself.
stop_replica 3
sed "s/time=.2024-06-14./time='2024-06-17'/" "$RATE_FIXTURES/daily.xml" >"$published/daily.xml.new"
mv "$published/daily.xml.new" "$published/daily.xml"
first_line() { ask "127.0.0.1:$1" "$current" | head -n 1 | tr -d '\r'; }
answers_new_day() { [ "$(first_line "${replica_port[$1]}")" = DATE=17_6_2024_14_15 ]; }
await_day() {  # N: waits until replica N answers the new day
  wait_until answers_new_day "$1" && return 0
  fail "replica $1 did not take up the new day: $(first_line "${replica_port[$1]}")"
}
await_day 1
await_day 2
start_replica 3 "${replica_port[3]}"
await_day 3
ask "127.0.0.1:${replica_port[1]}" "$current" >"$WORK/new-day"
for n in 2 3; do
  ask "127.0.0.1:${replica_port[$n]}" "$current" | cmp -s - "$WORK/new-day" || fail "the new day: replica $n answers other bytes"
done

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

finish
