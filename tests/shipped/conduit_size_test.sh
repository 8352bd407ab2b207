#!/usr/bin/env bash
# The shipped conduit, stripped as it ships, stays within its budget of
# 450 KB (460,800 bytes). The linker keeps every function of each object it
# takes in, so one call into a unit that holds more than the conduit needs
# brings all of that unit along; this check says so when it happens, and
# names the sections, so the growth can be found before it ships.
set -euo pipefail

budget=$((450 * 1024))
dll="${1:-$TARVO_BUILD_DIR/bin/TarvoPalmConduit.dll}"
[ -f "$dll" ] || { echo "FAIL: no $dll" >&2; exit 1; }

size=$(stat -c %s "$dll")
if [ "$size" -gt "$budget" ]; then
  echo "FAIL: $(basename "$dll") is $size bytes, over its budget of $budget; its sections:" >&2
  i686-w64-mingw32-objdump -h "$dll" | while read -r index name hex _; do
    if [[ "$index" =~ ^[0-9]+$ ]]; then printf '  %-16s %d bytes\n' "$name" "$((16#$hex))" >&2; fi
  done
  exit 1
fi
echo "$(basename "$dll"): $size bytes of $budget"
