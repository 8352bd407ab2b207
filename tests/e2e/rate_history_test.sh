#!/bin/bash
# The rate service's history with its default sources, each served from a
# local stand-in in its publisher's layout: the euro rates' files, and the
# Polish central bank's web API (tests/service/nbp-api-server.py). A first
# start fills the whole history (its time and peak memory are printed), a
# dated answer of any business day holds what the sources published that
# day, a restart after downtime fills the gap, and documents built to take
# memory are refused while the service goes on answering.
source "$TARVO_SOURCE_DIR/tests/e2e/lib.sh"
source "$TARVO_SOURCE_DIR/tests/e2e/refresh/service.sh"
PROGRAM=$(rate_service_program) || { echo "skipped: no host build of rate-service"; exit 77; }
NBP_API="$TARVO_SOURCE_DIR/tests/service/nbp-api-server.py"
LOG="$WORK/service.log"
pids=()
stop_all() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pids=()
}
trap stop_all EXIT

# The current day of the test: the last Friday before today, so that every
# run sees the same weekdays around it, and the day has become current (at
# 16:30 CET) whatever the time of day.
today=$(python3 -c 'import datetime; d = datetime.date.today(); print(d - datetime.timedelta(days=(d.weekday() - 4) % 7 or 7))')

# ecb_file FILE FROM TO: the euro rates of every weekday from FROM to TO in
# the published layout, newest first; each rate moves a little each day.
ecb_file() {
  python3 - "$@" <<'PY'
import datetime, math, sys
codes = "USD JPY GBP CHF SEK NOK DKK CAD AUD NZD HKD SGD ZAR KRW MXN INR CNY PLN HUF CZK ILS BRL MYR IDR PHP THB TRY ISK".split()
day, end, days = datetime.date.fromisoformat(sys.argv[2]), datetime.date.fromisoformat(sys.argv[3]), []
while day <= end:
    if day.weekday() < 5:
        n = day.toordinal()
        days.append('<Cube time="%s">%s</Cube>' % (day, "".join(
            '<Cube currency="%s" rate="%.4f"/>' % (c, (i + 1) * (1 + 0.1 * math.sin(n / 50 + i))) for i, c in enumerate(codes))))
    day += datetime.timedelta(days=1)
open(sys.argv[1], "w").write('<?xml version="1.0" encoding="UTF-8"?>\n<gesmes:Envelope xmlns:gesmes="http://www.gesmes.org/xml/2002-08-01" xmlns="http://www.ecb.int/vocabulary/2002-08-01/eurofxref"><gesmes:subject>Reference rates</gesmes:subject><gesmes:Sender><gesmes:name>European Central Bank</gesmes:name></gesmes:Sender><Cube>\n' + "\n".join(reversed(days)) + "\n</Cube></gesmes:Envelope>\n")
PY
}
ecb_usd() { python3 -c 'import datetime, math, sys; print("%.4f" % (1 + 0.1 * math.sin(datetime.date.fromisoformat(sys.argv[1]).toordinal() / 50)))' "$1"; }
day_after() { python3 -c 'import datetime, sys; print(datetime.date.fromisoformat(sys.argv[1]) + datetime.timedelta(days=int(sys.argv[2])))' "$1" "$2"; }
weekdays() {  # FROM TO: the weekdays between, one a line
  python3 -c 'import datetime, sys
d, e = (datetime.date.fromisoformat(a) for a in sys.argv[1:3])
while d <= e:
    print(d) if d.weekday() < 5 else None
    d += datetime.timedelta(days=1)' "$1" "$2"
}

# nbp_api UNTIL: the bank's API stand-in publishing up to UNTIL; leaves
# the options that point the service at it in nbp_options.
nbp_api() {
  : >"$WORK/api.out"
  python3 "$NBP_API" --until "$1" --count "$WORK/api-requests" >"$WORK/api.out" 2>>"$WORK/api.log" &
  pids+=("$!")
  local api
  wait_until --while "${pids[-1]}" grep -q '^listening on' "$WORK/api.out" || { fail "the API stand-in did not start: $(cat "$WORK/api.log")"; return 1; }
  api="http://127.0.0.1:$(sed -n 's/^listening on .*://p' "$WORK/api.out")/api"
  nbp_options=(--nbp-a "$api/exchangerates/tables/A/?format=json" --nbp-b "$api/exchangerates/tables/B/?format=json"
               --nbp-gold "$api/cenyzlota/?format=json"
               --nbp-history "$api/exchangerates/tables/{table}/{start}/{end}/?format=json"
               --nbp-gold-history "$api/cenyzlota/{start}/{end}/?format=json")
}

