#!/bin/bash
# rate-service.exe as it ships, under Wine.
#
# From a console, as the tests and an administrator run it:
# 1. no network: it starts, answers 503 until its first import, and logs
#    why the fetch failed;
# 2. it imports the euro rates' daily document over HTTPS from a loopback
#    server whose certificate a test CA signed, trusting the CA bundle
#    beside the program; it answers the conduit's requests with the
#    published document's rates, and a HotSync of the Windows conduit
#    (its built-in address, 127.0.0.1:8765) stores them on the handheld;
#    status and backup answer while it runs; a second start on its port
#    says which port is taken and what to do;
# 3. restore puts the copy in place of another store; --check-config reads
#    a settings file in Windows line ends;
# 4. a damaged store is refused, naming the file and what to do; a state
#    folder that cannot be made stops it, naming the folder.
# As the Windows service, under Wine's service control manager:
# 5. installed with no network, it runs and answers 503, its log saying
#    why, and a HotSync meanwhile writes nothing; with a damaged store it
#    stops as it starts, with the service's own exit code 73 (not a
#    crash), its log saying why.
source "$TARVO_SOURCE_DIR/tests/e2e/lib.sh"
source "$TARVO_SOURCE_DIR/tests/e2e/refresh/service.sh"
source "$TARVO_SOURCE_DIR/tests/shipped/test-ca.sh"

BIN="$TARVO_BUILD_DIR/bin"
[ -f "$BIN/rate-service.exe" ] && [ -f "$BIN/ca-certificates.crt" ] ||
  { echo "FAIL: rate-service.exe or ca-certificates.crt is not built" >&2; exit 1; }
published="$TARVO_SOURCE_DIR/tests/service/fixtures/ecb-daily.xml"

hold_conduit_port
make_test_cas
mkdir -p "$WORK/root"
cp "$published" "$WORK/root/"
console=""
cleanup() {
  [ -z "$console" ] || { kill -INT "$console" 2>/dev/null; wait "$console" 2>/dev/null; }
  wine "$exe" remove-service >/dev/null 2>&1 </dev/null || true
  rm -rf "$WINEPREFIX/drive_c/ProgramData/TarvoPalm"
  stop_upstreams
}
trap cleanup EXIT
start_upstream https "$WORK/root" https

# The program in a folder of its own, with the shipped bundle and the
# test CA beside it.
mkdir -p "$WORK/program"
cp "$BIN/rate-service.exe" "$WORK/program/"
cat "$BIN/ca-certificates.crt" "$WORK/test-ca.pem" >"$WORK/program/ca-certificates.crt"
exe="$WORK/program/rate-service.exe"
win() { program_path "$WORK/$1"; }

# The euro rates' daily document alone; the other sources left out.
only_daily=(--no-nbp --ecb-history "" --ecb-recent "" --ecb-daily)

# start NAME ARGUMENT...: a console run in the background, once it has said
# where it listens; its output in $WORK/NAME.out and NAME.err.
start() {
  local name="$1"
  shift
  wine "$exe" "$@" >"$WORK/$name.out" 2>"$WORK/$name.err" </dev/null &
  console=$!
  wait_until --while "$console" has_match "$WORK/$name.out" '^listening on 127\.0\.0\.1:8765'$'\r''?$' ||
    fail "$name did not start: $(cat "$WORK/$name.err")"
}
# stop NAME: Ctrl+C, and its exit status 0.
stop() {
  kill -INT "$console"
  local status=0
  wait "$console" || status=$?
  console=""
  [ "$status" = 0 ] || fail "$1: exit status $status after Ctrl+C"
  grep -q 'rate-service: stopping (Ctrl+C)' "$WORK/$1.err" || fail "$1: no stop logged: $(cat "$WORK/$1.err")"
}
# run NAME STATUS ARGUMENT...: a run to its end, with that exit status;
# its output, line ends as on Unix, in $WORK/NAME.out and NAME.err.
run() {
  local name="$1" want="$2" status=0
  shift 2
  wine "$exe" "$@" >"$WORK/$name.raw" 2>"$WORK/$name.errraw" </dev/null || status=$?
  tr -d '\r' <"$WORK/$name.raw" >"$WORK/$name.out"
  tr -d '\r' <"$WORK/$name.errraw" >"$WORK/$name.err"
  [ "$status" = "$want" ] || fail "$name: exit status $status, expected $want: $(cat "$WORK/$name.err")"
}
says() { grep -qF -- "$2" "$WORK/$1.err" || fail "$1 does not say \"$2\": $(cat "$WORK/$1.err")"; }

BASE=http://127.0.0.1:8765
current="$BASE/cgi-bin/currency.pl?&S=$CLIENT_CODE"
status_code() { curl -s -o "$WORK/reply" -w '%{http_code}' "$1"; }

