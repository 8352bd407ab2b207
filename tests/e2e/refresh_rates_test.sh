#!/bin/bash
# Rate refreshes through hotsync, the conduit and the sample rate service:
# current and dated rates stored and written back, and a service that is
# not there.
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
grep -qx "GET /cgi-bin/currency.pl?&S=$CLIENT_CODE HTTP/1.0" "$SERVICE_LOG" ||
  fail "current rates: the service saw $(head -1 "$SERVICE_LOG")"

# Dated rates: the stored query date is asked for and stays in place; the
# rates and stamps are the service's of that day.
: >"$SERVICE_LOG"
new_handheld --flags 0xC0 --query-date 5.3.2003
run_hotsync "$(program_path "$WORK/handheld")"
expect_status 0 "dated rates"
expect_stdout "OK TarvoPalm" "dated rates"
grep -qx "GET /cgi-bin/d_currency.pl?D=5_3_2003_&S=$CLIENT_CODE HTTP/1.0" "$SERVICE_LOG" ||
  fail "dated rates: the service saw '$(head -1 "$SERVICE_LOG")'"
show | grep -qx 'request flags  0x83 0x00' || fail "dated rates: flags are $(show | head -1)"
show | grep -qx 'query date     5.3.2003' || fail "dated rates: query date changed"
show | grep -qx 'updated        2003-03-05 12:00:00' || fail "dated rates: update stamp is $(show | sed -n 2p)"
expect_rate EUR "$(service_rate "$SERVICE_URL/cgi-bin/d_currency.pl?D=5_3_2003_&S=$CLIENT_CODE" EUR)" "dated rates"

# A date the service holds no rates for: its 404 is an HTTP error, and
# nothing is written.
new_handheld --flags 0xC0 --query-date 6.3.2003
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
