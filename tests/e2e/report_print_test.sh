#!/bin/bash
# A HotSync whose handheld asks for a print, and the report that comes out
# of the printer, read back as text. On host: the PDF printer and the print
# dialog answered from the environment. Under Wine: a private print queue
# on its own CUPS daemon (a local socket only, no sharing, no discovery) and
# the real print dialog, pressed as a user would press it.
source "$TARVO_SOURCE_DIR/tests/e2e/lib.sh"

DB="$WORK/handheld/TarvoPalmDB.pdb"

# The first 55 currencies selected; two of them (ALL, DZD) without a rate,
# so 53 are listed: page 1 holds rows 1 to 50, page 2 rows 51 to 53. Each
# listed currency's rate is its position + 1, against a U.S. dollar of 2.
new_handheld() {
  rm -rf "$WORK/handheld"
  mkdir -p "$WORK/handheld"
  local codes rates=() position=0
  codes=$(currency_codes | head -n 55)
  for code in $codes; do
    position=$((position + 1))
    case $code in ALL | DZD) continue ;; esac
    rates+=(--rate "$code=$position")
  done
  handheld make "$DB" --flags 0x20 --basis USD --select "$(echo $codes | tr ' ' ,)" \
    "${rates[@]}" --rate USD=2
}

# expect_in_order TEXTFILE WHAT PATTERN...: each extended regular
# expression matches a line below the one before it.
expect_in_order() {
  local file=$1 what=$2 after=0 pattern line
  shift 2
  for pattern in "$@"; do
    line=$(tail -n +"$((after + 1))" "$file" | grep -nE -m1 -- "$pattern" | cut -d: -f1 || true)
    if [ -z "$line" ]; then
      fail "$what: no line matching '$pattern' after line $after"
      sed 's/^/  text: /' "$file" >&2
      return
    fi
    after=$((after + line))
  done
}

PAGE1=('Page 1$' '^ *Currency Rates$' '^ *N/A$' '^ *Source: Tarvo for Palm, v\.3\.01 by Quenlis \(.+\)$'
       '^ *Currency Basis: USD$' '^ *N +Currency +Symbol +Exchange Rate$' '^ *_{76}$'
       '^ *1\. +Afghanistan Afghani +AFA +0\.50000$' '^ *2\. +Andorran Franc +ADF +2\.00000$'
       '^ *50\. +Finnish Mark +FIM +26\.00000$' '^ *_{76}$'
       '^ *Please note: Only selected currencies are printed\. To select more currencies, please, go to Menu/Currency/Rates\.$')
PAGE2=('Page 2$' '^ *Currency Rates$' '^ *51\. +French Franc +FRF +26\.50000$'
       '^ *53\. +German Mark +DEM +27\.50000$' '^ *_{76}$' '^ *Please note: ')

# pdf_text PDF: the document's text as laid out, one file per run.
pdf_text() { pdftotext -layout "$1" "$1.txt" && echo "$1.txt"; }
pdf_pages() { pdfinfo "$1" | sed -n 's/^Pages: *//p'; }

if [ "${TARVO_WIN32:-}" != 1 ]; then
  export TARVO_PRINT_TO="$WORK/rate-report.pdf"

  new_handheld
  TARVO_PRINT_DIALOG=all run_hotsync "$WORK/handheld"
  expect_status 0 "all pages"
  expect_stdout "OK TarvoPalm" "all pages"
  expect_stderr_has "Print dialog: pages 1-2 offered, answered all" "all pages"
  [ "$(pdf_pages "$TARVO_PRINT_TO")" = 2 ] || fail "all pages: $(pdf_pages "$TARVO_PRINT_TO") pages, expected 2"
  expect_in_order "$(pdf_text "$TARVO_PRINT_TO")" "all pages" "${PAGE1[@]}" "${PAGE2[@]}"

  new_handheld
  rm -f "$TARVO_PRINT_TO"
  TARVO_PRINT_DIALOG=2-2 run_hotsync "$WORK/handheld"
  expect_status 0 "page 2"
  [ "$(pdf_pages "$TARVO_PRINT_TO")" = 1 ] || fail "page 2: $(pdf_pages "$TARVO_PRINT_TO") pages, expected 1"
  text=$(pdf_text "$TARVO_PRINT_TO")
  expect_in_order "$text" "page 2" "${PAGE2[@]}"
  ! grep -qE 'Afghanistan|Page 1' "$text" || fail "page 2: page 1 printed too"

  new_handheld
  rm -f "$TARVO_PRINT_TO"
  TARVO_PRINT_DIALOG=cancel run_hotsync "$WORK/handheld"
  expect_status 0 "cancelled"
  expect_stdout "OK TarvoPalm" "cancelled"
  [ ! -e "$TARVO_PRINT_TO" ] || fail "cancelled: a report was written"
  finish
  exit 0
