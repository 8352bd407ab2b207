#!/usr/bin/env bash
# The installer as a user runs it, from a directory of its own:
# 1. with one other conduit registered (under Wine in a slot spelt in
#    another letter case), it registers the conduit in the next slot,
#    "Conduit" naming that directory, and says so;
# 2. started again, it asks whether to unregister, and Yes removes the slot;
# 3. with all 256 slots taken by other conduits, it writes nothing, says so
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
mkdir -p "$install"

# The .reg sections of 256 slots taken by other conduits under key $1.
other_slots() {
  local slot
  for slot in $(seq 0 255); do
    printf '\n[%s\\Application%d]\n"Name"="Other%d"\n' "$1" "$slot" "$slot"
  done
}

win32_runs() {
  [ -n "${DISPLAY:-}" ] || fail "no X display: run the win32 tests inside xvfb-run"
  local setup="$TARVO_BUILD_DIR/bin/Setup.exe" dll
  # Self-contained: nothing but system DLLs may be imported.
  for dll in $(i686-w64-mingw32-objdump -p "$setup" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z'); do
    case "$dll" in
      kernel32.dll | user32.dll | advapi32.dll | msvcrt.dll) ;;
      *) fail "Setup.exe imports $dll" ;;
    esac
  done
  cp "$setup" "$install/"

  # A Setup.exe left waiting at its box when a check fails is ended with it.
  trap '[ -n "${pid:-}" ] && kill "$pid" 2>/dev/null; true' EXIT
  source "$TARVO_SOURCE_DIR/tests/support/setup_box.sh"
  values() { wine reg query "$1" | tr -d '\r' | sed -n 's/^    //p'; }

  local hotsync='HKCU\Software\U.S. Robotics\Pilot Desktop'
  local long='HKEY_CURRENT_USER\Software\U.S. Robotics\Pilot Desktop'
  wine reg delete "$hotsync" /f >/dev/null 2>&1 || true
  # Another program spelt its slot in lower case: the registry takes it for
  # Application0 all the same.
  wine reg add "$hotsync\\application0" /v Name /d Other /f >/dev/null

  run_setup_and_press "$install" 0 "$work/installed.png"
  local program expected
  program="$(winepath -w "$install/Setup.exe" | tr -d '\r')"
  expected="Conduit    REG_SZ    ${program%\\*}\\TarvoPalmConduit.dll
Creator    REG_DWORD    0x4b58766e
File0    REG_SZ    TarvoPalmDB.pdb
Name    REG_SZ    TarvoPalm
Priority    REG_DWORD    0x2
Remote0    REG_SZ    TarvoPalmDB"
  [ "$(values "$hotsync\\Application1")" = "$expected" ] ||
    fail "registration in Application1: $(values "$hotsync\\Application1")"
  [ "$(values "$hotsync\\Application0")" = "Name    REG_SZ    Other" ] || fail "the other conduit's slot changed"

  # Yes is the question's default button.
  run_setup_and_press "$install" 0 "$work/unregister.png"
  if wine reg query "$hotsync\\Application1" >/dev/null 2>&1; then fail "Application1 is still there after Yes"; fi
  [ "$(values "$hotsync\\Application0")" = "Name    REG_SZ    Other" ] || fail "the other conduit's slot changed"

  { printf 'REGEDIT4\n'; other_slots "$long"; } >"$work/slots.reg"
  (cd "$work" && wine regedit /s slots.reg && wine reg export "$hotsync" before.reg /y >/dev/null)
  run_setup_and_press "$install" 1 "$work/no-free-slot.png"
  (cd "$work" && wine reg export "$hotsync" after.reg /y >/dev/null)
  cmp -s "$work/before.reg" "$work/after.reg" || fail "the HotSync key changed with every slot taken"
  wine reg delete "$hotsync" /f >/dev/null 2>&1 || true
}

host_runs() {
  cp "$TARVO_BUILD_DIR/bin/Setup" "$install/"
  export TARVO_REGISTRY="$work/registry.reg"
  local hotsync='HKEY_CURRENT_USER\Software\U.S. Robotics\Pilot Desktop' shown status
  local keys="REGEDIT4

[HKEY_CURRENT_USER\\Software]

[HKEY_CURRENT_USER\\Software\\U.S. Robotics]

[$hotsync]"
  local before="$keys

[$hotsync\\Application0]
\"Name\"=\"Other\""
  printf '%s\n' "$before" >"$TARVO_REGISTRY"

  shown="$(TARVO_MESSAGE_BOX=no "$install/Setup")" || fail "Setup ended with status $?"
  [ "$(head -n 1 <<<"$shown")" = "$caption" ] || fail "no box with the installer's caption: $shown"
  grep -q 'sucessfully installed' <<<"$shown" || fail "no success message: $shown"
  local expected="$before

[$hotsync\\Application1]
\"Conduit\"=\"$install/TarvoPalmConduit.dll\"
\"Creator\"=dword:4b58766e
\"File0\"=\"TarvoPalmDB.pdb\"
\"Name\"=\"TarvoPalm\"
\"Priority\"=dword:00000002
\"Remote0\"=\"TarvoPalmDB\""
  [ "$(cat "$TARVO_REGISTRY")" = "$expected" ] || fail "registry after registering: $(cat "$TARVO_REGISTRY")"

  shown="$(TARVO_MESSAGE_BOX=yes "$install/Setup")" || fail "Setup ended with status $?"
  grep -q 'allready registered' <<<"$shown" || fail "no unregister question: $shown"
  [ "$(cat "$TARVO_REGISTRY")" = "$before" ] || fail "registry after unregistering: $(cat "$TARVO_REGISTRY")"

  { printf '%s\n' "$keys"; other_slots "$hotsync"; } >"$TARVO_REGISTRY"
  cp "$TARVO_REGISTRY" "$work/before.reg"
  status=0
  shown="$("$install/Setup")" || status=$?
  [ "$status" = 1 ] || fail "Setup ended with status $status with every slot taken, expected 1"
  grep -q 'slots of the HotSync' <<<"$shown" || fail "the box does not say that no slot is free: $shown"
  cmp -s "$work/before.reg" "$TARVO_REGISTRY" || fail "the registry changed with every slot taken"
}

if [ "${TARVO_WIN32:-}" = 1 ]; then win32_runs; else host_runs; fi
echo "PASS"
