#!/bin/bash
# The rate service's store under the operator's hand: an import that meets
# a full disk (a file size limit) leaves the write-ahead file empty and the
# service answering; `rate-service backup` copies the store while the
# service imports and answers, each copy the store of one moment, and a
# copy serves as the store it was made from.
source "$TARVO_SOURCE_DIR/tests/e2e/lib.sh"
source "$TARVO_SOURCE_DIR/tests/e2e/refresh/service.sh"
PROGRAM=$(rate_service_program) || { echo "skipped: no host build of rate-service"; exit 77; }
LOG="$WORK/service.log"
pid=
trap '[ -z "$pid" ] || kill "$pid" 2>/dev/null; true' EXIT

current="cgi-bin/currency.pl?&S=$CLIENT_CODE"
file_size() { stat -c %s "$1" 2>/dev/null || echo 0; }

# start STORE [OPTION]...: the service on a free port with the sample
# sources (in the background, like every other source); leaves $pid and $BASE.
start() {
  local store=$1 line
  shift
  : >"$LOG"
  coproc RUNNING { exec "$PROGRAM" --listen 127.0.0.1:0 --state-dir "$store" --access-log "$LOG" "$@" 2>>"$LOG"; }
  pid=$RUNNING_PID
  read -r -t "$WAIT_SECONDS" line <&"${RUNNING[0]}" || { fail "it did not listen: $(cat "$LOG")"; return 1; }
  BASE="http://127.0.0.1:${line##*:}"
}
stop() {
  local result=0
  kill -TERM "$pid"
  wait "$pid" || result=$?
  pid=
  [ "$result" = 0 ] || fail "SIGTERM: exit status $result: $(tail -3 "$LOG")"
}
samples=(--no-nbp --ecb-history "$RATE_FIXTURES/history.xml" --ecb-daily "$RATE_FIXTURES/daily.xml"
         --json-latest "$RATE_FIXTURES/latest.json")
# A long history (6,600 days, 40 currencies), whose import takes a while.
python3 "$TARVO_SOURCE_DIR/tests/support/synthetic-history.py" "$WORK/long.xml" --currencies 40

# A store that holds the sample days, at rest.
start "$WORK/samples" "${samples[@]}"
first_round_done "$LOG" "$pid" || fail "the samples were not imported: $(cat "$LOG")"
sample_reply=$(curl -s "$BASE/$current")
stop
sample_rows=$(count_rows "$WORK/samples")

# --- A full disk: with a file size limit of 1 MB the long history cannot
# be stored. The service goes on (the limit's signal does not kill it), the
# import keeps nothing, says why, and the write-ahead file is empty again.
cp -a "$WORK/samples" "$WORK/full"
(ulimit -f 1024; start "$WORK/full" "${samples[@]}" --ecb-history "$WORK/long.xml"
 first_round_done "$LOG" "$pid" || fail "full disk: the round did not end: $(cat "$LOG")"
 grep -qE "long\.xml: rejected: cannot store it: .*\(File too large\); stored days unchanged" "$LOG" ||
   fail "full disk: the failed import is not logged as such: $(cat "$LOG")"
 wal=$(file_size "$WORK/full/rates.sqlite-wal")
 [ "$wal" = 0 ] || fail "full disk: the write-ahead file stays at $wal bytes"
 [ "$(curl -s "$BASE/$current")" = "$sample_reply" ] || fail "full disk: another reply"
 kill -0 "$pid" || fail "full disk: the service ended"
 stop
 exit "$failures") || failures=$((failures + $?))
[ "$(count_rows "$WORK/full")" = "$sample_rows" ] || fail "full disk: the failed import changed the rows"

