#!/bin/bash
# The rate service as its users run it: its command line and its errors,
# what it answers over HTTP, its store across restarts, a bad upstream
# document, a kill in the middle of an import, SIGTERM, and 200 conduits
# asking at once. The service is a host program; the Windows build's
# suites reach it through the refresh tests.
source "$TARVO_SOURCE_DIR/tests/e2e/lib.sh"
source "$TARVO_SOURCE_DIR/tests/e2e/refresh/service.sh"
PROGRAM=$(rate_service_program) || { echo "skipped: no host build of rate-service"; exit 77; }
STORE="$WORK/store"
LOG="$WORK/service.log"

trap 'halt || true' EXIT
fixtures=(--ecb-history "$RATE_FIXTURES/history.xml" --ecb-daily "$RATE_FIXTURES/daily.xml"
          --json-latest "$RATE_FIXTURES/latest.json")
current() { curl -s "$BASE/cgi-bin/currency.pl?&S=$CLIENT_CODE"; }
dated() { curl -s "$BASE/cgi-bin/d_currency.pl?D=$1&S=$CLIENT_CODE"; }
value() { tr -d '\r' | sed -n "s/^$1=\(.*\);\$/\1/p"; }
expect_value() {  # CASE CODE WANTED < BODY
  local got
  got=$(value "$2")
  awk -v a="$got" -v b="$3" 'BEGIN { exit !(a != "" && a / b > 1 - 1e-9 && a / b < 1 + 1e-9) }' ||
    fail "$1: $2 is '$got', expected $3"
}

# --- The command line: every refusal is one line with its reason and a
# sysexits status, before anything listens.
printf 'alice:secret\n' >"$WORK/plain-users"
refusals=(
  "64|unknown argument '--bogus'|--bogus"
  "64|--listen needs a value|--listen"
  "64|--config needs a value|--config"
  "66|--config: cannot read|--config $WORK/no-settings"
  "64|not a port number|--listen 127.0.0.1:99999"
  "64|not HOST:PORT|--listen 8765"
  "69|Cannot assign requested address|--listen 192.0.2.1:8765"
  "64|not a number of seconds|--refresh 0"
  "64|not a number of seconds|--refresh soon"
  "64|must hold {date}|--json-historical http://127.0.0.1:1/latest"
  "66|--json-key-file: cannot read|--json-key-file $WORK/no-key"
  "66|--ca-file: cannot read|--ca-file $WORK/no-ca.pem"
  "66|--proxy-users: cannot read|--proxy-users $WORK/no-users"
  "65|plain-users:1: alice's hash is not a bcrypt, SHA-256 or SHA-512 crypt hash|--proxy-users $WORK/plain-users"
  "64|not a number from 0|--connections-per-address many"
)
for entry in "${refusals[@]}"; do
  IFS='|' read -r want reason args <<<"$entry"
  set +e
  # shellcheck disable=SC2086
  "$PROGRAM" --offline --state-dir "$STORE" $args >"$WORK/out" 2>"$WORK/err"
  got=$?
  set -e
  [ "$got" = "$want" ] || fail "$args: exit status $got, expected $want"
  [ "$(wc -l <"$WORK/err")" = 1 ] && grep -qF -- "$reason" "$WORK/err" ||
    fail "$args: expected one line saying '$reason', got: $(cat "$WORK/err")"
  [ -s "$WORK/out" ] && fail "$args: printed '$(cat "$WORK/out")'"
done
set +e
"$PROGRAM" --offline --state-dir /proc/1/no/store 2>"$WORK/err"; got=$?
set -e
[ "$got" = 73 ] && grep -q "cannot create the state directory" "$WORK/err" ||
  fail "unusable state directory: status $got, $(cat "$WORK/err")"
"$PROGRAM" --help >"$WORK/help" || fail "--help: exit status $?"
for flag in --listen --state-dir --ecb-daily --ecb-history --json-latest --json-historical --json-key-file \
            --ca-file --refresh --offline --client-code --proxy-users --connections-per-address --help --version; do
  grep -q -- "$flag" "$WORK/help" || fail "--help does not mention $flag"
