#!/bin/sh
# ship-strip.sh OBJCOPY FILE: strips FILE (in the working directory),
# keeping its symbols in FILE.debug beside it, named in FILE's debug link.
# objcopy stamps what it writes with SOURCE_DATE_EPOCH: the caller's (a
# release sets the date of its commit), else 0, so that the same sources
# give the same bytes.
set -eu
objcopy="$1" file="$2"
SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-0}"
export SOURCE_DATE_EPOCH
"$objcopy" --only-keep-debug "$file" "$file.debug"
"$objcopy" --strip-all --add-gnu-debuglink="$file.debug" "$file"
