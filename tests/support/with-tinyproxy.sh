#!/usr/bin/env bash
# Runs a command beside a real HTTP proxy: writes a tinyproxy configuration
# with Basic authorisation, starts tinyproxy in the foreground on a free
# loopback port, waits until it listens, runs the command with
# TARVO_TINYPROXY_PORT, _USER and _PASSWORD set, and stops the proxy by its
# process id. Without tinyproxy it exits 77: the test is skipped.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../e2e/wait.sh"

work="${TARVO_TEST_TMP:-$(mktemp -d)}/tinyproxy"
mkdir -p "$work"
user=rateuser
password='s3cret-pw'

if ! command -v tinyproxy >/dev/null; then
  echo "skipped: tinyproxy is not installed" >&2
  exit 77
fi

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

pid=
for attempt in 1 2 3 4 5; do
  port=$(free_port)
  cat >"$work/tinyproxy.conf" <<CONF
Port $port
Listen 127.0.0.1
Timeout 30
Allow 127.0.0.1
BasicAuth $user $password
LogLevel Warning
MaxClients 20
CONF
  tinyproxy -d -c "$work/tinyproxy.conf" >"$work/tinyproxy.log" 2>&1 &
  pid=$!
  wait_until --while "$pid" listening "$port" && break
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; pid=
done
if [ -z "$pid" ]; then
  echo "tinyproxy did not start:" >&2
  cat "$work/tinyproxy.log" >&2
  exit 1
fi

TARVO_TINYPROXY_PORT=$port TARVO_TINYPROXY_USER=$user TARVO_TINYPROXY_PASSWORD=$password "$@"
status=$?
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
exit $status
