#!/bin/bash
# The rate service's users file under attack, with real clients on
# loopback and a real nginx with the shipped site in front: clients that
# give up on their password checks; a flood of wrong passwords through
# nginx, with and without --trusted-proxy, while a user whose credentials
# verified before and one whose never did keep asking; the bound per
# address of the clients a trusted proxy names; a users file read again
# while checks wait.
source "$TARVO_SOURCE_DIR/tests/e2e/lib.sh"
source "$TARVO_SOURCE_DIR/tests/e2e/refresh/service.sh"
PROGRAM=$(rate_service_program) || { echo "skipped: no host build of rate-service"; exit 77; }
needs nginx nginx
needs htpasswd apache2-utils
CLIENTS="$TARVO_SOURCE_DIR/tests/service/http-clients.py"
STORE="$WORK/store"
LOG="$WORK/service.log"
CURRENT="/cgi-bin/currency.pl?&S=$CLIENT_CODE"
ulimit -n 8192 2>/dev/null || ulimit -n "$(ulimit -Hn)"
trap 'halt || true; stop_nginx' EXIT

fixture_store

# bcrypt cost 12: a quarter of a second of a processor for each check.
htpasswd -cbB -C 12 "$WORK/users" alice 'right pass' 2>/dev/null
basic() { printf 'Basic %s' "$(printf '%s' "$1" | base64 -w0)"; }
# status_via ADDRESS:PORT SOURCE USER:PASS: a conduit's status, from the source address.
status_via() {
  curl -s -o /dev/null -w '%{http_code}' -0 --interface "$2" -H "Proxy-Authorization: $(basic "$3")" \
    "http://$1$CURRENT"
}
metrics() { curl -s -H "Proxy-Authorization: $(basic 'alice:right pass')" "http://127.0.0.1:$PORT/metrics"; }
metric() { metrics | sed -n "s/^rate_service_password_checks_total{outcome=\"$1\"} //p"; }
# Whether the request log has a rate request of user from client (the
# combined format: CLIENT - USER [TIME] "GET ...").
logged_rate() { grep -qE "^${1//./\\.} - $2 \\[[^]]*\\] \"GET /cgi-bin/currency\\.pl" "$LOG"; }
descriptors() { ls "/proc/$pid/fd" | wc -l; }

# --- Clients that give up: 100 clients from 100 addresses, each giving
# up 1 s after sending a wrong password, again and again for 10 s, more
# than the hash threads can check. A check whose client has gone is
# dropped, its connection closed at once: the descriptors stay bounded by
# the clients, and come back to where they were; a user whose credentials
# verified before is answered throughout.
serve --offline --proxy-users "$WORK/users" --connections-per-address 0
[ "$(status_via "127.0.0.1:$PORT" 127.0.0.1 'alice:right pass')" = 200 ] || fail "abandoned checks: alice before"
before=$(descriptors)
python3 "$CLIENTS" abandon "$PORT" --path "$CURRENT" --clients 100 --after 1 --seconds 10 --auth alice:wrong \
  --source 127.0.1.1 --addresses 100 --pid "$pid" >"$WORK/abandon.out" 2>&1 &
abandoning=$!
python3 "$CLIENTS" probe "$PORT" --path "$CURRENT" --requests 50 --every 0.2 --auth 'alice:right pass' \
  >"$WORK/probe.out" 2>&1
