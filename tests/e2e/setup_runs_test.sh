#!/usr/bin/env bash
# The installer as a user runs it, from a folder of its own:
# 1. without the HotSync Manager's key it says that the HotSync Manager
#    was not found, writes nothing and ends with status 1;
# 2. from a folder without TarvoPalmConduit.dll (Setup.exe opened inside
#    the zip) it says that the DLL must be beside it, and registers nothing;
# 3. with one other conduit registered (under Wine in a slot spelt in
#    another letter case), it registers the conduit in the next slot,
#    "Conduit" naming that folder, and says so;
# 4. started again, it asks whether to unregister, and Yes removes the slot;
# 5. with /answer=no or /answer=yes it shows no box: the messages come on
#    standard output with the answer given, and a switch it does not know
#    changes nothing (status 64);
# 6. with all 256 slots taken by other conduits, it writes nothing, says so
#    and ends with status 1.
# On win32 the real Setup.exe runs under Wine and its message boxes are
# pressed through the X display (a picture of each is kept beside the test's
# files); on host the registry file and TARVO_MESSAGE_BOX stand in.
set -euo pipefail

fail() { echo "FAIL: $*" >&2; exit 1; }

caption='TarvoPalm Conduit installer'
work="$TARVO_TEST_TMP"
rm -rf "$work"
install="$work/Install Here"
alone="$work/Setup Alone"
mkdir -p "$install" "$alone"
hotsync_long='HKEY_CURRENT_USER\Software\U.S. Robotics\Pilot Desktop'

# The .reg sections of 256 slots taken by other conduits.
other_slots() {
  local slot
  for slot in $(seq 0 255); do
    printf '\n[%s\\Application%d]\n"Name"="Other%d"\n' "$hotsync_long" "$slot" "$slot"
  done
}

if [ "${TARVO_WIN32:-}" = 1 ]; then
  [ -n "${DISPLAY:-}" ] || fail "no X display: run the win32 tests inside xvfb-run"
  setup="$TARVO_BUILD_DIR/bin/Setup.exe"
  # Self-contained: nothing but system DLLs may be imported.
  for dll in $(i686-w64-mingw32-objdump -p "$setup" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z'); do
    case "$dll" in
      kernel32.dll | user32.dll | advapi32.dll | msvcrt.dll) ;;
      *) fail "Setup.exe imports $dll" ;;
    esac
  done
  cp "$setup" "$TARVO_BUILD_DIR/bin/TarvoPalmConduit.dll" "$install/"
  cp "$setup" "$alone/"
  # A Setup.exe left waiting at its box when a check fails is ended with it.
  trap '[ -n "${pid:-}" ] && kill "$pid" 2>/dev/null; true' EXIT
  source "$TARVO_SOURCE_DIR/tests/support/setup_box.sh"
  hotsync='HKCU\Software\U.S. Robotics\Pilot Desktop'
  values() { wine reg query "$1" | tr -d '\r' | sed -n 's/^    //p'; }
  remove_hotsync_key() { wine reg delete "$hotsync" /f >/dev/null 2>&1 || true; }
  # The HotSync key as it stands, or nothing when there is none.
  hotsync_key() {
    rm -f "$work/key.reg"
    (cd "$work" && wine reg export "$hotsync" key.reg /y >/dev/null 2>&1) || true
    [ -f "$work/key.reg" ] && tr -d '\r' <"$work/key.reg" || true
  }
  other_conduit() {
    remove_hotsync_key
    # Another program spelt its slot in lower case: the registry takes it
    # for Application0 all the same.
    wine reg add "$hotsync\\application0" /v Name /d Other /f >/dev/null
  }
  all_slots_taken() {
    { printf 'REGEDIT4\n'; other_slots; } >"$work/slots.reg"
    (cd "$work" && wine regedit /s slots.reg)
  }
  registered_in_slot1() { values "$hotsync\\Application1" 2>/dev/null || true; }
  program_folder() { local path; path="$(winepath -w "$1/Setup.exe" | tr -d '\r')"; printf '%s\n' "${path%\\*}\\"; }
  # plain_run DIR STATUS NAME: a run as a user starts it, its box pressed
  # with its default button (Yes for the question).
  plain_run() { run_setup_and_press "$1" "$2" "$work/$3.png"; }
  # answered_run DIR ARG...: its standard output in $output, its status
  # in $status.
  answered_run() {
    status=0
    (cd "$1" && shift && exec wine Setup.exe "$@" </dev/null >"$work/output.raw") || status=$?
    output="$(tr -d '\r' <"$work/output.raw")"
  }
else
  cp "$TARVO_BUILD_DIR/bin/Setup" "$install/"
  : >"$install/TarvoPalmConduit.dll"
  cp "$TARVO_BUILD_DIR/bin/Setup" "$alone/"
  export TARVO_REGISTRY="$work/registry.reg"
  keys="REGEDIT4

[HKEY_CURRENT_USER\\Software]

[HKEY_CURRENT_USER\\Software\\U.S. Robotics]

