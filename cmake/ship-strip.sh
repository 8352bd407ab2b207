#!/bin/sh
# ship-strip.sh OBJCOPY SOURCE_DIR FILE: strips FILE (in the working
# directory), keeping its symbols in FILE.debug beside it, named in FILE's
# debug link. objcopy stamps what it writes with SOURCE_DATE_EPOCH: the
# caller's, else the date of the source tree's last commit, else 0, so that
# the same sources give the same bytes.
set -eu
objcopy="$1" source="$2" file="$3"
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH="$(git -C "$source" log -1 --format=%ct 2>/dev/null || true)"
  [ -n "$SOURCE_DATE_EPOCH" ] || SOURCE_DATE_EPOCH=0
fi
export SOURCE_DATE_EPOCH
"$objcopy" --only-keep-debug "$file" "$file.debug"
"$objcopy" --strip-all --add-gnu-debuglink="$file.debug" "$file"
