#!/usr/bin/env bash
# The rate service address is checked when a build is configured: only
# http://HOST[:PORT] passes, and the release's names and README.txt are
# written for the address that passed.
set -euo pipefail
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
failures=0
work="$TARVO_TEST_TMP"
rm -rf "$work"
mkdir -p "$work"

configure() {  # URL: the output in $output, the status in $status
  rm -rf "$work/build"
  status=0
  output="$(cmake -S "$TARVO_SOURCE_DIR/tests/cmake/rate-service-url" -B "$work/build" \
    -DTARVO_SOURCE_DIR="$TARVO_SOURCE_DIR" -DTARVO_RATE_SERVICE_URL="$1" 2>&1)" || status=$?
}

# Refused, each with the form the address must have.
for url in https://rates.example.com http://rates.example.com/ http://rates.example.com/cgi-bin \
           http://rates.example.com:0 http://rates.example.com:65536 http://rates.example.com:08080 \
           http://rates.example.com: "http://rates example.com" http:// rates.example.com \
           http://-rates.example.com http://user@rates.example.com "http://[::1]:8765"; do
  configure "$url"
  [ "$status" != 0 ] || fail "$url was taken"
  grep -q "TARVO_RATE_SERVICE_URL is \"" <<<"$output" || fail "$url: the refusal does not name the setting: $output"
done

# Taken: the names, and the README's paragraph for a service on this PC or
# on the host named.
while IFS='|' read -r url name says; do
  configure "$url"
  [ "$status" = 0 ] || { fail "$url was refused: $output"; continue; }
  grep -qxF -- "-- release name: $name" <<<"$output" || fail "$url: the release is not named $name: $output"
  tr -d '\r' <"$work/build/README.txt" | tr '\n' ' ' | grep -qF -- "$says" ||
    fail "$url: README.txt does not say \"$says\""
  grep -qF "$name-setup.exe" "$work/build/README.txt" || fail "$url: README.txt does not name $name-setup.exe"
  [ "$(grep -c $'\r$' "$work/build/README.txt")" = "$(wc -l <"$work/build/README.txt")" ] ||
    fail "$url: README.txt has lines without CR LF"
  if grep -q '@[A-Z_]*@' "$work/build/README.txt"; then fail "$url: README.txt holds an unfilled placeholder"; fi
  tr -d '\r' <"$work/build/README.txt" | tr '\n' ' ' | grep -qF "as of 2025-06-13 (Debian's ca-certificates 20230311+deb12u1)" ||
    fail "$url: README.txt does not give the CA bundle's date"
done <<'CASES'
http://127.0.0.1:8765|TarvoPalm-3.02|asks for the rates at http://127.0.0.1:8765: the TarvoPalm rate service on this PC itself, a Windows service that the installer installs and starts
http://localhost:9000|TarvoPalm-3.02-localhost-9000|a TarvoPalm rate service on this PC itself. The installer's component "Rate service on this PC" installs one
http://rates.example.com|TarvoPalm-3.02-rates.example.com|asks for the rates at rates.example.com (http://rates.example.com): there is nothing to set
http://rates.example.com|TarvoPalm-3.02-rates.example.com|"Rate service on this PC" is not needed, and not checked
http://Rates.Example.COM:8080|TarvoPalm-3.02-rates.example.com-8080|asks for the rates at Rates.Example.COM (http://Rates.Example.COM:8080): there is nothing to set
http://10.1.2.3:65535|TarvoPalm-3.02-10.1.2.3-65535|there is nothing to set
CASES

[ "$failures" = 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "all checks passed"
