#!/bin/bash
# Rate refreshes through hotsync, the conduit and the rate service fed from
# the rate fixtures: current and dated rates stored and written back (a
# weekend asks for the Friday before), a date before the first day held,
# and a service that is not there.
source "$TARVO_SOURCE_DIR/tests/e2e/lib.sh"
source "$TARVO_SOURCE_DIR/tests/e2e/refresh/service.sh"

DB="$WORK/handheld/TarvoPalmDB.pdb"
new_handheld() {
  rm -rf "$WORK/handheld"
  mkdir -p "$WORK/handheld"
  handheld make "$DB" --select USD,EUR,GBP,JPY --rate EUR=9.5 "$@"
  cp "$DB" "$WORK/before.pdb"
}
show() { handheld show "$DB"; }
expect_rate() {  # CODE VALUE CASE
  local shown
  shown=$(show | awk -v c="$1" '$1 == c { print $2 }')
  awk -v a="$shown" -v b="$2" 'BEGIN { exit !(a != "" && (a - b < 1e-6 && b - a < 1e-6)) }' ||
    fail "$3: $1 is '$shown', expected $2"
}

start_rate_service

# Current rates: the selected entries take the service's values, the
# control record comes back with 0x83.
new_handheld --flags 0x90
run_hotsync "$(program_path "$WORK/handheld")"
expect_status 0 "current rates"
expect_stdout "OK TarvoPalm" "current rates"
show | grep -qx 'request flags  0x83 0x00' || fail "current rates: flags are $(show | head -1)"
current="$SERVICE_URL/cgi-bin/currency.pl?&S=$CLIENT_CODE"
for code in USD EUR GBP JPY; do expect_rate "$code" "$(service_rate "$current" "$code")" "current rates"; done
service_requests | grep -qxF "GET /cgi-bin/currency.pl?&S=$CLIENT_CODE HTTP/1.0" ||
  fail "current rates: the service saw $(head -1 "$SERVICE_LOG")"

# Dated rates: the stored query date is asked for and stays in place; the
# rates and stamps are the service's of that day.
: >"$SERVICE_LOG"
new_handheld --flags 0xC0 --query-date 5.3.2003
run_hotsync "$(program_path "$WORK/handheld")"
expect_status 0 "dated rates"
expect_stdout "OK TarvoPalm" "dated rates"
service_requests | grep -qxF "GET /cgi-bin/d_currency.pl?D=5_3_2003_&S=$CLIENT_CODE HTTP/1.0" ||
  fail "dated rates: the service saw '$(head -1 "$SERVICE_LOG")'"
show | grep -qx 'request flags  0x83 0x00' || fail "dated rates: flags are $(show | head -1)"
show | grep -qx 'query date     5.3.2003' || fail "dated rates: query date changed"
show | grep -qx 'updated        2003-03-05 14:15:00' || fail "dated rates: update stamp is $(show | sed -n 2p)"
# The fixture's own figures of that day, in units per euro.
expect_rate EUR 1 "dated rates"
expect_rate USD 1.0815 "dated rates"
expect_rate JPY 126.9253 "dated rates"

# A Saturday: the rates and the stamps are those of the Friday before.
new_handheld --flags 0xC0 --query-date 8.3.2003
run_hotsync "$(program_path "$WORK/handheld")"
expect_status 0 "weekend"
show | grep -qx 'updated        2003-03-07 14:15:00' || fail "weekend: update stamp is $(show | sed -n 2p)"
expect_rate USD 1.0748 "weekend"

# Refresh and print in one HotSync (host printer): the report shows the
# service's figures of the day asked for, and the day they are from.
if [ "${TARVO_WIN32:-}" != 1 ] && command -v pdftotext >/dev/null; then
  new_handheld --flags 0xE0 --query-date 5.3.2003 --basis EUR
  TARVO_PRINT_TO="$WORK/report.pdf" TARVO_PRINT_DIALOG=all run_hotsync "$(program_path "$WORK/handheld")"
  expect_status 0 "refresh and print"
  pdftotext -layout "$WORK/report.pdf" - >"$WORK/report.txt"
  for pattern in 'Updated: Mar-5, 2003 \(14:15\)' 'Currency Basis: EUR' 'USD +1\.08150' 'JPY +126\.92530' 'GBP +0\.68520'; do
    grep -qE "$pattern" "$WORK/report.txt" || fail "refresh and print: no '$pattern' in the report: $(cat "$WORK/report.txt")"
  done
fi

# A date before the first day held: the service's 404 is an HTTP error,
# and nothing is written.
new_handheld --flags 0xC0 --query-date 5.3.1998
run_hotsync "$(program_path "$WORK/handheld")"
expect_status 1 "unknown date"
expect_stdout $'ERROR TarvoPalm\nTarvoPalm Conduit: Failed to connect - HTTP error' "unknown date"
cmp -s "$DB" "$WORK/before.pdb" || fail "unknown date: the database changed"

# The service is gone: connection failed, nothing written, the handheld
# still asks for the refresh.
stop_rate_service
new_handheld --flags 0x90
run_hotsync "$(program_path "$WORK/handheld")"
expect_status 1 "service stopped"
expect_stdout $'ERROR TarvoPalm\nTarvoPalm Conduit: Failed to connect - Connection failed' "service stopped"
cmp -s "$DB" "$WORK/before.pdb" || fail "service stopped: the database changed"

finish
