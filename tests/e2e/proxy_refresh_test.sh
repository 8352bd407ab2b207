#!/bin/bash
# A refresh HotSync through a real HTTP proxy that asks for Basic
# authorisation, set up as a user would: the options dialog fills in the
# proxy, then the handheld's refresh goes through it to the sample rate
# service. A wrong password and no authorisation at all are refused by the
# proxy, and the handheld is left as it was.

# The proxy runs for the whole script: the script runs again inside the
# tinyproxy wrapper, whose scratch directory sits beside this test's own.
if [ -z "${TARVO_PROXY_E2E_INNER:-}" ]; then
  if [ "${TARVO_WIN32:-}" = 1 ]; then
    echo "skipped: the Windows conduit's rate service address is built in; proxy refreshes run on the host build"
    exit 0
  fi
  export TARVO_PROXY_E2E_INNER=1
  exec env TARVO_TEST_TMP="$TARVO_TEST_TMP.proxy" \
    bash "$TARVO_SOURCE_DIR/tests/nmhttp/with-tinyproxy.sh" \
    env TARVO_TEST_TMP="$TARVO_TEST_TMP" bash "$0"
fi

source "$TARVO_SOURCE_DIR/tests/e2e/hotsync/lib.sh"
source "$TARVO_SOURCE_DIR/tests/e2e/refresh/service.sh"

if [ -z "${TARVO_TINYPROXY_PORT:-}" ]; then
  echo "skipped: tinyproxy is not installed"
  exit 0
fi
PROXY_PORT=$TARVO_TINYPROXY_PORT
PROXY_USER=$TARVO_TINYPROXY_USER
PROXY_PASSWORD=$TARVO_TINYPROXY_PASSWORD

configure() {  # CASE: runs the dialog with the script in TARVO_DIALOG
  run_hotsync --configure
  expect_status 0 "$1: --configure"
  grep -qx 'CfgConduit: 0' "$WORK/stdout" || { fail "$1: the dialog was not confirmed"; sed 's/^/  stdout: /' "$WORK/stdout" >&2; }
}
expect_registry_has() {
  grep -qxF -- "$1" "$TARVO_REGISTRY" || { fail "$2: registry lacks $1"; sed 's/^/  registry: /' "$TARVO_REGISTRY" >&2; }
}

DB="$WORK/handheld/TarvoPalmDB.pdb"
new_handheld() {
  rm -rf "$WORK/handheld"
  mkdir -p "$WORK/handheld"
  hh make "$DB" --flags 0x90 --select USD,EUR,GBP
  cp "$DB" "$WORK/before.pdb"
}
show() { hh show "$DB"; }

start_rate_service
current="$SERVICE_URL/cgi-bin/currency.pl?&S=$CLIENT_CODE"
request_line="GET /cgi-bin/currency.pl?&S=$CLIENT_CODE HTTP/1.0"

# The user turns the proxy on, names it, and gives the proxy's account.
export TARVO_DIALOG="check CheckBox1; set Edit4 127.0.0.1; set Edit5 $PROXY_PORT; check CheckBox2;
type Edit6 $PROXY_USER; type Edit7 \"$PROXY_PASSWORD\"; click Button1"
configure "proxy set up"
expect_registry_has '"Use_Proxy"=dword:00000001' "proxy set up"
expect_registry_has '"Proxy"="127.0.0.1"' "proxy set up"
expect_registry_has "$(printf '"Port"=dword:%08x' "$PROXY_PORT")" "proxy set up"
expect_registry_has '"Proxy_Authorize"=dword:00000001' "proxy set up"
expect_registry_has "\"UserName\"=\"$PROXY_USER\"" "proxy set up"
stored=$(sed -n 's/^"Password"="\(.*\)"$/\1/p' "$TARVO_REGISTRY")
[ -n "$stored" ] || fail "proxy set up: no stored password"
grep -qF -- "$PROXY_PASSWORD" "$TARVO_REGISTRY" && fail "proxy set up: the password is stored in plain form"

# The refresh goes through the proxy: the service answers, the selected
# entries take its values and the handheld's request is marked done.
new_handheld
run_hotsync "$(program_path "$WORK/handheld")"
expect_status 0 "through the proxy"
expect_stdout "OK TarvoPalm" "through the proxy"
show | grep -qx 'request flags  0x83 0x00' || fail "through the proxy: flags are $(show | head -1)"
grep -qxF -- "$request_line" "$SERVICE_LOG" ||
  fail "through the proxy: the service saw '$(cat "$SERVICE_LOG")'"
for code in USD EUR GBP; do
  want=$(service_rate "$current" "$code")
  got=$(show | awk -v c="$code" '$1 == c { print $2 }')
  awk -v a="$got" -v b="$want" 'BEGIN { exit !(a != "" && b != "" && a - b < 1e-6 && b - a < 1e-6) }' ||
    fail "through the proxy: $code is '$got', the service gives '$want'"
done

# Refusals by the proxy: a wrong password (tinyproxy answers 401) and no
# authorisation at all (407). Both are HTTP errors, nothing reaches the
# service and nothing is written to the handheld.
refused_cases=(
  "wrong password|set Edit7 wrong-pw; click Button1|\"Proxy_Authorize\"=dword:00000001"
  "no authorisation|uncheck CheckBox2; click Button1|\"Proxy_Authorize\"=dword:00000000"
)
for entry in "${refused_cases[@]}"; do
  IFS='|' read -r name steps setting <<<"$entry"
  export TARVO_DIALOG="$steps"
  configure "$name"
  expect_registry_has "$setting" "$name"
  expect_registry_has '"Use_Proxy"=dword:00000001' "$name"
  new_handheld
  : >"$SERVICE_LOG"
  run_hotsync "$(program_path "$WORK/handheld")"
  expect_status 1 "$name"
  expect_stdout $'ERROR TarvoPalm\nTarvoPalm Conduit: Failed to connect - HTTP error' "$name"
  cmp -s "$DB" "$WORK/before.pdb" || fail "$name: the database changed"
  [ -s "$SERVICE_LOG" ] && fail "$name: the request passed the proxy: $(head -1 "$SERVICE_LOG")"
done

finish
