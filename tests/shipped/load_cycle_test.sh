#!/bin/bash
# The conduit loaded and unloaded as a HotSync Manager does, in one
# process: 2,000 loads that only ask its name and 1,200 whole HotSyncs leave
# the free TLS slots, the open handles and the threads as they were (file
# descriptors and thread keys natively); a HotSync after another one whose
# settings were removed knows nothing of them; and, on Windows, unloading
# right after a HotSync whose host lookup thread is still on its way out
# leaves the process alive.
source "$TARVO_SOURCE_DIR/tests/e2e/lib.sh"
source "$TARVO_SOURCE_DIR/tests/e2e/refresh/service.sh"
BIN="$TARVO_BUILD_DIR/bin"

run_cycle() {
  set +e
  if [ "${TARVO_WIN32:-}" = 1 ]; then
    wine "$BIN/load_cycle.exe" "$@" >"$WORK/stdout.raw" 2>"$WORK/stderr.raw"
  else
    "$BIN/load_cycle" "$@" >"$WORK/stdout.raw" 2>"$WORK/stderr.raw"
  fi
  status=$?
  set -e
  tr -d '\r' <"$WORK/stdout.raw" >"$WORK/stdout"
  tr -d '\r' <"$WORK/stderr.raw" >"$WORK/stderr"
  cat "$WORK/stdout"
}

# Once loaded the library stays, on Windows because it keeps itself loaded,
# natively because the system keeps a library with unique C++ symbols.
if [ "${TARVO_WIN32:-}" = 1 ]; then
  conduit="$(program_path "$BIN/TarvoPalmConduit.dll")"
else
  conduit="$BIN/TarvoPalmConduit.so"
fi
mkdir -p "$WORK/handheld"
sample_handheld "$WORK/handheld/TarvoPalmDB.pdb" 0x90
handheld="$(program_path "$WORK/handheld")"

run_cycle names "$conduit" 2000
expect_status 0 "2,000 loads"

start_rate_service
run_cycle syncs "$conduit" "$handheld" 1200
expect_status 0 "1,200 HotSyncs"

run_cycle fresh "$conduit" "$handheld" "$(closed_port)"
expect_status 0 "a HotSync after one through a proxy"
expect_stdout "through the proxy: OpenConduit returned -1
the library after its last unload: kept
with the settings removed: OpenConduit returned 0" "a HotSync after one through a proxy"
stop_rate_service

if [ "${TARVO_WIN32:-}" = 1 ]; then
  # The test build of the conduit holds its lookup thread 1.5 s after the
  # lookup. Its proxy is a loopback port where nothing listens (whatever
  # listens on the built-in address), so OpenConduit returns at once.
  settings='HKLM\Software\Quenlis\TarvoPalm'
  wine reg add "$settings" /v Use_Proxy /t REG_DWORD /d 1 /f >/dev/null
  wine reg add "$settings" /v Proxy /d 127.0.0.1 /f >/dev/null
  wine reg add "$settings" /v Port /t REG_DWORD /d "$(closed_port)" /f >/dev/null
  run_cycle unload "$(program_path "$BIN/TarvoPalmConduitHold.dll")" "$handheld"
  expect_status 0 "unload during the lookup thread's end"
  expect_stdout $'OpenConduit returned -1; library released\nits threads ended, process alive' "unload during the lookup"
fi
finish