wait "$abandoning" || fail "abandoned checks: the clients failed: $(cat "$WORK/abandon.out")"
echo "abandoned checks: $(cat "$WORK/abandon.out"); descriptors before $before; verified user: $(cat "$WORK/probe.out")"
grep -q '^probe: 50 of 50 answered' "$WORK/probe.out" || fail "abandoned checks: the verified user: $(cat "$WORK/probe.out")"
grep -q 'given up: [1-9]' "$WORK/abandon.out" || fail "abandoned checks: no client gave up: $(cat "$WORK/abandon.out")"
most=$(sed -n 's/.*at most \([0-9]*\) descriptors$/\1/p' "$WORK/abandon.out")
[ "${most:-99999}" -le $((before + 100 + 20)) ] || fail "abandoned checks: $most descriptors, $before before"
dropped=$(metric dropped)
[ "${dropped:-0}" -gt 0 ] || fail "abandoned checks: none dropped: $(metrics | grep password)"
back() { [ "$(descriptors)" -le "$before" ]; }
wait_until back || fail "abandoned checks: $(descriptors) descriptors once the clients have gone, $before before"
halt || fail "abandoned checks: exit status $?"

# --- Behind nginx, the shipped site in front of one service.
nginx_pid=
stop_nginx() {
  [ -n "$nginx_pid" ] || return 0
  kill -QUIT "$nginx_pid" 2>/dev/null || true
  wait "$nginx_pid" 2>/dev/null || true
  nginx_pid=
}
prefix="$WORK/nginx"
nginx_prefix "$prefix" '$remote_addr $status $upstream_status' 1024
balancer="127.0.0.1:$(closed_port)"
# start_nginx: nginx in front of the service on $PORT.
start_nginx() {
  sed -e "s/^\(    listen \)8765 default_server;/\1$balancer default_server;/" \
      -e "s/127\.0\.0\.1:8771/127.0.0.1:$PORT/" -e '/127\.0\.0\.1:877[23]/d' \
      "$TARVO_SOURCE_DIR/service/nginx-rates.conf" >"$prefix/site.conf"
  for wanted in "listen $balancer default_server;" "127.0.0.1:$PORT " 'X-Forwarded-For $proxy_add_x_forwarded_for;'; do
    grep -qF -- "$wanted" "$prefix/site.conf" || fail "the shipped site no longer has the lines this test needs ($wanted)"
  done
  : >"$prefix/access.log"
  nginx -p "$prefix" -e "$prefix/error.log" -c "$prefix/nginx.conf" &
  nginx_pid=$!
  wait_until --while "$nginx_pid" curl -s -o /dev/null "http://$balancer/status" ||
    fail "nginx did not start: $(cat "$prefix/error.log")"
}