# serve STORE [OPTION]...: the service on a free port; returns once it
# listens and its first round of fetches has ended (the round's last line
# is the one of the last Polish source, or of the euro rates without them).
serve() {
  local store=$1 line
  shift
  : >"$LOG"
  coproc RUNNING { exec "$PROGRAM" --listen 127.0.0.1:0 --state-dir "$store" --access-log "$LOG" "$@" 2>>"$LOG"; }
  service=$RUNNING_PID
  pids+=("$service")
  read -r -t "$WAIT_SECONDS" line <&"${RUNNING[0]}" || { fail "the service did not start: $(tail -5 "$LOG")"; return 1; }
  BASE="http://127.0.0.1:${line##*:}"
}
# wait_log PATTERN: until the log has a line matching PATTERN (a whole
# history's import may take minutes on a loaded machine: 10 at most).
wait_log() {
  wait_until --seconds 600 --while "$service" has_match "$LOG" "$1" && return 0
  fail "no log line matching '$1': $(tail -5 "$LOG")"
}
halt() { kill "$service" 2>/dev/null; wait "$service" 2>/dev/null || true; }
answer() { curl -s "$BASE/cgi-bin/d_currency.pl?D=$1&S=$CLIENT_CODE" | tr -d '\r'; }
current() { curl -s "$BASE/cgi-bin/currency.pl?&S=$CLIENT_CODE" | tr -d '\r'; }
d_m_y() { IFS=- read -r y m d <<<"$1"; echo "$((10#$d))_$((10#$m))_${y}_"; }

# The store's newest day after the first start: seventeen weeks before the
# current day, so that two downtimes can follow it.
x=$(day_after "$today" -119)
later=$(day_after "$x" 21)

# --- A first start fills the whole history from every default source.
ecb_file "$WORK/history.xml" 1999-01-04 "$x"
ecb_file "$WORK/daily.xml" "$x" "$x"
nbp_api "$x"
: >"$WORK/api-requests"
started=$(date +%s%N)
serve "$WORK/store" --ecb-history "$WORK/history.xml" --ecb-daily "$WORK/daily.xml" --ecb-recent '' "${nbp_options[@]}"
wait_log "source nbp-gold: 2013-01-02 to .* filled from"
filled_ms=$((($(date +%s%N) - started) / 1000000))
peak=$(sed -n 's/^VmHWM:[[:space:]]*//p' "/proc/$service/status")
requests=$(wc -l <"$WORK/api-requests")
for source in nbp-a nbp-b; do
  grep -qE "source $source: 2002-01-02 to .* filled from [0-9]+ ranges" "$LOG" ||
    fail "$source: its history was not filled: $(grep "$source" "$LOG" | tail -3)"
done
grep -q "refused" "$LOG" && fail "a first start refused days: $(grep refused "$LOG" | head -3)"
rows=$(python3 -c 'import sqlite3, sys; print(sqlite3.connect(sys.argv[1]).execute("SELECT COUNT(*) FROM rate").fetchone()[0])' "$WORK/store/rates.sqlite")
echo "first start with the full history of every default source: $((filled_ms / 1000)).$((filled_ms % 1000 / 100)) s," \
  "peak RSS $peak, $rows rates stored, $requests requests to the bank's API"

# The current day holds all but the five no free source has.
body=$(current)
[ "$(head -1 <<<"$body")" = "DATE=$(d_m_y "$x")14_15" ] || fail "current: $(head -1 <<<"$body")"
missing=$(comm -23 <(currency_codes | sort) <(sed -n 's/^\([A-Z]*\)=.*/\1/p' <<<"$body" | sort) | tr '\n' ' ')
[ "$missing" = "KPW XAG XPD XPT ZWD " ] || fail "current: not served: $missing"
echo "current day: $(($(grep -c '=' <<<"$body") - 1)) of 166 served; not served: $missing"

# A dated answer holds every code of the handheld's list that a source
# published that day, and the old codes of its day or their chains.
handheld=$(currency_codes | sort)
for asked in 2002-01-02 2002-10-09 2003-03-05 2005-07-06 2008-01-02 2013-01-02 2016-06-15 2018-08-22 2021-10-06 \
             "$(day_after "$x" -2)"; do
  reply=$(answer "$(d_m_y "$asked")")
  [ "$(head -1 <<<"$reply")" = "DATE=$(d_m_y "$asked")14_15" ] || fail "$asked: $(head -1 <<<"$reply")"
  published=$( (python3 "$NBP_API" --codes "$asked"
               grep -F "time=\"$asked\"" "$WORK/history.xml" | tr '/' '\n' | sed -n 's/.*currency="\([A-Z]*\)".*/\1/p') | sort -u)
  absent=$(comm -12 <(comm -23 <(echo "$published") <(sed -n 's/^\([A-Z]*\)=.*/\1/p' <<<"$reply" | sort)) <(echo "$handheld") | tr '\n' ' ')
  [ -z "$absent" ] || fail "$asked: published but not served: $absent"
  if [[ $asked < 2013-01-02 ]]; then
    grep -q '^XAU=' <<<"$reply" && fail "$asked: XAU before the bank's gold prices"
  else
    grep -q '^XAU=' <<<"$reply" || fail "$asked: no XAU"
  fi
done
for check in "2002-01-02 AFA" "2003-03-05 YUM" "2007-06-06 VEB" "2021-10-06 VEB" "2021-10-06 YUM" "2013-01-02 ZMK"; do
  read -r asked code <<<"$check"
  grep -q "^$code=" <<<"$(answer "$(d_m_y "$asked")")" || fail "$asked: $code not served"
