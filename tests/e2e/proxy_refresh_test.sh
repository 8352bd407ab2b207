#!/bin/bash
# A refresh HotSync through a real HTTP proxy that asks for Basic
# authorisation, set up as a user would: the options dialog fills in the
# proxy, then the handheld's refresh goes through it to the rate service.
# A wrong password and no authorisation at all are refused by the proxy,
# and the handheld is left as it was. Then the rate service itself is the
# proxy, with accounts from an htpasswd file: the conduit's absolute URL is
# answered by the service, and wrong or missing credentials get its 407.
# Under Wine the real dialog is clicked and typed into on the virtual
# display.

# The proxy runs for the whole script: the script runs again inside the
# tinyproxy wrapper, whose scratch directory sits beside this test's own.
if [ -z "${TARVO_PROXY_E2E_INNER:-}" ]; then
  if [ "${TARVO_WIN32:-}" = 1 ]; then
    for tool in xdotool xvfb-run; do
      command -v "$tool" >/dev/null || { echo "skipped: $tool is missing"; exit 77; }
    done
    if [ -z "${DISPLAY:-}" ]; then
      echo "skipped: DISPLAY is not set (run under xvfb-run)"
      exit 77
    fi
  fi
  export TARVO_PROXY_E2E_INNER=1
  exec env TARVO_TEST_TMP="$TARVO_TEST_TMP.proxy" \
    bash "$TARVO_SOURCE_DIR/tests/support/with-tinyproxy.sh" \
    env TARVO_TEST_TMP="$TARVO_TEST_TMP" bash "$0"
fi

source "$TARVO_SOURCE_DIR/tests/e2e/lib.sh"
source "$TARVO_SOURCE_DIR/tests/e2e/refresh/service.sh"

if [ -z "${TARVO_TINYPROXY_PORT:-}" ]; then
  echo "skipped: tinyproxy is not installed"
  exit 77
fi
PROXY_PORT=$TARVO_TINYPROXY_PORT
PROXY_USER=$TARVO_TINYPROXY_USER
PROXY_PASSWORD=$TARVO_TINYPROXY_PASSWORD

# configure CASE STEP...: the user at the options dialog, ending with OK.
# Steps: use-proxy, authorize, no-authorize, host TEXT, port N, user TEXT,
# password TEXT. On the host the dialog's user is a TARVO_DIALOG script;
# under Wine the real window is clicked and typed into.
configure() {
  local name=$1
  shift
  if [ "${TARVO_WIN32:-}" = 1 ]; then configure_windows "$@"; else configure_host "$@"; fi
  expect_status 0 "$name: --configure"
  grep -qx 'CfgConduit: 0' "$WORK/stdout" || { fail "$name: the dialog was not confirmed"; sed 's/^/  stdout: /' "$WORK/stdout" >&2; }
}
configure_host() {
  local script=""
  while [ $# -gt 0 ]; do
    case $1 in
      use-proxy) script+="check CheckBox1;" ;;
      authorize) script+="check CheckBox2;" ;;
      no-authorize) script+="uncheck CheckBox2;" ;;
      host) script+="set Edit4 \"$2\";"; shift ;;
      port) script+="set Edit5 \"$2\";"; shift ;;
      user) script+="set Edit6 \"\"; type Edit6 \"$2\";"; shift ;;
      password) script+="set Edit7 \"\"; type Edit7 \"$2\";"; shift ;;
    esac
    shift
  done
  TARVO_DIALOG="$script click Button1" run_hotsync --configure
}
# Client points of the controls (group box controls offset by the group
# box at 16,8); an edit is clicked right of its text and emptied first.
configure_windows() {
  local window hotsync
  wine "$TARVO_BUILD_DIR/bin/hotsync.exe" --configure >"$WORK/stdout.raw" 2>"$WORK/stderr.raw" &
  hotsync=$!
  window=$(timeout 30 xdotool search --sync --onlyvisible --name '^TarvoPalm 3.02 Conduit Options$' | head -1) || true
  if [ -n "$window" ]; then
    # A user's pace, not a wait: what the clicks and keys did is read back
    # from the registry below, and a lost one fails the test there.
    sleep 0.5
    click() { xdotool mousemove --window "$window" "$1" "$2" click 1 2>/dev/null; sleep 0.3; }
    enter() {
      click "$1" "$2"
      xdotool key --window "$window" Home shift+End BackSpace 2>/dev/null
      xdotool type --delay 30 --window "$window" "$3" 2>/dev/null
      sleep 0.2
    }
    while [ $# -gt 0 ]; do
      case $1 in
        use-proxy) click 40 32 ;;
        authorize | no-authorize) click 40 88 ;;
        host) enter 180 58 "$2"; shift ;;
        port) enter 270 58 "$2"; shift ;;
        user) enter 160 118 "$2"; shift ;;
        password) enter 160 150 "$2"; shift ;;
      esac
      shift
    done
    click 144 212
  else
    fail "no options dialog"
  fi
  set +e
  timeout "$WAIT_SECONDS" tail --pid="$hotsync" -f /dev/null
  kill "$hotsync" 2>/dev/null
  wait "$hotsync"
  status=$?
  set -e
  tr -d '\r' <"$WORK/stdout.raw" >"$WORK/stdout"
  tr -d '\r' <"$WORK/stderr.raw" >"$WORK/stderr"
}

