#!/usr/bin/env bash
# Dated answers against current ones: the rate service on a store with a
# full synthetic history (every weekday from 1999 to today, 40 currencies),
# wrk at 64 connections, one request per connection (Connection: close, as
# the conduit asks). The dated run asks for a random date of the history at
# every request, so that nearly every request names another date than the
# one before. The two runs alternate ROUNDS times; it prints each run and
# the ratio dated / current of the medians, with the ratios' spread.
#
#   tests/bench/rate_service_dated_bench.sh [BUILD_DIR] [SECONDS] [ROUNDS]   (default build/host, 10, 3)
#
# Needs wrk (Debian package of the same name). Talks to loopback only.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build/host}"
seconds="${2:-10}"
rounds="${3:-3}"
service="$build/bin/rate-service"
[ -x "$service" ] || { echo "missing $service: build the host preset first" >&2; exit 1; }
command -v wrk >/dev/null || { echo "missing wrk (apt-get install wrk)" >&2; exit 1; }
code=$(sed -n 's/^TARVO_SERVICE_CLIENT_CODE:[A-Z]*=//p' "$build/CMakeCache.txt")

work="$(mktemp -d)"
pid=
trap '[ -z "$pid" ] || kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
python3 "$root/tests/support/synthetic-history.py" "$work/history.xml" --currencies 40 --to "$(date +%F)"

# start OPTION...: the service on a free port; leaves $pid and $port.
start() {
  coproc SERVICE { exec "$service" --listen 127.0.0.1:0 --state-dir "$work/store" --access-log "$work/access.log" "$@" \
    2>"$work/service.log"; }
  pid=$SERVICE_PID
  read -r -t 60 line <&"${SERVICE[0]}" || { cat "$work/service.log" >&2; exit 1; }
  port=${line##*:}
}
start --no-nbp --ecb-history "$work/history.xml" --ecb-daily "$work/history.xml"
for _ in $(seq 3000); do grep -qE 'next (round|try) in' "$work/service.log" && break; sleep 0.1; done
grep -q "history.xml: imported" "$work/service.log" || { cat "$work/service.log" >&2; exit 1; }
kill "$pid"; wait "$pid" || true
# wrk's 64 connections come from one address: no bound per address.
start --offline --connections-per-address 0

# A random weekday or weekend of the history for each request.
cat >"$work/dated.lua" <<LUA
local first = os.time{year = 1999, month = 1, day = 4, hour = 12}
local days = math.floor((os.time() - first) / 86400)
math.randomseed(os.time())
request = function()
  local d = os.date("!*t", first + math.random(0, days) * 86400)
  return wrk.format("GET", string.format("/cgi-bin/d_currency.pl?D=%d_%d_%d_&S=$code", d.day, d.month, d.year))
end
LUA
current="http://127.0.0.1:$port/cgi-bin/currency.pl?&S=$code"
curl -sf -o /dev/null "$current" || { echo "the service does not answer" >&2; exit 1; }
curl -sf -o /dev/null "http://127.0.0.1:$port/cgi-bin/d_currency.pl?D=5_3_2003_&S=$code" ||
  { echo "the service does not answer a dated request" >&2; exit 1; }

run() {  # NAME [WRK OPTION]...: prints a line, leaves $rps
  local name=$1
  shift
  wrk -t4 -c64 -d"${seconds}s" --latency -H "Connection: close" "$@" >"$work/wrk.txt"
  rps=$(awk '/^Requests\/sec:/ { print $2 }' "$work/wrk.txt")
  printf '  %-8s %10s requests/s   p99 %8s   %s\n' "$name" "$rps" "$(awk '$1 == "99%" { print $2 }' "$work/wrk.txt")" \
    "$(awk '/Non-2xx|Socket errors/' "$work/wrk.txt" | tr '\n' ' ')"
}
echo "wrk, 4 threads, 64 connections, ${seconds} s a run, one request per connection, $rounds rounds:"
currents=() dateds=() ratios=()
for round in $(seq "$rounds"); do
  echo "round $round"
  run current "$current"
  currents+=("$rps")
  run dated -s "$work/dated.lua" "http://127.0.0.1:$port"
  dateds+=("$rps")
  ratios+=("$(echo "${dateds[-1]} / ${currents[-1]}" | bc -l)")
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
printf 'medians: current %.0f, dated %.0f requests/s; dated / current %.2f (the rounds: %s; goal: at least 0.8)\n' \
  "$(median "${currents[@]}")" "$(median "${dateds[@]}")" \
  "$(echo "$(median "${dateds[@]}") / $(median "${currents[@]}")" | bc -l)" \
  "$(printf '%.2f ' "${ratios[@]}")"
echo "peak RSS of the service after the runs: $(sed -n 's/^VmHWM:[[:space:]]*//p' "/proc/$pid/status")"