done
# Every option it has (those of the sources come from their table) is in
# the table of options of the operator's manual (docs/rate-service.md).
for flag in $(sed -n 's/^  \(--[a-z-]*\).*/\1/p' "$WORK/help"); do
  grep -qF -- "| \`$flag" "$TARVO_SOURCE_DIR/docs/rate-service.md" || grep -qF -- ", \`$flag" "$TARVO_SOURCE_DIR/docs/rate-service.md" ||
    fail "the table of options in docs/rate-service.md lacks $flag"
done

# --- A first start imports the history and the daily sources; a port
# already taken is refused with the reason and what to do.
rm -rf "$STORE"
# 200 conduits come from one address here: no bound per address.
serve "${fixtures[@]}" --connections-per-address 0
grep -q "history.xml: imported 11 days 2002-12-23 to 2008-01-02" "$LOG" || fail "history import: $(cat "$LOG")"
set +e
"$PROGRAM" --offline --state-dir "$WORK/other" --listen "${BASE#http://}" >"$WORK/out" 2>"$WORK/err"; got=$?
set -e
[ "$got" = 69 ] && grep -q "Address already in use" "$WORK/err" && [ ! -s "$WORK/out" ] ||
  fail "a port in use: status $got, $(cat "$WORK/err")"
grep -qF "Stop the program that holds port ${BASE##*:}, or give the service another port with --listen" "$WORK/err" ||
  fail "a port in use: no word of what to do: $(cat "$WORK/err")"

# The reply as the conduit reads it: HTTP/1.0, its length, then closed.
curl -s -0 -i "$BASE/cgi-bin/currency.pl?&S=$CLIENT_CODE" | tr -d '\r' >"$WORK/reply"
head -1 "$WORK/reply" | grep -qx 'HTTP/1.0 200 OK' || fail "status line: $(head -1 "$WORK/reply")"
grep -qix 'connection: close' "$WORK/reply" || fail "no Connection: close"
length=$(sed -n 's/^[Cc]ontent-[Ll]ength: //p' "$WORK/reply")
[ "$length" = "$(current | wc -c)" ] || fail "Content-Length $length for a body of $(current | wc -c)"
body=$(current)
[ "$(printf '%s\n' "$body" | head -1 | tr -d '\r')" = "DATE=14_6_2024_14_15" ] || fail "latest: $(printf '%s' "$body" | head -1)"
printf '%s\n' "$body" | tr -d '\r' | sed 1d | grep -vqE '^[A-Z]{3}=[0-9][0-9.e+-]{0,15};$' &&
  fail "latest: lines that are not CODE=value;: $(printf '%s\n' "$body" | sed 1d | grep -vE '^[A-Z]{3}=')"
expect_value "latest" USD 1.0686 <<<"$body"
# The JSON source's dollar values, through the euro rates' dollar of their day.
expect_value "latest, from the JSON source" XAU "$(echo '0.000429 * 1.0686' | bc -l)" <<<"$body"
expect_value "latest, from the JSON source" ISK "$(echo '139.57 * 1.0686' | bc -l)" <<<"$body"
expect_value "latest, the euro rates win" GBP 0.84215 <<<"$body"
expect_value "latest, TRL from TRY" TRL 34603200 <<<"$body"
for absent in AFA YUM; do
  grep -q "^$absent=" <<<"$body" && fail "latest: $absent is served though no source has it"
done

# Dated lookups, each with the day it comes from.
dated_cases=(
  "5_3_2003_|DATE=5_3_2003_14_15|USD|1.0815"
  "8_3_2003_|DATE=7_3_2003_14_15|USD|1.0748"
  "25_12_2002_|DATE=24_12_2002_14_15|USD|1.0950"
  "1_1_2100_|DATE=14_6_2024_14_15|USD|1.0686"
  "5_3_2003_|DATE=5_3_2003_14_15|DEM|1.95583"
  "5_3_2003_|DATE=5_3_2003_14_15|TRL|1771500"
  "3_1_2005_|DATE=3_1_2005_14_15|TRL|1836400"
  "3_1_2005_|DATE=3_1_2005_14_15|CYP|0.5822"
  "2_1_2008_|DATE=2_1_2008_14_15|CYP|0.585274"
)
for entry in "${dated_cases[@]}"; do
  IFS='|' read -r asked line code want <<<"$entry"
  reply=$(dated "$asked")
  [ "$(head -1 <<<"$reply" | tr -d '\r')" = "$line" ] || fail "D=$asked: first line $(head -1 <<<"$reply")"
  expect_value "D=$asked" "$code" "$want" <<<"$reply"