# 1. No network: the source's address answers nothing.
closed="$(closed_port)"
start offline-start --listen 127.0.0.1:8765 --state-dir "$(win store)" "${only_daily[@]}" \
  "https://localhost:$closed/ecb-daily.xml"
[ "$(status_code "$current")" = 503 ] || fail "no network: the rates answered $(cat "$WORK/reply")"
[ "$(status_code "$BASE/status")" = 503 ] && grep -q '"problem": "the store holds no day yet"' "$WORK/reply" ||
  fail "no network: the status page: $(cat "$WORK/reply")"
grep -q 'the store is empty: every request answers 503 until the first import' "$WORK/offline-start.err" ||
  fail "no network: the 503 is not logged: $(cat "$WORK/offline-start.err")"
wait_until --while "$console" has_match "$WORK/offline-start.err" "localhost:$closed.*(connect|refused)" ||
  fail "no network: why the fetch failed is not logged: $(cat "$WORK/offline-start.err")"
stop offline-start

# 2. Its first import, over HTTPS, trusting the bundle beside it.
start first-import --listen 127.0.0.1:8765 --state-dir "$(win store)" --access-log "$(win requests.log)" \
  "${only_daily[@]}" "$https_base/ecb-daily.xml"
wait_until --while "$console" has_match "$WORK/first-import.err" 'ecb-daily\.xml: imported 1 day 2024-05-21' ||
  fail "no import: $(cat "$WORK/first-import.err")"
curl -s "$current" >"$WORK/current"
curl -s "$BASE/cgi-bin/d_currency.pl?D=21_5_2024_&S=$CLIENT_CODE" >"$WORK/dated"
# Every rate of the published day that the conduit's table has, as
# published, in both answers.
currency_codes >"$WORK/table"
for answer in current dated; do
  python3 - "$published" "$WORK/$answer" "$WORK/table" <<'PY' || fail "$answer: the rates are not the published ones"
import sys, xml.etree.ElementTree as tree
published, day = {}, None
for cube in tree.parse(sys.argv[1]).iter():
    if cube.get("time"):
        day = cube.get("time")
    elif cube.get("currency"):
        published[cube.get("currency")] = float(cube.get("rate"))
lines = open(sys.argv[2], newline="").read().split("\r\n")
year, month, date = (int(part) for part in day.split("-"))
if lines[0] != "DATE=%d_%d_%d_14_15" % (date, month, year):
    sys.exit("first line %r for the day %s" % (lines[0], day))
served = dict(line[:-1].split("=") for line in lines[1:] if line)
table = set(open(sys.argv[3]).read().split())
published["EUR"] = 1.0
if not {"USD", "GBP", "JPY", "EUR"} <= set(published) & table:
    sys.exit("the table %s or the document %s lacks a currency of the HotSync" % (sorted(table), sorted(published)))
for code, rate in published.items():
    if code not in table:
        continue
    if code not in served or abs(float(served[code]) - rate) > 1e-9 * rate:
        sys.exit("%s: served %r, published %r" % (code, served.get(code), rate))
PY
done

# A HotSync of the Windows conduit asks the service at its built-in address.
DB="$WORK/handheld/TarvoPalmDB.pdb"
mkdir -p "$WORK/handheld"
handheld make "$DB" --select USD,EUR,GBP,JPY --rate EUR=9.5 --flags 0x90
run_hotsync "$(program_path "$WORK/handheld")"
expect_status 0 "HotSync"
expect_stdout "OK TarvoPalm" "HotSync"
for code in USD GBP JPY EUR; do
  want="$(sed -n "s/.*currency='$code' rate='\([0-9.]*\)'.*/\1/p" "$published")"
  [ "$code" = EUR ] && want=1
  shown="$(handheld show "$DB" | awk -v c="$code" '$1 == c { print $2 }')"
  awk -v a="$shown" -v b="$want" 'BEGIN { exit !(a != "" && a - b < 1e-6 && b - a < 1e-6) }' ||
    fail "HotSync: $code is '$shown' on the handheld, published $want"
done
tr -d '\r' <"$WORK/requests.log" | grep -qF "\"GET /cgi-bin/currency.pl?&S=$CLIENT_CODE HTTP/1.0\" 200" ||
  fail "HotSync: the request log: $(cat "$WORK/requests.log")"

# What it holds, and a copy of it, while it runs.
run status 0 status --state-dir "$(win store)"
grep -q '"latest_day": "2024-05-21"' "$WORK/status.out" || fail "status: $(cat "$WORK/status.out")"
run backup 0 backup --state-dir "$(win store)" "$(win copy.sqlite)"
# The port is its own: a second start says which one and what to do.
run taken 69 --listen 127.0.0.1:8765 --state-dir "$(win other)" --offline
says taken "cannot listen on 127.0.0.1:8765"
says taken "Stop the program that holds port 8765, or give the service another port with --listen"
stop first-import