# setting NAME: a stored setting as text, numbers in decimal.
KEY='HKLM\Software\Quenlis\TarvoPalm'
setting() {
  local value
  if [ "${TARVO_WIN32:-}" = 1 ]; then
    value=$(wine reg query "$KEY" /v "$1" 2>/dev/null | tr -d '\r' | awk -v n="$1" '$1 == n { print $2 " " $3 }')
    case $value in
      REG_DWORD*) printf '%d\n' "${value#REG_DWORD }" ;;
      *) printf '%s\n' "${value#REG_SZ }" ;;
    esac
  else
    value=$(sed -n "s/^\"$1\"=//p" "$TARVO_REGISTRY")
    case $value in
      dword:*) printf '%d\n' "0x${value#dword:}" ;;
      *) value=${value#\"}; value=${value%\"}; printf '%s\n' "${value//\\\\/\\}" ;;
    esac
  fi
}
expect_setting() {  # NAME VALUE CASE
  local stored
  stored=$(setting "$1")
  [ "$stored" = "$2" ] || fail "$3: $1 is stored as '$stored', expected '$2'"
}

DB="$WORK/handheld/TarvoPalmDB.pdb"
new_handheld() {
  rm -rf "$WORK/handheld"
  mkdir -p "$WORK/handheld"
  handheld make "$DB" --flags 0x90 --select USD,EUR,GBP
  cp "$DB" "$WORK/before.pdb"
}
show() { handheld show "$DB"; }

start_rate_service
current="$SERVICE_URL/cgi-bin/currency.pl?&S=$CLIENT_CODE"
request_line="GET /cgi-bin/currency.pl?&S=$CLIENT_CODE HTTP/1.0"

# The user turns the proxy on, names it, and gives the proxy's account.
configure "proxy set up" use-proxy host 127.0.0.1 port "$PROXY_PORT" authorize \
  user "$PROXY_USER" password "$PROXY_PASSWORD"
expect_setting Use_Proxy 1 "proxy set up"
expect_setting Proxy 127.0.0.1 "proxy set up"
expect_setting Port "$PROXY_PORT" "proxy set up"
expect_setting Proxy_Authorize 1 "proxy set up"
expect_setting UserName "$PROXY_USER" "proxy set up"
stored=$(setting Password)
[ -n "$stored" ] || fail "proxy set up: no stored password"
[ "$stored" != "$PROXY_PASSWORD" ] && [[ $stored != *"$PROXY_PASSWORD"* ]] ||
  fail "proxy set up: the password is stored in plain form"