done
grep -q '^XAU=' <<<"$(dated 5_3_2003_)" && fail "5.3.2003: XAU served on a day no source has it"

# Refusals, in both forms, and nothing forwarded anywhere.
status_of() { curl -s -o "$WORK/refusal" -w '%{http_code}' "$@"; }
refusal_cases=(
  "404|$BASE/cgi-bin/d_currency.pl?D=22_12_2002_&S=$CLIENT_CODE"
  "404|$BASE/cgi-bin/d_currency.pl?D=30_2_2003_&S=$CLIENT_CODE"
  "403|$BASE/cgi-bin/currency.pl?&S=00000-CONDUIT2-00000"
  "403|$BASE/cgi-bin/currency.pl"
  "404|$BASE/index.html"
  "404|-x ${BASE#http://} http://127.0.0.1:1/index.html"
  "403|-x ${BASE#http://} http://127.0.0.1:1/cgi-bin/currency.pl?&S=wrong"
)
for entry in "${refusal_cases[@]}"; do
  IFS='|' read -r want args <<<"$entry"
  # shellcheck disable=SC2086
  got=$(status_of $args)
  [ "$got" = "$want" ] || fail "$args: status $got, expected $want"
  [ "$(wc -l <"$WORK/refusal")" = 1 ] || fail "$args: the body is not one line: $(cat "$WORK/refusal")"
