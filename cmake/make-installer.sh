#!/bin/sh
# make-installer.sh MAKENSIS SCRIPT OUTFILE VERSION [-DSYMBOL]... FILE...:
# the NSIS installer OUTFILE of SCRIPT, holding FILEs, one of them
# README.txt; each SYMBOL is defined for the script.
# Nothing of this machine reaches the installer (the script keeps no file
# dates, and the files are taken from a folder of their own), so the same
# files give the same bytes.
set -eu
makensis="$1" script="$2" outfile="$3" version="$4"
shift 4
symbols=""
while [ "$#" -gt 0 ] && [ "${1#-D}" != "$1" ]; do
  symbols="$symbols $1"
  shift
done
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
for file in "$@"; do
  cp "$file" "$stage/"
done
# The installer's readme page: README.txt's first screen (its title and the
# sections "What it does" and "Which rate service", up to the heading that
# follows them) as rich text, for the proportional font of the page: a
# heading (a line underlined with "=" or "-") larger and in bold, without its
# underline, the lines of a paragraph joined.
awk '
  { sub(/\r$/, ""); line[NR] = $0 }
  END {
    printf "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Tahoma;}}\\f0\\fs16\n"
    for (i = 1; i <= NR; i++) {
      text = line[i]
      gsub(/\\/, "\\\\", text); gsub(/\{/, "\\{", text); gsub(/\}/, "\\}", text)
      if (text != "" && line[i + 1] ~ /^(=+|-+)$/) {
        if (seen) break
        seen = line[i] == "Which rate service"
        if (line[i + 1] ~ /^=/) printf "{\\b\\fs20 %s}\\par\\par\n", text
        else printf "{\\b\\fs18 %s}\\par\n", text
        i++
      } else if (text == "") {
        if (open) printf "\\par\\par\n"
        open = 0
      } else {
        printf "%s%s", (open ? " " : ""), text
        open = 1
      }
    }
    if (open) printf "\\par\n"
    print "}"
    exit !seen
  }
' "$stage/README.txt" >"$stage/readme-page.rtf" || {
  echo "make-installer.sh: README.txt has no section \"Which rate service\"" >&2
  exit 1
}
# 3.02 -> 3.2.0.0 for the version resource.
major="${version%%.*}" minor="${version#*.}"
minor="$(expr "$minor" + 0)"
# shellcheck disable=SC2086
"$makensis" -V2 -INPUTCHARSET UTF8 -NOCD $symbols \
  -DVERSION="$version" -DVERSION4="$major.$minor.0.0" -DSTAGE="$stage" -DREADME_PAGE="$stage/readme-page.rtf" \
  -DOUTFILE="$outfile.tmp" -DORIGINAL_FILENAME="$(basename "$outfile")" "$script"
mv "$outfile.tmp" "$outfile"
