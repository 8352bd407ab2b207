#!/bin/bash
# The shipped conduit loaded and unloaded as a HotSync Manager does: 2,000
# times in one process without using up its TLS slots, and unloaded at once
# after a HotSync whose host lookup thread is still on its way out.
source "$TARVO_SOURCE_DIR/tests/e2e/lib.sh"
BIN="$TARVO_BUILD_DIR/bin"

run_cycle() {
  set +e
  wine "$BIN/load_cycle.exe" "$@" >"$WORK/stdout.raw" 2>"$WORK/stderr.raw"
  status=$?
  set -e
  tr -d '\r' <"$WORK/stdout.raw" >"$WORK/stdout"
  tr -d '\r' <"$WORK/stderr.raw" >"$WORK/stderr"
}

run_cycle tls "$(program_path "$BIN/TarvoPalmConduit.dll")" 2000
expect_status 0 "2000 loads"
cat "$WORK/stdout"

# The test build of the conduit holds its lookup thread 1.5 s after the
# lookup. Its proxy is a loopback port where nothing listens (whatever
# listens on the built-in address), so OpenConduit returns at once.
settings='HKLM\Software\Quenlis\TarvoPalm'
wine reg add "$settings" /v Use_Proxy /t REG_DWORD /d 1 /f >/dev/null
wine reg add "$settings" /v Proxy /d 127.0.0.1 /f >/dev/null
wine reg add "$settings" /v Port /t REG_DWORD /d "$(closed_port)" /f >/dev/null
mkdir -p "$WORK/handheld"
sample_handheld "$WORK/handheld/TarvoPalmDB.pdb" 0x90
run_cycle unload "$(program_path "$BIN/TarvoPalmConduitHold.dll")" "$(program_path "$WORK/handheld")"
expect_status 0 "unload during the lookup thread's end"
expect_stdout $'OpenConduit returned -1; library released\nlibrary unloaded, process alive' "unload during the lookup"
finish
