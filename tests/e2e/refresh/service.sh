# Shared by the refresh end-to-end scripts: the rate service, started on
# loopback with a fresh store fed from the rate fixtures by path, and
# stopped by its process id. On host builds it takes a free port and the
# conduit is pointed at it through TARVO_RATE_SERVICE_URL; the Windows
# conduit has its address built in (127.0.0.1:8765), so under Wine the
# service takes that port, one script at a time; scripts/suite runs the
# suite in a network namespace of its own, where no other program has it.

# The service is a host program: under Wine it comes from a host build.
rate_service_program() {
  local candidate
  for candidate in "${TARVO_RATE_SERVICE_BIN:-}" "$TARVO_BUILD_DIR/bin/rate-service" \
                   "$TARVO_SOURCE_DIR"/build/*/bin/rate-service; do
    [ -n "$candidate" ] && [ -x "$candidate" ] && { printf '%s\n' "$candidate"; return 0; }
  done
  return 1
}

# first_round_done LOG PID: waits until the service of PID, which logs to
# LOG, has ended its first round of fetches (it listens before that, and
# logs when the next round comes at the end of each); fails if it stops
# first or the deadline passes.
first_round_done() { wait_until --while "$2" has_match "$1" 'next (round|try) in [0-9]+ s$'; }

SERVICE_LOG="$WORK/rate-service.log"

# serve [OPTION]...: the service on its own (the rate service's scripts):
# $PROGRAM on a free port with the store in $STORE, its log in $LOG, once
# its first round of fetches is done (unless --offline); leaves $pid,
# $PORT and $BASE. The Polish tables, whose defaults are on the network,
# are left out. halt stops it with SIGTERM and gives its exit status.
pid=
serve() {
  : >"$LOG"
  coproc RUNNING { exec "$PROGRAM" --listen 127.0.0.1:0 --state-dir "$STORE" --no-nbp --access-log "$LOG" "$@" 2>>"$LOG"; }
  pid=$RUNNING_PID
  local line
  read -r -t "$WAIT_SECONDS" line <&"${RUNNING[0]}" || { fail "the service did not start: $(cat "$LOG")"; return 1; }
  [[ $line =~ ^listening\ on\ 127\.0\.0\.1:[0-9]+$ ]] || fail "first line of standard output: '$line'"
  PORT=${line##*:}
  BASE="http://127.0.0.1:$PORT"
  # It listens before it fetches: the checks begin once the first round is done.
  [[ " $* " == *" --offline "* ]] || first_round_done "$LOG" "$pid" || fail "no first round: $(cat "$LOG")"
}
halt() {
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || true
  local result=0
  wait "$pid" 2>/dev/null || result=$?
  pid=
  return "$result"
}
# fixture_store: $STORE filled with the rate fixtures' days by a first
# start of $PROGRAM, stopped once its first round is done.
fixture_store() {
  "$PROGRAM" --listen 127.0.0.1:0 --state-dir "$STORE" --no-nbp --ecb-history "$RATE_FIXTURES/history.xml" \
    --ecb-daily "$RATE_FIXTURES/daily.xml" >"$WORK/first.out" 2>"$WORK/first.log" &
  local first=$!
  first_round_done "$WORK/first.log" "$first" || fail "first start: no first round: $(cat "$WORK/first.log")"
  kill -TERM "$first"
  wait "$first" || fail "first start: $(cat "$WORK/first.log")"
}
RATE_FIXTURES="$TARVO_SOURCE_DIR/tests/support/rates"
service_pid=

# hold_conduit_port: port 8765, the Windows conduit's built-in address, is
# this script's until it ends; a script of the win32 build that listens
# there holds it first, one at a time.
hold_conduit_port() {
  [ -z "${SERVICE_LOCK_HELD:-}" ] || return 0
  exec 9>"$TARVO_BUILD_DIR/rate-service-8765.lock"
  flock -w 600 9 || { echo "port 8765 stayed busy" >&2; exit 1; }
  SERVICE_LOCK_HELD=1
}

# start_rate_service [OPTION]...: leaves the base address in $SERVICE_URL.
# The options are added to the service's own (for example --proxy-users).
start_rate_service() {
  local program port listen line
  program=$(rate_service_program) || {
    echo "skipped: no host build of rate-service (set TARVO_RATE_SERVICE_BIN)"
    exit 77
  }
  : >"$SERVICE_LOG"
  listen=127.0.0.1:0
  if [ "${TARVO_WIN32:-}" = 1 ]; then
    listen=127.0.0.1:8765
    hold_conduit_port
  fi
  rm -rf "$WORK/rate-store"
  coproc SERVICE {
    exec "$program" --listen "$listen" --state-dir "$WORK/rate-store" --access-log "$SERVICE_LOG" \
      --ecb-history "$RATE_FIXTURES/history.xml" --ecb-daily "$RATE_FIXTURES/daily.xml" \
      --json-latest "$RATE_FIXTURES/latest.json" --no-nbp "$@" 2>>"$SERVICE_LOG"
  }
  service_pid=$SERVICE_PID
  if ! read -r -t "$WAIT_SECONDS" line <&"${SERVICE[0]}"; then
    if [ "$listen" = 127.0.0.1:8765 ] && grep -q 'in use' "$SERVICE_LOG"; then
      echo "skipped: another program listens on 127.0.0.1:8765, the Windows conduit's built-in address" \
           "(scripts/suite win32 gives the suite a network of its own)"
      exit 77
    fi
    echo "rate-service did not start: $(cat "$SERVICE_LOG")" >&2
    exit 1
  fi
  first_round_done "$SERVICE_LOG" "$service_pid" || { echo "rate-service: no first round: $(cat "$SERVICE_LOG")" >&2; exit 1; }
  port=${line##*:}
  [ "${TARVO_WIN32:-}" = 1 ] || export TARVO_RATE_SERVICE_URL="http://127.0.0.1:$port"
  SERVICE_URL="http://127.0.0.1:$port"
  trap stop_rate_service EXIT
}

stop_rate_service() {
  if [ -n "$service_pid" ]; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
    service_pid=
  fi
}

CLIENT_CODE=10473-CONDUIT2-58210
if [ -f "$TARVO_BUILD_DIR/CMakeCache.txt" ]; then
  CLIENT_CODE=$(sed -n 's/^TARVO_SERVICE_CLIENT_CODE:[A-Z]*=//p' "$TARVO_BUILD_DIR/CMakeCache.txt")
fi

# The value the service gives for CODE at a URL, as a number.
service_rate() { curl -s "$1" | tr ';\r\n' '\n\n\n' | sed -n "s/^$2=//p"; }

# The request lines of the request log (the service's log holds it too):
# PEER - USER [TIME] "LINE" STATUS BYTES "REFERER" "USER-AGENT".
service_requests() { sed -n 's/^[^ ]* - [^ ]* \[[^]]*\] "\(.*\)" [0-9]* [0-9-]* "[^"]*" "[^"]*"$/\1/p' "$SERVICE_LOG"; }


# write_long_history FILE: a euro reference rates history in the published
# layout, every weekday from 1999 to mid-2024 with 15 currencies (about
# 100,000 rows), for imports that take a while.
write_long_history() { python3 "$TARVO_SOURCE_DIR/tests/support/synthetic-history.py" "$1"; }

# count_rows DIR|FILE: the rows of rates in the store in DIR, or in the store file FILE.
count_rows() {
  local file=$1
  [ -d "$file" ] && file="$file/rates.sqlite"
  python3 -c 'import sqlite3, sys; print(sqlite3.connect(sys.argv[1]).execute("SELECT COUNT(*) FROM rate").fetchone()[0])' "$file"
}

# damage_store FILE [OFFSET [BYTES]]: overwrites BYTES bytes (default a
# page) from OFFSET into the first page of the table of rates of the store
# file FILE, as a disk fault would.
damage_store() {
  python3 - "$1" "${2:-0}" "${3:-4096}" <<'PY'
import sqlite3, sys
path, offset, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
page = sqlite3.connect(path).execute("SELECT rootpage FROM sqlite_master WHERE name = 'rate'").fetchone()[0]
with open(path, "r+b") as f:
    f.seek((page - 1) * 4096 + offset)
    f.write(b"\xa5" * size)
PY
}

# nginx_prefix DIR LOG_FORMAT CONNECTIONS: an nginx of the test's own in
# DIR, in the foreground, that includes DIR/site.conf and writes its
# access log (in LOG_FORMAT) to DIR/access.log, its workers taking at
# most CONNECTIONS each: nginx -p DIR -e DIR/error.log -c DIR/nginx.conf.
nginx_prefix() {
  mkdir -p "$1/tmp"
  chmod 777 "$1/tmp"  # its workers run as another user
  cat >"$1/nginx.conf" <<NGINX
daemon off;
worker_processes 2;
pid $1/nginx.pid;
error_log $1/error.log;
events { worker_connections $3; }
http {
  log_format test '$2';
  access_log $1/access.log test;
  client_body_temp_path $1/tmp/body;
  proxy_temp_path $1/tmp/proxy;
  fastcgi_temp_path $1/tmp/fastcgi;
  uwsgi_temp_path $1/tmp/uwsgi;
  scgi_temp_path $1/tmp/scgi;
  include $1/site.conf;
}
NGINX
}