done
[ "$(curl -s -x "${BASE#http://}" "http://198.51.100.7:8765/cgi-bin/currency.pl?&S=$CLIENT_CODE")" = "$body" ] ||
  fail "proxy form: not the same reply"
exec 3<>"/dev/tcp/127.0.0.1/${BASE##*:}"
printf 'GET http://alice:topsecret@127.0.0.1:1/cgi-bin/currency.pl?&S=%s HTTP/1.0\r\n\r\n' "$CLIENT_CODE" >&3
read -r -t "$WAIT_SECONDS" status_line <&3 || true
exec 3<&-
# A user and password in the URL are refused, and never logged.
[[ $status_line == "HTTP/1.0 400"* ]] || fail "absolute URL with a user: '$status_line'"
wait_until grep -qF '"GET http://127.0.0.1:1/cgi-bin/currency.pl' "$LOG" || fail "absolute URL with a user: not logged"
grep -q topsecret "$LOG" && fail "a password in an absolute URL reached the log"
exec 3<>"/dev/tcp/127.0.0.1/${BASE##*:}"
printf 'CONNECT 127.0.0.1:22 HTTP/1.0\r\n\r\n' >&3
read -r -t "$WAIT_SECONDS" status_line <&3 || true
exec 3<&-
[[ $status_line == "HTTP/1.0 403"* ]] || fail "CONNECT: '$status_line'"

# --- 200 conduits at once: every reply complete and the same.
python3 "$TARVO_SOURCE_DIR/tests/e2e/refresh/conduits.py" "${BASE##*:}" --at-once 200 \
  "/cgi-bin/currency.pl?&S=$CLIENT_CODE" >"$WORK/load" 2>&1 || true
[ "$(cat "$WORK/load")" = "200 whole, 0 broken, 1 distinct bodies" ] || fail "200 conduits at once: $(tail -3 "$WORK/load")"

# --- SIGTERM stops it cleanly; the store keeps everything for an offline
# restart; a bad daily document changes nothing.
halt || fail "SIGTERM: exit status $?"
grep -q "stopping (SIGTERM)" "$LOG" || fail "SIGTERM: not logged"
grep -qF "S=$CLIENT_CODE HTTP/1.0\" 200" "$LOG" || fail "no request logged"
serve --offline
[ "$(current)" = "$body" ] || fail "offline restart: another reply"
grep -q "imported" "$LOG" && fail "offline restart fetched: $(cat "$LOG")"
halt
head -c 300 "$RATE_FIXTURES/daily.xml" >"$WORK/truncated.xml"
printf '<Cube><Cube time="2024-06-17"><Cube currency="USD" rate="-1.07"/><Cube currency="JPY" rate="168"/><Cube currency="GBP" rate="0.84"/></Cube></Cube>' >"$WORK/negative.xml"
# In the published layout, read a day at a time: a good new day first (with
# a key that is no code), a bad older one after it; the bad one is refused
# alone, the good one stays.
{
  printf '<?xml version="1.0" encoding="UTF-8"?>\n<gesmes:Envelope xmlns:gesmes="http://www.gesmes.org/xml/2002-08-01" xmlns="http://www.ecb.int/vocabulary/2002-08-01/eurofxref"><Cube>\n'
  printf '<Cube time="2024-06-17"><Cube currency="USD" rate="1.07"/><Cube currency="VEF_BLKMKT" rate="1.07"/><Cube currency="JPY" rate="168"/><Cube currency="GBP" rate="0.84"/><Cube currency="CHF" rate="0.95"/><Cube currency="SEK" rate="11.2"/></Cube>\n'
  printf '<Cube time="2024-06-13"><Cube currency="USD" rate="-1.07"/><Cube currency="JPY" rate="168"/><Cube currency="GBP" rate="0.84"/><Cube currency="CHF" rate="0.95"/><Cube currency="SEK" rate="11.2"/></Cube>\n'
  printf '</Cube></gesmes:Envelope>\n'
} >"$WORK/bad-older-day.xml"
for bad in "$WORK/truncated.xml" "$WORK/negative.xml" "$WORK/nowhere.xml"; do
  serve --ecb-history "$RATE_FIXTURES/history.xml" --ecb-daily "$bad"
  [ "$(current)" = "$body" ] || fail "$(basename "$bad"): the stored days changed"
  grep -q "$(basename "$bad").*stored days unchanged" "$LOG" || fail "$(basename "$bad"): not logged: $(cat "$LOG")"
  halt
done
serve --ecb-history "$RATE_FIXTURES/history.xml" --ecb-daily "$WORK/bad-older-day.xml"
[ "$(current | head -1 | tr -d '\r')" = "DATE=17_6_2024_14_15" ] || fail "a bad older day: the good one is not served"
grep -q "bad-older-day.xml: the day 2024-06-13 is refused: the rate of USD is not positive" "$LOG" ||
  fail "a bad older day: its refusal is not logged: $(cat "$LOG")"
grep -q "bad-older-day.xml: 2024-06-17: key 'VEF_BLKMKT' skipped: not a currency code" "$LOG" ||
  fail "a key that is no code: not logged: $(cat "$LOG")"
[ "$(dated 13_6_2024_ | head -1 | tr -d '\r')" = "DATE=2_1_2008_14_15" ] || fail "a bad older day: it was stored"
halt
rm -rf "$STORE"
serve "${fixtures[@]}"
halt

# --- A settings file holds the same options; the command line's win.
printf '# the fixtures\necb-history %s\n--ecb-daily %s\nlisten 127.0.0.1:1\nclient-code 33333-CONDUIT2-33333\n' \
  "$RATE_FIXTURES/history.xml" "$RATE_FIXTURES/daily.xml" >"$WORK/settings"
saved_store=$STORE
STORE="$WORK/settings-store"
serve --config "$WORK/settings"
[ "${BASE##*:}" != 1 ] || fail "settings file: its listen address won over the command line's"
[ "$(curl -s "$BASE/cgi-bin/currency.pl?&S=33333-CONDUIT2-33333" | head -1 | tr -d '\r')" = "DATE=14_6_2024_14_15" ] ||
  fail "settings file: not served: $(cat "$LOG")"
halt
STORE=$saved_store

# --- The daily sources are fetched again on the schedule: a daily file
# that appears after the start is served within a refresh or two.
saved_store=$STORE
STORE="$WORK/refresh-store"
serve --ecb-history "$RATE_FIXTURES/history.xml" --ecb-daily "$WORK/later.xml" --refresh 1
[ "$(current | head -1 | tr -d '\r')" = "DATE=2_1_2008_14_15" ] || fail "refresh: before the daily file: $(current | head -1)"
cp "$RATE_FIXTURES/daily.xml" "$WORK/later.xml"
serves_the_new_day() { [ "$(current | head -1 | tr -d '\r')" = "DATE=14_6_2024_14_15" ]; }
wait_until --while "$pid" serves_the_new_day || fail "refresh: the new daily file is not served: $(cat "$LOG")"
halt
STORE=$saved_store

# --- The JSON source's historical URL fills in the days of the week up to
# the latest day held that it lacks, and no others.
printf '{"base": "USD", "date": "2008-01-02", "rates": {"EUR": 0.6795, "XAU": 0.001185, "XAG": 0.0669, "GBP": 0.5052, "JPY": 112.06, "USD": 1}}' \
  >"$WORK/json-2008-01-02.json"
saved_store=$STORE
STORE="$WORK/json-store"
serve --ecb-history "$RATE_FIXTURES/history.xml" --ecb-daily "$WORK/nowhere.xml" --json-historical "$WORK/json-{date}.json"
expect_value "JSON history" XAU "$(echo '0.001185 * 1.4717' | bc -l)" <<<"$(dated 2_1_2008_)"
grep -q '^XAU=' <<<"$(dated 3_1_2005_)" && fail "JSON history: a day outside the week was filled in"
grep -q "json-2008-01-02.json: imported 1 day 2008-01-02" "$LOG" || fail "JSON history: $(cat "$LOG")"
halt
STORE=$saved_store

# --- The sources over HTTPS from a local upstream whose certificate the
# test makes: trusted through --ca-file, refused without it, and not
# downloaded again while unchanged.
if command -v openssl >/dev/null; then
  mkdir -p "$WORK/upstream"
  cp "$RATE_FIXTURES/history.xml" "$RATE_FIXTURES/daily.xml" "$RATE_FIXTURES/latest.json" "$WORK/upstream/"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
    -keyout "$WORK/key.pem" -out "$WORK/cert.pem" 2>/dev/null
  mkdir -p "$WORK/upstream/keyed"
  cp "$RATE_FIXTURES/latest.json" "$WORK/upstream/keyed/"
  coproc UPSTREAM { exec python3 "$TARVO_SOURCE_DIR/tests/service/upstream-server.py" --root "$WORK/upstream" \
    --cert "$WORK/cert.pem" --key "$WORK/key.pem" --key-required k3y-4-rates 2>"$WORK/upstream.log"; }
  upstream_pid=$UPSTREAM_PID
  read -r -t "$WAIT_SECONDS" line <&"${UPSTREAM[0]}" || fail "upstream: $(cat "$WORK/upstream.log")"
  upstream="https://127.0.0.1:${line##*:}"
  https_sources=(--ecb-history "$upstream/history.xml" --ecb-daily "$upstream/daily.xml"
                 --json-latest "$upstream/latest.json")
  saved_store=$STORE
  STORE="$WORK/https-store"
  serve "${https_sources[@]}"
  grep -q "history.xml: fetch failed" "$LOG" || fail "an untrusted upstream was not refused: $(cat "$LOG")"
  [ "$(curl -s -o /dev/null -w '%{http_code}' "$BASE/cgi-bin/currency.pl?&S=$CLIENT_CODE")" = 503 ] ||
    fail "an untrusted upstream: rates were stored"
  halt
  serve "${https_sources[@]}" --ca-file "$WORK/cert.pem"
  [ "$(current)" = "$body" ] || fail "over HTTPS: another reply: $(cat "$LOG")"
  halt
  serve "${https_sources[@]}" --ca-file "$WORK/cert.pem"
  grep -q "daily.xml: not modified" "$LOG" || fail "over HTTPS: the unchanged daily file was fetched again: $(cat "$LOG")"
  grep -q "history.xml" "$LOG" && fail "over HTTPS: the history was fetched again: $(cat "$LOG")"
  halt
  # A JSON source that needs a key: from a file, or from the environment;
  # never in the log.
  printf 'k3y-4-rates\n' >"$WORK/api-key"
  keyed=(--ecb-history "$upstream/history.xml" --ecb-daily "$upstream/daily.xml" --ca-file "$WORK/cert.pem"
         --json-latest "$upstream/keyed/latest.json")
  for how in file environment; do
    rm -rf "$STORE"
    if [ "$how" = file ]; then serve "${keyed[@]}" --json-key-file "$WORK/api-key"
    else TARVO_RATES_API_KEY=k3y-4-rates serve "${keyed[@]}"; fi
    expect_value "API key from the $how" XAU "$(echo '0.000429 * 1.0686' | bc -l)" <<<"$(current)"
    grep -q k3y-4-rates "$LOG" && fail "API key from the $how: the key is in the log"
    # The key goes to its own source only: the upstream refuses it elsewhere.
    grep -q "fetch failed" "$LOG" && fail "API key from the $how: a source failed: $(cat "$LOG")"
    halt
  done
  rm -rf "$STORE"
  serve "${keyed[@]}"
  grep -q "keyed/latest.json: fetch failed" "$LOG" || fail "no API key: the keyed source was not refused: $(cat "$LOG")"
  halt
  STORE=$saved_store
  kill "$upstream_pid" 2>/dev/null || true
  wait "$upstream_pid" 2>/dev/null || true
fi

# --- A kill -9 during the import of a long history leaves the store at
# the days before or after it, never between. Whether a killed import was
# committed is read from the store alone: its row count is the one of
# before the import or the one a finished import leaves. (A kill can fall
# between the commit and the log line that reports it, and a committed
# import's validators make the next try "not modified", so neither the log
# nor a retry tells.) Each try starts from the same store at rest.
# TARVO_KILL_TRIES=N kills at N random moments instead of the fixed ones.
write_long_history "$WORK/long.xml"
wal_bytes() { stat -c %s "$STORE/rates.sqlite-wal" 2>/dev/null || echo 0; }
long_import() {  # STORE: the service importing the long history into STORE, in the background
  "$PROGRAM" --listen 127.0.0.1:0 --state-dir "$1" --no-nbp --ecb-history "$WORK/long.xml" --ecb-daily "$WORK/nowhere.xml" \
    >/dev/null 2>"$WORK/kill.log" &
  victim=$!
}
rm -rf "$WORK/store-before" "$WORK/store-after"
cp -a "$STORE" "$WORK/store-before"
before=$(count_rows "$STORE")
# The rows of a finished import: the same import, left to finish, on a copy.
cp -a "$STORE" "$WORK/store-after"
started=$(date +%s%N)
long_import "$WORK/store-after"
wait_until --seconds 300 --while "$victim" grep -q "long.xml: imported" "$WORK/kill.log" || true
import_ms=$((($(date +%s%N) - started) / 1000000))
kill -TERM "$victim"
wait "$victim" 2>/dev/null || true
grep -q "long.xml: imported" "$WORK/kill.log" || fail "the long import did not finish: $(cat "$WORK/kill.log")"
full=$(count_rows "$WORK/store-after")
[ "$full" -gt "$before" ] || fail "the long import added no rows ($before before, $full after)"

if [ -n "${TARVO_KILL_TRIES:-}" ]; then
  moments=()
  for _ in $(seq "$TARVO_KILL_TRIES"); do
    moments+=("$(awk -v ms="$(( (RANDOM * 32768 + RANDOM) % (import_ms * 6 / 5 + 1) ))" 'BEGIN { printf "%.3f", ms / 1000 }')")
  done
else
  # While the import's transaction is being written (its pages already go
  # to the write-ahead log), then at a few moments around it.
  moments=(wal 0.1 0.3 0.6 1 2)
fi
interrupted=0 committed=0
for moment in "${moments[@]}"; do
  rm -rf "$STORE"
  cp -a "$WORK/store-before" "$STORE"
  base_wal=$(wal_bytes)
  long_import "$STORE"
  # The kill's moment: what the test does to the import, not a wait for it.
  if [ "$moment" = wal ]; then
    wal_grown() { [ "$(wal_bytes)" -gt $((base_wal + 262144)) ]; }
    wait_until --seconds 10 --while "$victim" wal_grown || true
  else
    sleep "$moment"
  fi
  killed_wal=$(wal_bytes)
  kill -KILL "$victim" 2>/dev/null || true
  wait "$victim" 2>/dev/null || true
  rows=$(count_rows "$STORE")
  echo "killed ($moment s) with $killed_wal bytes of write-ahead log: $rows rows"
  case "$rows" in
    "$before") interrupted=$((interrupted + 1)) ;;
    "$full") committed=$((committed + 1)) ;;
    *) fail "killed (${moment} s): $rows rows, expected the $before of before or the $full of a finished import" ;;
  esac
done
[ "$interrupted" -gt 0 ] || echo "note: every import was committed before its kill"
serve --offline
reply=$(dated 5_3_2003_)
halt
if [ "$(count_rows "$STORE")" = "$full" ]; then
  [ "$(head -1 <<<"$reply" | tr -d '\r')" = "DATE=5_3_2003_14_15" ] || fail "after the long import: $(head -1 <<<"$reply")"
fi
echo "kill -9 during the import: ${#moments[@]} kills, $interrupted before the commit, $committed after;" \
  "rows $before before and $full after (a finished import takes $import_ms ms)"

finish
