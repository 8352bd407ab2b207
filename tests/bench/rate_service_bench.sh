#!/usr/bin/env bash
# The rate service under load, beside nginx serving the same reply as a
# static file in the same run, both at 64 connections with wrk, each
# request on a connection of its own (Connection: close, as the conduit
# asks); and the service's peak memory with a full synthetic history
# (every weekday from 1999 to today, 40 currencies) in its store.
#
#   tests/bench/rate_service_bench.sh [BUILD_DIR] [SECONDS]     (default build/host, 10)
#
# Needs wrk and nginx (Debian packages of the same names). Talks to
# loopback only.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build/host}"
seconds="${2:-10}"
service="$build/bin/rate-service"
[ -x "$service" ] || { echo "missing $service: build the host preset first" >&2; exit 1; }
for tool in wrk nginx python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool (apt-get install wrk nginx)" >&2; exit 1; }
done
code=$(sed -n 's/^TARVO_SERVICE_CLIENT_CODE:[A-Z]*=//p' "$build/CMakeCache.txt")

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
# round's last line says when it is in); then the service is started again
# on that store, as it runs from then on.
hwm() { sed -n 's/^VmHWM:[[:space:]]*//p' "/proc/$1/status"; }
rss() { sed -n 's/^VmRSS:[[:space:]]*//p' "/proc/$1/status"; }
start=$(date +%s.%N)
coproc FIRST { exec "$service" --listen 127.0.0.1:0 --state-dir "$work/store" --no-nbp \
  --ecb-history "$work/history.xml" --ecb-daily "$work/history.xml" 2>"$work/service.log"; }
read -r -t 60 line <&"${FIRST[0]}" || { cat "$work/service.log" >&2; exit 1; }
# It listens at once and imports in the background; the round's last line
# says when the next comes.
for _ in $(seq 3000); do grep -qE 'next (round|try) in' "$work/service.log" && break; sleep 0.1; done
ready=$(date +%s.%N)
printf 'first start with the full history: %.1f s to imported, peak RSS %s, RSS after the import %s\n' \
  "$(echo "$ready - $start" | bc -l)" "$(hwm "$FIRST_PID")" "$(rss "$FIRST_PID")"
kill "$FIRST_PID"; wait "$FIRST_PID" || true

coproc SERVICE { exec "$service" --listen 127.0.0.1:0 --state-dir "$work/store" --offline 2>"$work/service.log"; }
pids+=("$SERVICE_PID")
read -r -t 60 line <&"${SERVICE[0]}" || { cat "$work/service.log" >&2; exit 1; }
port=${line##*:}

path="/cgi-bin/currency.pl?&S=$code"
curl -s -o "$work/reply.txt" "http://127.0.0.1:$port$path"
mkdir -p "$work/www/cgi-bin"
cp "$work/reply.txt" "$work/www/cgi-bin/currency.pl"
chmod -R a+rX "$work/www" && chmod a+x "$work"   # nginx workers run as another user
cat >"$work/nginx.conf" <<NGINX
daemon off;
worker_processes 4;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/tmp; proxy_temp_path $work/tmp; fastcgi_temp_path $work/tmp;
  uwsgi_temp_path $work/tmp; scgi_temp_path $work/tmp;
  server {
    listen 127.0.0.1:0;
    root $work/www;
    default_type text/plain;
  }
}
NGINX
# nginx cannot listen on port 0: take a free port from the kernel first.
nginx_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
sed -i "s/listen 127.0.0.1:0;/listen 127.0.0.1:$nginx_port;/" "$work/nginx.conf"
mkdir -p "$work/tmp"
nginx -c "$work/nginx.conf" -p "$work" &
pids+=("$!")
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$nginx_port/" && break; sleep 0.05; done
cmp -s "$work/reply.txt" <(curl -s "http://127.0.0.1:$nginx_port$path") || { echo "nginx does not serve the reply" >&2; curl -si "http://127.0.0.1:$nginx_port$path" | head -5 >&2; cat "$work/nginx-error.log" >&2; exit 1; }

run_wrk() {  # NAME PORT
  wrk -t4 -c64 -d"${seconds}s" --latency -H "Connection: close" "http://127.0.0.1:$2$path" >"$work/wrk-$1.txt"
  rps=$(awk '/^Requests\/sec:/ { print $2 }' "$work/wrk-$1.txt")
  p99=$(awk '$1 == "99%" { print $2 }' "$work/wrk-$1.txt")
  errors=$(awk '/Non-2xx|Socket errors/' "$work/wrk-$1.txt")
  printf '%-14s %10s requests/s   p99 %8s   %s\n' "$1" "$rps" "$p99" "$errors"
}
echo "wrk, 4 threads, 64 connections, ${seconds} s, one request per connection:"
run_wrk rate-service "$port"
service_rps=$rps
run_wrk nginx "$nginx_port"
printf 'ratio rate-service / nginx: %.2f (goal: at least 0.5)\n' "$(echo "$service_rps / $rps" | bc -l)"
curl -s -o /dev/null "http://127.0.0.1:$port/cgi-bin/d_currency.pl?D=5_3_2003_&S=$code"
echo "peak RSS of rate-service serving from the full store, after the runs: $(hwm "$SERVICE_PID") (goal: under 30 MB)"
