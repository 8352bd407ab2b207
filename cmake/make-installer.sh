#!/bin/sh
# make-installer.sh MAKENSIS SCRIPT OUTFILE VERSION FILE...: the NSIS
# installer OUTFILE of SCRIPT, holding FILEs. Nothing of this machine
# reaches the installer (the script keeps no file dates, and the files are
# taken from a folder of their own), so the same files give the same bytes.
set -eu
makensis="$1" script="$2" outfile="$3" version="$4"
shift 4
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
bytes=0
for file in "$@"; do
  cp "$file" "$stage/"
  bytes=$((bytes + $(wc -c <"$file")))
done
# 3.02 -> 3.2.0.0 for the version resource.
major="${version%%.*}" minor="${version#*.}"
minor="$(expr "$minor" + 0)"
"$makensis" -V2 -INPUTCHARSET UTF8 -NOCD \
  -DVERSION="$version" -DVERSION4="$major.$minor.0.0" -DSTAGE="$stage" \
  -DOUTFILE="$outfile.tmp" -DORIGINAL_FILENAME="$(basename "$outfile")" -DSIZE_KB="$(((bytes + 1023) / 1024))" "$script"
mv "$outfile.tmp" "$outfile"
