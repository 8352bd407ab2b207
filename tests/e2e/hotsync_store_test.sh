#!/bin/bash
# How hotsync stores a handheld: records that share a unique ID, files that
# are no databases, a store that fails, symbolic links, the file's mode,
# two HotSyncs at once and a run killed while it stores.
source "$TARVO_SOURCE_DIR/tests/e2e/lib.sh"

DIR="$WORK/handheld"
DB="$DIR/TarvoPalmDB.pdb"
new_handheld() {
  rm -rf "$DIR"
  mkdir -p "$DIR"
  sample_handheld "$DB" "$@"
  cp "$DB" "$WORK/before.pdb"
}
ids() { handheld dump "$1" | sed -n 's/^record [0-9]* id \(0x[0-9A-F]*\) .*/\1/p'; }
record_data() { handheld dump "$1" | sed -n "s/^record $2 .* data //p"; }
temporaries() { find "$DIR" -name '*.tmp' | wc -l; }
# storing: a HotSync has its temporary beside the database, storing it.
storing() { [ "$(temporaries)" = 1 ]; }

# Records sharing a unique ID: the print request's write lands on the
# control record it was read from, not on the first record with that ID.
for shape in shared zero; do
  new_handheld 0x20 --ids "$shape"
  answer_print_dialog
  run_hotsync "$(program_path "$DIR")"
  expect_status 0 "ids $shape"
  expect_stdout "OK TarvoPalm" "ids $shape"
  [ "$(record_data "$DB" 0)" = "$(record_data "$WORK/before.pdb" 0)" ] || fail "ids $shape: the rate table was overwritten"
  [ "$(handheld bytes "$DB" 11 2)" = "00 00" ] || fail "ids $shape: the control record kept its flags"
  [ -z "$(ids "$DB" | sort | uniq -d)" ] || fail "ids $shape: stored IDs still repeat"
  ! ids "$DB" | grep -qx 0x000000 || fail "ids $shape: a stored ID is 0"
  # The next HotSync finds its control record again.
  run_hotsync "$(program_path "$DIR")"
  expect_status 0 "ids $shape, again"
done

# Two HotSyncs on one handheld: the second waits for the first, and fails
# without touching anything when the first holds it too long.
start_hotsync() {  # start_hotsync OUT ERR ARG...: in the background, its pid in $started
  local out=$1 err=$2
  shift 2
  if [ "${TARVO_WIN32:-}" = 1 ]; then
    wine "$TARVO_BUILD_DIR/bin/hotsync.exe" "$@" >"$out" 2>"$err" &
  else
    "$TARVO_BUILD_DIR/bin/hotsync" "$@" >"$out" 2>"$err" &
  fi
  started=$!
}
race() {  # race FIRST_PAUSE_MS SECOND_WAIT_MS
  new_handheld 0x20
  answer_print_dialog
  local presser=""
  if [ "${TARVO_WIN32:-}" = 1 ] && [ -n "${DISPLAY:-}" ]; then
    press_print_dialog &
    presser=$!
  fi
  TARVO_HOTSYNC_STORE_PAUSE=$1 start_hotsync "$WORK/first.out" "$WORK/first.err" "$(program_path "$DIR")"
  local first=$started
  wait_until --while "$first" storing || fail "race: the first HotSync did not start storing"
  [ -z "$presser" ] || { kill "$presser" 2>/dev/null; wait "$presser" 2>/dev/null; } || true
  TARVO_HOTSYNC_LOCK_WAIT=$2 run_hotsync "$(program_path "$DIR")"
  wait "$first" || fail "race: the first HotSync failed"
  [ "$(tr -d '\r' <"$WORK/first.out")" = "OK TarvoPalm" ] || fail "race: the first HotSync logged $(cat "$WORK/first.out")"
}
race 4000 300
expect_status 75 "busy handheld"
expect_stderr_has "the handheld is busy" "busy handheld"
expect_stdout "" "busy handheld"
race 1000 20000
expect_status 0 "second after the first"
expect_stdout "OK TarvoPalm" "second after the first"

# The rest needs POSIX files and processes: FIFOs, limits, links, kill -9.
if [ "${TARVO_WIN32:-}" = 1 ]; then
  finish
  exit 0
fi

# Files that are no databases are refused before anything is read.
new_handheld 0x20
mkfifo "$DIR/Pipe.pdb"
set +e
timeout 20 "$TARVO_BUILD_DIR/bin/hotsync" "$DIR" >"$WORK/stdout" 2>"$WORK/stderr"
status=$?
set -e
expect_status 65 "FIFO"
expect_stderr_has "$DIR/Pipe.pdb: is a FIFO, not a regular file" "FIFO"
rm "$DIR/Pipe.pdb"
mkdir "$DIR/Folder.pdb"
run_hotsync "$DIR"
expect_status 65 "directory named .pdb"
expect_stderr_has "$DIR/Folder.pdb: is a directory, not a regular file" "directory named .pdb"
rmdir "$DIR/Folder.pdb"
run_hotsync /dev/zero
expect_status 65 "device"
expect_stderr_has "/dev/zero: is a character device, not a regular file" "device"
# Sparse files past the cap: 64 MiB and one byte, and over 4 GiB.
for size in 67108865 4294970000; do
  new_handheld 0x20
  truncate -s "$size" "$DB"
  run_hotsync "$DIR"
  expect_status 65 "$size bytes"
  expect_stderr_has "$DB: is $size bytes, larger than any handheld database can be (at most 67108864)" "$size bytes"
  [ "$(stat -c %s "$DB")" = "$size" ] || fail "$size bytes: the file changed"