fi

for tool in cupsd lpadmin lpstat ps2pdf xvfb-run xdotool pdftotext; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed (packages cups, printer-driver-cups-pdf, libcups2:i386, ghostscript, xdotool)"
    exit 77
  fi
done
[ -f /usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd ] || { echo "skipped: no CUPS-PDF driver (package printer-driver-cups-pdf)"; exit 77; }

# The private CUPS daemon with its one PDF queue; a printer installed in
# this prefix touches no other test's. The print filters run as CUPS's own
# user, so the daemon's folders are in a scratch directory made for the run
# that this user can enter wherever the checkout lies.
source "$TARVO_SOURCE_DIR/scripts/lib.sh"
export WINEPREFIX="$WORK/wineprefix"
CUPS=$(mktemp -d "${TMPDIR:-/tmp}/tarvo-cups.XXXXXX")
chmod 755 "$CUPS"
cleanup() {
  kill "${TARVO_CUPSD_PID:-}" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX" "$CUPS"
}
trap cleanup EXIT
tarvo_pdf_queue "$CUPS" || fail "the print queue could not be made"
JOB="$TARVO_PDF_JOB"
# A print dialog opened while the new prefix is still settling closes at
# once, as if there were no printer: let it settle first.
wineboot -i >/dev/null 2>&1
wineserver -w

# wait_for_job: until the queue is empty and the job's file is written.
job_written() { [ -z "$(lpstat -o 2>/dev/null)" ] && [ -s "$JOB" ]; }
wait_for_job() { wait_until job_written; }

# The dialog's own controls, read and pressed from a thread of the program.
set +e
timeout 300 xvfb-run -a wine "$TARVO_BUILD_DIR/tests/platform/DialogsWin32Test.exe" \
  --gtest_filter='PrintDialogTest.*' --gtest_brief=1 >"$WORK/dialog-test.out" 2>&1
dialog_status=$?
set -e
[ "$dialog_status" = 0 ] || { fail "print dialog test: exit status $dialog_status"; cat "$WORK/dialog-test.out" >&2; }
grep -q 'PASSED  \] 3 tests' "$WORK/dialog-test.out" || { fail "print dialog test: not all three ran"; cat "$WORK/dialog-test.out" >&2; }

# One HotSync, the print dialog pressed (Return on its default button) once
# it shows; the Windows printer driver's PostScript made into a PDF to read.
new_handheld
rm -f "$JOB"
cat >"$WORK/press.sh" <<EOF
source "$TARVO_SOURCE_DIR/tests/e2e/wait.sh"
wine "$TARVO_BUILD_DIR/bin/hotsync.exe" "$(program_path "$WORK/handheld")" >"$WORK/stdout.raw" 2>"$WORK/stderr.raw" &
hotsync=\$!
dialog=\$(timeout 60 xdotool search --sync --onlyvisible --name '^Print\$' | head -n 1)
# Return on its default button until the dialog has gone: a key that comes
# before the dialog takes input is lost, and is pressed again a moment later.
gone() { ! xdotool search --onlyvisible --name '^Print\$' >/dev/null 2>&1; }
press() { gone || { xdotool windowfocus --sync "\$dialog" key Return 2>/dev/null; sleep 0.5; gone; }; }
if [ -n "\$dialog" ]; then wait_until press; fi
wait \$hotsync
echo \$? >"$WORK/status"
EOF
timeout 300 xvfb-run -a bash "$WORK/press.sh" 2>/dev/null || true
status=$(cat "$WORK/status" 2>/dev/null || echo none)
tr -d '\r' <"$WORK/stdout.raw" >"$WORK/stdout"
tr -d '\r' <"$WORK/stderr.raw" >"$WORK/stderr"
[ "$status" = 0 ] || fail "HotSync under Wine: exit status $status"
expect_stdout "OK TarvoPalm" "HotSync under Wine"
if wait_for_job && ps2pdf "$JOB" "$WORK/wine-report.pdf"; then
  [ "$(pdf_pages "$WORK/wine-report.pdf")" = 2 ] || fail "HotSync under Wine: $(pdf_pages "$WORK/wine-report.pdf") pages"
  expect_in_order "$(pdf_text "$WORK/wine-report.pdf")" "HotSync under Wine" "${PAGE1[@]}" "${PAGE2[@]}"
else
  fail "HotSync under Wine: no print job came out"
  sed 's/^/  cups: /' "$CUPS/log/error_log" >&2 || true
fi

finish
