#!/usr/bin/env bash
# Whole-process figure of a rate refresh: one hotsync of a handheld asking
# for the current rates, against the rate service on loopback (fed from
# the rate fixtures), beside curl fetching the same URL from the same
# service in the same run.
#
#   tests/bench/refresh_bench.sh [BUILD_DIR] [RUNS]     (default build/host, 30)
#
# Uses hyperfine when it is installed, else a timed loop.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build/host}"
runs="${2:-30}"
hotsync="$build/bin/hotsync"
service="$build/bin/rate-service"
for program in "$hotsync" "$service"; do
  [ -x "$program" ] || { echo "missing $program: build the host preset first" >&2; exit 1; }
done

work="$(mktemp -d)"
rates="$root/tests/support/rates"
coproc SERVICE { exec "$service" --listen 127.0.0.1:0 --state-dir "$work/store" --access-log "$work/access.log" --no-nbp --ecb-history "$rates/history.xml" \
  --ecb-daily "$rates/daily.xml" --json-latest "$rates/latest.json" 2>"$work/service.log"; }
service_pid=$SERVICE_PID
trap 'kill "$service_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
read -r -t 20 line <&"${SERVICE[0]}"
port=${line##*:}
# It listens before its first round of fetches ends; that round logs when the next comes.
for _ in $(seq 200); do grep -qE 'next (round|try) in' "$work/service.log" && break; sleep 0.05; done

code=$(sed -n 's/^TARVO_SERVICE_CLIENT_CODE:[A-Z]*=//p' "$build/CMakeCache.txt")
url="http://127.0.0.1:$port/cgi-bin/currency.pl?&S=$code"
export TARVO_RATE_SERVICE_URL="http://127.0.0.1:$port"
export TARVO_REGISTRY="$work/registry.reg"
mkdir -p "$work/handheld"
TARVO_HOTSYNC="$hotsync" perl "$root/scripts/handheld" make "$work/fresh.pdb" --flags 0x90 --select USD,EUR,GBP,JPY,CHF
prepare="cp $work/fresh.pdb $work/handheld/TarvoPalmDB.pdb"
refresh="$hotsync $work/handheld"
fetch="curl -s -o /dev/null $url"

# One refresh first, so a broken setup shows before any figure.
$prepare
$refresh >/dev/null 2>&1 || { echo "the refresh HotSync failed" >&2; $refresh >&2 || true; exit 1; }

if command -v hyperfine >/dev/null; then
  hyperfine --warmup 3 --runs "$runs" -N --prepare "$prepare" \
    --command-name "refresh HotSync" "$refresh" --command-name "curl of the same URL" "$fetch"
else
  timed() {  # NAME COMMAND...
    local name=$1 start end
    shift
    start=$(date +%s%N)
    for _ in $(seq "$runs"); do $prepare; "$@" >/dev/null 2>&1; done
    end=$(date +%s%N)
    printf '%-24s %8.2f ms per run (%d runs)\n' "$name" "$(echo "($end - $start) / $runs / 1000000" | bc -l)" "$runs"
  }
  timed "refresh HotSync" $refresh
  timed "curl of the same URL" $fetch
fi
