#!/bin/bash
# The rate service as a Windows service, under Wine's service control
# manager, as the shipped build makes it (TARVO_SERVICE_PROGRAM; default
# service_run_check.exe, the service's run without its server):
# 1. install-service makes the state folder (Wine keeps no access list of
#    its own for a file, so the folder's is not looked at here), writes
#    the default settings file (Windows line ends), registers the service
#    TarvoPalmRates (display name, automatic start, LOCAL SERVICE, its
#    description, this program with run-service and the settings file) and
#    its event source, whose message file gives the Event Viewer the line
#    itself, and starts it: it runs, and logs to rate-service.log;
# 2. the manager's parameter change reloads it, its stop stops it (exit code
#    0, the stop logged with who asked);
# 3. install-service again while it runs (an upgrade) stops it, updates it
#    and starts it, keeping the settings file and what the folder holds;
# 4. settings it refuses: install-service registers it but does not start
#    it, names the file and line and exits 64; started all the same, it
#    stops with the service's own exit code 64 (not a crash, so not
#    restarted);
# 5. a port another program holds: install-service says which, what to do,
#    and exits 69, the service registered and not started;
# 6. a state folder it cannot make: it stops with exit code 73;
# 7. its log stays within its bound, the old copy beside it;
# 8. run-service from a console is refused; a console run stops on Ctrl+C;
# 9. remove-service stops it and removes it and its event source, and
#    leaves the state folder; again, it says there is none.
source "$TARVO_SOURCE_DIR/tests/e2e/lib.sh"
source "$TARVO_SOURCE_DIR/tests/e2e/refresh/service.sh"
# The service listens on 127.0.0.1:8765, as the refresh tests' does.
hold_conduit_port

BIN="$TARVO_BUILD_DIR/bin"
program="${TARVO_SERVICE_PROGRAM:-$BIN/service_run_check.exe}"
probe="$BIN/service_probe.exe"
[ -f "$program" ] && [ -f "$probe" ] || { echo "FAIL: $program or $probe is not built" >&2; exit 1; }
win_program="$(program_path "$program")"
service_key='HKLM\System\CurrentControlSet\Services\TarvoPalmRates'
source_key='HKLM\System\CurrentControlSet\Services\EventLog\Application\TarvoPalmRates'
data="$WINEPREFIX/drive_c/ProgramData/TarvoPalm"
rates="$data/Rates"
win_rates='C:\ProgramData\TarvoPalm\Rates'
settings="$rates/rate-service.conf"
win_settings="$win_rates\\rate-service.conf"

# The service's state as sc names it (RUNNING, STOPPED...), and its two exit codes.
state() { wine sc query TarvoPalmRates 2>/dev/null | tr -d '\r' | sed -n 's/^ *STATE *: [0-9]*  *//p'; }
in_state() { [ "$(state)" = "$1" ]; }
exit_codes() {
  wine sc query TarvoPalmRates 2>/dev/null | tr -d '\r' |
    sed -n 's/^ *WIN32_EXIT_CODE *: \([0-9]*\).*/\1/p; s/^ *SERVICE_EXIT_CODE *: \([0-9]*\).*/\1/p' | tr '\n' ' '
}
# run NAME STATUS ARGUMENT...: the program from a console, expected to end
# with STATUS; its output in $WORK/NAME.out and .err.txt.
run() {
  local name="$1" want="$2" status=0
  shift 2
  wine "$program" "$@" >"$WORK/$name.out" 2>"$WORK/$name.err" </dev/null || status=$?
  tr -d '\r' <"$WORK/$name.err" >"$WORK/$name.err.txt"
  [ "$status" = "$want" ] || fail "$name ($*): exit status $status, expected $want: $(cat "$WORK/$name.err.txt")"
}
says() { grep -qF -- "$2" "$WORK/$1.err.txt" || fail "$1 does not say \"$2\": $(cat "$WORK/$1.err.txt")"; }
log_has() { has_match "$rates/rate-service.log" "$1"; }
start_service() {
  wine sc start TarvoPalmRates >/dev/null 2>&1 || true
  wait_until in_state "$1" || fail "started, the service is $(state), not $1"
}
stop_service() {
  wine sc stop TarvoPalmRates >/dev/null 2>&1 || true
  wait_until in_state STOPPED || fail "the service did not stop: $(state)"
}

