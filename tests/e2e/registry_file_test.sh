#!/bin/bash
# The registry file of the host build as several programs share it:
# 1. a file that cannot be parsed, or cannot be read, is said on standard
#    error (file and line); hotsync refuses with status 78, Setup with 1,
#    and the file stays as it was;
# 2. settings saves and a Setup run at once, round after round: every
#    writer's values land together, none is lost, and Setup's success means
#    its whole registration is there.
source "$TARVO_SOURCE_DIR/tests/e2e/lib.sh"

# Setup registers the conduit beside it, so a stand-in stands there.
mkdir -p "$WORK/setup"
cp "$TARVO_BUILD_DIR/bin/Setup" "$WORK/setup/"
: >"$WORK/setup/TarvoPalmConduit.dll"
setup="$WORK/setup/Setup"
hotsync="$TARVO_BUILD_DIR/bin/hotsync"
slots='HKEY_CURRENT_USER\Software\U.S. Robotics\Pilot Desktop'
settings='HKEY_LOCAL_MACHINE\Software\Quenlis\TarvoPalm'

# run_setup: Setup with its output in $WORK/stdout and $WORK/stderr.
run_setup() {
  set +e
  "$setup" >"$WORK/stdout" 2>"$WORK/stderr"
  status=$?
  set -e
}

# The lines of section $1 of the registry file $2 (without the section line).
section() {
  want="[$1]" awk '$0 == ENVIRON["want"] { on = 1; next } /^\[/ { on = 0 } on && NF' "$2"
}

sample_handheld "$WORK/TarvoPalmDB.pdb" 0x90
cp "$WORK/TarvoPalmDB.pdb" "$WORK/handheld.before"

# ---- 1. a file that cannot be used ----

printf 'REGEDIT4\n\n[%s]\n"Name"="Other"\n"Broken"\n' "$slots\\Application0" >"$TARVO_REGISTRY"
cp "$TARVO_REGISTRY" "$WORK/registry.before"
export TARVO_DIALOG='check CheckBox1; set Edit4 proxy.local; click Button1'
for mode in "$WORK/TarvoPalmDB.pdb" --configure; do
  run_hotsync "$mode"
  expect_status 78 "damaged file, hotsync $mode"
  expect_stderr_has "$TARVO_REGISTRY:5: neither a key, a value nor a comment" "damaged file, hotsync $mode"
  expect_stderr_has "hotsync: the registry file cannot be used" "damaged file, hotsync $mode"
done
run_setup
expect_status 1 "damaged file, Setup"
expect_stderr_has "$TARVO_REGISTRY:5:" "damaged file, Setup"
grep -q 'could not read' "$WORK/stdout" || fail "damaged file, Setup: its box does not say so"
cmp -s "$WORK/registry.before" "$TARVO_REGISTRY" || fail "the damaged file was changed"
cmp -s "$WORK/handheld.before" "$WORK/TarvoPalmDB.pdb" || fail "the handheld was changed"

# A file that cannot be read: a directory in its place, and a file its user
# may not read. Root reads every file, so as root that case runs as nobody
# (uid 65534), from a scratch directory made for it that this user can
# enter wherever the checkout lies (a home of mode 700 keeps others out of
# the build tree): the programs, the handheld and the file are copied there.
mkdir -p "$WORK/unreadable.reg"
runs=("$WORK/unreadable.reg|$hotsync $WORK/TarvoPalmDB.pdb" "$WORK/unreadable.reg|$setup")
as_user=()
skip_reason=""
denied_dir="$WORK"
if [ "$(id -u)" = 0 ]; then
  if setpriv --reuid=65534 --regid=65534 --clear-groups true 2>/dev/null; then
    denied_dir=$(mktemp -d "${TMPDIR:-/tmp}/tarvo-registry.XXXXXX")
    trap 'rm -rf "$denied_dir"' EXIT
    chmod 755 "$denied_dir"
    cp "$hotsync" "$setup" "$WORK/TarvoPalmDB.pdb" "$denied_dir/"
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    "${as_user[@]}" test -r "$denied_dir/TarvoPalmDB.pdb" ||
      skip_reason="nobody (uid 65534) cannot enter the scratch directory $denied_dir"
  else
    skip_reason="root's rights cannot be dropped here (setpriv is missing or not permitted)"
  fi
