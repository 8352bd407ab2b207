#!/bin/bash
# The examples of "Using it" (docs/using-it.md), run in order in one shell
# as a person would run them from the top of a clone, against this build;
# then what they printed is checked, line by line in order. The examples
# are the fenced blocks marked "sh using-it" in that page.
set -euo pipefail

for tool in curl pdftotext perl; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

WORK="$TARVO_TEST_TMP"
rm -rf "$WORK"
mkdir -p "$WORK/clone/build"
# The top of a clone as the examples see it: this build, the scripts and
# the sample rates.
ln -s "$TARVO_BUILD_DIR" "$WORK/clone/build/host"
ln -s "$TARVO_SOURCE_DIR/scripts" "$WORK/clone/scripts"
ln -s "$TARVO_SOURCE_DIR/tests" "$WORK/clone/tests"

{
  echo 'set -euo pipefail'
  echo 'trap '\''kill $(jobs -p) 2>/dev/null || true'\'' EXIT'
  awk '/^```sh using-it$/ { block = 1; print "echo \"### block " ++n "\""; next }
       block && /^```$/ { block = 0; next }
       block { print }' "$TARVO_SOURCE_DIR/docs/using-it.md"
} >"$WORK/examples.sh"
blocks=$(grep -c '^echo "### block' "$WORK/examples.sh" || true)
[ "$blocks" -ge 10 ] || { echo "FAIL: found $blocks example blocks in docs/using-it.md"; exit 1; }

status=0
(cd "$WORK/clone" && env -u TARVO_RATE_SERVICE_URL -u TARVO_PRINT_TO -u TARVO_PRINT_DIALOG -u TARVO_DIALOG \
   -u TARVO_MESSAGE_BOX HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config" \
   timeout 120 bash "$WORK/examples.sh") >"$WORK/output" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  echo "FAIL: the examples ended with exit status $status"
  sed 's/^/  /' "$WORK/output"
  exit 1
fi
[ ! -e "$WORK/home/.config/tarvopalm" ] || { echo "FAIL: the examples wrote the default registry file"; exit 1; }

# Each line (an extended regular expression) below the one before it.
failures=0
line=0
while IFS= read -r pattern; do
  [ -z "$pattern" ] && continue
  found=$(tail -n +"$((line + 1))" "$WORK/output" | grep -nE -m1 -- "$pattern" | cut -d: -f1 || true)
  if [ -z "$found" ]; then
    echo "FAIL: after line $line of the output, nothing matches: $pattern"
    failures=$((failures + 1))
  else
    line=$((line + found))
  fi
done <<'EXPECTED'
^### block 2$
^request flags  0x80 0x00$
^  USD +0\.000000  none$
^### block 4$
^OK TarvoPalm$
^request flags  0x83 0x00$
^  USD +1\.068600  2024-06-14 14:15:00$
^### block 5$
^OK TarvoPalm$
^updated        2003-03-05 14:15:00$
^  USD +1\.081500  2003-03-05 14:15:00$
^### block 6$
^Print dialog: pages 1-1 offered, answered all$
^OK TarvoPalm$
Currency Rates
Currency Basis: EUR
Euro +EUR +1\.00000$
^### block 7$
^> click Button1$
^CfgConduit: 0$
^"Use_Proxy"=dword:00000001$
^"Proxy"="127\.0\.0\.1"$
^"Port"=dword:0000[0-9a-f]{4}$
^OK TarvoPalm$
"GET http://127\.0\.0\.1:[0-9]+/cgi-bin/currency\.pl\?&S=[0-9]{5}-CONDUIT2-[0-9]{5} HTTP/1\.0" 200
^### block 8$
^> uncheck CheckBox1$
^OK TarvoPalm$
^### block 9$
^ERROR TarvoPalm$
^TarvoPalm Conduit: Failed to connect - Connection failed$
^exit status 1$
^### block 10$
^TarvoPalm Conduit installer$
sucessfully installed\.
^\[HKEY_CURRENT_USER\\Software\\U\.S\. Robotics\\Pilot Desktop\\Application1\]$
^"Conduit"=".*/TarvoPalmConduit\.dll"$
allready registered\.
^0$
EXPECTED
if [ "$failures" -ne 0 ]; then
  sed 's/^/  output: /' "$WORK/output"
  exit 1
fi
echo "all checks passed ($blocks blocks)"
