#!/bin/bash
# hotsync --configure and --info on the host, with the dialog's user played
# by the script in TARVO_DIALOG: what the dialog shows, what OK and Esc
# leave in the registry, and when the first-start dialog is due. (Under
# Wine the real windows are driven by dialog_screens_test.sh.)
source "$TARVO_SOURCE_DIR/tests/e2e/lib.sh"

expect_stdout_has() {
  grep -qxF -- "$1" "$WORK/stdout" || { fail "$2: standard output lacks \"$1\""; sed 's/^/  stdout: /' "$WORK/stdout" >&2; }
}
expect_stdout_lacks() {
  if grep -qF -- "$1" "$WORK/stdout"; then fail "$2: standard output has \"$1\""; fi
}
expect_registry_has() {
  grep -qxF -- "$1" "$TARVO_REGISTRY" || { fail "$2: registry lacks $1"; sed 's/^/  registry: /' "$TARVO_REGISTRY" >&2; }
}

# A fresh machine: the default action shows the first-start dialog, closed
# here with its close box, and it stays due.
unset TARVO_DIALOG
for round in 1 2; do
  run_hotsync --info
  expect_status 0 "--info $round"
  expect_stdout_has 'form Form1 "TarvoPalm Conduit 1.01 Options (first start)"' "--info $round"
  expect_stdout_has '> close' "--info $round"
  expect_stdout_has 'GetConduitInfo(2): 0 0x00000000' "--info $round"
done

# --configure shows the stored settings; closing it saves nothing, but it
# loaded the settings, which made the key: the first start is over.
run_hotsync --configure
expect_status 0 "--configure closed"
expect_stdout_has 'form Form1 "TarvoPalm 3.02 Conduit Options"' "--configure closed"
expect_stdout_has '    check box CheckBox1 "Use HTTP Proxy" [ ]' "--configure closed"
expect_stdout_lacks 'Edit4' "--configure closed"
expect_stdout_has 'CfgConduit: 0' "--configure closed"
expect_stdout_lacks 'Use_Proxy' "--configure closed"
grep -q 'Use_Proxy' "$TARVO_REGISTRY" && fail "--configure closed: settings were saved"
run_hotsync --info
expect_stdout_lacks 'form Form1' "--info after --configure"
expect_stdout_has 'GetConduitInfo(2): 0 0x00000000' "--info after --configure"

# A user fills in a proxy with authorisation and presses OK.
export TARVO_DIALOG='check CheckBox1; set Edit4 proxy.local; set Edit5 " 3128 "; check CheckBox2;
type Edit6 alice; type Edit7 s3cret; show; click Button1'
run_hotsync --configure
expect_status 0 "--configure OK"
expect_stdout_has '    edit Edit4 "proxy.local"' "--configure OK"
expect_stdout_has '    edit Edit7 "******"' "--configure OK"
expect_stdout_has '  button Button3 "Apply"' "--configure OK"
expect_stdout_has 'CfgConduit: 0' "--configure OK"
expect_registry_has '"Use_Proxy"=dword:00000001' "--configure OK"
expect_registry_has '"Proxy"="proxy.local"' "--configure OK"
expect_registry_has '"Port"=dword:00000c38' "--configure OK"
expect_registry_has '"Proxy_Authorize"=dword:00000001' "--configure OK"
expect_registry_has '"UserName"="alice"' "--configure OK"
# The stored text may hold a backslash, which the file escapes as two.
stored=$(sed -n 's/^"Password"="\(.*\)"$/\1/p' "$TARVO_REGISTRY" | sed 's/\\\\/\\/g')
LC_ALL=C grep -qE '^[0-o]{23}$' <<<"$stored" || fail "--configure OK: no 23-character stored password ('$stored')"
grep -qF 's3cret' "$TARVO_REGISTRY" && fail "--configure OK: the password is stored in plain form"

# The next showing brings them back; Esc after a change keeps the stored ones.
export TARVO_DIALOG='set Edit5 9999; esc'
run_hotsync --configure
expect_stdout_has '    check box CheckBox2 "Proxy Authorization" [x]' "--configure Esc"
expect_stdout_has '    edit Edit5 "3128"' "--configure Esc"
expect_stdout_has '    edit Edit6 "alice"' "--configure Esc"
expect_stdout_has '    edit Edit7 "******"' "--configure Esc"
expect_registry_has '"Port"=dword:00000c38' "--configure Esc"

# A step the user cannot take stops the script; the dialog is closed and
# the run fails.
export TARVO_DIALOG='uncheck CheckBox1; set Edit6 bob; click Button1'
run_hotsync --configure
expect_status 64 "--configure hidden edit"
expect_stderr_has 'TARVO_DIALOG: step 2 (set Edit6 bob): Edit6 is hidden or disabled' "--configure hidden edit"
expect_stdout_has 'CfgConduit: 0' "--configure hidden edit"
expect_registry_has '"UserName"="alice"' "--configure hidden edit"

finish
