#!/bin/bash
# The Windows installer under Wine, as an administrator deploys it and as a
# user clicks through it:
# 1. /S installs the three files into Program Files\TarvoPalm, replaces an
#    earlier registration of the conduit elsewhere with one of the
#    installed DLL, and adds the entry of Windows' list of programs; a
#    HotSync with the registered DLL stores rates; installed again while a
#    program holds the conduit, the held file is set aside and replaced;
# 2. the uninstaller with /S unregisters the conduit, removes its settings
#    and the files: the HotSync key, the settings and Program Files are as
#    they were before the installation;
# 3. without the HotSync Manager /S installs the files, ends with exit
#    code 3 and registers nothing;
# 4. clicked through, the installer installs and registers; the
#    uninstaller, answered No at its question, keeps the settings.
source "$TARVO_SOURCE_DIR/tests/e2e/lib.sh"
source "$TARVO_SOURCE_DIR/tests/e2e/refresh/service.sh"
BIN="$TARVO_BUILD_DIR/bin"

installer="$(ls "$BIN"/TarvoPalm-*-setup.exe 2>/dev/null | head -n 1)"
[ -n "$installer" ] || { echo "skipped: no installer in $BIN (makensis, Debian package nsis, was missing)"; exit 77; }
[ -n "${DISPLAY:-}" ] || { echo "FAIL: no X display: run the win32 tests inside xvfb-run" >&2; exit 1; }

folder="$WINEPREFIX/drive_c/Program Files/TarvoPalm"
win_folder='C:\Program Files\TarvoPalm'
hotsync='HKCU\Software\U.S. Robotics\Pilot Desktop'
uninstall='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\TarvoPalm'
settings='Software\Quenlis\TarvoPalm'

values() { wine reg query "$1" 2>/dev/null | tr -d '\r' | sed -n 's/^    //p'; }
exists() { wine reg query "$1" >/dev/null 2>&1; }
# What the installation may touch, as it stands.
state() {
  local key
  for key in "$hotsync" "$uninstall" 'HKLM\Software\Quenlis' 'HKCU\Software\Quenlis'; do
    echo "[$key]"
    wine reg query "$key" /s 2>/dev/null | tr -d '\r' | grep -v -e '^$' -e '^reg: ' || true
  done
  echo "[Program Files]"
  ls -A "$WINEPREFIX/drive_c/Program Files"
  [ -d "$folder" ] && ls -A "$folder" || true
}
# Waits up to two minutes for a condition (a command) to hold.
wait_for() { wait_until --seconds 120 "$@"; }
uninstalled() { ! exists "$uninstall" && [ ! -e "$folder" ]; }

# The uninstaller copies itself elsewhere and starts the copy, which does
# the work after the first one has ended.
run_uninstaller() {
  set +e
  wine "$folder/Uninstall.exe" "$@"
  set -e
}

clean() {
  wine reg delete "$hotsync" /f >/dev/null 2>&1 || true
  wine reg delete "$uninstall" /f >/dev/null 2>&1 || true
  wine reg delete 'HKLM\Software\Quenlis' /f >/dev/null 2>&1 || true
  wine reg delete 'HKCU\Software\Quenlis' /f >/dev/null 2>&1 || true
  rm -rf "$folder"
}
trap 'stop_rate_service; clean' EXIT
clean

# An earlier registration of the conduit from another folder, another
# conduit beside it.
wine reg add "$hotsync\\Application0" /v Name /d Other /f >/dev/null
before="$(state)"
wine reg add "$hotsync\\Application1" /v Name /d TarvoPalm /f >/dev/null
wine reg add "$hotsync\\Application1" /v Conduit /d 'C:\Old\TarvoPalmConduit.dll' /f >/dev/null

# 1. A silent installation.
set +e
wine "$installer" /S
status=$?
set -e
expect_status 0 "installation with /S"
[ "$(ls -A "$folder" 2>/dev/null | sort | tr '\n' ' ')" = "README.txt Setup.exe TarvoPalmConduit.dll Uninstall.exe " ] ||
  fail "installed files: $(ls -A "$folder" 2>/dev/null | tr '\n' ' ')"
for file in README.txt Setup.exe TarvoPalmConduit.dll; do
  cmp -s "$BIN/$file" "$folder/$file" || fail "the installed $file differs from the build's"
done
expected="Conduit    REG_SZ    $win_folder\\TarvoPalmConduit.dll
Creator    REG_DWORD    0x4b58766e
File0    REG_SZ    TarvoPalmDB.pdb
Name    REG_SZ    TarvoPalm
Priority    REG_DWORD    0x2
Remote0    REG_SZ    TarvoPalmDB"
[ "$(values "$hotsync\\Application1")" = "$expected" ] || fail "registration: $(values "$hotsync\\Application1")"
[ "$(values "$hotsync\\Application0")" = "Name    REG_SZ    Other" ] || fail "the other conduit's slot changed"
exists "$hotsync\\Application2" && fail "a second registration: $(values "$hotsync\\Application2")"
entry="$(values "$uninstall")"
for line in "DisplayName    REG_SZ    TarvoPalm Conduit" "Publisher    REG_SZ    Quenlis" \
            "UninstallString    REG_SZ    \"$win_folder\\Uninstall.exe\"" \
            "QuietUninstallString    REG_SZ    \"$win_folder\\Uninstall.exe\" /S"; do
  grep -qxF "$line" <<<"$entry" || fail "the list of programs' entry lacks $line: $entry"
