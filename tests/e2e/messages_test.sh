#!/bin/bash
# What the programs tell a person when something is wrong: each case is a
# command, the exit status it must end with and a line it must print, so
# that every message says what happened and what to do.
source "$TARVO_SOURCE_DIR/tests/e2e/lib.sh"

expect_stream_has() {  # STREAM TEXT WHAT
  grep -qF -- "$2" "$WORK/$1" || { fail "$3: $1 lacks \"$2\""; sed "s/^/  $1: /" "$WORK/$1" >&2; }
}

# hotsync_case NAME STATUS STREAM TEXT ARG...: hotsync ARG... ends with
# STATUS and prints a line holding TEXT on STREAM (stdout or stderr).
hotsync_case() {
  local name="$1" expected="$2" stream="$3" text="$4"
  shift 4
  run_hotsync "$@"
  expect_status "$expected" "$name"
  expect_stream_has "$stream" "$text" "$name"
}

# Handhelds the conduit cannot work with.
mkdir -p "$WORK/empty" "$WORK/other" "$WORK/eleven"
sample_handheld "$WORK/full.pdb" 0x80
perl -MPalm::PDB -MPalm::Raw -e '
  my ($source, $other, $eleven) = @ARGV;
  my $pdb = Palm::Raw->new; $pdb->Load($source);
  pop @{$pdb->{records}} while @{$pdb->{records}} > 11; $pdb->Write($eleven);
  $pdb->{name} = "OtherDB"; $pdb->Write($other);' \
  "$WORK/full.pdb" \
  "$WORK/other/OtherDB.pdb" "$WORK/eleven/TarvoPalmDB.pdb"

usage_line='usage: hotsync '
hotsync_case "--help" 0 stdout "$usage_line" --help
hotsync_case "-h" 0 stdout "$usage_line" -h
hotsync_case "--help lists the exit statuses" 0 stdout "Exit status: 0 OK" --help
if [ "${TARVO_WIN32:-}" = 1 ]; then
  hotsync_case "--help offers --conduit" 0 stdout "--conduit DLL" --help
else
  run_hotsync --help
  if grep -qF -- "--conduit" "$WORK/stdout"; then fail "the native usage offers --conduit"; fi
fi

hotsync_case "no database" 2 stderr 'OpenConduit returned 16385 (0x4001), Sync Manager error "not found"; on handheld' \
  "$(program_path "$WORK/empty")"
expect_stream_has stderr ': no database named "TarvoPalmDB" (no database at all)' "no database"
hotsync_case "another database" 2 stderr 'no database named "TarvoPalmDB" (only "OtherDB")' "$(program_path "$WORK/other")"
hotsync_case "eleven records" 2 stderr \
  'OpenConduit returned 16387 (0x4003), Sync Manager error "record index past the last record"' \
  "$(program_path "$WORK/eleven")"
expect_stream_has stderr 'the conduit read record 11 of "TarvoPalmDB", which has 11 records (0 to 10)' "eleven records"
hotsync_case "injected code" 2 stderr 'SyncOpenDB returned it as --fail asked' \
  --fail SyncOpenDB:1:0x4001 "$(program_path "$WORK/empty")"

# Malformed --fail: the wrong part named, the operations listed.
while IFS='|' read -r fault text; do
  hotsync_case "--fail $fault" 64 stderr "--fail $fault: $text" --fail "$fault" "$(program_path "$WORK/empty")"
done <<'EOF'
Nothing:1:1|unknown operation "Nothing"; the operations are SyncRegisterConduit, SyncUnRegisterConduit, SyncOpenDB
:1:1|no operation; the operations are SyncRegisterConduit
SyncWriteRec:0:1|N "0" is not a call number from 1
SyncWriteRec:x:1|N "x" is not a call number from 1
SyncWriteRec:1:zz|CODE "zz" is not a 32-bit number
SyncWriteRec:1:0x100000000|CODE "0x100000000" is not a 32-bit number
SyncWriteRec|want OPERATION:N:CODE, with two colons
EOF

if [ "${TARVO_WIN32:-}" = 1 ]; then
  # Windows' own words for a library that is not there.
  hotsync_case "--conduit nosuch.dll" 69 stderr "cannot load the conduit: " --conduit nosuch.dll --info
  if grep -qE 'cannot load the conduit: error [0-9]+$' "$WORK/stderr"; then fail "--conduit nosuch.dll: only the error number"; fi
  finish
  exit 0
fi