clean() {
  wine "$program" remove-service >/dev/null 2>&1 </dev/null || true
  rm -rf "$data"
}
listener=""
trap 'clean; [ -z "$listener" ] || kill "$listener" 2>/dev/null; true' EXIT
clean

# 1. Installed and started.
run install 0 install-service
says install "registered the service TarvoPalmRates"
says install "wrote the default settings file $win_settings"
says install "started the service TarvoPalmRates: it listens on 127.0.0.1:8765"
entry="$(reg_values "$service_key")"
for line in "DisplayName    REG_SZ    TarvoPalm rate service" "ObjectName    REG_SZ    NT AUTHORITY\\LocalService" \
            "Start    REG_DWORD    0x2" "Type    REG_DWORD    0x10" \
            "ImagePath    REG_SZ    \"$win_program\" run-service --config \"$win_settings\""; do
  grep -qxF "$line" <<<"$entry" || fail "the service's entry lacks $line: $entry"
done
grep -q '^Description    REG_SZ    Answers the TarvoPalm conduit' <<<"$entry" || fail "no description: $entry"
in_state RUNNING || fail "installed, the service is $(state)"
wait_until log_has 'rate-service: listening on 127\.0\.0\.1:8765[ ,]' || fail "no start in the log: $(cat "$rates/rate-service.log" 2>&1)"
[ "$(grep -c $'\r$' "$rates/rate-service.log")" = "$(wc -l <"$rates/rate-service.log")" ] ||
  fail "the log has lines without CR LF"
# The settings file is the one the program holds, in Windows line ends.
cmp -s "$settings" <(sed 's/$/\r/' "$TARVO_SOURCE_DIR/service/win32/rate-service.conf") ||
  fail "the settings file differs from service/win32/rate-service.conf"
# The event source: its message file is the program, whose text of an
# error event is the service's line itself.
source_entry="$(reg_values "$source_key")"
grep -qxF "EventMessageFile    REG_EXPAND_SZ    $win_program" <<<"$source_entry" &&
  grep -qxF "TypesSupported    REG_DWORD    0x7" <<<"$source_entry" || fail "the event source: $source_entry"
line='cannot listen on 127.0.0.1:8765: the address is in use'
[ "$(wine "$probe" event-text TarvoPalmRates 0xC0000001 "$line" | tr -d '\r')" = "$line" ] ||
  fail "the Event Viewer's text of an error: $(wine "$probe" event-text TarvoPalmRates 0xC0000001 "$line" 2>&1)"

# 2. A reload, then a stop.
wine "$probe" control TarvoPalmRates paramchange || fail "the parameter change was not taken"
wait_until log_has "rate-service: the service manager's parameter change: " ||
  fail "no reload in the log: $(cat "$rates/rate-service.log")"
in_state RUNNING || fail "after a reload the service is $(state)"
stop_service
[ "$(exit_codes)" = "0 0 " ] || fail "after a stop the exit codes are $(exit_codes)"
log_has "rate-service: stopping \\(the service manager's stop\\)" && log_has 'rate-service: stopped' ||
  fail "the stop is not in the log: $(cat "$rates/rate-service.log")"

# 3. Installed again while it runs, as an upgrade does: what is there stays.
printf '# kept by the upgrade\r\n' >>"$settings"
echo store >"$rates/rates.sqlite"
start_service RUNNING
run upgrade 0 install-service
says upgrade "updated the service TarvoPalmRates"
says upgrade "stopped the service TarvoPalmRates"
says upgrade "kept the settings file $win_settings"
says upgrade "started the service TarvoPalmRates"
in_state RUNNING || fail "after the upgrade the service is $(state)"
grep -q '^# kept by the upgrade' "$settings" || fail "the upgrade replaced the settings file"
[ "$(cat "$rates/rates.sqlite")" = store ] || fail "the upgrade changed the store"
stop_service