# flood_through_nginx NAME: 32 clients from 127.0.0.2 asking with a wrong
# password through nginx for 15 s, while the user whose credentials
# verified before asks from 127.0.0.3, and one whose never did (each
# request spelt anew) from 127.0.0.4. Leaves their outputs in $WORK/NAME.*.
flood_through_nginx() {
  local name=$1
  [ "$(status_via "$balancer" 127.0.0.3 'alice:right pass')" = 200 ] || fail "$name: alice before"
  python3 "$CLIENTS" flood "${balancer#*:}" --path "$CURRENT" --connections 32 --seconds 15 --auth alice:wrong \
    --source 127.0.0.2 >"$WORK/$name.flood" 2>&1 &
  local flooding=$!
  python3 - "${balancer#*:}" "$CURRENT" "$name" "$WORK" <<'PY' &
import base64, socket, sys, time, threading
port, path, name, work = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
def ask(source, spelling):
    credentials = base64.b64encode(b"alice:right pass").decode()
    scheme = "".join(c.upper() if spelling >> i & 1 else c for i, c in enumerate("basic"))
    request = ("GET %s HTTP/1.0\r\nHost: rates\r\nProxy-Authorization: %s%s%s\r\nConnection: Close\r\n\r\n"
               % (path, scheme, " " * (1 + spelling // 32), credentials)).encode()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=60, source_address=(source, 0)) as s:
            s.sendall(request)
            return s.makefile("rb").readline().split(b" ")[1].decode()
    except (OSError, IndexError) as error:
        return type(error).__name__
def client(source, fresh, out):
    statuses = []
    for i in range(40):
        statuses.append(ask(source, i + 1 if fresh else 1))
        time.sleep(0.25)  # a conduit's pace, not a flood
    open(out, "w").write(" ".join(statuses) + "\n")
threads = [threading.Thread(target=client, args=("127.0.0.3", False, "%s/%s.verified" % (work, name))),
           threading.Thread(target=client, args=("127.0.0.4", True, "%s/%s.fresh" % (work, name)))]
for t in threads: t.start()
for t in threads: t.join()
PY
  local probing=$!
  wait "$probing" || fail "$name: the probes failed"
  wait "$flooding" || fail "$name: the flood failed: $(cat "$WORK/$name.flood")"
  echo "$name: $(cat "$WORK/$name.flood"); verified: $(tr ' ' '\n' <"$WORK/$name.verified" | sort | uniq -c | tr '\n' ' ')" \
    "never verified: $(tr ' ' '\n' <"$WORK/$name.fresh" | sort | uniq -c | tr '\n' ' ')"
}

# Without --trusted-proxy every request comes from nginx's address, and the
# X-Forwarded-For nginx sends is ignored. The flood makes that address
# fail: its checks are refused at once, without waiting, so nginx never
# times out (it would take the service out for every client, 502): the
# flood gets its 407s, the user verified before is answered every time,
# and nobody gets 502 or 504.
serve --offline --proxy-users "$WORK/users" --connections-per-address 0
start_nginx
flood_through_nginx untrusted
grep -q '^flood: 407: [0-9]*$' "$WORK/untrusted.flood" || fail "untrusted: the flood got more than 407: $(cat "$WORK/untrusted.flood")"
[ "$(tr ' ' '\n' <"$WORK/untrusted.verified" | sort -u)" = 200 ] || fail "untrusted: verified user: $(cat "$WORK/untrusted.verified")"
grep -qE ' 50[24] ' "$prefix/access.log" && fail "untrusted: nginx answered 502 or 504: $(grep -E ' 50[24] ' "$prefix/access.log" | head -3)"
[ "$(metric held_back)" -gt 0 ] || fail "untrusted: nothing held back: $(metrics | grep password)"
grep -q '^127\.0\.0\.2 ' "$LOG" && fail "untrusted: X-Forwarded-For was taken: $(grep -m1 '^127\.0\.0\.2 ' "$LOG")"
logged_rate 127.0.0.1 alice || fail "untrusted: not logged as nginx's: $(head -3 "$LOG")"
halt || fail "untrusted: exit status $?"

# With --trusted-proxy 127.0.0.1 the client is the one nginx names: the
# flooding client alone is held back, and the user whose credentials never
# verified, from another address, is checked and let in every time.
serve --offline --proxy-users "$WORK/users" --trusted-proxy 127.0.0.1 --connections-per-address 0
stop_nginx
start_nginx
flood_through_nginx trusted
grep -q '^flood: 407: [0-9]*$' "$WORK/trusted.flood" || fail "trusted: the flood got more than 407: $(cat "$WORK/trusted.flood")"
for who in verified fresh; do
  [ "$(tr ' ' '\n' <"$WORK/trusted.$who" | sort -u)" = 200 ] || fail "trusted: $who user: $(cat "$WORK/trusted.$who")"
done
grep -qE ' 50[24] ' "$prefix/access.log" && fail "trusted: nginx answered 502 or 504"
logged_rate 127.0.0.2 alice || fail "trusted: the flooding client is not logged: $(head -3 "$LOG")"
logged_rate 127.0.0.4 alice || fail "trusted: the other client is not logged"
halt || fail "trusted: exit status $?"
stop_nginx

# The bound per address holds for the clients a trusted proxy names: two
# kept connections of 192.0.2.1 through it, a third is refused (429, which
# a proxy does not take for the service failing), one of 192.0.2.2 is not.
# From another address the header is ignored.
serve --offline --trusted-proxy 127.0.0.1 --connections-per-address 2
python3 - "$PORT" "$CURRENT" >"$WORK/bound.out" 2>&1 <<'PY' || fail "trusted proxy's clients: $(cat "$WORK/bound.out")"
import socket, sys
port, path = int(sys.argv[1]), sys.argv[2]
def kept(client, source="127.0.0.1"):
    s = socket.create_connection(("127.0.0.1", port), timeout=60, source_address=(source, 0))
    s.sendall(("GET %s HTTP/1.1\r\nHost: rates\r\nX-Forwarded-For: %s\r\n\r\n" % (path, client)).encode())
    return s, s.makefile("rb").readline().split(b" ")[1]
held = [kept("192.0.2.1"), kept("192.0.2.1")]
third, fourth, other = kept("192.0.2.1"), kept("192.0.2.2"), kept("192.0.2.1", "127.0.0.5")
got = [status for _, status in held] + [third[1], fourth[1], other[1]]
if got != [b"200", b"200", b"429", b"200", b"200"]: sys.exit("statuses: %r" % got)
PY
logged_as() { wait_until has_match "$LOG" "^${1//./\\.} - - \\[[^]]*\\] \"GET ${CURRENT//[?.]/.} HTTP/1\\.1\" $2 "; }
logged_as 192.0.2.1 429 || fail "trusted proxy's clients: the refusal is not logged for the client: $(cat "$LOG")"
logged_as 192.0.2.2 200 || fail "trusted proxy's clients: not logged for the client: $(cat "$LOG")"
logged_as 127.0.0.5 200 || fail "another address's X-Forwarded-For was taken: $(cat "$LOG")"
halt || fail "trusted proxy's clients: exit status $?"

# --- A users file read again while checks wait: 40 requests of carol, whom
# the file does not have yet, each from an address of its own, more than
# the hash threads check in the time a reload takes; then carol is added
# and SIGHUP sent. The checks not yet decided are judged against the new
# file: some of those sent before the reload let carol in.
printf 'proxy-users %s\n' "$WORK/users" >"$WORK/settings"
serve --offline --config "$WORK/settings" --connections-per-address 0
cp "$WORK/users" "$WORK/users.new"
htpasswd -bB -C 12 "$WORK/users.new" carol 'carol pass' 2>/dev/null
python3 - "$PORT" "$CURRENT" "$WORK/reload" >"$WORK/reload.out" 2>&1 <<'PY' &
import base64, socket, sys, time
port, path, signal = int(sys.argv[1]), sys.argv[2], sys.argv[3]
header = "Basic " + base64.b64encode(b"carol:carol pass").decode()
sockets = []
for i in range(40):
    s = socket.create_connection(("127.0.0.1", port), timeout=120, source_address=("127.0.2.%d" % (i + 1), 0))
    s.sendall(("GET %s HTTP/1.0\r\nProxy-Authorization: %s\r\n\r\n" % (path, header)).encode())
    sockets.append(s)
open(signal, "w").close()  # every request sent: the test reloads now
statuses = [s.makefile("rb").readline().split(b" ")[1].decode() for s in sockets]
print(" ".join(statuses))
PY
sending=$!
wait_until --while "$sending" test -e "$WORK/reload" || fail "reload: the requests were not sent: $(cat "$WORK/reload.out")"
mv "$WORK/users.new" "$WORK/users"
kill -HUP "$pid"
wait "$sending" || fail "reload: $(cat "$WORK/reload.out")"
echo "checks waiting at a reload: $(tr ' ' '\n' <"$WORK/reload.out" | sort | uniq -c | tr '\n' ' ')"
grep -qw 200 "$WORK/reload.out" || fail "reload: every check waiting was judged against the old file: $(cat "$WORK/reload.out")"
[ "$(status_via "127.0.0.1:$PORT" 127.0.0.1 'carol:carol pass')" = 200 ] || fail "reload: carol after"
halt || fail "reload: exit status $?"

finish