[$hotsync_long]"
  remove_hotsync_key() { printf 'REGEDIT4\n' >"$TARVO_REGISTRY"; }
  hotsync_key() { cat "$TARVO_REGISTRY"; }
  other_conduit() { printf '%s\n\n[%s\\Application0]\n"Name"="Other"\n' "$keys" "$hotsync_long" >"$TARVO_REGISTRY"; }
  all_slots_taken() { { printf '%s\n' "$keys"; other_slots; } >"$TARVO_REGISTRY"; }
  registered_in_slot1() {
    sed -n "/^\\[$(printf '%s' "$hotsync_long" | sed 's/[\\.]/\\&/g')\\\\Application1\\]\$/,/^\$/p" "$TARVO_REGISTRY" |
      sed -n 's/^"\(.*\)"=\(.*\)$/\1=\2/p'
  }
  program_folder() { printf '%s/\n' "$1"; }
  plain_run() {
    status=0
    output="$(TARVO_MESSAGE_BOX=yes "$1/Setup")" || status=$?
    [ "$status" = "$2" ] || fail "Setup in $1 ended with status $status, expected $2"
    [ "$(head -n 1 <<<"$output")" = "$caption" ] || fail "no box with the installer's caption: $output"
  }
  answered_run() {
    status=0
    output="$(cd "$1" && shift && TARVO_MESSAGE_BOX=yes ./Setup "$@")" || status=$?
  }
fi

# The six values of a registration naming the conduit in folder $1.
registration() {
  if [ "${TARVO_WIN32:-}" = 1 ]; then
    printf 'Conduit    REG_SZ    %sTarvoPalmConduit.dll\nCreator    REG_DWORD    0x4b58766e\nFile0    REG_SZ    TarvoPalmDB.pdb\nName    REG_SZ    TarvoPalm\nPriority    REG_DWORD    0x2\nRemote0    REG_SZ    TarvoPalmDB\n' "$1"
  else
    printf 'Conduit="%sTarvoPalmConduit.dll"\nCreator=dword:4b58766e\nFile0="TarvoPalmDB.pdb"\nName="TarvoPalm"\nPriority=dword:00000002\nRemote0="TarvoPalmDB"\n' "$1"
  fi
}
expect_output() {  # TEXT WHAT
  grep -qF -- "$1" <<<"$output" || fail "$2: the messages lack \"$1\": $output"
}
expect_unchanged() {  # WHAT
  [ "$(hotsync_key)" = "$before" ] || fail "$1: the HotSync key changed: $(hotsync_key)"
}

# refused DIR NAME WHAT TEXT...: a plain run and one with /answer=no from
# DIR end with status 1, the messages say each TEXT, the HotSync key stays.
refused() {
  local dir="$1" name="$2" what="$3" text
  shift 3
  before="$(hotsync_key)"
  plain_run "$dir" 1 "$name"
  expect_unchanged "$what"
  answered_run "$dir" /answer=no
  [ "$status" = 1 ] || fail "$what, /answer=no: status $status, expected 1"
  for text in "$@"; do expect_output "$text" "$what"; done
  expect_unchanged "$what, /answer=no"
}

# 1. No HotSync Manager.
remove_hotsync_key
refused "$install" no-hotsync "without the HotSync Manager" "the HotSync manager was not found for this"

# 2. Setup.exe without the conduit beside it.
other_conduit
refused "$alone" no-conduit-file "Setup alone" "TarvoPalmConduit.dll is not in the folder" "$(program_folder "$alone")"

# 3. and 4. A registration, then Yes to unregister.
plain_run "$install" 0 installed
[ "$(registered_in_slot1)" = "$(registration "$(program_folder "$install")")" ] ||
  fail "registration in Application1: $(registered_in_slot1)"
plain_run "$install" 0 unregister
[ "$(hotsync_key)" = "$before" ] || fail "the registry after Yes to unregister: $(hotsync_key)"

# 5. The same, answered from the command line.
answered_run "$install" /answer=no
[ "$status" = 0 ] || fail "/answer=no: status $status"
expect_output "sucessfully installed." "/answer=no"
[ "$(registered_in_slot1)" = "$(registration "$(program_folder "$install")")" ] ||
  fail "/answer=no did not register: $(registered_in_slot1)"
registered="$(hotsync_key)"
answered_run "$install" /ANSWER=NO
[ "$status" = 0 ] || fail "/ANSWER=NO when registered: status $status"
expect_output "allready registered." "/ANSWER=NO when registered"
expect_output "answered No" "/ANSWER=NO when registered"
[ "$(hotsync_key)" = "$registered" ] || fail "/ANSWER=NO changed the registration"
answered_run "$install" /answer=maybe
[ "$status" = 64 ] || fail "/answer=maybe: status $status, expected 64"
expect_output "Unknown argument: /answer=maybe" "/answer=maybe"
[ "$(hotsync_key)" = "$registered" ] || fail "/answer=maybe changed the registration"
answered_run "$install" -answer=yes
[ "$status" = 0 ] || fail "-answer=yes: status $status"
expect_output "answered Yes" "-answer=yes"
expect_unchanged "-answer=yes"

# 6. No free slot.
all_slots_taken
before="$(hotsync_key)"
plain_run "$install" 1 no-free-slot
expect_unchanged "every slot taken"
remove_hotsync_key
echo "PASS"
