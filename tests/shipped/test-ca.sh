# Shared by the Windows HTTPS tests: a test CA, a second CA that signed
# nothing, the server's certificate for localhost signed by the first (the
# server is asked for by name: the TLS library checks a certificate's DNS
# names, not its IP addresses), and the loopback upstream server serving
# a folder over HTTPS or HTTP.
#
# make_test_cas: $WORK/test-ca.pem, $WORK/other-ca.pem, and
# $WORK/server.pem with its key $WORK/server-key.pem.
make_test_cas() {
  local ca
  for ca in test-ca other-ca; do
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=$ca" \
      -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
      -keyout "$WORK/$ca-key.pem" -out "$WORK/$ca.pem" 2>/dev/null
  done
  openssl req -newkey rsa:2048 -nodes -subj /CN=localhost -keyout "$WORK/server-key.pem" -out "$WORK/server.csr" \
    2>/dev/null
  openssl x509 -req -in "$WORK/server.csr" -CA "$WORK/test-ca.pem" -CAkey "$WORK/test-ca-key.pem" -CAcreateserial \
    -days 2 -extfile <(printf 'subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n') \
    -out "$WORK/server.pem" 2>/dev/null
}

# start_upstream NAME ROOT [https]: the upstream server serving the folder
# ROOT (over HTTPS with the certificate above when asked); sets NAME_base
# to its address (scheme://localhost:PORT). The script's EXIT trap is to
# call stop_upstreams.
upstreams=()
start_upstream() {
  local name="$1" root="$2" scheme=http
  local tls=()
  if [ "${3:-}" = https ]; then
    scheme=https
    tls=(--cert "$WORK/server.pem" --key "$WORK/server-key.pem")
  fi
  python3 "$TARVO_SOURCE_DIR/tests/service/upstream-server.py" --root "$root" "${tls[@]}" >"$WORK/$name.out" 2>&1 &
  upstreams+=($!)
  wait_until --while "$!" has_match "$WORK/$name.out" '^listening on ' ||
    { echo "FAIL: the $name server did not start: $(cat "$WORK/$name.out")" >&2; exit 1; }
  printf -v "${name}_base" '%s://localhost:%s' "$scheme" "$(sed -n 's/^listening on 127\.0\.0\.1://p' "$WORK/$name.out")"
}
stop_upstreams() {
  local pid
  for pid in "${upstreams[@]}"; do kill "$pid" 2>/dev/null; done
  return 0
}