# --- Backups while the service imports the long history and answers: every
# copy holds the rows of before the import or of after it, never between;
# every answer meanwhile is whole.
cp -a "$WORK/samples" "$WORK/busy"
start "$WORK/busy" "${samples[@]}" --ecb-history "$WORK/long.xml"
mapfile -t asked < <(for day in 3 4 5 6 7 8 9; do echo "/cgi-bin/d_currency.pl?D=${day}_3_2003_&S=$CLIENT_CODE"; done)
python3 "$TARVO_SOURCE_DIR/tests/e2e/refresh/conduits.py" "${BASE##*:}" --for 4 "${asked[@]}" >"$WORK/answers" 2>&1 &
clients=$!
copies=0 rows= counts=()
# backup_copy: one more copy, checked, its rows counted; the copy before
# it is dropped.
backup_copy() {
  local copy="$WORK/copies/copy-$((copies + 1)).sqlite" check
  "$PROGRAM" backup --state-dir "$WORK/busy" "$copy" 2>"$WORK/backup.err" && [ ! -s "$WORK/backup.err" ] ||
    { fail "backup $((copies + 1)): $(cat "$WORK/backup.err")"; return 1; }
  rm -f "$WORK/copies/copy-$copies.sqlite"
  copies=$((copies + 1))
  [ -e "$copy-wal" ] && fail "copy $copies: a write-ahead file beside it"
  read -r check rows < <(python3 -c 'import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
print(db.execute("PRAGMA quick_check").fetchone()[0], db.execute("SELECT COUNT(*) FROM rate").fetchone()[0])' "$copy")
  [ "$check" = ok ] || fail "copy $copies: quick_check says $check"
  counts+=("$rows")
}
# Copies one after another until the round with the import has ended,
# then one more, which must hold the whole import.
mkdir -p "$WORK/copies"
until grep -qE 'next (round|try) in' "$LOG"; do
  backup_copy || break
  [ "$copies" -lt 2000 ] || { fail "the long import did not end: $(cat "$LOG")"; break; }
done
backup_copy
wait "$clients" || fail "answers during the backups: $(cat "$WORK/answers")"
read -r good _ <"$WORK/answers"
grep -q "long.xml: imported" "$LOG" || fail "the long history was not imported: $(cat "$LOG")"
full_rows=$(count_rows "$WORK/busy")
[ "$rows" = "$full_rows" ] || fail "the copy after the import holds $rows rows, the store $full_rows"
before=0 after=0
for n in "${!counts[@]}"; do
  case "${counts[n]}" in
    "$sample_rows") before=$((before + 1)) ;;
    "$full_rows") after=$((after + 1)) ;;
    *) fail "copy $((n + 1)) holds ${counts[n]} rows: neither the $sample_rows of before the import nor the $full_rows after" ;;
  esac
done
busy_reply=$(curl -s "$BASE/cgi-bin/d_currency.pl?D=5_3_2003_&S=$CLIENT_CODE")
stop
echo "$copies copies while the service imported and answered ($good whole answers, none broken):" \
  "$before of the store before the import, $after after it"

# --- A copy restored is the store it was made from; a second backup
# replaces the first whole. The restore makes the directory, checks the
# copy and leaves it unchanged.
copy_sum=$(md5sum <"$WORK/copies/copy-$copies.sqlite")
"$PROGRAM" restore --state-dir "$WORK/restored" "$WORK/copies/copy-$copies.sqlite" 2>"$WORK/restore.err" ||
  fail "restore into a new directory: status $?: $(cat "$WORK/restore.err")"
grep -qE "^[0-9T:.-]+Z rate-service: restored .*copy-$copies.sqlite into $WORK/restored/rates.sqlite: [0-9]+ days, 1999-01-04 to " \
  "$WORK/restore.err" || fail "restore: $(cat "$WORK/restore.err")"
[ "$(md5sum <"$WORK/copies/copy-$copies.sqlite")" = "$copy_sum" ] || fail "restore changed the copy"
[ "$(ls "$WORK/restored")" = rates.sqlite ] && [ "$(stat -c %a "$WORK/restored/rates.sqlite")" = 600 ] ||
  fail "restored: $(ls -l "$WORK/restored")"
start "$WORK/restored" --offline
[ "$(curl -s "$BASE/cgi-bin/d_currency.pl?D=5_3_2003_&S=$CLIENT_CODE")" = "$busy_reply" ] ||
  fail "restored copy: another reply"
"$PROGRAM" backup --state-dir "$WORK/samples" "$WORK/older.sqlite" || fail "backup of the samples: status $?"
[ "$(count_rows "$WORK/older.sqlite")" = "$sample_rows" ] || fail "backup of the samples: another store"
"$PROGRAM" backup --state-dir "$WORK/restored" "$WORK/older.sqlite" || fail "backup over a copy: status $?"
stop
[ "$(count_rows "$WORK/older.sqlite")" = "$full_rows" ] || fail "backup over a copy: the old copy stays"
[ "$(find "$WORK" -mindepth 1 -maxdepth 1 -name 'older.sqlite.*' | wc -l)" = 0 ] || fail "a temporary stayed beside the copy"

