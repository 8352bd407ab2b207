#!/usr/bin/env bash
# The rate service's sources and store as they ship for Windows, under
# Wine: rate_import_check.exe (built with the -win32 compilers, libcurl
# over mbedTLS, SQLite) imports the euro rates' daily document over HTTPS
# from a loopback server whose certificate a test CA signed, and stores
# the document's rates. The server takes TLS 1.2 at the least, as the
# central banks' servers do.
#
# After an import, the metrics page: the import counted, and the
# process's own families as the Prometheus client libraries give them on
# Windows (handles as descriptors where the system counts them, the
# system's bound of them, private and working-set bytes), with none of
# those only Linux has.
#
# Whom the fetch trusts: with no CA file given, the CA bundle beside the
# program and nothing else (Mozilla's roots alone refuse the test server;
# Mozilla's roots with the test CA added take it); a CA file given is the
# only trust, whatever lies beside the program; without a bundle an HTTPS
# fetch fails saying where it looked, while plain HTTP needs none.
source "$TARVO_SOURCE_DIR/tests/e2e/lib.sh"

program="$TARVO_BUILD_DIR/bin/rate_import_check.exe"
mozilla="$TARVO_BUILD_DIR/bin/ca-certificates.crt"
[ -f "$program" ] && [ -f "$mozilla" ] || { echo "FAIL: $program or $mozilla is not built" >&2; exit 1; }
grep -q 'BEGIN CERTIFICATE' "$mozilla" || { echo "FAIL: $mozilla holds no certificate" >&2; exit 1; }

source "$TARVO_SOURCE_DIR/tests/shipped/test-ca.sh"
make_test_cas
mkdir -p "$WORK/root"
cp "$TARVO_SOURCE_DIR/tests/service/fixtures/ecb-daily.xml" "$WORK/root/"
trap stop_upstreams EXIT
start_upstream https "$WORK/root" https
start_upstream http "$WORK/root"
https_url="$https_base/ecb-daily.xml"
http_url="$http_base/ecb-daily.xml"

# install FOLDER [BUNDLE...]: the program in a folder of its own, with the
# bundles given, joined, as the one beside it.
install() {
  local folder="$WORK/$1"
  shift
  mkdir -p "$folder"
  ln -f "$program" "$folder/rate_import_check.exe" 2>/dev/null || cp "$program" "$folder/"
  [ "$#" -gt 0 ] && cat "$@" >"$folder/ca-certificates.crt"
  return 0
}
install mozilla "$mozilla"
install mozilla-and-test-ca "$mozilla" "$WORK/test-ca.pem"
install no-bundle

# import NAME FOLDER URL [CA-FILE]: runs the program of FOLDER with a store
# of its own; its status, output and log in $WORK/NAME.*.
import() {
  local name="$1" folder="$WORK/$2" url="$3" status=0
  shift 3
  local ca=()
  [ "$#" -gt 0 ] && ca=("$(program_path "$1")")
  wine "$folder/rate_import_check.exe" "$(program_path "$WORK/$name.store")" "$url" "${ca[@]}" \
    >"$WORK/$name.stdout" 2>"$WORK/$name.stderr" </dev/null || status=$?
  echo "$status" >"$WORK/$name.status"
}
expect_imported() {
  local name="$1"
  [ "$(cat "$WORK/$name.status")" = 0 ] ||
    { fail "$name: exit status $(cat "$WORK/$name.status"), not 0: $(cat "$WORK/$name.stderr")"; return; }
  # Every rate of the published day, and nothing else.
  python3 - "$WORK/root/ecb-daily.xml" "$WORK/$name.stdout" <<'PY' || fail "$name: the stored rates are not the document's"
import sys, xml.etree.ElementTree as tree
published = {}
for cube in tree.parse(sys.argv[1]).iter():
    if cube.get("time"):
        day = cube.get("time")
        for rate in cube:
            published[(day, rate.get("currency"))] = float(rate.get("rate"))
stored = {}
for line in open(sys.argv[2]):
    day, code, rate = line.split()
    stored[(day, code)] = float(rate)
if not published or set(stored) != set(published):
    sys.exit("stored %s, published %s" % (sorted(stored), sorted(published)))
for key, rate in published.items():
    if abs(stored[key] - rate) > 1e-12 * rate:
        sys.exit("%s: stored %r, published %r" % (key, stored[key], rate))
PY
  python3 - "$WORK/$name.stderr" <<'PY' || fail "$name: the metrics page is not the Windows one: $(cat "$WORK/$name.stderr")"
import re, sys, time
text = open(sys.argv[1], errors="replace").read()
values = dict(re.findall(r"^(process_\w+) (\S+)$", text, re.M))
wanted = {"process_cpu_seconds_total", "process_max_fds", "process_virtual_memory_bytes",
          "process_resident_memory_bytes", "process_start_time_seconds"}
# (The handles where the system counts them: Wine does not.)
if set(values) - {"process_open_fds"} != wanted:
    sys.exit("process families %s, not %s" % (sorted(values), sorted(wanted)))
v = {name: float(value) for name, value in values.items()}
if v["process_max_fds"] != 16777216 or not 3 <= v.get("process_open_fds", 3) < 16777216:
    sys.exit("handles %r of %r" % (v.get("process_open_fds"), v["process_max_fds"]))
if v["process_resident_memory_bytes"] < 1 << 20 or v["process_virtual_memory_bytes"] < 1 << 20 or v["process_cpu_seconds_total"] < 0:
    sys.exit("memory or time: %r" % v)
if not time.time() - 3600 < v["process_start_time_seconds"] <= time.time() + 1:
    sys.exit("started at %r" % v["process_start_time_seconds"])
if 'rate_service_fetches_total{source="ecb",result="imported"} 1\n' not in text:
    sys.exit("the import is not counted")
PY
}
expect_refused() {
  local name="$1" reason="$2"
  [ "$(cat "$WORK/$name.status")" = 1 ] || fail "$name: exit status $(cat "$WORK/$name.status"), not 1"
  [ ! -s "$WORK/$name.stdout" ] || fail "$name: stored rates: $(cat "$WORK/$name.stdout")"
  grep -qiE "$reason" "$WORK/$name.stderr" || fail "$name: the log does not say /$reason/: $(cat "$WORK/$name.stderr")"
}

import bundle-with-test-ca mozilla-and-test-ca "$https_url"
expect_imported bundle-with-test-ca
import bundle-without-test-ca mozilla "$https_url"
expect_refused bundle-without-test-ca 'BADCERT_NOT_TRUSTED'
import ca-file-over-bundle mozilla "$https_url" "$WORK/test-ca.pem"
expect_imported ca-file-over-bundle
import other-ca-file-over-bundle mozilla-and-test-ca "$https_url" "$WORK/other-ca.pem"
expect_refused other-ca-file-over-bundle 'BADCERT_NOT_TRUSTED'
import no-bundle no-bundle "$https_url"
expect_refused no-bundle 'no CA bundle at .*no-bundle\\ca-certificates\.crt'
import no-bundle-plain-http no-bundle "$http_url"
expect_imported no-bundle-plain-http

finish