fi
if [ -z "$skip_reason" ]; then
  denied="$denied_dir/denied.reg"
  sed '/"Broken"/d' "$WORK/registry.before" >"$denied"
  chmod 000 "$denied"
  if [ "$denied_dir" = "$WORK" ]; then
    runs+=("$denied|$hotsync $WORK/TarvoPalmDB.pdb" "$denied|$setup")
  else
    runs+=("$denied|$denied_dir/hotsync $denied_dir/TarvoPalmDB.pdb" "$denied|$denied_dir/Setup")
  fi
fi
for run in "${runs[@]}"; do
  file=${run%%|*} program=${run#*|}
  user=()
  [ "$file" = "${denied:-}" ] && user=("${as_user[@]}")
  set +e
  # shellcheck disable=SC2086
  TARVO_REGISTRY="$file" "${user[@]}" $program >"$WORK/stdout" 2>"$WORK/stderr"
  status=$?
  set -e
  case "$program" in *Setup) expected=1 ;; *) expected=78 ;; esac
  expect_status "$expected" "unreadable $(basename "$file"): ${program##*/}"
  expect_stderr_has "$file: the registry file cannot be read" "unreadable $(basename "$file"): ${program##*/}"
done
cmp -s "$WORK/handheld.before" "$WORK/TarvoPalmDB.pdb" || fail "the handheld was changed"

# ---- 2. writers at once ----

writers=6
rounds=8
for round in $(seq "$rounds"); do
  printf 'REGEDIT4\n\n[%s]\n"Name"="Other"\n' "$slots\\application0" >"$TARVO_REGISTRY"
  pids=()
  for writer in $(seq "$writers"); do
    TARVO_DIALOG="check CheckBox1; set Edit4 proxy$writer.local; set Edit5 $((3000 + writer)); check CheckBox2;
set Edit6 user$writer; set Edit7 pw$writer; click Button1" \
      "$hotsync" --configure >"$WORK/writer$writer.out" 2>&1 &
    pids+=($!)
  done
  set +e
  "$setup" >"$WORK/setup.out" 2>&1
  setup_status=$?
  for pid in "${pids[@]}"; do wait "$pid" || fail "round $round: a settings save ended with status $?"; done
  set -e

  saved="$(section "$settings" "$TARVO_REGISTRY")"
  writer="$(sed -n 's/^"Proxy"="proxy\([0-9]*\)\.local"$/\1/p' <<<"$saved")"
  if [ -z "$writer" ]; then
    fail "round $round: no saved proxy: $saved"
  else
    expected="\"Use_Proxy\"=dword:00000001
\"Proxy\"=\"proxy$writer.local\"
\"Port\"=dword:$(printf '%08x' $((3000 + writer)))
\"Proxy_Authorize\"=dword:00000001
\"UserName\"=\"user$writer\""
    [ "$(grep -v '^"Password"=' <<<"$saved")" = "$expected" ] || fail "round $round: mixed or lost settings: $saved"
    [ "$(grep -c '^"Password"=' <<<"$saved")" = 1 ] || fail "round $round: no stored password: $saved"
  fi
  [ "$(section "$slots\\application0" "$TARVO_REGISTRY")" = '"Name"="Other"' ] ||
    fail "round $round: the other conduit's slot changed"
  registration="$(section "$slots\\Application1" "$TARVO_REGISTRY")"
  if [ "$setup_status" = 0 ]; then
    [ "$(grep -c '^"\(Conduit\|Creator\|File0\|Name\|Priority\|Remote0\)"=' <<<"$registration")" = 6 ] ||
      fail "round $round: Setup said it succeeded, but the registration is: $registration"
  else
    [ -z "$registration" ] || fail "round $round: Setup failed and left: $registration"
  fi
  [ "$setup_status" = 0 ] || fail "round $round: Setup ended with status $setup_status: $(cat "$WORK/setup.out")"
done

if [ -n "$skip_reason" ] && [ "$failures" -eq 0 ]; then
  echo "skipped: every check passed but the file that its user may not read: $skip_reason"
  exit 77
fi
finish