# --- Its refusals: one line each, a sysexits status, no file written.
mkdir -p "$WORK/locked" && chmod 500 "$WORK/locked"
refusals=(
  "64|backup: name the one file to write the copy to|--state-dir $WORK/busy"
  "64|backup: name the one file to write the copy to|--state-dir $WORK/busy $WORK/a $WORK/b"
  "64|backup: unknown argument '--bogus'|--bogus $WORK/a"
  "64|backup: --state-dir needs a value|--state-dir"
  "66|backup: no store in $WORK/nowhere|--state-dir $WORK/nowhere $WORK/a"
  "73|backup: $WORK/missing/copy.sqlite|--state-dir $WORK/busy $WORK/missing/copy.sqlite"
)
[ "$(id -u)" = 0 ] || refusals+=("73|backup: $WORK/locked/new.sqlite|--state-dir $WORK/busy $WORK/locked/new.sqlite")
for entry in "${refusals[@]}"; do
  IFS='|' read -r want reason args <<<"$entry"
  set +e
  # shellcheck disable=SC2086
  "$PROGRAM" backup $args >"$WORK/out" 2>"$WORK/err"
  got=$?
  set -e
  [ "$got" = "$want" ] || fail "backup $args: exit status $got, expected $want: $(cat "$WORK/err")"
  [ "$(wc -l <"$WORK/err")" = 1 ] && grep -qF -- "$reason" "$WORK/err" ||
    fail "backup $args: expected one line saying '$reason', got: $(cat "$WORK/err")"
  [ -s "$WORK/out" ] && fail "backup $args: printed '$(cat "$WORK/out")'"
done
chmod 700 "$WORK/locked"
[ ! -e "$WORK/a" ] && [ ! -e "$WORK/nowhere" ] || fail "a refused backup wrote something"

# --- A restore over a store: its write-ahead files go with it; while a
# service runs on the directory, a restore is refused; so is a copy that
# is not one, whole.
start "$WORK/busy" --offline
"$PROGRAM" backup --state-dir "$WORK/busy" "$WORK/busy.sqlite" || fail "backup: status $?"
cp "$WORK/busy.sqlite" "$WORK/damaged.sqlite"
damage_store "$WORK/damaged.sqlite" 100 2000
python3 -c 'import sqlite3, sys; sqlite3.connect(sys.argv[1]).execute("CREATE TABLE other(x)")' "$WORK/other.sqlite"
printf 'not a store\n' >"$WORK/text.sqlite"
restore_refusals=(
  "75|a rate-service runs on the store in $WORK/busy: stop it first|--state-dir $WORK/busy $WORK/busy.sqlite"
  "65|damaged.sqlite is not a whole copy of a store (|--state-dir $WORK/fresh $WORK/damaged.sqlite"
  "65|other.sqlite is not a whole copy of a store (it has no table day_source|--state-dir $WORK/fresh $WORK/other.sqlite"
  "65|text.sqlite is not a whole copy of a store (file is not a database)|--state-dir $WORK/fresh $WORK/text.sqlite"
  "66|restore: cannot read $WORK/nothing.sqlite|--state-dir $WORK/fresh $WORK/nothing.sqlite"
  "64|restore: name the one copy to restore|--state-dir $WORK/fresh"
)
for entry in "${restore_refusals[@]}"; do
  IFS='|' read -r want reason args <<<"$entry"
  set +e
  # shellcheck disable=SC2086
  "$PROGRAM" restore $args >"$WORK/out" 2>"$WORK/err"
  got=$?
  set -e
  [ "$got" = "$want" ] && [ "$(wc -l <"$WORK/err")" = 1 ] && grep -qF -- "$reason" "$WORK/err" ||
    fail "restore $args: exit status $got (expected $want): $(cat "$WORK/err")"
done
[ -e "$WORK/fresh" ] && fail "a refused restore made the state directory"
stop
[ -e "$WORK/busy/rates.sqlite-wal" ] || printf 'stale' >"$WORK/busy/rates.sqlite-wal"
"$PROGRAM" restore --state-dir "$WORK/busy" "$WORK/older.sqlite" 2>"$WORK/err" || fail "restore over a store: $(cat "$WORK/err")"
[ "$(ls "$WORK/busy")" = rates.sqlite ] || fail "restore over a store: $(ls "$WORK/busy")"
[ "$(count_rows "$WORK/busy")" = "$full_rows" ] || fail "restore over a store: $(count_rows "$WORK/busy") rows"
if [ "$(id -u)" = 0 ]; then
  # As root into the directory of a service that runs as another user: the
  # store is that user's, and that user's service takes it.
  install -d -o nobody -g nogroup -m 700 "$WORK/theirs"
  chmod 755 "$WORK"
  "$PROGRAM" restore --state-dir "$WORK/theirs" "$WORK/older.sqlite" 2>"$WORK/err" || fail "restore as root: $(cat "$WORK/err")"
  [ "$(stat -c '%U %a' "$WORK/theirs/rates.sqlite")" = "nobody 600" ] ||
    fail "restore as root: $(stat -c '%U %a' "$WORK/theirs/rates.sqlite")"
  setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$PROGRAM" --check-config --state-dir "$WORK/theirs" \
    --listen 127.0.0.1:0 2>"$WORK/err" || fail "the service's user and the restored store: $(cat "$WORK/err")"
fi
finish
