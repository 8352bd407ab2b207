#!/bin/bash
# The Windows installer under Wine, as an administrator deploys it and as a
# user clicks through it:
# 1. /S installs the three files into Program Files\TarvoPalm, replaces an
#    earlier registration of the conduit elsewhere with one of the
#    installed DLL, adds the entry of Windows' list of programs (its icon,
#    its size, the README as its help) and the Start menu's TarvoPalm
#    folder; a HotSync with the registered DLL stores rates;
# 2. clicked through while a program holds the conduit, it shows the
#    README's first part as its readme page, sets the held file aside and
#    replaces it, and its finish page says so in full;
# 3. the uninstaller with /S unregisters the conduit, removes its settings,
#    the files and the Start menu's folder: all is as it was before;
# 4. installed into a folder whose name Windows' ANSI code page cannot
#    spell, the conduit is registered by its short path, and the
#    uninstaller unregisters it all the same;
# 5. without the HotSync Manager /S installs the files, ends with exit
#    code 3 and registers nothing; clicked, the installer says so before
#    it copies anything, in one box, and ends at No (exit code 1) or
#    installs the files alone at Yes;
# 6. clicked through, the installer installs and registers; the
#    uninstaller, answered No at its question, keeps the settings, and its
#    details say what it did.
# Every page and box that is read is checked for texts cut off.
source "$TARVO_SOURCE_DIR/tests/e2e/lib.sh"
source "$TARVO_SOURCE_DIR/tests/e2e/refresh/service.sh"
BIN="$TARVO_BUILD_DIR/bin"

installer="$(ls "$BIN"/TarvoPalm-*-setup.exe 2>/dev/null | head -n 1)"
[ -n "$installer" ] || { echo "skipped: no installer in $BIN (makensis, Debian package nsis, was missing)"; exit 77; }
[ -n "${DISPLAY:-}" ] || { echo "FAIL: no X display: run the win32 tests inside xvfb-run" >&2; exit 1; }

folder="$WINEPREFIX/drive_c/Program Files/TarvoPalm"
win_folder='C:\Program Files\TarvoPalm'
# A folder with Cyrillic letters, which the Western code page lacks.
cyrillic="$WINEPREFIX/drive_c/Палм"
win_cyrillic='C:\Палм\TP'
start_menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/TarvoPalm"
hotsync='HKCU\Software\U.S. Robotics\Pilot Desktop'
uninstall='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\TarvoPalm'
settings='Software\Quenlis\TarvoPalm'
setup_title='TarvoPalm Conduit Setup'
uninstall_title='TarvoPalm Conduit Uninstall'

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
  echo "[Start menu]"
  [ -d "$start_menu" ] && ls -A "$start_menu" || true
}
uninstalled() { ! reg_exists "$uninstall" && [ ! -e "$folder" ] && [ ! -e "$cyrillic/TP" ] && [ ! -e "$start_menu" ]; }

# The uninstaller copies itself elsewhere and starts the copy, which does
# the work after the first one has ended.
run_uninstaller() {
  set +e
  wine "$@"
  set -e
  wait_until --seconds 120 uninstalled
}
press() { wine "$BIN/press_button.exe" "$1" "$2" || fail "could not press $2 in \"$1\""; }
# read_page TITLE TEXT NAME: once a window titled TITLE shows TEXT, what
# it reads, in $WORK/NAME; every text in it shown whole.
read_page() {
  local status=0
  wine "$BIN/read_window.exe" "$1" "$2" >"$WORK/$3" 2>&1 || status=$?
  case "$status" in
    0) ;;
    2) fail "a text of \"$1\" at \"$2\" is cut off: $(cat "$WORK/$3")" ;;
    *) fail "\"$1\" did not show \"$2\": $(cat "$WORK/$3")" ;;
  esac
  tr -d '\r' <"$WORK/$3" >"$WORK/$3.tmp" && mv "$WORK/$3.tmp" "$WORK/$3"
}
# reads NAME TEXT: the page read into $WORK/NAME has a line TEXT.
reads() { grep -qxF -- "  $2" "$WORK/$1" || fail "$1 does not read \"$2\": $(cat "$WORK/$1")"; }
# ended PID STATUS WHAT: the program PID ends with STATUS.
ended() {
  local status=0
  timeout 120 tail --pid="$1" -f /dev/null || fail "$3 did not end"
  wait "$1" || status=$?
  [ "$status" = "$2" ] || fail "$3 ended with status $status, expected $2"
}

