#!/bin/bash
# The Windows installer under Wine, as an administrator deploys it and as a
# user clicks through it:
# 1. /S installs the conduit's three files and the rate service's two into
#    Program Files\TarvoPalm, replaces an earlier registration of the
#    conduit elsewhere with one of the installed DLL, adds the entry of
#    Windows' list of programs (its icon, its size, the README as its
#    help) and the Start menu's TarvoPalm folder, writes install.log, and
#    registers and starts the Windows service TarvoPalmRates (automatic
#    start, LOCAL SERVICE, the installed program with the settings file it
#    wrote into its state folder), whose status page answers; pointed at
#    the rate fixtures, the installed service serves a HotSync with the
#    registered DLL, which stores rates;
# 2. clicked through while a program holds the conduit and the service
#    runs (an upgrade), it shows the README's first part as its readme
#    page and its two components, sets the held file aside and replaces
#    it, replaces the service's program, keeps its settings file and its
#    store, and its finish page says so in full;
# 3. the uninstaller with /S unregisters the conduit, removes its settings,
#    the service, its state folder, the files and the Start menu's folder:
#    all is as it was before;
# 4. installed with /NOSERVICE into a folder whose name Windows' ANSI code
#    page cannot spell, the conduit is registered by its short path, and
#    nothing of the rate service is installed; the uninstaller unregisters
#    it all the same;
# 5. without the HotSync Manager /S installs the files, ends with exit
#    code 3 and registers nothing; clicked, the installer says so before
#    it copies anything, in one box, and ends at No (exit code 1) or
#    installs the files alone at Yes;
# 6. with port 8765 taken by another program: /S installs and registers
#    the conduit, registers the service without starting it, ends with
#    exit code 4 and says why in install.log; clicked, its box says which
#    port and what to do, and the finish page that the service does not
#    run;
# 7. clicked through, the installer installs and registers; the
#    uninstaller, answered No at its two questions, keeps the conduit's
#    settings and the service's state folder, removes the service, and its
#    details say what it did.
# Every page and box that is read is checked for texts cut off; the pages
# of a clicked installation are left as screenshots in the test's folder.
# The service takes the conduit's built-in address, 127.0.0.1:8765, one
# script at a time, as the refresh scripts' service does: scripts/suite
# runs the suite in a network namespace of its own.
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
service_key='HKLM\System\CurrentControlSet\Services\TarvoPalmRates'
source_key='HKLM\System\CurrentControlSet\Services\EventLog\Application\TarvoPalmRates'
data="$WINEPREFIX/drive_c/ProgramData/TarvoPalm"
rates="$data/Rates"
win_rates='C:\ProgramData\TarvoPalm\Rates'
service_settings="$rates/rate-service.conf"
status_page=http://127.0.0.1:8765/status

exec 9>"$TARVO_BUILD_DIR/rate-service-8765.lock"
flock -w 600 9 || { echo "port 8765 stayed busy" >&2; exit 1; }
SERVICE_LOCK_HELD=1

# What the installation may touch, as it stands.
state() {
  local key
  for key in "$hotsync" "$uninstall" 'HKLM\Software\Quenlis' 'HKCU\Software\Quenlis' "$service_key" "$source_key"; do
    echo "[$key]"
    wine reg query "$key" /s 2>/dev/null | tr -d '\r' | grep -v -e '^$' -e '^reg: ' || true
  done
  echo "[Program Files]"
  ls -A "$WINEPREFIX/drive_c/Program Files"
  [ -d "$folder" ] && ls -A "$folder" || true
  echo "[Start menu]"
  [ -d "$start_menu" ] && ls -A "$start_menu" || true
  echo "[ProgramData]"
  [ -d "$data" ] && find "$data" | sort || true
}
uninstalled() { ! reg_exists "$uninstall" && [ ! -e "$folder" ] && [ ! -e "$cyrillic/TP" ] && [ ! -e "$start_menu" ]; }

