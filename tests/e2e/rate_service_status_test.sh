#!/bin/bash
# The status page and the metrics as their readers see them: a client
# reading /status's JSON in both request forms, a Prometheus parser and a
# strict check of the text format reading /metrics, the users file in
# front of both, and `rate-service status` telling the same from the
# store alone.
source "$TARVO_SOURCE_DIR/tests/e2e/lib.sh"
source "$TARVO_SOURCE_DIR/tests/e2e/refresh/service.sh"
PROGRAM=$(rate_service_program) || { echo "skipped: no host build of rate-service"; exit 77; }
needs htpasswd apache2-utils

start_rate_service
base=$SERVICE_URL
port=${base##*:}
current="/cgi-bin/currency.pl?&S=$CLIENT_CODE"
# Once the first round of fetches is in: both sources have a result.
both_imported() { [ "$(curl -s "$base/status" | grep -c '"result": "imported"')" = 2 ]; }
wait_until --while "$service_pid" both_imported || fail "the sources' results: $(curl -s "$base/status")"

# A few requests to count: two answered, one refused.
curl -s -o /dev/null "$base$current"
curl -s -o /dev/null -x "127.0.0.1:$port" "http://rates.example.com$current"
curl -s -o /dev/null "$base/cgi-bin/currency.pl?&S=00000-CONDUIT2-00000"

# --- /status: the same JSON in origin and absolute form, no client code.
curl -s -i "$base/status" | tr -d '\r' >"$WORK/status.reply"
head -1 "$WORK/status.reply" | grep -qxE 'HTTP/1\.[01] 200 OK' || fail "/status: $(head -1 "$WORK/status.reply")"
grep -qix 'content-type: application/json' "$WORK/status.reply" || fail "/status: not served as JSON"
curl -s "$base/status" >"$WORK/status.json"
curl -s -x "127.0.0.1:$port" "http://198.51.100.7:8765/status" >"$WORK/status-absolute.json"
cmp -s "$WORK/status.json" "$WORK/status-absolute.json" || fail "/status in absolute form: another page"
python3 - "$WORK/status.json" "$(date -u +%s)" <<'PY' || fail "/status: $(cat "$WORK/status.json")"
import datetime, json, sys
page, now = json.load(open(sys.argv[1])), int(sys.argv[2])
assert set(page) == {"version", "healthy", "ready", "current_day", "behind", "days_held", "first_day", "latest_day",
                     "sources"}, sorted(page)
assert page["version"] == "3.02" and page["healthy"] is True, page
# The fixtures' newest day is of 2024: today's clock finds the days since due and not held.
assert page["current_day"] == "2024-06-14" and page["ready"] is False and page["behind"]["source"] == "ecb", page
assert (page["days_held"], page["first_day"], page["latest_day"]) == (12, "2002-12-23", "2024-06-14"), page
sources = {s["name"]: s for s in page["sources"]}
# Every source of the table; the Polish ones, left out here, with no fetch.
assert list(sources) == ["ecb", "nbp-a", "nbp-b", "nbp-gold", "json"], list(sources)
for name in ("nbp-a", "nbp-b", "nbp-gold"):
    assert sources.pop(name)["last_fetch"] is None, page
for name, source in sources.items():
    assert source["result"] == "imported" and source["latest_day"] == "2024-06-14", source
    fetched = datetime.datetime.strptime(source["last_fetch"], "%Y-%m-%dT%H:%M:%SZ").replace(tzinfo=datetime.timezone.utc)
    assert abs(fetched.timestamp() - now) < 600, source
PY

# --- /ready: the fixtures' days are of 2024, the clock's days since are
# due and not held: behind, with the day and the moment it became due.
curl -s -i "$base/ready" | tr -d '\r' >"$WORK/ready.reply"
head -1 "$WORK/ready.reply" | grep -qxE 'HTTP/1\.[01] 503 .*' || fail "/ready: $(head -1 "$WORK/ready.reply")"
grep -qxE 'behind: the day [0-9-]{10} of ecb, due since [0-9T:-]{19}Z, is not held' "$WORK/ready.reply" ||
  fail "/ready: $(cat "$WORK/ready.reply")"

# --- /metrics: read by Prometheus's own parser, and checked line by line
# against the text format.
# A request is counted as it is answered: the test waits for the last one's count.
refusal_counted() { curl -s "$base/metrics" | grep -qx 'rate_service_requests_total{code="403"} 1'; }
wait_until refusal_counted || fail "/metrics: the refusal is not counted: $(curl -s "$base/metrics")"
curl -s -D "$WORK/metrics.head" "$base/metrics" >"$WORK/metrics.txt"
grep -qiF 'content-type: text/plain; version=0.0.4' "$WORK/metrics.head" || fail "/metrics: $(cat "$WORK/metrics.head")"
# (Debian's python3, whose modules hold the parser, python3-prometheus-client.)
/usr/bin/python3 - "$WORK/metrics.txt" "$(date -u +%s)" <<'PY' || fail "/metrics: $(cat "$WORK/metrics.txt")"
import re, sys
text = open(sys.argv[1]).read()
assert text.endswith("\n"), "the last line has no line feed"
name = r"[a-zA-Z_:][a-zA-Z0-9_:]*"
value = r"(?:[+-]?(?:[0-9]*\.?[0-9]+(?:[eE][+-]?[0-9]+)?|Inf)|NaN)"
label = r'[a-zA-Z_][a-zA-Z0-9_]*="(?:[^"\\\n]|\\[\\"n])*"'
sample = re.compile(r"(%s)(?:\{(?:%s(?:,%s)*)?\})? %s(?: -?[0-9]+)?$" % (name, label, label, value))
types, samples = {}, {}
for number, line in enumerate(text.splitlines(), 1):
    if line.startswith("# TYPE "):
        family, kind = line[7:].split(" ")
        assert kind in ("counter", "gauge", "histogram", "summary", "untyped"), line
        assert family not in types, "line %d: a second TYPE for %s" % (number, family)
        types[family] = kind
    elif line.startswith("# HELP "):
        assert re.match(r"# HELP %s .+$" % name, line), "line %d: %s" % (number, line)
    else:
        match = sample.match(line)
        assert match, "line %d is not a sample: %r" % (number, line)
        family = re.sub(r"_(bucket|sum|count)$", "", match.group(1)) if match.group(1) not in types else match.group(1)
        assert family in types, "line %d: %s comes before its TYPE" % (number, match.group(1))
        samples.setdefault(match.group(1), []).append(line)

from prometheus_client.parser import text_string_to_metric_families
families = {f.name: f for f in text_string_to_metric_families(text)}
def value_of(family, suffix="", **labels):
    for s in families[family].samples:
        if s.name == family + suffix and all(s.labels.get(k) == v for k, v in labels.items()):
            return s.value
    raise AssertionError("no %s%s %s" % (family, suffix, labels))

assert families["rate_service_requests"].type == "counter"
assert value_of("rate_service_requests", "_total", code="200") >= 2
assert value_of("rate_service_requests", "_total", code="403") == 1
latency = families["rate_service_request_duration_seconds"]
assert latency.type == "histogram"
buckets = [(s.labels["le"], s.value) for s in latency.samples if s.name.endswith("_bucket")]
assert buckets[-1][0] == "+Inf" and all(a[1] <= b[1] for a, b in zip(buckets, buckets[1:])), buckets
assert buckets[-1][1] == value_of("rate_service_request_duration_seconds", "_count") >= 3
assert value_of("rate_service_fetches", "_total", source="ecb", result="imported") == 2  # history and daily
assert value_of("rate_service_fetches", "_total", source="json", result="failed") == 0
assert value_of("rate_service_source_latest_day_age_seconds", source="ecb") > 0
assert value_of("rate_service_dates_held") == 12 and value_of("rate_service_store_healthy") == 1
assert value_of("rate_service_ready") == 0 and value_of("rate_service_behind_seconds") > 0
last = value_of("rate_service_source_last_success_timestamp_seconds", source="json")
assert abs(last - int(sys.argv[2])) < 600, last
# The Polish sources, left out here, have no series at all.
assert not [s for f in families.values() for s in f.samples if s.labels.get("source", "").startswith("nbp")]
for family in ("process_cpu_seconds", "process_open_fds", "process_max_fds", "process_resident_memory_bytes",
               "process_virtual_memory_bytes", "process_start_time_seconds"):
    assert family in families, family
assert value_of("process_open_fds") > 3 and value_of("process_resident_memory_bytes") > 1e6
assert abs(value_of("process_start_time_seconds") - int(sys.argv[2])) < 600
PY
# Prometheus's own check of an exposition: its format and its naming rules.
if command -v promtool >/dev/null; then
  promtool check metrics <"$WORK/metrics.txt" >"$WORK/promtool.out" 2>&1 || fail "promtool: $(cat "$WORK/promtool.out")"
  [ -s "$WORK/promtool.out" ] && fail "promtool: $(cat "$WORK/promtool.out")"
else
  fail "promtool is missing (Debian's prometheus)"
fi

# --- `rate-service status`: the same summary from the store, while the
# service runs and after it stopped; nothing there, or an empty store,
# tells so in its exit status.
"$PROGRAM" status --state-dir "$WORK/rate-store" >"$WORK/status-command.json" || fail "status: exit status $?"
cmp -s "$WORK/status.json" "$WORK/status-command.json" ||
  fail "status: not the page's summary: $(diff "$WORK/status.json" "$WORK/status-command.json")"
stop_rate_service
"$PROGRAM" status --state-dir "$WORK/rate-store" >"$WORK/status-stopped.json" || fail "status, stopped: exit status $?"
cmp -s "$WORK/status.json" "$WORK/status-stopped.json" || fail "status, stopped: another summary"
[ "$(ls "$WORK/rate-store")" = rates.sqlite ] || fail "status left files in the store: $(ls "$WORK/rate-store")"
status_cases=(
  "66|no store at|--state-dir $WORK/nothing-here"
  "64|unknown argument '--listen'|--listen 127.0.0.1:1"
  "64|--state-dir needs a value|--state-dir"
)
for entry in "${status_cases[@]}"; do
  IFS='|' read -r want reason args <<<"$entry"
  set +e
  # shellcheck disable=SC2086
  "$PROGRAM" status $args >"$WORK/out" 2>"$WORK/err"
  got=$?
  set -e
  [ "$got" = "$want" ] && grep -qF -- "$reason" "$WORK/err" && [ ! -s "$WORK/out" ] ||
    fail "status $args: exit status $got, $(cat "$WORK/err")"
done
[ -e "$WORK/nothing-here" ] && fail "status made a state directory"

# --- An empty store, behind a users file: both pages ask for credentials
# first; with them, the page says the store is not healthy (503).
htpasswd -cbB "$WORK/users" alice s3cret 2>/dev/null
rm -rf "$WORK/empty-store"
"$PROGRAM" --listen 127.0.0.1:0 --state-dir "$WORK/empty-store" --offline --proxy-users "$WORK/users" \
  >"$WORK/empty.out" 2>"$WORK/empty.log" &
empty_pid=$!
wait_until --while "$empty_pid" grep -q '^listening on' "$WORK/empty.out" || fail "an empty store: it did not listen: $(cat "$WORK/empty.log")"
empty="http://127.0.0.1:$(sed -n 's/^listening on .*://p' "$WORK/empty.out")"
for path in /status /ready /metrics; do
  got=$(curl -s -o /dev/null -w '%{http_code}' "$empty$path")
  [ "$got" = 407 ] || fail "$path without credentials: $got"
done
got=$(curl -s -o "$WORK/empty.json" -w '%{http_code}' -x "${empty#http://}" -U alice:s3cret "http://rates/status")
[ "$got" = 503 ] || fail "/status of an empty store: $got"
python3 -c 'import json, sys; p = json.load(open(sys.argv[1])); assert p["healthy"] is False and p["problem"] == "the store holds no day yet", p' \
  "$WORK/empty.json" || fail "/status of an empty store: $(cat "$WORK/empty.json")"
got=$(curl -s -o /dev/null -w '%{http_code}' -x "${empty#http://}" -U alice:s3cret "http://rates/metrics")
[ "$got" = 200 ] || fail "/metrics with credentials: $got"
kill "$empty_pid"
wait "$empty_pid" 2>/dev/null || true
set +e
"$PROGRAM" status --state-dir "$WORK/empty-store" >/dev/null
got=$?
set -e
[ "$got" = 1 ] || fail "status of an empty store: exit status $got"

finish
