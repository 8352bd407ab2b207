# Shared by the refresh end-to-end scripts: the sample rate service, started
# on loopback and stopped by its process id. On host builds it takes a free
# port and the conduit is pointed at it through TARVO_RATE_SERVICE_URL; the
# Windows conduit has its address built in (127.0.0.1:8765), so under Wine
# the service takes that port, one script at a time.

# The service is a host program: under Wine it comes from a host build.
rate_service_program() {
  local candidate
  for candidate in "${TARVO_RATE_SERVICE_BIN:-}" "$TARVO_BUILD_DIR/bin/rate-service" \
                   "$TARVO_SOURCE_DIR"/build/*/bin/rate-service; do
    [ -n "$candidate" ] && [ -x "$candidate" ] && { printf '%s\n' "$candidate"; return 0; }
  done
  return 1
}

SERVICE_LOG="$WORK/rate-service.log"
service_pid=

# start_rate_service: leaves the base address in $SERVICE_URL.
start_rate_service() {
  local program port
  program=$(rate_service_program) || {
    echo "skipped: no host build of rate-service (set TARVO_RATE_SERVICE_BIN)"
    exit 77
  }
  : >"$SERVICE_LOG"
  if [ "${TARVO_WIN32:-}" = 1 ]; then
    port=8765
    if [ -z "${SERVICE_LOCK_HELD:-}" ]; then
      exec 9>"$TARVO_BUILD_DIR/rate-service-8765.lock"
      flock -w 600 9 || { echo "port 8765 stayed busy" >&2; exit 1; }
      SERVICE_LOCK_HELD=1
    fi
    "$program" 8765 2>"$SERVICE_LOG" &
    service_pid=$!
    for _ in $(seq 100); do
      (exec 3<>/dev/tcp/127.0.0.1/8765) 2>/dev/null && break
      sleep 0.05
    done
  else
    coproc SERVICE { exec "$program" 0 2>"$SERVICE_LOG"; }
    service_pid=$SERVICE_PID
    read -r -t 5 port <&"${SERVICE[0]}" || { echo "rate-service did not report its port" >&2; exit 1; }
    export TARVO_RATE_SERVICE_URL="http://127.0.0.1:$port"
  fi
  SERVICE_URL="http://127.0.0.1:$port"
  trap stop_rate_service EXIT
}

stop_rate_service() {
  if [ -n "$service_pid" ]; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
    service_pid=
  fi
}

CLIENT_CODE=10473-CONDUIT2-58210
if [ -f "$TARVO_BUILD_DIR/CMakeCache.txt" ]; then
  CLIENT_CODE=$(sed -n 's/^TARVO_SERVICE_CLIENT_CODE:[A-Z]*=//p' "$TARVO_BUILD_DIR/CMakeCache.txt")
fi

# The value the service gives for CODE at a URL, as a number.
service_rate() { curl -s "$1" | tr ';\r\n' '\n\n\n' | sed -n "s/^$2=//p"; }