# The service's state as sc names it (RUNNING, STOPPED...); empty when
# there is none.
service_state() { wine sc query TarvoPalmRates 2>/dev/null | tr -d '\r' | sed -n 's/^ *STATE *: [0-9]*  *//p'; }
in_state() { [ "$(service_state)" = "$1" ]; }
# The HTTP status of the status page, once it answers.
status_code() { curl -s -o /dev/null -w '%{http_code}' --max-time 10 "$status_page" || true; }
status_answers() { [ "$(status_code)" != 000 ]; }
# logged WHAT TEXT: install.log in the folder has a line TEXT.
logged() { tr -d '\r' <"$folder/install.log" | grep -qxF -- "$2" || fail "$1: install.log lacks \"$2\": $(cat "$folder/install.log")"; }
# A program holding port 8765, as another program may (past the closed
# connections of the service that had it); port_free ends it.
holder=""
hold_port() {
  python3 -c 'import socket, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 8765)); s.listen(); print("listening", flush=True); time.sleep(600)' \
    >"$WORK/port-holder.out" &
  holder=$!
  wait_until --while "$holder" has_line "$WORK/port-holder.out" listening || fail "nothing could hold port 8765"
}
port_free() {
  [ -n "$holder" ] || return 0
  kill "$holder" 2>/dev/null || true
  wait "$holder" 2>/dev/null || true
  holder=""
}
# screenshot NAME: the screen, as $WORK/NAME.png, for whoever looks at the
# pages (import, of Debian's imagemagick, where it is installed).
screenshots=()
screenshot() {
  command -v import >/dev/null || return 0
  import -window root "$WORK/$1.png" && screenshots+=("$WORK/$1.png")
}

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
  if reg_exists "$service_key"; then
    wine sc stop TarvoPalmRates >/dev/null 2>&1 || true
    wait_until --seconds 120 in_state STOPPED || true
    wine sc delete TarvoPalmRates >/dev/null 2>&1 || true
  fi
  wine reg delete "$source_key" /f >/dev/null 2>&1 || true
  rm -rf "$data"
  wine reg delete "$hotsync" /f >/dev/null 2>&1 || true
  wine reg delete "$uninstall" /f >/dev/null 2>&1 || true
  wine reg delete 'HKLM\Software\Quenlis' /f >/dev/null 2>&1 || true
  wine reg delete 'HKCU\Software\Quenlis' /f >/dev/null 2>&1 || true
  rm -rf "$folder" "$cyrillic" "$start_menu"
}
trap 'port_free; clean' EXIT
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
all_files="README.txt Setup.exe TarvoPalmConduit.dll Uninstall.exe ca-certificates.crt install.log rate-service.exe "
[ "$(ls -A "$folder" 2>/dev/null | LC_ALL=C sort | tr '\n' ' ')" = "$all_files" ] ||
  fail "installed files: $(ls -A "$folder" 2>/dev/null | tr '\n' ' ')"
for file in README.txt Setup.exe TarvoPalmConduit.dll rate-service.exe ca-certificates.crt; do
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
  local files=("$folder/README.txt" "$folder/Setup.exe" "$folder/TarvoPalmConduit.dll" "$folder/Uninstall.exe"
               "$folder/rate-service.exe" "$folder/ca-certificates.crt")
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


# The rate service: registered as the service of the installed program,
# started, its state folder holding the default settings file.
service_entry="$(reg_values "$service_key")"
for line in "DisplayName    REG_SZ    TarvoPalm rate service" "ObjectName    REG_SZ    NT AUTHORITY\\LocalService" \
            "Start    REG_DWORD    0x2" "Type    REG_DWORD    0x10" \
            "ImagePath    REG_SZ    \"$win_folder\\rate-service.exe\" run-service --config \"$win_rates\\rate-service.conf\""; do
  grep -qxF "$line" <<<"$service_entry" || fail "the service's entry lacks $line: $service_entry"
done
in_state RUNNING || fail "installed, the service is $(service_state)"
# (Wine's service manager keeps no failure actions, and refuses to be
# asked for them: the restart after a crash that install-service sets is
# not seen here.)
cmp -s "$service_settings" <(sed 's/$/\r/' "$TARVO_SOURCE_DIR/service/win32/rate-service.conf") ||
  fail "the state folder's settings file is not the default one"
logged "the silent installation" "  started the service TarvoPalmRates: it listens on 127.0.0.1:8765, its status page is $status_page, its log $win_rates\\rate-service.log"
# Its status page answers at once, though there is no network to fetch from.
wait_until status_answers || fail "the installed service's status page does not answer"
# Pointed at the rate fixtures and restarted, it serves a HotSync with the
# DLL the HotSync Manager would load.
printf '%s\r\n' "ecb-daily $(program_path "$RATE_FIXTURES/daily.xml")" "ecb-history $(program_path "$RATE_FIXTURES/history.xml")" \
  "json-latest $(program_path "$RATE_FIXTURES/latest.json")" no-nbp >>"$service_settings"
wine sc stop TarvoPalmRates >/dev/null 2>&1 || true
wait_until in_state STOPPED || fail "the service did not stop: $(service_state)"
rm -f "$rates/rate-service.log"
wine sc start TarvoPalmRates >/dev/null 2>&1 || true
wait_until has_match "$rates/rate-service.log" 'next (round|try) in [0-9]+ s' ||
  fail "the service's first round did not end: $(cat "$rates/rate-service.log" 2>&1)"