# 3. The copy restored in place of another store; a settings file checked.
run restore 0 restore --state-dir "$(win restored)" "$(win copy.sqlite)"
run restored-status 0 status --state-dir "$(win restored)"
grep -q '"latest_day": "2024-05-21"' "$WORK/restored-status.out" || fail "restored: $(cat "$WORK/restored-status.out")"
printf 'listen 127.0.0.1:8765\r\nstate-dir %s\r\noffline\r\n' "$(win restored)" >"$WORK/rate-service.conf"
run check 0 --check-config --config "$(win rate-service.conf)"
says check "the settings are good: listen on 127.0.0.1:8765, store in $(win restored)"

# 4. A damaged store; a state folder that cannot be made.
damage_store "$WORK/store/rates.sqlite"
run damaged 73 --listen 127.0.0.1:8765 --state-dir "$(win store)" --offline
says damaged "the store $(win store)\\rates.sqlite is damaged (quick_check: "
says damaged "restore a backup over it (one that rate-service backup made), or delete it to import the rates afresh"
[ -s "$WORK/damaged.out" ] && fail "damaged store: it printed $(cat "$WORK/damaged.out")"
echo file >"$WORK/blocked"
run blocked 73 --listen 127.0.0.1:8765 --state-dir "$(win blocked)\\Rates" --offline
says blocked "$(win blocked)\\Rates"

# 5. As the Windows service: installed where no source can be reached; a
#    HotSync meanwhile is told the rates are not there (the conduit's HTTP
#    error), and nothing is written.
state() { wine sc query TarvoPalmRates 2>/dev/null | tr -d '\r' | sed -n 's/^ *STATE *: [0-9]*  *//p'; }
in_state() { [ "$(state)" = "$1" ]; }
exit_codes() {
  wine sc query TarvoPalmRates 2>/dev/null | tr -d '\r' |
    sed -n 's/^ *WIN32_EXIT_CODE *: \([0-9]*\).*/\1/p; s/^ *SERVICE_EXIT_CODE *: \([0-9]*\).*/\1/p' | tr '\n' ' '
}
rates="$WINEPREFIX/drive_c/ProgramData/TarvoPalm/Rates"
service_log="$rates/rate-service.log"
wine "$exe" remove-service >/dev/null 2>&1 </dev/null || true
rm -rf "$WINEPREFIX/drive_c/ProgramData/TarvoPalm"
# The settings as the installer leaves them, but for the sources, whose
# published addresses become loopback ones that answer nothing: no network.
mkdir -p "$rates"
{ tr -d '\r' <"$TARVO_SOURCE_DIR/service/win32/rate-service.conf"
  printf 'no-nbp\necb-daily https://localhost:%s/eurofxref-daily.xml\n' "$closed"
  printf 'ecb-history https://localhost:%s/eurofxref-hist.xml\n' "$closed"
  printf 'ecb-recent https://localhost:%s/eurofxref-hist-90d.xml\n' "$closed"; } | sed 's/$/\r/' >"$rates/rate-service.conf"
run install 0 install-service
says install "kept the settings file"
says install "started the service TarvoPalmRates: it listens on 127.0.0.1:8765"
in_state RUNNING || fail "installed, the service is $(state)"
wait_until has_match "$service_log" 'the store is empty: every request answers 503 until the first import' ||
  fail "the service: no 503 logged: $(cat "$service_log" 2>&1)"
[ "$(status_code "$current")" = 503 ] || fail "the service with no network answered $(cat "$WORK/reply")"
# A HotSync meanwhile: the conduit's words for an answer that is not the
# rates, and nothing written.
handheld make "$DB" --select USD,EUR,GBP,JPY --rate EUR=9.5 --flags 0x90
cp "$DB" "$WORK/handheld-before.pdb"
run_hotsync "$(program_path "$WORK/handheld")"
expect_status 1 "HotSync before the first import"
expect_stdout $'ERROR TarvoPalm\nTarvoPalm Conduit: Failed to connect - HTTP error' "HotSync before the first import"
cmp -s "$DB" "$WORK/handheld-before.pdb" || fail "HotSync before the first import: the handheld changed"
wait_until has_match "$service_log" "localhost:$closed.*(connect|refused)" ||
  fail "the service: why the fetch failed is not logged: $(cat "$service_log")"
wine sc stop TarvoPalmRates >/dev/null 2>&1 || true
wait_until in_state STOPPED || fail "the service did not stop: $(state)"
# A damaged store in its state folder.
cp "$WORK/store/rates.sqlite" "$rates/rates.sqlite"
wine sc start TarvoPalmRates >/dev/null 2>&1 || true
wait_until in_state STOPPED || fail "with a damaged store the service is $(state)"
[ "$(exit_codes)" = "1066 73 " ] || fail "with a damaged store the exit codes are $(exit_codes), not the service's own 73"
wait_until has_match "$service_log" 'rates\.sqlite is damaged \(quick_check: ' ||
  fail "the service: the damaged store is not logged: $(cat "$service_log")"
run remove 0 remove-service

finish
