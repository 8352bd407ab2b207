#!/usr/bin/env bash
# The rate service under load, beside nginx serving the same replies as
# static files, in one run: requests per second and p99 latency with wrk,
# for current and dated answers (dated: a different date each request),
# with a new connection per request (Connection: close) and with kept
# connections, with and without a users file (a client whose credentials
# verified once), at 1, 64 and 256 connections. Then the latency of a
# conduit's requests while 1,500 slow clients hold connections, and while
# a flood of wrong passwords for a bcrypt cost-12 user runs; and the
# service's memory with a full synthetic history (every weekday from 1999
# to today, 40 currencies) in its store.
#
#   tests/bench/rate_service_bench.sh [BUILD_DIR] [SECONDS]     (default build/host, 5)
#
# Needs wrk, nginx and htpasswd (Debian packages wrk, nginx, apache2-utils).
# Talks to loopback only. The timing of unknown against known users is
# tests/bench/proxy_users_timing.sh.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build/host}"
seconds="${2:-5}"
service="$build/bin/rate-service"
clients="$root/tests/service/http-clients.py"
[ -x "$service" ] || { echo "missing $service: build the host preset first" >&2; exit 1; }
for tool in wrk nginx python3 htpasswd; do
  command -v "$tool" >/dev/null || { echo "missing $tool (apt-get install wrk nginx apache2-utils)" >&2; exit 1; }
done
code=$(sed -n 's/^TARVO_SERVICE_CLIENT_CODE:[A-Z]*=//p' "$build/CMakeCache.txt")
ulimit -n 8192 2>/dev/null || true

work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

python3 "$root/tests/support/synthetic-history.py" "$work/history.xml" --currencies 40 --to "$(date +%F)"

# The first start imports the whole history (it listens at once, and the
# round's last line says when it is in); then the service runs again on
# that store, as it does from then on.
hwm() { sed -n 's/^VmHWM:[[:space:]]*//p' "/proc/$1/status"; }
rss() { sed -n 's/^VmRSS:[[:space:]]*//p' "/proc/$1/status"; }
start=$(date +%s.%N)
"$service" --listen 127.0.0.1:0 --state-dir "$work/store" --no-nbp \
  --ecb-history "$work/history.xml" --ecb-daily "$work/history.xml" >"$work/first.out" 2>"$work/service.log" &
first_pid=$!
for _ in $(seq 3000); do grep -qE 'next (round|try) in' "$work/service.log" && break; sleep 0.1; done
grep -qE 'next (round|try) in' "$work/service.log" || { cat "$work/service.log" >&2; exit 1; }
ready=$(date +%s.%N)
printf 'first start with the full history: %.1f s to imported, peak RSS %s, RSS after the import %s\n' \
  "$(echo "$ready - $start" | bc -l)" "$(hwm "$first_pid")" "$(rss "$first_pid")"
# Stopped before the next start: one service to a store.
kill "$first_pid"; wait "$first_pid" || true

# serve NAME [OPTION]...: the service on a copy of the store of its own
# (one service to a store), its port in $port.
serve() {
  local name=$1
  shift
  rm -rf "$work/store-$name"
  cp -a "$work/store" "$work/store-$name"
  "$service" --listen 127.0.0.1:0 --state-dir "$work/store-$name" --offline --connections-per-address 0 \
    --access-log "$work/access-$name.log" "$@" \
    >"$work/service-$name.out" 2>"$work/service-$name.log" &
  service_pid=$!
  pids+=("$service_pid")
  for _ in $(seq 600); do grep -q '^listening on' "$work/service-$name.out" && break; sleep 0.1; done
  grep -q '^listening on' "$work/service-$name.out" || { cat "$work/service-$name.log" >&2; exit 1; }
  port=$(sed -n 's/^listening on .*://p' "$work/service-$name.out")
}
unserve() { kill "$service_pid"; wait "$service_pid" 2>/dev/null || true; }

current="/cgi-bin/currency.pl?&S=$code"
dated="/cgi-bin/d_currency.pl?D=5_3_2003_&S=$code"
serve plain
mkdir -p "$work/www/cgi-bin"
curl -s -o "$work/www/cgi-bin/currency.pl" "http://127.0.0.1:$port$current"
curl -s -o "$work/www/cgi-bin/d_currency.pl" "http://127.0.0.1:$port$dated"
chmod -R a+rX "$work/www" && chmod a+x "$work"   # nginx workers run as another user
nginx_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$work/tmp"
cat >"$work/nginx.conf" <<NGINX
daemon off;
worker_processes 4;
worker_rlimit_nofile 8192;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 2048; }
http {
  access_log off;
  keepalive_requests 1000000;
  client_body_temp_path $work/tmp; proxy_temp_path $work/tmp; fastcgi_temp_path $work/tmp;
  uwsgi_temp_path $work/tmp; scgi_temp_path $work/tmp;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
    default_type text/plain;
  }
}
NGINX
nginx -c "$work/nginx.conf" -p "$work" &
pids+=("$!")
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$nginx_port/" && break; sleep 0.05; done
cmp -s "$work/www/cgi-bin/currency.pl" <(curl -s "http://127.0.0.1:$nginx_port$current") ||
  { echo "nginx does not serve the reply" >&2; cat "$work/nginx-error.log" >&2; exit 1; }

# Dated answers ask a different weekday of 2000 to 2023 each time.
cat >"$work/dated.lua" <<LUA
counter = 0
request = function()
  counter = counter + 1
  local n = counter * 7919
  local path = string.format("/cgi-bin/d_currency.pl?D=%d_%d_%d_&S=$code", n % 28 + 1, math.floor(n / 28) % 12 + 1,
                             2000 + math.floor(n / 336) % 24)
  return wrk.format(nil, path)