[ "$(status_code)" = 200 ] || fail "with rates, the status page answers $(status_code)"
mkdir -p "$WORK/handheld"
handheld make "$WORK/handheld/TarvoPalmDB.pdb" --flags 0x80 --select USD,EUR
conduit="$(reg_values "$hotsync\\Application1" | sed -n 's/^Conduit    REG_SZ    //p')"
run_hotsync --conduit "$conduit" "$(program_path "$WORK/handheld")"
expect_status 0 "HotSync with the installed conduit and service"
expect_stdout "OK TarvoPalm" "HotSync with the installed conduit and service"
handheld show "$WORK/handheld/TarvoPalmDB.pdb" | grep -qx 'request flags  0x83 0x00' ||
  fail "the installed conduit stored no rates from the installed service"

# 2. Installed again, clicked through, while a HotSync Manager holds the
# conduit (here the options dialog of hotsync.exe is open) and the service
# runs: the held file is set aside and goes when Windows restarts, the new
# one takes its place; the service's program is replaced, its settings
# file and its store stay.
printf '# kept by the upgrade\r\n' >>"$service_settings"
store_file="$(stat -c %i "$rates/rates.sqlite" 2>/dev/null || echo none)"
wine "$BIN/hotsync.exe" --conduit "$conduit" --configure &
holder=$!
timeout 120 xdotool search --sync --onlyvisible --name 'TarvoPalm .* Conduit Options' >/dev/null ||
  fail "the options dialog did not show"
wine "$installer" &
pid=$!
press "$setup_title" "Next >"
read_page "$setup_title" "Read me" readme-page
screenshot readme-page
reads readme-page "What it does"
reads readme-page "Which rate service"
for words in "This build asks for the rates at http://127.0.0.1:8765: the TarvoPalm rate service on this PC itself" \
             "the euro reference rates of the European Central Bank" "Polish central bank" "no WSL"; do
  tr '\n' ' ' <"$WORK/readme-page" | sed 's/  */ /g' | grep -qF "$words" ||
    fail "the readme page does not say \"$words\": $(cat "$WORK/readme-page")"
done
grep -qF "Which Windows" "$WORK/readme-page" && fail "the readme page goes on past its first screen"
press "$setup_title" "Next >"
read_page "$setup_title" "Choose Components" components-page
screenshot components-page
press "$setup_title" "Next >"
press "$setup_title" Install
read_page "$setup_title" "Completing TarvoPalm Conduit Setup" finish-held
reads finish-held "The HotSync Manager still runs the conduit it had: close it (right-click its icon beside the clock, Exit) and start it again."
press "$setup_title" Finish
ended "$pid" 0 "the installation while the conduit is held"
cmp -s "$BIN/TarvoPalmConduit.dll" "$folder/TarvoPalmConduit.dll" || fail "the held conduit was not replaced"
[ -f "$folder/TarvoPalmConduit.dll.old" ] || fail "the held conduit was not set aside"
cmp -s "$BIN/rate-service.exe" "$folder/rate-service.exe" || fail "the upgrade did not install the service's program"
[ -e "$folder/rate-service.exe.old" ] && fail "the service's old program stayed after its service stopped"
in_state RUNNING || fail "after the upgrade the service is $(service_state)"
logged "the upgrade" "  kept the settings file $win_rates\\rate-service.conf"
logged "the upgrade" "  stopped the service TarvoPalmRates"
tail -n 1 "$service_settings" | grep -qx $'# kept by the upgrade\r' || fail "the upgrade replaced the settings file"
[ "$(stat -c %i "$rates/rates.sqlite" 2>/dev/null || echo gone)" = "$store_file" ] || fail "the upgrade replaced the store"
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

# 4. Into a folder of Cyrillic letters, without the rate service: the
# HotSync Manager loads the conduit by the folder's short path, and the
# uninstaller knows it by it; nothing of the service is there.
set +e
wine "$installer" /S /NOSERVICE "/D=$win_cyrillic"
status=$?
set -e
expect_status 0 "installation with /S /NOSERVICE into $win_cyrillic"
[ -f "$cyrillic/TP/TarvoPalmConduit.dll" ] || fail "nothing was installed into $win_cyrillic"
[ "$(ls -A "$cyrillic/TP" | LC_ALL=C sort | tr '\n' ' ')" = "README.txt Setup.exe TarvoPalmConduit.dll Uninstall.exe install.log " ] ||
  fail "installed without the service: $(ls -A "$cyrillic/TP" | tr '\n' ' ')"
reg_exists "$service_key" && fail "without the service's component a service was registered: $(reg_values "$service_key")"
[ -e "$data" ] && fail "without the service's component a state folder was made: $(find "$data")"
[ -e "$start_menu/Rate service status.url" ] && fail "without the service's component its status page is in the Start menu"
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
for button in "Next >" "Next >" "Next >" Install; do press "$setup_title" "$button"; done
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
for button in "Next >" "Next >" "Next >" Install; do press "$setup_title" "$button"; done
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