clean() {
  wine reg delete "$hotsync" /f >/dev/null 2>&1 || true
  wine reg delete "$uninstall" /f >/dev/null 2>&1 || true
  wine reg delete 'HKLM\Software\Quenlis' /f >/dev/null 2>&1 || true
  wine reg delete 'HKCU\Software\Quenlis' /f >/dev/null 2>&1 || true
  rm -rf "$folder" "$cyrillic" "$start_menu"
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
registration() {
  printf '%s\n' "Conduit    REG_SZ    $1" "Creator    REG_DWORD    0x4b58766e" "File0    REG_SZ    TarvoPalmDB.pdb" \
    "Name    REG_SZ    TarvoPalm" "Priority    REG_DWORD    0x2" "Remote0    REG_SZ    TarvoPalmDB"
}
expected="$(registration "$win_folder\\TarvoPalmConduit.dll")"
[ "$(reg_values "$hotsync\\Application1")" = "$expected" ] || fail "registration: $(reg_values "$hotsync\\Application1")"
[ "$(reg_values "$hotsync\\Application0")" = "Name    REG_SZ    Other" ] || fail "the other conduit's slot changed"
reg_exists "$hotsync\\Application2" && fail "a second registration: $(reg_values "$hotsync\\Application2")"
# The list of programs counts every installed file, the uninstaller among
# them, in KB rounded up; a conduit set aside for deletion is not one.
estimated_size() {
  local files=("$folder/README.txt" "$folder/Setup.exe" "$folder/TarvoPalmConduit.dll" "$folder/Uninstall.exe")
  echo "EstimatedSize    REG_DWORD    $(printf '0x%x' $((($(cat "${files[@]}" | wc -c) + 1023) / 1024)))"
}
entry="$(reg_values "$uninstall")"
for line in "DisplayName    REG_SZ    TarvoPalm Conduit" "Publisher    REG_SZ    Quenlis" \
            "DisplayIcon    REG_SZ    $win_folder\\Uninstall.exe,0" "$(estimated_size)" \
            "URLInfoAbout    REG_SZ    $win_folder\\README.txt" "HelpLink    REG_SZ    $win_folder\\README.txt" \
            "Readme    REG_SZ    $win_folder\\README.txt" \
            "UninstallString    REG_SZ    \"$win_folder\\Uninstall.exe\"" \
            "QuietUninstallString    REG_SZ    \"$win_folder\\Uninstall.exe\" /S"; do
  grep -qxF "$line" <<<"$entry" || fail "the list of programs' entry lacks $line: $entry"
done
# The Start menu's folder: a shortcut's target is in it as the path it
# links to (its link information's local base path).
[ "$(ls -A "$start_menu" 2>/dev/null | sort | tr '\n' '|')" = "Rate service status.url|Read me.lnk|Uninstall TarvoPalm Conduit.lnk|" ] ||
  fail "the Start menu's TarvoPalm folder holds: $(ls -A "$start_menu" 2>/dev/null | tr '\n' '|')"
grep -qaF "$win_folder\\README.txt" "$start_menu/Read me.lnk" || fail "Read me does not link to README.txt"
grep -qaF "$win_folder\\Uninstall.exe" "$start_menu/Uninstall TarvoPalm Conduit.lnk" ||
  fail "Uninstall TarvoPalm Conduit does not link to the uninstaller"
[ "$(tr -d '\r' <"$start_menu/Rate service status.url")" = "$(printf '[InternetShortcut]\nURL=http://127.0.0.1:8765/status')" ] ||
  fail "the status page's shortcut: $(cat "$start_menu/Rate service status.url")"

# A HotSync with the DLL the HotSync Manager would load.
start_rate_service
mkdir -p "$WORK/handheld"
handheld make "$WORK/handheld/TarvoPalmDB.pdb" --flags 0x80 --select USD,EUR
conduit="$(reg_values "$hotsync\\Application1" | sed -n 's/^Conduit    REG_SZ    //p')"
run_hotsync --conduit "$conduit" "$(program_path "$WORK/handheld")"
expect_status 0 "HotSync with the installed conduit"
expect_stdout "OK TarvoPalm" "HotSync with the installed conduit"
handheld show "$WORK/handheld/TarvoPalmDB.pdb" | grep -qx 'request flags  0x83 0x00' ||
  fail "the installed conduit stored no rates"
stop_rate_service

# 2. Installed again, clicked through, while a HotSync Manager holds the
# conduit (here the options dialog of hotsync.exe is open): the held file
# is set aside and goes when Windows restarts, the new one takes its place.
wine "$BIN/hotsync.exe" --conduit "$conduit" --configure &
holder=$!
timeout 120 xdotool search --sync --onlyvisible --name 'TarvoPalm .* Conduit Options' >/dev/null ||
  fail "the options dialog did not show"
wine "$installer" &
pid=$!
press "$setup_title" "Next >"
read_page "$setup_title" "Read me" readme-page
reads readme-page "What it does"
reads readme-page "Which rate service"
grep -qF "This build asks for the rates at http://127.0.0.1:8765: a TarvoPalm rate service on this PC itself." \
  "$WORK/readme-page" || fail "the readme page does not say where the rates come from: $(cat "$WORK/readme-page")"
grep -qF "Which Windows" "$WORK/readme-page" && fail "the readme page goes on past its first screen"
press "$setup_title" "Next >"
press "$setup_title" Install
read_page "$setup_title" "Completing TarvoPalm Conduit Setup" finish-held
reads finish-held "The HotSync Manager still runs the conduit it had: close it (right-click its icon beside the clock, Exit) and start it again."
press "$setup_title" Finish
ended "$pid" 0 "the installation while the conduit is held"
cmp -s "$BIN/TarvoPalmConduit.dll" "$folder/TarvoPalmConduit.dll" || fail "the held conduit was not replaced"
[ -f "$folder/TarvoPalmConduit.dll.old" ] || fail "the held conduit was not set aside"
[ "$(reg_values "$hotsync\\Application1")" = "$expected" ] || fail "registration after the second installation"
reg_values "$uninstall" | grep -qxF "$(estimated_size)" || fail "the size with a conduit set aside: $(reg_values "$uninstall")"
wine "$BIN/press_button.exe" "TarvoPalm 3.02 Conduit Options" Cancel || fail "the options dialog could not be cancelled"
timeout 120 tail --pid="$holder" -f /dev/null || fail "hotsync.exe did not end after Cancel"
wait "$holder" || true

# 3. A silent uninstallation, with settings in both places.
wine reg add "HKLM\\$settings" /v Proxy /d proxy.example /f >/dev/null
wine reg add "HKCU\\$settings" /v Password /d scrambled /f >/dev/null
run_uninstaller "$folder/Uninstall.exe" /S || fail "the silent uninstallation did not end within two minutes"
[ "$(state)" = "$before" ] || { fail "not as before the installation"; diff <(echo "$before") <(state) >&2 || true; }

# 4. Into a folder of Cyrillic letters: the HotSync Manager loads the
# conduit by the folder's short path, and the uninstaller knows it by it.
set +e
wine "$installer" /S "/D=$win_cyrillic"
status=$?
set -e
expect_status 0 "installation with /S into $win_cyrillic"
[ -f "$cyrillic/TP/TarvoPalmConduit.dll" ] || fail "nothing was installed into $win_cyrillic"
registered="$(reg_values "$hotsync\\Application1" | sed -n 's/^Conduit    REG_SZ    //p')"
short_form='^C:\\[^\\]*~[^\\]*\\TP\\TarvoPalmConduit\.dll$'
[[ "$registered" =~ $short_form ]] ||
  fail "registered from $win_cyrillic: $registered, not the short folder with the file's name"
run_uninstaller "$cyrillic/TP/Uninstall.exe" /S || fail "the uninstallation from $win_cyrillic did not end"
[ "$(state)" = "$before" ] || { fail "not as before the installation into $win_cyrillic"; diff <(echo "$before") <(state) >&2 || true; }

# 5. Without the HotSync Manager: the files, no registration, exit code 3.
wine reg delete "$hotsync" /f >/dev/null
set +e
wine "$installer" /S
status=$?
set -e
expect_status 3 "installation with /S without the HotSync Manager"
[ -f "$folder/TarvoPalmConduit.dll" ] || fail "without the HotSync Manager the files were not installed"
reg_exists "$hotsync" && fail "without the HotSync Manager something was registered: $(reg_values "$hotsync")"
run_uninstaller "$folder/Uninstall.exe" /S || fail "the uninstallation after one without the HotSync Manager did not end"

# Clicked, the installer asks before it copies anything: No ends it, Yes
# installs the files alone.
wine "$installer" &
pid=$!
read_page "$setup_title" No no-hotsync-box
reads no-hotsync-box "The HotSync Manager was not found for this Windows user, so the TarvoPalm Conduit cannot be registered with it now."
reads no-hotsync-box "Install the files without registering the conduit?"
[ -e "$folder" ] && fail "the installer copied files before the question"
press "$setup_title" No
ended "$pid" 1 "the installer answered No without the HotSync Manager"
[ -e "$folder" ] && fail "No without the HotSync Manager installed files"
reg_exists "$uninstall" && fail "No without the HotSync Manager added an entry to the list of programs"
wine "$installer" &
pid=$!
press "$setup_title" Yes
read_page "$setup_title" "Welcome to TarvoPalm Conduit Setup" welcome-no-hotsync
reads welcome-no-hotsync "This installs the files of the TarvoPalm Conduit 3.02, without registering it."
for button in "Next >" "Next >" Install; do press "$setup_title" "$button"; done
read_page "$setup_title" "Completing TarvoPalm Conduit Setup" finish-no-hotsync
reads finish-no-hotsync "The TarvoPalm Conduit's files are installed, but the conduit is not registered."
reads finish-no-hotsync "$win_folder"
press "$setup_title" Finish
ended "$pid" 3 "the clicked installation without the HotSync Manager"
[ -f "$folder/TarvoPalmConduit.dll" ] || fail "Yes without the HotSync Manager installed no files"
reg_exists "$hotsync" && fail "Yes without the HotSync Manager registered something: $(reg_values "$hotsync")"
run_uninstaller "$folder/Uninstall.exe" /S || fail "the uninstallation of the files alone did not end"

# When Setup.exe cannot register the conduit (all 256 slots are taken),
# the box gives its words, the files stay, and the exit code is 3.
{
  printf 'REGEDIT4\r\n\r\n'
  for slot in $(seq 0 255); do
    printf '[HKEY_CURRENT_USER\\Software\\U.S. Robotics\\Pilot Desktop\\Application%d]\r\n"Name"="Other"\r\n\r\n' "$slot"
  done
} >"$WORK/full.reg"
wine regedit /S "$(program_path "$WORK/full.reg")"
wine "$installer" &
pid=$!
for button in "Next >" "Next >" Install; do press "$setup_title" "$button"; done
read_page "$setup_title" OK setup-failed-box
reads setup-failed-box "The files are installed in $win_folder, but the conduit is not registered. Setup.exe, which registers it, says:"
reads setup-failed-box "all 256 conduit slots of the HotSync"
press "$setup_title" OK
read_page "$setup_title" "Completing TarvoPalm Conduit Setup" finish-setup-failed
reads finish-setup-failed "When that is put right, run this installer again."
press "$setup_title" Finish
ended "$pid" 3 "the clicked installation with every slot taken"
[ -f "$folder/TarvoPalmConduit.dll" ] || fail "with every slot taken no files were installed"
reg_values "$hotsync\\Application0" | grep -qx 'Name    REG_SZ    Other' || fail "with every slot taken, slot 0 changed"
wine reg delete "$hotsync" /f >/dev/null
run_uninstaller "$folder/Uninstall.exe" /S || fail "the uninstallation after every slot was taken did not end"

# 6. Clicked through as a user: Next, Next, Install and Finish in the
# installer; Uninstall, No at the question about the settings, and Close
# in the uninstaller.
wine reg add "$hotsync\\Application0" /v Name /d Other /f >/dev/null
before="$(state)"
wine "$installer" &
pid=$!
for button in "Next >" "Next >" Install; do press "$setup_title" "$button"; done
read_page "$setup_title" "Completing TarvoPalm Conduit Setup" finish
reads finish "The TarvoPalm Conduit is installed and registered with the HotSync Manager."
press "$setup_title" Finish
ended "$pid" 0 "the clicked installation"
[ "$(reg_values "$hotsync\\Application1")" = "$expected" ] || fail "clicked registration: $(reg_values "$hotsync\\Application1")"

wine reg add "HKLM\\$settings" /v Proxy /d proxy.example /f >/dev/null
wine "$folder/Uninstall.exe" || true
for button in Uninstall No "Show details"; do press "$uninstall_title" "$button"; done
read_page "$uninstall_title" "Uninstallation Complete" uninstall-details
reads uninstall-details "Unregistered from the HotSync Manager (Application1): $win_folder\\TarvoPalmConduit.dll"
reads uninstall-details "Kept the conduit's settings."
grep -qi "answered" "$WORK/uninstall-details" && fail "the details answer a question nobody saw: $(cat "$WORK/uninstall-details")"
press "$uninstall_title" Close
wait_until --seconds 120 uninstalled || fail "the clicked uninstallation did not end"
[ "$(reg_values "HKLM\\$settings")" = "Proxy    REG_SZ    proxy.example" ] || fail "No at the question removed the settings"
wine reg delete 'HKLM\Software\Quenlis' /f >/dev/null
[ "$(state)" = "$before" ] || { fail "not as before the clicked installation"; diff <(echo "$before") <(state) >&2 || true; }
finish