done
halt
stop_all

# --- Downtime: the store's newest day is X, and it starts again when the
# sources publish X+21, the euro rates' 90-day file holding the days
# between: every day between is answered with its own rates.
ecb_file "$WORK/daily.xml" "$later" "$later"
ecb_file "$WORK/recent.xml" "$(day_after "$later" -89)" "$later"
nbp_api "$later"
: >"$WORK/api-requests"
serve "$WORK/store" --ecb-history "$WORK/history.xml" --ecb-daily "$WORK/daily.xml" --ecb-recent "$WORK/recent.xml" \
  "${nbp_options[@]}"
wait_log "source nbp-gold: .* filled from"
grep -q "source ecb: the days from $(day_after "$x" 1) to $(day_after "$later" -1) are missing" "$LOG" ||
  fail "downtime: the euro rates' gap was not seen: $(grep 'source ecb' "$LOG")"
grep -q "recent.xml: imported" "$LOG" || fail "downtime: the 90-day file was not imported: $(cat "$LOG")"
grep -q "history.xml" "$LOG" && fail "downtime: the history file was fetched for a short gap"
grep -q "source nbp-a: $(day_after "$x" 1) to $(day_after "$later" -1) filled from 1 range" "$LOG" ||
  fail "downtime: table A's gap was not filled by one range: $(grep 'nbp-a' "$LOG")"
grep -q "cenyzlota/$(day_after "$x" 1)/$(day_after "$later" -1)/" "$WORK/api-requests" ||
  fail "downtime: the gold prices of the gap were not asked for: $(cat "$WORK/api-requests")"
for day in $(weekdays "$(day_after "$x" 1)" "$later"); do
  reply=$(answer "$(d_m_y "$day")")
  [ "$(head -1 <<<"$reply")" = "DATE=$(d_m_y "$day")14_15" ] || fail "downtime: $day answered with $(head -1 <<<"$reply")"
  [ "$(sed -n 's/^USD=\(.*\);$/\1/p' <<<"$reply")" = "$(ecb_usd "$day" | sed 's/0*$//; s/\.$//')" ] ||
    fail "downtime: $day: $(grep USD <<<"$reply"), expected $(ecb_usd "$day")"
  grep -q '^UAH=' <<<"$reply" || fail "downtime: $day: no table A"
done
halt
stop_all

# --- A longer downtime, beyond the 90-day file: the euro rates' history
# file, which has grown meanwhile, fills it; the Polish tables by ranges.
ecb_file "$WORK/history.xml" 1999-01-04 "$today"
ecb_file "$WORK/daily.xml" "$today" "$today"
nbp_api "$today"
: >"$WORK/api-requests"
serve "$WORK/store" --ecb-history "$WORK/history.xml" --ecb-daily "$WORK/daily.xml" --ecb-recent "$WORK/recent.xml" \
  "${nbp_options[@]}"
wait_log "source nbp-gold: .* filled from"
grep -q "history.xml: imported" "$LOG" || fail "a long downtime: the history was not fetched again: $(grep ecb "$LOG")"
grep -q "recent.xml" "$LOG" && fail "a long downtime: the 90-day file was fetched"
# Table B's newest day was the Wednesday before X+21, its latest the one before today.
grep -qE "source nbp-b: $(day_after "$later" -1) to $(day_after "$today" -3) filled from 2 ranges" "$LOG" ||
  fail "a long downtime: table B's gap: $(grep 'nbp-b' "$LOG")"
for day in $(weekdays "$(day_after "$later" 1)" "$today" | sed -n '1p; 30p; $p'); do
  [ "$(answer "$(d_m_y "$day")" | head -1)" = "DATE=$(d_m_y "$day")14_15" ] ||
    fail "a long downtime: $day answered with $(answer "$(d_m_y "$day")" | head -1)"
done
halt
stop_all

# --- Documents built to take memory: refused with a line each, and the
# service answers on from its store.
head -c $((60 << 20)) /dev/zero | tr '\0' '[' >"$WORK/nested-60mb.json"
head -c $((30 << 20)) /dev/zero | tr '\0' '[' >"$WORK/nested-30mb.json"
python3 -c 'import sys; open(sys.argv[1], "w").write("<gesmes:Envelope><Cube>" + "<a>" * (8 << 20))' "$WORK/nested-8m.xml"
serve "$WORK/store" --no-nbp --nbp-a "$WORK/nested-60mb.json" --json-latest "$WORK/nested-30mb.json" \
  --ecb-daily "$WORK/nested-8m.xml" --ecb-history '' --ecb-recent ''
wait_log "nested-60mb.json: fetch failed: .* is larger than 33554432 bytes"
wait_log "nested-30mb.json: rejected: the document is nested deeper than 16 levels"
wait_log "nested-8m.xml: rejected: the document is nested deeper than 16 levels"
[ "$(current | head -1)" = "DATE=$(d_m_y "$today")14_15" ] || fail "after the hostile documents: $(current | head -1)"
echo "hostile documents refused; peak RSS $(sed -n 's/^VmHWM:[[:space:]]*//p' "/proc/$service/status")"
halt

finish