# 6. Port 8765 held by another program: the conduit is installed and
# registered, the service registered but not started, and the installer
# says which port and what to do; silent, in install.log and exit code 4.
wine reg add "$hotsync\\Application0" /v Name /d Other /f >/dev/null
before="$(state)"
taken="port 8765 of 127.0.0.1 is taken by another program, so the rate service cannot listen there: it is installed but not started."
hold_port
set +e
wine "$installer" /S
status=$?
set -e
expect_status 4 "installation with /S while port 8765 is taken"
[ "$(reg_values "$hotsync\\Application1")" = "$expected" ] || fail "with port 8765 taken, the registration: $(reg_values "$hotsync\\Application1")"
in_state STOPPED || fail "with port 8765 taken, the service is $(service_state)"
tr -d '\r' <"$folder/install.log" | grep -qF "  $taken Close the program that holds the port" ||
  fail "install.log does not say that port 8765 is taken: $(cat "$folder/install.log")"
wine "$installer" &
pid=$!
for button in "Next >" "Next >" "Next >" Install; do press "$setup_title" "$button"; done
read_page "$setup_title" OK port-taken-box
screenshot port-taken-box
reads port-taken-box "The rate service on this PC is installed, but it does not run. rate-service.exe, which starts it, says:"
tr '\n' ' ' <"$WORK/port-taken-box" | sed 's/  */ /g' | grep -qF "$taken" ||
  fail "the box does not say that port 8765 is taken: $(cat "$WORK/port-taken-box")"
press "$setup_title" OK
read_page "$setup_title" "Completing TarvoPalm Conduit Setup" finish-port-taken
reads finish-port-taken "When that is put right, run this installer again."
press "$setup_title" Finish
ended "$pid" 4 "the clicked installation while port 8765 is taken"
port_free
run_uninstaller "$folder/Uninstall.exe" /S || fail "the uninstallation after port 8765 was taken did not end"
[ "$(state)" = "$before" ] || { fail "not as before the installation with port 8765 taken"; diff <(echo "$before") <(state) >&2 || true; }

# 7. Clicked through as a user: Next, Next, Next, Install and Finish in the
# installer; Uninstall, No at the questions about the settings and the
# rate service's data, and Close in the uninstaller.
wine "$installer" &
pid=$!
press "$setup_title" "Next >"
press "$setup_title" "Next >"
press "$setup_title" "Next >"
read_page "$setup_title" "Choose Install Location" directory-page
screenshot directory-page
press "$setup_title" Install
read_page "$setup_title" "Completing TarvoPalm Conduit Setup" finish
screenshot finish-page
reads finish "The TarvoPalm Conduit is installed and registered with the HotSync Manager, and its rate service runs on this PC."
press "$setup_title" Finish
ended "$pid" 0 "the clicked installation"
[ "$(reg_values "$hotsync\\Application1")" = "$expected" ] || fail "clicked registration: $(reg_values "$hotsync\\Application1")"

wine reg add "HKLM\\$settings" /v Proxy /d proxy.example /f >/dev/null
wine "$folder/Uninstall.exe" || true
press "$uninstall_title" Uninstall
read_page "$uninstall_title" No settings-question
reads settings-question "Remove the TarvoPalm Conduit's settings too?"
press "$uninstall_title" No
read_page "$uninstall_title" No state-question
screenshot state-question
reads state-question "They are the rates it fetched, its settings file and its log, in $win_rates. Answer No to keep them for a later installation."
press "$uninstall_title" No
press "$uninstall_title" "Show details"
read_page "$uninstall_title" "Uninstallation Complete" uninstall-details
reads uninstall-details "Unregistered from the HotSync Manager (Application1): $win_folder\\TarvoPalmConduit.dll"
reads uninstall-details "Kept the conduit's settings."
reads uninstall-details "  removed the service TarvoPalmRates"
reads uninstall-details "Kept the rate service's data in $win_rates."
grep -qi "answered" "$WORK/uninstall-details" && fail "the details answer a question nobody saw: $(cat "$WORK/uninstall-details")"
press "$uninstall_title" Close
wait_until --seconds 120 uninstalled || fail "the clicked uninstallation did not end"
[ "$(reg_values "HKLM\\$settings")" = "Proxy    REG_SZ    proxy.example" ] || fail "No at the question removed the settings"
[ -f "$service_settings" ] || fail "No at the question removed the rate service's settings file"
reg_exists "$service_key" && fail "the uninstaller left the service: $(reg_values "$service_key")"
wine reg delete 'HKLM\Software\Quenlis' /f >/dev/null
rm -rf "$data"
[ "$(state)" = "$before" ] || { fail "not as before the clicked installation"; diff <(echo "$before") <(state) >&2 || true; }
[ "${#screenshots[@]}" -eq 0 ] || echo "screenshots: ${screenshots[*]}"
finish
