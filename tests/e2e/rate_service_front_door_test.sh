#!/bin/bash
# The rate service's HTTP server, where clients meet it first, under real
# clients on loopback: slow heads and slow bodies that would shut everyone
# else out, heads it refuses and answers itself, kept connections, what its
# log shows, a stop under load, and the users file read again on SIGHUP.
source "$TARVO_SOURCE_DIR/tests/e2e/lib.sh"
source "$TARVO_SOURCE_DIR/tests/e2e/refresh/service.sh"
PROGRAM=$(rate_service_program) || { echo "skipped: no host build of rate-service"; exit 77; }
needs htpasswd apache2-utils
CLIENTS="$TARVO_SOURCE_DIR/tests/service/http-clients.py"
STORE="$WORK/store"
LOG="$WORK/service.log"
CURRENT="/cgi-bin/currency.pl?&S=$CLIENT_CODE"
# 1,500 slow connections and the service's own need more descriptors than
# a shell's usual 1024.
ulimit -n 8192 2>/dev/null || ulimit -n "$(ulimit -Hn)"

trap 'halt || true' EXIT

fixture_store

"$PROGRAM" --version >"$WORK/version" || fail "--version: exit status $?"
[ "$(cat "$WORK/version")" = "rate-service 3.02" ] || fail "--version: $(cat "$WORK/version")"

# --- Slow clients: 1,500 connections from one address that each send a
# byte of their head every 5 s. With the bound per address they are
# refused past it; without it they fill the whole, and the longest waiting
# is closed for each new one. Then 992 connections from 32 addresses (31
# each: room is left, nothing needs to be closed to make it) that each
# send a whole head, of a POST of 60,000 bytes, and its body a byte every
# 5 s: a request is bounded in time, its body as its head, so each is
# closed once its 10 s are over.
# Every time a conduit from another address is answered: 100 requests,
# each given 10 s (the goal of answers within 1 s is the benchmark's).
for slowness in "head 32 1500 1" "head 0 1500 1" "body 32 992 32"; do
  read -r what bound connections addresses <<<"$slowness"
  serve --offline --connections-per-address "$bound"
  flags=(--source 127.0.0.2 --addresses "$addresses" --connections "$connections" --seconds 16)
  [ "$what" = body ] && flags+=(--body)
  python3 "$CLIENTS" slow "$PORT" "${flags[@]}" >"$WORK/slow.out" 2>&1 &
  slow=$!
  wait_until --while "$slow" grep -q '^slow clients: all' "$WORK/slow.out" || fail "slow clients did not connect: $(cat "$WORK/slow.out")"
  python3 "$CLIENTS" probe "$PORT" --path "$CURRENT" --requests 100 --every 0.1 --timeout 10 >"$WORK/probe.out" 2>&1
  wait "$slow" || fail "slow clients: $(cat "$WORK/slow.out")"
  answered=$(sed -n 's/^probe: \([0-9]*\) of.*/\1/p' "$WORK/probe.out")
  echo "slow $what, bound per address $bound: $(cat "$WORK/slow.out"); $(cat "$WORK/probe.out")"
  [ "${answered:-0}" -ge 99 ] || fail "slow $what, bound per address $bound: $(cat "$WORK/probe.out")"
  if [ "$what" = body ]; then
    closed=$(sed -n 's/.*, \([0-9]*\) closed by the service$/\1/p' "$WORK/slow.out")
    [ "${closed:-0}" -ge "$connections" ] || fail "slow bodies: not every one was closed: $(cat "$WORK/slow.out")"
  elif [ "$bound" = 32 ]; then
    wait_until grep -q "over the bound per address" "$LOG" || fail "slow clients: the refusals are not logged"
  else
    wait_until grep -q "to make room for new ones" "$LOG" || fail "slow clients: the closing to make room is not logged"
  fi
  halt || fail "slow $what: exit status $?"
done

# --- Heads the service refuses itself: one answer each, HTTP/1.0 plain
# text like its own, and one line in the log, escaped. The same as a
# kept connection's later request, sent right behind the first (pipelined):
# the first is answered, then the refusal, and the connection is closed.
# Among them what a strict reading of HTTP refuses: an HTTP/1.1 head
# without Host, with two, or with one that is no authority; a URL of
# another scheme than http; a method HTTP does not define (501; one it
# defines and the service does not answer gets 405 and what it allows); a
# line that ends in CR alone, refused as it comes, without waiting for
# the rest of a head that never ends.
serve --offline
python3 - "$PORT" "$CURRENT" >"$WORK/heads.out" 2>&1 <<'PY' || fail "heads: $(cat "$WORK/heads.out")"
import socket, sys
port, path = int(sys.argv[1]), sys.argv[2]
def ask(data):
    s = socket.create_connection(("127.0.0.1", port), timeout=60)
    s.sendall(data)
    reply = b""
    while True:
        block = s.recv(65536)
        if not block: break
        reply += block
    return reply