# The refresh goes through the proxy: the service answers, the selected
# entries take its values and the handheld's request is marked done.
new_handheld
run_hotsync "$(program_path "$WORK/handheld")"
expect_status 0 "through the proxy"
expect_stdout "OK TarvoPalm" "through the proxy"
show | grep -qx 'request flags  0x83 0x00' || fail "through the proxy: flags are $(show | head -1)"
service_requests | grep -qxF -- "$request_line" ||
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
  "wrong password|password wrong-pw|1"
  "no authorisation|no-authorize|0"
)
for entry in "${refused_cases[@]}"; do
  IFS='|' read -r name step authorize <<<"$entry"
  # shellcheck disable=SC2086
  configure "$name" $step
  expect_setting Proxy_Authorize "$authorize" "$name"
  expect_setting Use_Proxy 1 "$name"
  new_handheld
  : >"$SERVICE_LOG"
  run_hotsync "$(program_path "$WORK/handheld")"
  expect_status 1 "$name"
  expect_stdout $'ERROR TarvoPalm\nTarvoPalm Conduit: Failed to connect - HTTP error' "$name"
  cmp -s "$DB" "$WORK/before.pdb" || fail "$name: the database changed"
  [ -s "$SERVICE_LOG" ] && fail "$name: the request passed the proxy: $(head -1 "$SERVICE_LOG")"
done

# The rate service as the proxy, with its own accounts. On the host the
# conduit's base address names a port where nothing listens, so only the
# proxy form can reach the service; under Wine the built-in address is the
# service's own.
stop_rate_service
htpasswd -cbB "$WORK/proxy-users" alice 'right pass' 2>/dev/null
start_rate_service --proxy-users "$WORK/proxy-users"
service_port=${SERVICE_URL##*:}
[ "${TARVO_WIN32:-}" = 1 ] || export TARVO_RATE_SERVICE_URL=http://127.0.0.1:1
origin=${TARVO_RATE_SERVICE_URL:-http://127.0.0.1:8765}
# The proxy is still on and its authorisation off, as the last case left them.
configure "service as proxy" host 127.0.0.1 port "$service_port" authorize user alice password 'right pass'
expect_setting Use_Proxy 1 "service as proxy"
expect_setting Port "$service_port" "service as proxy"
expect_setting Proxy_Authorize 1 "service as proxy"
new_handheld
: >"$SERVICE_LOG"
run_hotsync "$(program_path "$WORK/handheld")"
expect_status 0 "service as proxy"
expect_stdout "OK TarvoPalm" "service as proxy"
service_requests | grep -qxF "GET $origin/cgi-bin/currency.pl?&S=$CLIENT_CODE HTTP/1.0" ||
  fail "service as proxy: the service saw '$(cat "$SERVICE_LOG")'"
grep -F "\"GET $origin/cgi-bin/currency.pl" "$SERVICE_LOG" | grep -q '^[^ ]* - alice \[' ||
  fail "service as proxy: the log does not name the user"
grep -q 'right pass' "$SERVICE_LOG" && fail "service as proxy: the password is in the log"
reply=$(curl -s -x "127.0.0.1:$service_port" -U "alice:right pass" "$origin/cgi-bin/currency.pl?&S=$CLIENT_CODE")
for code in USD EUR GBP; do
  want=$(tr ';\r' '\n\n' <<<"$reply" | sed -n "s/^$code=//p")
  got=$(show | awk -v c="$code" '$1 == c { print $2 }')
  awk -v a="$got" -v b="$want" 'BEGIN { exit !(a != "" && b != "" && a - b < 1e-6 && b - a < 1e-6) }' ||
    fail "service as proxy: $code is '$got', the service gives '$want'"
done
for entry in "wrong password at the service|password wrong-pw" "no authorisation at the service|no-authorize"; do
  IFS='|' read -r name step <<<"$entry"
  # shellcheck disable=SC2086
  configure "$name" $step
  new_handheld
  : >"$SERVICE_LOG"
  run_hotsync "$(program_path "$WORK/handheld")"
  expect_status 1 "$name"
  expect_stdout $'ERROR TarvoPalm\nTarvoPalm Conduit: Failed to connect - HTTP error' "$name"
  cmp -s "$DB" "$WORK/before.pdb" || fail "$name: the database changed"
  grep -qF "HTTP/1.0\" 407" "$SERVICE_LOG" || fail "$name: the service did not answer 407: $(cat "$SERVICE_LOG")"
done

finish