# 4. Settings it refuses.
cp "$settings" "$WORK/settings.good"
printf 'bogus-option 1\r\n' >>"$settings"
lines="$(wc -l <"$settings")"
run refused 64 install-service
says refused "the service TarvoPalmRates is installed but not started, since its settings are wrong: $win_settings:$lines: unknown option 'bogus-option'"
says refused "net start TarvoPalmRates"
in_state STOPPED || fail "with bad settings the service is $(state)"
start_service STOPPED
[ "$(exit_codes)" = "1066 64 " ] || fail "with bad settings the exit codes are $(exit_codes), not the service's own 64"
cp "$WORK/settings.good" "$settings"

# 5. A port that another program holds.
port="$(closed_port)"
python3 -c 'import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(); print("listening", flush=True); time.sleep(600)' \
  "$port" >"$WORK/holder.out" &
listener=$!
wait_until --while "$listener" has_line "$WORK/holder.out" listening || fail "the port's holder did not start"
sed -i "s/^listen .*/listen 127.0.0.1:$port\r/" "$settings"
run taken 69 install-service
says taken "port $port of 127.0.0.1 is taken by another program, so the rate service cannot listen there: it is installed but not started"
says taken "give the service another port on the listen line of $win_settings, enter 127.0.0.1 and that port as the HTTP proxy"
in_state STOPPED || fail "with the port taken the service is $(state)"
kill "$listener"
wait "$listener" 2>/dev/null || true
listener=""
cp "$WORK/settings.good" "$settings"

# 6. A state folder it cannot make (a file stands in its place).
echo file >"$data/blocked"
printf 'state-dir C:\\ProgramData\\TarvoPalm\\blocked\\Rates\r\n' >>"$settings"
run blocked 73 install-service
says blocked "the service TarvoPalmRates is installed, but stopped as it started: a folder or file it keeps cannot be made or written (exit code 73)"
[ "$(exit_codes)" = "1066 73 " ] || fail "with a state folder it cannot make the exit codes are $(exit_codes)"
cp "$WORK/settings.good" "$settings"

# 7. The log within its bound: a log about to reach it becomes the old copy.
head -c 1048550 /dev/zero | tr '\0' 'x' >"$rates/rate-service.log"
printf '\r\n' >>"$rates/rate-service.log"
wine sc start TarvoPalmRates >/dev/null
wait_until log_has 'rate-service: listening on ' || fail "no start in the new log"
[ "$(stat -c %s "$rates/rate-service.old.log")" = 1048552 ] || fail "the old copy: $(ls -l "$rates")"
[ "$(stat -c %s "$rates/rate-service.log")" -lt 4096 ] || fail "the new log: $(ls -l "$rates")"
stop_service

# 8. From a console: run-service is the manager's; a console run stops on Ctrl+C.
run console 64 run-service
says console "only the service control manager runs the service so"
wine "$program" --config "$win_settings" >"$WORK/console.out" 2>"$WORK/console.err" </dev/null &
pid=$!
wait_until --while "$pid" has_match "$WORK/console.out" '^listening on 127\.0\.0\.1:8765' ||
  fail "the console run did not start: $(cat "$WORK/console.err")"
kill -INT "$pid"
set +e
wait "$pid"
status=$?
set -e
[ "$status" = 0 ] || fail "the console run after Ctrl+C: exit status $status"
grep -q 'rate-service: stopping (Ctrl+C)' "$WORK/console.err" || fail "the console run's stop: $(cat "$WORK/console.err")"
grep -q 'Ctrl+C' "$rates/rate-service.log" && fail "the console run wrote to the service's log"

# 9. Removed: the service and its event source go, the state folder stays.
start_service RUNNING
run remove 0 remove-service
says remove "stopped the service TarvoPalmRates"
says remove "removed the service TarvoPalmRates"
says remove "its state folder $win_rates stays"
reg_exists "$service_key" && fail "the service's entry stayed: $(reg_values "$service_key")"
reg_exists "$source_key" && fail "the event source stayed"
[ -f "$settings" ] && [ -f "$rates/rates.sqlite" ] || fail "the state folder did not stay: $(ls -A "$rates" 2>&1)"
run again 0 remove-service
says again "the service TarvoPalmRates is not registered"

finish