def refusal(reply, status):
    head, _, body = reply.partition(b"\r\n\r\n")
    return (reply.count(b"\r\nContent-Length:") == 1 and head.startswith(b"HTTP/1.0 %d " % status)
            and b"Content-Type: text/plain" in head and b"<" not in body and body.endswith(b"\r\n"))
cases = [(b"GET /cgi-bin/currency.pl\x00.txt HTTP/1.0\r\n\r\n", 400),
         (b"GET / HTTP/1.0\r\nContent-Length: -1\r\n\r\n", 400),
         (b"GET / HTTP/1.0\r\nno colon here\r\n\r\n", 400),
         (b"GET / HTTP/3.0\r\n\r\n", 505),
         (b"GET / HTTP/1.0\r\nX: " + b"a" * 20000 + b"\r\n\r\n", 431),
         (b"GET /\x1b]0;owned\x07\rfake HTTP/1.0\r\n\r\n", 400),
         (b"GET /\"quoted\" HTTP/1.0\r\n\r\n", 404),
         (b"GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 501),
         (b"GET / HTTP/1.1\r\n\r\n", 400),
         (b"GET / HTTP/1.1\r\nHost: a\r\nHost: a\r\n\r\n", 400),
         (b"GET / HTTP/1.1\r\nHost: a b\r\n\r\n", 400),
         (b"GET https://127.0.0.1/cgi-bin/currency.pl HTTP/1.0\r\n\r\n", 400),
         (b"BREW / HTTP/1.0\r\n\r\n", 501),
         (b"POST / HTTP/1.0\r\n\r\n", 405),
         (b"GET / HTTP/1.1\rHost: a\r\n", 400)]
first = ("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % path).encode()
bad = []
for request, status in cases:
    reply = ask(request)
    if not refusal(reply, status): bad.append("%r: %r" % (request[:40], reply[:300]))
    if status == 405 and b"\r\nAllow: GET, HEAD\r\n" not in reply: bad.append("405 without Allow: %r" % reply[:300])
    if status in (404, 405): continue  # a request answered, not a head refused
    reply = ask(first + request.replace(b"HTTP/1.0\r\n", b"HTTP/1.1\r\n", 1))
    head, _, rest = reply.partition(b"\r\n\r\n")
    length = int(head.split(b"Content-Length: ")[1].split(b"\r\n")[0])
    if not head.startswith(b"HTTP/1.1 200 ") or b"Connection: close" in head or not refusal(rest[length:], status):
        bad.append("kept, %r: %r" % (request[:40], reply[-300:]))
if bad: sys.exit("\n".join(bad))
PY
# logged TEXT: waits until the log has a line holding TEXT.
logged() { wait_until grep -qF -- "$1" "$LOG"; }
for version in 1.0 1.1; do
  logged "\"GET /cgi-bin/currency.pl\\x00.txt HTTP/$version\" 400" ||
    fail "a NUL in the target, HTTP/$version: not logged escaped: $(cat "$LOG")"
done
logged '"GET /\x1b]0;owned\x07\x0dfake HTTP/1.0" 400' || fail "control bytes: not logged escaped: $(cat -v "$LOG")"
logged '"GET /\x22quoted\x22 HTTP/1.0" 404' || fail "a quote in the target: not logged escaped: $(cat "$LOG")"
LC_ALL=C grep -q $'[\x01-\x08\x0b-\x1f\x7f]' "$LOG" && fail "a control byte reached the log raw: $(cat -v "$LOG")"

# A user and password in an absolute target are refused, and the whole
# userinfo is left out of the log, however many "@" it holds.
exec 3<>"/dev/tcp/127.0.0.1/$PORT"
printf 'GET http://alice:se@cret@127.0.0.1:1%s HTTP/1.0\r\n\r\n' "$CURRENT" >&3
read -r -t "$WAIT_SECONDS" status_line <&3 || true
exec 3<&-
[[ $status_line == "HTTP/1.0 400"* ]] || fail "userinfo: '$status_line'"
logged "\"GET http://127.0.0.1:1$CURRENT HTTP/1.0\" 400" || fail "userinfo: not logged: $(cat "$LOG")"
grep -q 'cret\|alice' "$LOG" && fail "userinfo: a part of it reached the log: $(cat "$LOG")"
grep -qE '^127\.0\.0\.1 - - \[[0-9]{2}/[A-Z][a-z]{2}/[0-9]{4}:[0-9]{2}:[0-9]{2}:[0-9]{2} \+0000\] "GET ' "$LOG" ||
  fail "no time stamp: $(head -3 "$LOG")"

# --- Kept connections: HTTP/1.1 keeps its connection for the next
# request; HTTP/1.0 (the conduit's) and "Connection: close" get a close.
python3 - "$PORT" "$CURRENT" >"$WORK/keep.out" 2>&1 <<'PY' || fail "keep-alive: $(cat "$WORK/keep.out")"
import socket, sys
port, path = int(sys.argv[1]), sys.argv[2]
def replies(request, count, closing):
    s = socket.create_connection(("127.0.0.1", port), timeout=60)
    got, data = [], b""
    for _ in range(count):
        s.sendall(request)
        while b"\r\n\r\n" not in data:
            block = s.recv(65536)
            if not block: return got, True
            data += block
        head, _, data = data.partition(b"\r\n\r\n")
        length = int([l.split(b":")[1] for l in head.split(b"\r\n") if l.lower().startswith(b"content-length:")][0])
        while len(data) < length:
            data += s.recv(65536)
        got.append(head.split(b"\r\n")[0])
        data = data[length:]
    # A kept connection shows itself by answering every request on it; one
    # that is to close is closed soon after its answer.
    if not closing: return got, False
    try: closed = s.recv(1) == b""
    except socket.timeout: closed = False
    return got, closed
kept, closed = replies(("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % path).encode(), 3, False)
if kept != [b"HTTP/1.1 200 OK"] * 3: sys.exit("HTTP/1.1: %r" % kept)
for request in ("GET %s HTTP/1.0\r\n\r\n", "GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"):
    got, closed = replies((request % path).encode(), 1, True)
    if len(got) != 1 or not closed: sys.exit("%r: %r, closed %s" % (request, got, closed))
# Sent at once: a request with a body (read and dropped), a HEAD (no
# body), one that asks to close; answered in turn, then closed.
s = socket.create_connection(("127.0.0.1", port), timeout=60)
s.sendall(("GET %s HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\nhelloHEAD %s HTTP/1.1\r\nHost: a\r\n\r\n"
           "GET %s HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n" % (path, path, path)).encode())
data = b""
while True:
    block = s.recv(65536)
    if not block: break
    data += block
heads = []
for body in (True, False, True):
    head, _, data = data.partition(b"\r\n\r\n")
    length = int(head.split(b"Content-Length: ")[1].split(b"\r\n")[0])
    heads.append(head)
    if body: data = data[length:]
if [h.split(b"\r\n")[0] for h in heads] != [b"HTTP/1.1 200 OK"] * 3 or data or b"Connection: close" not in heads[2]:
    sys.exit("at once: %r, then %r" % (heads, data[:200]))
# "Expect: 100-continue": told to go on, then answered.
s = socket.create_connection(("127.0.0.1", port), timeout=60)
s.sendall(("GET %s HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n" % path).encode())
def head_of(s):
    data = b""
    while b"\r\n\r\n" not in data:
        block = s.recv(1)
        if not block: break
        data += block
    return data
interim = head_of(s)
s.sendall(b"body")
final = head_of(s)
if interim != b"HTTP/1.1 100 Continue\r\n\r\n" or not final.startswith(b"HTTP/1.1 200 OK"):
    sys.exit("100-continue: %r, then %r" % (interim, final))
PY
halt

# Under the journal (JOURNAL_STREAM names standard error), no time stamp
# but the priority: a bound the system sets lower than the service's own
# is a warning. (Too few descriptors for the connections it would take.)
: >"$LOG"
(ulimit -n 300 && JOURNAL_STREAM=$(stat -c '%d:%i' "$LOG") exec "$PROGRAM" --listen 127.0.0.1:0 --state-dir "$STORE" \
  --offline >"$WORK/journal.out" 2>>"$LOG") &
journal=$!
wait_until --while "$journal" has_match "$LOG" 'rate-service: listening on' || fail "under the journal: it did not listen: $(cat "$LOG")"
kill -TERM "$journal"; wait "$journal" || true
grep -q '^<6>rate-service: listening on' "$LOG" || fail "under the journal: $(cat "$LOG")"
grep -q '^<4>rate-service: only [0-9]* connections at once (the bound on open files is too low' "$LOG" ||
  fail "under the journal, a bound on descriptors: $(cat "$LOG")"

# --- SIGTERM under load: every request is answered whole or refused
# before it was read, none is cut, and no new connection that was made is
# reset: the connections the system completed are accepted and answered
# before the listening socket closes. It exits 0, and every answer has its
# line in the log. (32 clients from one address: no bound per address.)
serve --offline --connections-per-address 0
python3 "$CLIENTS" stop-under-load "$PORT" --path "$CURRENT" --clients 32 --pid "$pid" --after 2 >"$WORK/stop.out" 2>&1 ||
  fail "SIGTERM under load: $(cat "$WORK/stop.out")"
echo "$(cat "$WORK/stop.out")"
result=0
wait "$pid" || result=$?
pid=
[ "$result" = 0 ] || fail "SIGTERM under load: exit status $result"
whole=$(sed -n 's/.*'"'"'whole'"'"': \([0-9]*\).*/\1/p' "$WORK/stop.out")
logged=$(grep -c "\" 200 [0-9]* \"" "$LOG" || true)
[ "$whole" = "$logged" ] || fail "SIGTERM under load: $whole answers, $logged of them in the log"
# (The request log shares the file here: the last of the service's own lines.)
grep 'rate-service: ' "$LOG" | tail -1 | grep -q 'rate-service: stopped$' ||
  fail "SIGTERM under load: the log's last line: $(grep 'rate-service: ' "$LOG" | tail -1)"

# --- SIGHUP reads the users file again: a new user is let in, a changed
# password takes effect although the old one verified lately, a file that
# cannot be taken leaves the users in force. With a settings file, the
# path it names now.
basic() { printf 'Basic %s' "$(printf '%s' "$1" | base64 -w0)"; }
status_as() {  # USER:PASS: the status of a current request with those credentials
  curl -s -o /dev/null -w '%{http_code}' -0 -H "Proxy-Authorization: $(basic "$1")" "http://127.0.0.1:$PORT$CURRENT"
}
sighup_lines() { [ "$(grep -c 'SIGHUP: ' "$LOG")" -ge "$1" ]; }
reloaded() {  # N: waits for the N-th SIGHUP line
  wait_until --while "$pid" sighup_lines "$1" || fail "SIGHUP $1: not logged: $(cat "$LOG")"
}
htpasswd -cbB "$WORK/users" alice 'first pass' 2>/dev/null
printf 'proxy-users %s\n' "$WORK/users" >"$WORK/settings"
serve --offline --config "$WORK/settings"
[ "$(status_as 'alice:first pass')" = 200 ] || fail "SIGHUP: alice before"
[ "$(status_as 'bob:bob pass')" = 407 ] || fail "SIGHUP: bob before"
logged ' - alice [' || fail "the log does not name the user: $(cat "$LOG")"
htpasswd -bB "$WORK/users" bob 'bob pass' 2>/dev/null
htpasswd -bB "$WORK/users" alice 'second pass' 2>/dev/null
kill -HUP "$pid"
reloaded 1
grep -q "SIGHUP: read the users file .*users: 2 users" "$LOG" || fail "SIGHUP: $(grep SIGHUP "$LOG")"
[ "$(status_as 'bob:bob pass')" = 200 ] || fail "SIGHUP: bob after"
[ "$(status_as 'alice:first pass')" = 407 ] || fail "SIGHUP: alice's old password still lets her in"
[ "$(status_as 'alice:second pass')" = 200 ] || fail "SIGHUP: alice's new password"
# On a kept connection every request is checked: bob's two are let in,
# alice's old password is refused twice.
kept_statuses() {  # USER:PASS: two current requests on one connection
  curl -s -o /dev/null -o /dev/null -w '%{http_code} %{num_connects}\n' -H "Proxy-Authorization: $(basic "$1")" \
    "http://127.0.0.1:$PORT$CURRENT" "http://127.0.0.1:$PORT$CURRENT" | tr '\n' ' '
}
[ "$(kept_statuses 'bob:bob pass')" = "200 1 200 0 " ] || fail "SIGHUP, kept: bob: $(kept_statuses 'bob:bob pass')"
[ "$(kept_statuses 'alice:first pass')" = "407 1 407 0 " ] || fail "SIGHUP, kept: alice: $(kept_statuses 'alice:first pass')"
printf 'carol:$apr1$abcdefgh$abcdefghijklmnopqrstuv\n' >"$WORK/md5-users"
printf 'proxy-users %s\n' "$WORK/md5-users" >"$WORK/settings"
kill -HUP "$pid"
reloaded 2
grep -qF "SIGHUP: --proxy-users: $WORK/md5-users:1: carol's hash is htpasswd's default MD5 (\$apr1\$), which is not taken: make it again with htpasswd -B; the users in force stay" "$LOG" ||
  fail "SIGHUP, an MD5 file: $(grep SIGHUP "$LOG")"
[ "$(status_as 'bob:bob pass')" = 200 ] || fail "SIGHUP, an MD5 file: bob was shut out"
htpasswd -cbB "$WORK/other-users" carol 'carol pass' 2>/dev/null
printf 'proxy-users %s\n' "$WORK/other-users" >"$WORK/settings"
kill -HUP "$pid"
reloaded 3
[ "$(status_as 'carol:carol pass')" = 200 ] || fail "SIGHUP, the settings' new path: carol"
[ "$(status_as 'bob:bob pass')" = 407 ] || fail "SIGHUP, the settings' new path: bob still in"
halt || fail "SIGHUP: exit status $?"

finish