# The printer, the print dialog and the dialog script are the host's.
printing_handheld() {
  rm -rf "$WORK/print" && mkdir -p "$WORK/print"
  # Three pages of the report: the first 120 currencies of the table.
  local codes
  codes=$(currency_codes | head -n 120 | paste -sd,)
  handheld make "$WORK/print/TarvoPalmDB.pdb" --flags 0x20 --rate USD=1 --rate EUR=0.9 --select "$codes"
}
printing_handheld
TARVO_PRINT_TO="$WORK/missing/report.pdf" \
  hotsync_case "report in a missing folder" 2 stderr \
  "Printer: cannot write $WORK/missing/report.pdf: cannot create $WORK/missing/report.pdf." "$WORK/print"
expect_stream_has stderr "OpenConduit returned -2 (0xFFFFFFFE): the conduit stopped on a failure of the platform" \
  "report in a missing folder"
for range in 2-1 3-2; do
  printing_handheld
  TARVO_PRINT_TO="$WORK/report.pdf" TARVO_PRINT_DIALOG=$range \
    hotsync_case "print range $range" 0 stderr "Print dialog: pages 1-3 offered, answered $range (an empty range: cancelled)" \
    "$WORK/print"
  [ ! -e "$WORK/report.pdf" ] || fail "print range $range: a report was printed"
done

TARVO_DIALOG='uncheck CheckBox1; set Edit4 proxy' \
  hotsync_case "dialog step on a hidden edit" 64 stderr "TARVO_DIALOG: step 2 (set Edit4 proxy): Edit4 is hidden or disabled" --configure
expect_stream_has stderr "hotsync: TARVO_DIALOG stopped at a step that cannot run" "dialog step on a hidden edit"
TARVO_REGISTRY="$WORK/fresh.reg" TARVO_DIALOG=bogus hotsync_case "unknown dialog step" 64 stderr "TARVO_DIALOG: step 1 (bogus): unknown step" --info
TARVO_DIALOG='check CheckBox1; check CheckBox2; set Edit7 two s3cret' \
  hotsync_case "malformed password step" 64 stderr "step 3 (set Edit7 *** ******): needs a control and a text" --configure
if grep -qF s3cret "$WORK/stdout" "$WORK/stderr"; then fail "malformed password step: the password is shown"; fi
for port in abc 0 70000; do
  TARVO_DIALOG="check CheckBox1; set Edit4 proxy; set Edit5 $port; click Button1" \
    hotsync_case "port $port" 0 stdout "  (Port stored as 8080, read from \"$port\")" --configure
done
TARVO_DIALOG='check CheckBox1; set Edit4 proxy; set Edit5 3128; click Button1' run_hotsync --configure
if grep -qF "Port stored as" "$WORK/stdout"; then fail "port 3128: reported as changed"; fi

# scripts/handheld refuses what it cannot make.
while IFS='|' read -r arguments text; do
  set +e
  # shellcheck disable=SC2086
  handheld make "$WORK/refused.pdb" $arguments >"$WORK/stdout" 2>"$WORK/stderr"
  status=$?
  set -e
  expect_status 64 "handheld make $arguments"
  expect_stream_has stderr "handheld: $text" "handheld make $arguments"
  [ ! -e "$WORK/refused.pdb" ] || fail "handheld make $arguments: a file was made"
done <<'EOF'
--select USD,XYZ|unknown currency code "XYZ" in --select
--basis usd|unknown currency code "usd" in --basis
--rate QQQ=1|unknown currency code "QQQ" in --rate
--rate USD=cheap|--rate USD=cheap: the value is not a number
--query-date 5/3/2003|--query-date "5/3/2003" is not a date (YYYY-MM-DD or D.M.YYYY)
--query-date 2003-02-30x|--query-date "2003-02-30x" is not a date
--query-date 2003-13-01|--query-date "2003-13-01": want a year from 1980 to 2107, a month from 1 to 12
--flags abc|--flags "abc" is not a number from 0 to 0xFFFF
--flags 0x10000|--flags "0x10000" is not a number from 0 to 0xFFFF
--updated 2003-03-05|--updated "2003-03-05" is not a time (YYYY-MM-DD HH:MM:SS)
--ids some|--ids "some" is neither zero nor shared
EOF
handheld make "$WORK/dated.pdb" --flags 0xC0 --query-date 2003-03-05
handheld show "$WORK/dated.pdb" | grep -qxF 'query date     5.3.2003' || fail "handheld make --query-date 2003-03-05"
handheld show "$WORK/dated.pdb" | grep -qxF 'request flags  0xC0 0x00' || fail "handheld make --flags 0xC0"

finish
