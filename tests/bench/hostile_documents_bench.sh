#!/usr/bin/env bash
# The rate service's peak memory while it reads documents built to take
# memory: deep nesting, many values, a document over the size limit, read
# from a file and over HTTP from a loopback server. Each document is the
# one source of a service of its own; the peak (VmHWM) is read once the
# service has logged its refusal, beside that of a service reading a good
# daily file.
#
#   tests/bench/hostile_documents_bench.sh [BUILD_DIR]     (default build/host)
#
# Talks to loopback only.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build/host}"
service="$build/bin/rate-service"
[ -x "$service" ] || { echo "missing $service: build the host preset first" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
docs="$work/docs"
mkdir -p "$docs"

repeat() { head -c "$2" /dev/zero | tr '\0' "$1"; }  # CHAR BYTES
cp "$root/tests/support/rates/daily.xml" "$docs/good-daily.xml"
repeat '[' $((60 << 20)) >"$docs/nested-60mb.json"
repeat '[' $((30 << 20)) >"$docs/nested-30mb.json"
python3 - "$docs" <<'PY'
import sys
docs = sys.argv[1]
open(docs + "/flat-30mb.json", "w").write("[" + ",".join(["0"] * (15 << 20)) + "]")
open(docs + "/nested-8m-open.xml", "w").write("<gesmes:Envelope><Cube>" + "<a>" * (8 << 20))
open(docs + "/nested-8m.xml", "w").write("<gesmes:Envelope><Cube>" + "<a>" * (8 << 20) + "</a>" * (8 << 20) + "</Cube></gesmes:Envelope>")
open(docs + "/flat-30mb.xml", "w").write("<gesmes:Envelope><Cube>" + "<b c='1'/>" * (3 << 20) + "</Cube></gesmes:Envelope>")
PY

coproc UPSTREAM { exec python3 "$root/tests/service/upstream-server.py" --root "$docs" 2>/dev/null; }
trap 'kill "$UPSTREAM_PID" 2>/dev/null; rm -rf "$work"' EXIT
read -r -t 20 line <&"${UPSTREAM[0]}"
upstream="http://127.0.0.1:${line##*:}"

# measure FEED DOCUMENT: the service with DOCUMENT as its one feed; prints
# its peak memory once the fetch is logged.
measure() {
  local feed=$1 document=$2 store="$work/store-$RANDOM" log="$work/service.log" pid
  : >"$log"
  "$service" --listen 127.0.0.1:0 --state-dir "$store" --no-nbp --ecb-history '' --ecb-recent '' --ecb-daily '' \
    "--$feed" "$document" >/dev/null 2>"$log" &
  pid=$!
  for _ in $(seq 3000); do grep -qE 'imported|rejected|fetch failed' "$log" && break; sleep 0.02; done
  local outcome peak
  outcome=$(grep -oE 'imported [0-9]+ days?|rejected: [^;]*|fetch failed: .*(larger than [0-9]+ bytes|[^;]*)' "$log" | head -1 |
            sed "s|$docs/||; s|$upstream/||")
  peak=$(sed -n 's/^VmHWM:[[:space:]]*//p' "/proc/$pid/status")
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -rf "$store"
  local how=file
  [[ $document == http* ]] && how=http
  printf '%-30s %-5s %6s  %-9s  %s\n' "$(basename "$document")" "$how" \
    "$(($(stat -c %s "$docs/$(basename "$document")") >> 20)) MB" "$peak" "$outcome"
}

printf '%-30s %-5s %6s  %-9s  %s\n' "document" "read" "size" "peak RSS" "outcome"
measure ecb-daily "$docs/good-daily.xml"
for doc in nested-60mb.json nested-30mb.json flat-30mb.json; do
  measure nbp-a "$docs/$doc"
  measure nbp-a "$upstream/$doc"
done
for doc in nested-8m-open.xml nested-8m.xml flat-30mb.xml; do
  measure ecb-daily "$docs/$doc"
  measure ecb-daily "$upstream/$doc"
done