done

# A store that fails (the file-size limit stands in for a full disk): the
# file stays as it was, no temporary is left, and the log says the writes
# were not stored after the conduit's own "OK".
new_handheld 0x20
answer_print_dialog
set +e
(trap '' XFSZ; ulimit -f 2; exec "$TARVO_BUILD_DIR/bin/hotsync" "$DIR") >"$WORK/stdout" 2>"$WORK/stderr"
status=$?
set -e
expect_status 74 "store fails"
expect_stdout $'OK TarvoPalm\nERROR HotSync: the writes of this HotSync were not stored' "store fails"
expect_stderr_has "$DB: cannot write" "store fails"
cmp -s "$DB" "$WORK/before.pdb" || fail "store fails: the database changed"
[ "$(temporaries)" = 0 ] || fail "store fails: a temporary was left"

# A symbolic link to the database: its target is replaced, the link stays.
# The file keeps its mode.
new_handheld 0x20
mkdir -p "$WORK/elsewhere"
mv "$DB" "$WORK/elsewhere/TarvoPalmDB.pdb"
ln -s ../elsewhere/TarvoPalmDB.pdb "$DB"
chmod 0600 "$WORK/elsewhere/TarvoPalmDB.pdb"
answer_print_dialog
run_hotsync "$DIR"
expect_status 0 "symbolic link"
[ -L "$DB" ] || fail "symbolic link: the link was replaced by a file"
[ "$(handheld bytes "$WORK/elsewhere/TarvoPalmDB.pdb" 11 2)" = "00 00" ] || fail "symbolic link: the target was not written"
[ "$(stat -c %a "$WORK/elsewhere/TarvoPalmDB.pdb")" = 600 ] || fail "symbolic link: mode 0600 became $(stat -c %a "$WORK/elsewhere/TarvoPalmDB.pdb")"
[ -z "$(find "$WORK/elsewhere" "$DIR" -name '*.tmp')" ] || fail "symbolic link: a temporary was left"

# The registry file through a symbolic link: the target changes, the link
# stays; a new registry file is the owner's only.
rm -rf "$WORK/config" && mkdir -p "$WORK/config/real"
ln -s real/registry.reg "$WORK/config/registry.reg"
export TARVO_REGISTRY="$WORK/config/registry.reg"
(umask 022; TARVO_DIALOG='check CheckBox1; set Edit4 proxy.local; set Edit5 3128; click Button1' \
  "$TARVO_BUILD_DIR/bin/hotsync" --configure >"$WORK/stdout" 2>"$WORK/stderr") || fail "configure failed"
[ -L "$TARVO_REGISTRY" ] || fail "registry link: the link was replaced by a file"
grep -qF '"Proxy"="proxy.local"' "$WORK/config/real/registry.reg" || fail "registry link: the target was not written"
[ "$(stat -c %a "$WORK/config/real/registry.reg")" = 600 ] || fail "registry: a new file is mode $(stat -c %a "$WORK/config/real/registry.reg")"
export TARVO_REGISTRY="$WORK/registry.reg"

# A run killed while it stores a large database leaves its temporary; the
# next run clears it and stores whole.
new_handheld 0x20 --extra 340
TARVO_HOTSYNC_STORE_PAUSE=30000 TARVO_PRINT_DIALOG=cancel \
  "$TARVO_BUILD_DIR/bin/hotsync" "$DIR" >/dev/null 2>&1 &
victim=$!
wait_until --while "$victim" storing || fail "killed: the HotSync did not start storing"
kill -9 "$victim"
wait "$victim" 2>/dev/null || true
[ "$(temporaries)" = 1 ] || fail "killed: no temporary to clear (test did not hit the store)"
cmp -s "$DB" "$WORK/before.pdb" || fail "killed: the database changed"
answer_print_dialog
run_hotsync "$DIR"
expect_status 0 "after the kill"
[ "$(temporaries)" = 0 ] || fail "after the kill: the temporary is still there"
[ "$(handheld bytes "$DB" 11 2)" = "00 00" ] || fail "after the kill: the write was not stored"
[ "$(handheld dump "$DB" | wc -l)" = "$(handheld dump "$WORK/before.pdb" | wc -l)" ] || fail "after the kill: records lost"

finish
