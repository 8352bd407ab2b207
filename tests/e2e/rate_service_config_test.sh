#!/bin/bash
# rate-service --check-config as an administrator runs it before a restart:
# it reads and checks what a start reads and ends as the start would
# (its status and its one line), starting nothing and making nothing.
source "$TARVO_SOURCE_DIR/tests/e2e/lib.sh"
source "$TARVO_SOURCE_DIR/tests/e2e/refresh/service.sh"
PROGRAM=$(rate_service_program) || { echo "skipped: no host build of rate-service"; exit 77; }
needs htpasswd apache2-utils
STORE="$WORK/store"
LOG="$WORK/service.log"
trap 'halt || true' EXIT

serve --ecb-history "$RATE_FIXTURES/history.xml" --ecb-daily "$RATE_FIXTURES/daily.xml"
good="$WORK/rate-service.conf"
htpasswd -cbB "$WORK/users" alice s3cret 2>/dev/null
printf 'carol:$apr1$abcdefgh$abcdefghijklmnopqrstuv\n' >"$WORK/md5-users"
printf 'alice:secret\n' >"$WORK/plain-users"
"$PROGRAM" backup --state-dir "$STORE" "$WORK/damaged.sqlite"
damage_store "$WORK/damaged.sqlite"
mkdir -p "$WORK/damaged" && mv "$WORK/damaged.sqlite" "$WORK/damaged/rates.sqlite"

# Each case: the status, what the one line says, the settings file's lines
# after its first, the state directory.
cases=(
  "0|the settings are good: listen on 127.0.0.1:0, store in $STORE, users file $WORK/users: 1 users, request log $WORK/access.log|listen 127.0.0.1:0\nproxy-users $WORK/users\naccess-log $WORK/access.log"
  "0|listen on 127.0.0.1:$PORT (in use now: by the running service, or by the socket unit that passes it to the service;|listen 127.0.0.1:$PORT"
  "64|rate-service.conf:4: unknown option 'refrsh'|listen 127.0.0.1:0\n# the refresh\nrefrsh 60"
  "64|rate-service.conf:2: --listen needs a value|listen"
  "66|--proxy-users: cannot read $WORK/no-users|listen 127.0.0.1:0\nproxy-users $WORK/no-users"
  "65|plain-users:1: alice's hash is not a bcrypt|listen 127.0.0.1:0\nproxy-users $WORK/plain-users"
  "66|--ca-file: cannot read|ca-file $WORK/no-ca.pem"
  "69|cannot listen on 192.0.2.1:8765: Cannot assign requested address|listen 192.0.2.1:8765"
  "73|--access-log: cannot make $WORK/no-dir/access.log|listen 127.0.0.1:0\naccess-log $WORK/no-dir/access.log"
  "73|the store $WORK/damaged/rates.sqlite is damaged (quick_check: |listen 127.0.0.1:0\nstate-dir $WORK/damaged"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r want says lines <<<"$entry"
  printf "state-dir $STORE\n$lines\n" >"$good"
  set +e
  "$PROGRAM" --check-config --config "$good" >"$WORK/out" 2>"$WORK/err"
  got=$?
  set -e
  [ "$got" = "$want" ] && grep -qF -- "$says" "$WORK/err" && [ ! -s "$WORK/out" ] ||
    fail "--check-config of '$lines': exit status $got (expected $want): $(cat "$WORK/err")"
  # What a start of the same settings does, where it ends at once (on a
  # store of its own: the running service holds its).
  if [ "$want" -ge 64 ] && [ "$want" != 73 ]; then
    set +e
    "$PROGRAM" --config "$good" --offline --state-dir "$WORK/other-store" >/dev/null 2>"$WORK/start.err"
    started=$?
    set -e
    [ "$started" = "$want" ] || fail "a start of '$lines': exit status $started, the check said $want"
  fi
done
[ -e "$WORK/access.log" ] && fail "--check-config made the request log"
halt || fail "SIGTERM: $?"

# A state directory not there yet is fine where it can be made, and not made.
"$PROGRAM" --check-config --listen 127.0.0.1:0 --state-dir "$WORK/new/store" 2>"$WORK/err" ||
  fail "a new state directory: $(cat "$WORK/err")"
[ -e "$WORK/new" ] && fail "--check-config made the state directory"
[ "$(ls "$STORE")" = rates.sqlite ] || fail "--check-config left files in the store: $(ls "$STORE")"

finish