end
LUA

# run_wrk PORT ANSWER KEEP CONNECTIONS [HEADER]: sets $rps and $p99 (ms).
run_wrk() {
  local port=$1 answer=$2 keep=$3 connections=$4 header=${5:-}
  local args=(-t"$((connections < 4 ? 1 : 4))" -c"$connections" -d"${seconds}s" --latency --timeout 10s)
  [ "$keep" = close ] && args+=(-H "Connection: close")
  [ -n "$header" ] && args+=(-H "$header")
  if [ "$answer" = dated ]; then args+=(-s "$work/dated.lua" "http://127.0.0.1:$port/")
  else args+=("http://127.0.0.1:$port$current"); fi
  wrk "${args[@]}" >"$work/wrk.txt"
  rps=$(awk '/^Requests\/sec:/ { print $2 }' "$work/wrk.txt")
  p99=$(awk '$1 == "99%" { v = $2; if (v ~ /us$/) v = v / 1000; else if (v ~ /ms$/) v = v + 0; else if (v ~ /s$/) v = v * 1000; print v }' "$work/wrk.txt")
  errors=$(awk '/Non-2xx|Socket errors/ { printf "%s ", $0 }' "$work/wrk.txt")
}

htpasswd -cbB -C 12 "$work/users" alice 'right pass' 2>/dev/null
auth="Proxy-Authorization: Basic $(printf 'alice:right pass' | base64 -w0)"
plain_port=$port plain_pid=$service_pid
serve users --proxy-users "$work/users"
users_port=$port users_pid=$service_pid
curl -s -o /dev/null -x "127.0.0.1:$users_port" -U 'alice:right pass' "http://127.0.0.1$current"  # verified once
# The three of a case run one after another, so that what else loads the
# machine weighs on them alike: the ratios compare neighbours.
echo
echo "wrk ${seconds} s a run; requests/s, p99 latency; ratios of requests/s: the service's (without"
echo "users) to nginx's, and the service's with the users file (credentials verified once) to without"
printf '%-8s %-6s %5s  %-22s %-22s %-22s %6s %6s\n' answer conns N 'nginx' 'service' 'service, users file' 'of nginx' 'users'
for answer in current dated; do
  for keep in close keep; do
    for connections in 1 64 256; do
      run_wrk "$nginx_port" "$answer" "$keep" "$connections"
      nginx_case=$(printf '%9s/s %7s ms' "$rps" "$p99") nginx_rps=$rps
      run_wrk "$plain_port" "$answer" "$keep" "$connections"
      plain_case=$(printf '%9s/s %7s ms' "$rps" "$p99") plain_rps=$rps plain_errors=$errors
      run_wrk "$users_port" "$answer" "$keep" "$connections" "$auth"
      users_case=$(printf '%9s/s %7s ms' "$rps" "$p99")
      printf '%-8s %-6s %5s  %-22s %-22s %-22s %6.2f %6.2f %s\n' "$answer" "$keep" "$connections" "$nginx_case" \
        "$plain_case" "$users_case" "$(echo "$plain_rps / $nginx_rps" | bc -l)" "$(echo "$rps / $plain_rps" | bc -l)" \
        "$plain_errors$errors"
    done
  done
done
echo "goals: of nginx at least 1.0 at 1 connection closed, at 64 and 256 at least 1.1 closed and kept, dated"
echo "answers of one client (1 connection) at least 0.9; with the users file at least 0.95 of without"
echo "threads of the service: $(ls "/proc/$plain_pid/task" | wc -l)"
kill "$plain_pid"; wait "$plain_pid" 2>/dev/null || true
port=$users_port service_pid=$users_pid

# A conduit while a flood of wrong passwords for the cost-12 user runs
# from another address: its requests (credentials verified once), and
# first requests (a header never verified before, so each needs a hash).
echo
python3 "$clients" flood "$port" --path "$current" --connections 64 --seconds 25 --auth 'alice:wrong' \
  --source 127.0.0.2 >"$work/flood.out" &
flood=$!
sleep 2
echo "during a flood of wrong passwords (64 clients from another address, bcrypt cost 12):"
echo "  conduit, verified once: $(python3 "$clients" probe "$port" --path "$current" --requests 100 --every 0.05 --auth 'alice:right pass')"
echo "  conduit, never verified: $(python3 "$clients" probe "$port" --path "$current" --requests 50 --every 0.2 --auth 'alice:right pass' --fresh)"
wait "$flood"
echo "  $(cat "$work/flood.out")   (goal: p99 under 1 s for the valid requests)"
unserve

# A conduit while 1,500 slow clients from one address fill the service's
# connections (no bound per address: the closing of the longest waiting
# keeps room), and with the bound per address of 32.
for bound in 0 32; do
  serve "slow-$bound" --connections-per-address "$bound"
  python3 "$clients" slow "$port" --source 127.0.0.2 --connections 1500 --seconds 16 >"$work/slow.out" &
  slow=$!
  sleep 4
  probe=$(python3 "$clients" probe "$port" --path "$current" --requests 100 --every 0.1 --timeout 10)
  wait "$slow"
  echo "1,500 slow clients, bound per address $bound: $(cat "$work/slow.out"); $probe (goal: 99 % within 1 s)"
  unserve
done

serve memory
curl -s -o /dev/null "http://127.0.0.1:$port$dated"
run_wrk "$port" dated close 64
echo "peak RSS of rate-service serving from the full store, after a run of dated answers: $(hwm "$service_pid") (goal: at most 30 MB)"