done

# A HotSync with the DLL the HotSync Manager would load.
start_rate_service
mkdir -p "$WORK/handheld"
handheld make "$WORK/handheld/TarvoPalmDB.pdb" --flags 0x80 --select USD,EUR
conduit="$(values "$hotsync\\Application1" | sed -n 's/^Conduit    REG_SZ    //p')"
run_hotsync --conduit "$conduit" "$(program_path "$WORK/handheld")"
expect_status 0 "HotSync with the installed conduit"
expect_stdout "OK TarvoPalm" "HotSync with the installed conduit"
handheld show "$WORK/handheld/TarvoPalmDB.pdb" | grep -qx 'request flags  0x83 0x00' ||
  fail "the installed conduit stored no rates"
stop_rate_service

# Installed again while a HotSync Manager holds the conduit (here the
# options dialog of hotsync.exe is open): the held file is set aside and
# goes when Windows restarts, the new one takes its place.
wine "$BIN/hotsync.exe" --conduit "$conduit" --configure &
holder=$!
timeout 120 xdotool search --sync --onlyvisible --name 'TarvoPalm .* Conduit Options' >/dev/null ||
  fail "the options dialog did not show"
set +e
wine "$installer" /S
status=$?
set -e
expect_status 0 "installation with /S while the conduit is held"
cmp -s "$BIN/TarvoPalmConduit.dll" "$folder/TarvoPalmConduit.dll" || fail "the held conduit was not replaced"
[ -f "$folder/TarvoPalmConduit.dll.old" ] || fail "the held conduit was not set aside"
[ "$(values "$hotsync\\Application1")" = "$expected" ] || fail "registration after the second installation"
wine "$BIN/press_button.exe" "TarvoPalm 3.02 Conduit Options" Cancel || fail "the options dialog could not be cancelled"
timeout 120 tail --pid="$holder" -f /dev/null || fail "hotsync.exe did not end after Cancel"
wait "$holder" || true

# 2. A silent uninstallation, with settings in both places.
wine reg add "HKLM\\$settings" /v Proxy /d proxy.example /f >/dev/null
wine reg add "HKCU\\$settings" /v Password /d scrambled /f >/dev/null
run_uninstaller /S
wait_for uninstalled || fail "the silent uninstallation did not end within two minutes"
[ "$(state)" = "$before" ] || { fail "not as before the installation"; diff <(echo "$before") <(state) >&2 || true; }

# 3. Without the HotSync Manager: the files, no registration, exit code 3.
wine reg delete "$hotsync" /f >/dev/null
set +e
wine "$installer" /S
status=$?
set -e
expect_status 3 "installation with /S without the HotSync Manager"
[ -f "$folder/TarvoPalmConduit.dll" ] || fail "without the HotSync Manager the files were not installed"
exists "$hotsync" && fail "without the HotSync Manager something was registered: $(values "$hotsync")"
run_uninstaller /S
wait_for uninstalled || fail "the uninstallation after one without the HotSync Manager did not end"

# 4. Clicked through as a user: Next, Install and Finish in the
# installer; Uninstall, No at the question about the settings, and Close
# in the uninstaller.
press() { wine "$BIN/press_button.exe" "$1" "$2" || fail "could not press $2 in \"$1\""; }
wine reg add "$hotsync\\Application0" /v Name /d Other /f >/dev/null
before="$(state)"
wine "$installer" &
pid=$!
for button in "Next >" Install Finish; do press "TarvoPalm Conduit Setup" "$button"; done
timeout 120 tail --pid="$pid" -f /dev/null || fail "the installer did not end after Finish"
wait "$pid" || fail "the clicked installation ended with status $?"
[ "$(values "$hotsync\\Application1")" = "$expected" ] || fail "clicked registration: $(values "$hotsync\\Application1")"

wine reg add "HKLM\\$settings" /v Proxy /d proxy.example /f >/dev/null
run_uninstaller
for button in Uninstall No Close; do press "TarvoPalm Conduit Uninstall" "$button"; done
wait_for uninstalled || fail "the clicked uninstallation did not end"
[ "$(values "HKLM\\$settings")" = "Proxy    REG_SZ    proxy.example" ] || fail "No at the question removed the settings"
wine reg delete 'HKLM\Software\Quenlis' /f >/dev/null
[ "$(state)" = "$before" ] || { fail "not as before the clicked installation"; diff <(echo "$before") <(state) >&2 || true; }
finish
