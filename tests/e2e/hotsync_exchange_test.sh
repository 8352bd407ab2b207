#!/bin/bash
# One HotSync of a TarvoPalmDB handheld through hotsync and the conduit:
# what is written back, what is left alone, and faults of the Sync Manager.
source "$TARVO_SOURCE_DIR/tests/e2e/lib.sh"

DB="$WORK/handheld/TarvoPalmDB.pdb"
new_handheld() {
  rm -rf "$WORK/handheld"
  mkdir -p "$WORK/handheld"
  sample_handheld "$DB" "$1"
  cp "$DB" "$WORK/before.pdb"
  handheld dump "$DB" >"$WORK/before.dump"
}
handheld_arg() { program_path "$WORK/handheld"; }

# The print request alone: record 11 comes back with its flags cleared,
# everything else as it was.
new_handheld 0x20
answer_print_dialog
run_hotsync "$(handheld_arg)"
expect_status 0 "print request"
expect_stdout "OK TarvoPalm" "print request"
[ "$(handheld bytes "$DB" 11 2)" = "00 00" ] || fail "print request: flags are $(handheld bytes "$DB" 11 2), expected 00 00"
[ "$(handheld bytes "$DB" 11 85 | cut -c7-)" = "$(handheld bytes "$WORK/before.pdb" 11 85 | cut -c7-)" ] ||
  fail "print request: record 11 changed beyond its flags"
diff <(grep -v '^record 11 ' "$WORK/before.dump") <(handheld dump "$DB" | grep -v '^record 11 ') >&2 ||
  fail "print request: another record, attribute, ID or block changed"
grep '^record 11 ' "$WORK/before.dump" | sed 's/ data .*//' >"$WORK/expected11"
handheld dump "$DB" | grep '^record 11 ' | sed 's/ data .*//' | diff "$WORK/expected11" - >&2 ||
  fail "print request: record 11 lost its ID, attributes or size"

# No request: nothing is written, the file is not even replaced.
new_handheld 0x00
before_inode=$(inode "$DB")
run_hotsync "$(handheld_arg)"
expect_status 0 "no request"
expect_stdout "OK TarvoPalm" "no request"
cmp -s "$DB" "$WORK/before.pdb" || fail "no request: the database changed"
[ "$(inode "$DB")" = "$before_inode" ] || fail "no request: the file was rewritten"

# The third write fails: records 0 and 1 are on the handheld, rewritten from
# their own bytes, record 11 still asks for the print; nothing is logged.
new_handheld 0x20
before_inode=$(inode "$DB")
answer_print_dialog
run_hotsync --fail SyncWriteRec:3:0x4321 "$(handheld_arg)"
expect_status 2 "third write fails"
expect_stdout "" "third write fails"
expect_stderr_has "17185" "third write fails"
cmp -s "$DB" "$WORK/before.pdb" || fail "third write fails: records changed"
[ "$(inode "$DB")" != "$before_inode" ] || fail "third write fails: the accepted writes were not stored"
[ "$(handheld bytes "$DB" 11 1)" = "20" ] || fail "third write fails: record 11 lost its print request"

# The database cannot be opened: the code comes back, the file is untouched.
new_handheld 0x20
before_inode=$(inode "$DB")
run_hotsync --fail SyncOpenDB:1:5 "$(handheld_arg)"
expect_status 2 "open fails"
expect_stderr_has "OpenConduit returned 5" "open fails"
[ "$(inode "$DB")" = "$before_inode" ] || fail "open fails: the file was rewritten"

# One .pdb file as the handheld.
new_handheld 0x20
answer_print_dialog
run_hotsync "$(program_path "$DB")"
expect_status 0 "one file"
[ "$(handheld bytes "$DB" 11 2)" = "00 00" ] || fail "one file: flags not cleared"

finish
