#!/bin/bash
# What hotsync answers before any HotSync runs: usage, unreadable and
# invalid handhelds, and its information and configuration modes.
source "$TARVO_SOURCE_DIR/tests/e2e/lib.sh"

mkdir -p "$WORK/short" "$WORK/cut"

# A header cut short.
head -c 40 /dev/zero >"$WORK/short/TarvoPalmDB.pdb"
run_hotsync "$(program_path "$WORK/short")"
expect_status 65 "short header"
expect_stderr_has "TarvoPalmDB.pdb: header is 40 bytes" "short header"
expect_stdout "" "short header"

# Records that lie past the end of the file.
sample_handheld "$WORK/cut/TarvoPalmDB.pdb" 0x20
truncate -s 400 "$WORK/cut/TarvoPalmDB.pdb"
run_hotsync "$(program_path "$WORK/cut/TarvoPalmDB.pdb")"
expect_status 65 "records past the end"
expect_stderr_has "is outside the file (400 bytes)" "records past the end"

run_hotsync "$(program_path "$WORK/absent")"
expect_status 66 "missing handheld"

for arguments in "" "--bogus $WORK" "$WORK $WORK" "--fail SyncWriteRec:0:1 $WORK" "--fail Nothing:1:1 $WORK" \
                 "--fail" "--info $WORK" "--info --configure"; do
  # shellcheck disable=SC2086
  run_hotsync $arguments
  expect_status 64 "usage: '$arguments'"
  expect_stderr_has "usage: hotsync" "usage: '$arguments'"
done

# Asked for the default action, a conduit never configured shows its
# first-start dialog, which under Wine waits for a user; the settings key
# makes it configured. (On host the dialog closes at once without a user.)
if [ "${TARVO_WIN32:-}" = 1 ]; then
  wine reg add 'HKLM\Software\Quenlis\TarvoPalm' /f >/dev/null 2>&1 || fail "cannot create the settings key"
fi
run_hotsync --info
expect_status 0 "--info"
grep -qxF 'GetConduitInfo(0): 0 "TarvoPalmConduit"' "$WORK/stdout" || fail "--info: no conduit name"
grep -qxF 'GetConduitInfo(1): 0 0x10000000' "$WORK/stdout" || fail "--info: no version word"
grep -qxF 'GetConduitVersion: 0x100' "$WORK/stdout" || fail "--info: no version"

if [ "${TARVO_WIN32:-}" = 1 ]; then
  run_hotsync --conduit "$(program_path "$WORK/absent.dll")" --info
  expect_status 69 "--conduit absent"
  expect_stderr_has "cannot load the conduit" "--conduit absent"
  run_hotsync --conduit "$(program_path "$TARVO_BUILD_DIR/bin/TarvoPalmConduit.dll")" --info
  expect_status 0 "--conduit named"
else
  run_hotsync --conduit x.dll --info
  expect_status 64 "--conduit on host"
fi

finish
