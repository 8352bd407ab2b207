#!/usr/bin/env bash
# The installer as a user runs it: started from a directory of its own with
# one other conduit registered, it registers the conduit in the next slot
# with that directory in "Conduit" and says so; started again, it asks
# whether to unregister, and Yes removes the slot. On win32 the real
# Setup.exe runs under Wine and its message boxes are pressed through the X
# display; on host the registry file and TARVO_MESSAGE_BOX stand in.
set -euo pipefail

fail() { echo "FAIL: $*" >&2; exit 1; }

caption='TarvoPalm Conduit installer'
work="$TARVO_TEST_TMP"
rm -rf "$work"
install="$work/Install Here"
mkdir -p "$install"

if [ "${TARVO_WIN32:-}" = 1 ]; then
  [ -n "${DISPLAY:-}" ] || fail "no X display: run the win32 tests inside xvfb-run"
  setup="$TARVO_BUILD_DIR/bin/Setup.exe"

  # Self-contained: nothing but system DLLs may be imported.
  imports="$(i686-w64-mingw32-objdump -p "$setup" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort | tr '\n' ' ')"
  for dll in $imports; do
    case "$dll" in
      kernel32.dll | user32.dll | advapi32.dll | msvcrt.dll) ;;
      *) fail "Setup.exe imports $dll" ;;
    esac
  done

  cp "$setup" "$install/"
  hotsync='HKCU\Software\U.S. Robotics\Pilot Desktop'
  wine reg delete "$hotsync" /f >/dev/null 2>&1 || true
  wine reg add "$hotsync\\Application0" /v Name /d Other /f >/dev/null

  # Starts Setup.exe, waits for its message box, keeps a picture of the
  # screen in $1.png, presses the box's default button and waits for the end.
  run_and_press_default() {
    (cd "$install" && exec wine Setup.exe) &
    local pid=$! id
    id="$(timeout 60 xdotool search --sync --onlyvisible --name "$caption" | head -n 1)" ||
      fail "no message box \"$caption\" appeared"
    import -window root "$work/$1.png"
    xdotool windowfocus --sync "$id"
    xdotool key Return
    timeout 60 tail --pid="$pid" -f /dev/null || fail "Setup.exe did not end after its box was pressed"
    wait "$pid" || fail "Setup.exe ended with status $?"
  }

  slot="$hotsync\\Application1"
  run_and_press_default installed
  actual="$(wine reg query "$slot" | tr -d '\r' | sed -n 's/^    //p')"
  program="$(winepath -w "$install/Setup.exe" | tr -d '\r')"
  expected="Conduit    REG_SZ    ${program%\\*}\\TarvoPalmConduit.dll
Creator    REG_DWORD    0x4b58766e
File0    REG_SZ    TarvoPalmDB.pdb
Name    REG_SZ    TarvoPalm
Priority    REG_DWORD    0x2
Remote0    REG_SZ    TarvoPalmDB"
  [ "$actual" = "$expected" ] || fail "registration in Application1:
$actual
expected:
$expected"
  [ "$(wine reg query "$hotsync\\Application0" /v Name | tr -d '\r' | sed -n 's/^    //p')" = "Name    REG_SZ    Other" ] ||
    fail "the other conduit's slot changed"

  # Yes is the question's default button.
  run_and_press_default unregister
  if wine reg query "$slot" >/dev/null 2>&1; then fail "Application1 is still there after Yes"; fi
  wine reg query "$hotsync\\Application0" >/dev/null 2>&1 || fail "the other conduit's slot is gone"
  wine reg delete "$hotsync" /f >/dev/null 2>&1 || true
else
  cp "$TARVO_BUILD_DIR/bin/Setup" "$install/"
  export TARVO_REGISTRY="$work/registry.reg"
  hotsync='HKEY_CURRENT_USER\Software\U.S. Robotics\Pilot Desktop'
  before="REGEDIT4

[HKEY_CURRENT_USER\\Software]

[HKEY_CURRENT_USER\\Software\\U.S. Robotics]

[$hotsync]

[$hotsync\\Application0]
\"Name\"=\"Other\""
  printf '%s\n' "$before" >"$TARVO_REGISTRY"

  shown="$(TARVO_MESSAGE_BOX=no "$install/Setup")" || fail "Setup ended with status $?"
  [ "$(head -n 1 <<<"$shown")" = "$caption" ] || fail "no box with the installer's caption: $shown"
  grep -q 'sucessfully installed' <<<"$shown" || fail "no success message: $shown"
  expected="$before

[$hotsync\\Application1]
\"Conduit\"=\"$install/TarvoPalmConduit.dll\"
\"Creator\"=dword:4b58766e
\"File0\"=\"TarvoPalmDB.pdb\"
\"Name\"=\"TarvoPalm\"
\"Priority\"=dword:00000002
\"Remote0\"=\"TarvoPalmDB\""
  [ "$(cat "$TARVO_REGISTRY")" = "$expected" ] || fail "registry after registering:
$(cat "$TARVO_REGISTRY")"

  shown="$(TARVO_MESSAGE_BOX=yes "$install/Setup")" || fail "Setup ended with status $?"
  grep -q 'allready registered' <<<"$shown" || fail "no unregister question: $shown"
  [ "$(cat "$TARVO_REGISTRY")" = "$before" ] || fail "registry after unregistering:
$(cat "$TARVO_REGISTRY")"
fi
echo "PASS"
