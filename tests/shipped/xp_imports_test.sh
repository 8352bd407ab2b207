#!/bin/bash
# Every function that a shipped file imports must be one that Windows XP
# SP3 offers. Without XP's own DLLs at hand, the mingw-w64 headers stand in
# for them: with _WIN32_WINNT and WINVER at 0x0501 they declare only what
# XP has, so a unit naming every imported function compiles only when each
# one is there. Usage: xp_imports_test.sh [FILE...] (default: the shipped
# files of the build, rate-service.exe among them, and the rate service's
# libraries as they will ship, in rate_import_check.exe, and its run as a
# Windows service, in service_run_check.exe).
set -euo pipefail

CC=i686-w64-mingw32-gcc
OBJDUMP=i686-w64-mingw32-objdump
work="${TARVO_TEST_TMP:-$(mktemp -d)}"
mkdir -p "$work"

files=("$@")
if [ "${#files[@]}" -eq 0 ]; then
  files=("$TARVO_BUILD_DIR/bin/TarvoPalmConduit.dll" "$TARVO_BUILD_DIR/bin/Setup.exe" "$TARVO_BUILD_DIR/bin/rate-service.exe"
         "$TARVO_BUILD_DIR/bin/rate_import_check.exe" "$TARVO_BUILD_DIR/bin/service_run_check.exe")
fi

# The system DLLs a shipped file may import from; anything else but the
# HotSync Manager's own two DLLs fails the check (psapi.dll, of XP too,
# has the process's memory counters that the rate service's metrics show;
# shell32.dll the common application data folder the service keeps its
# state in; mswsock.dll, Winsock's own since NT 4, the AcceptEx that the
# service's server accepts connections with).
system_dlls="kernel32.dll user32.dll gdi32.dll advapi32.dll comdlg32.dll comctl32.dll winspool.drv ws2_32.dll msvcrt.dll"
system_dlls+=" psapi.dll shell32.dll mswsock.dll"
hotsync_dlls="sync20.dll hslog20.dll"

# The C runtime's start-up and internal entry points: msvcrt.dll has had
# them since long before XP, but no public header declares them.
crt_internals="__getmainargs __set_app_type __setusermatherr __p__acmdln __p__commode __p__fmode __initenv
  __mb_cur_max _amsg_exit _initterm _iob _lock _unlock _onexit _cexit"

# DLL!function for every import by name, and DLL#ordinal for imports by number.
imports() {
  "$OBJDUMP" -p "$1" | awk '
    /^[ \t]*DLL Name:/ { dll = tolower($3); next }
    /^[ \t]*$/ { next }
    dll != "" && /^\t[0-9a-f]+\t +[0-9]+  [^ ]/ { print dll "!" $3; next }
    dll != "" && /^\t[0-9a-f]+\t +[0-9]+ *<none>/ { print dll "#" $2; next }
    /^The Export Tables|^PE File Base Relocations/ { dll = "" }'
}

status=0
for file in "${files[@]}"; do
  name="$(basename "$file")"
  list="$work/$name.imports"
  imports "$file" | sort -u >"$list"
  if [ ! -s "$list" ]; then
    echo "FAIL: $name: no imports found (not a PE file?)" >&2
    status=1
    continue
  fi
  unit="$work/$name.c"
  {
    echo '#define WIN32_LEAN_AND_MEAN'
    echo '#include <winsock2.h>'
    echo '#include <ws2tcpip.h>'
    echo '#include <windows.h>'
    echo '#include <commdlg.h>'
    echo '#include <commctrl.h>'
    echo '#include <winspool.h>'
    echo '#include <wincrypt.h>'
    echo '#include <sddl.h>'
    echo '#include <psapi.h>'
    echo '#include <aclapi.h>'
    echo '#include <shlobj.h>'
    echo '#include <mswsock.h>'
    echo '#include <ntsecapi.h>'
    for header in assert stdio stdlib string time locale signal setjmp errno wchar io process sys/types sys/stat; do
      echo "#include <$header.h>"
    done
    echo 'void named(const void*);'
    echo 'void all_imports(void) {'
  } >"$unit"
  while IFS= read -r entry; do
    case "$entry" in
      *'#'*)
        echo "FAIL: $name: imports $entry by ordinal; the check cannot tell what that is" >&2
        status=1
        continue
        ;;
    esac
    dll="${entry%%!*}"
    function="${entry#*!}"
    if [[ " $hotsync_dlls " == *" $dll "* ]]; then continue; fi
    if [[ " $system_dlls " != *" $dll "* ]]; then
      echo "FAIL: $name: imports from $dll ($function), which is not a system DLL of Windows XP" >&2
      status=1
      continue
    fi
    if [ "$dll" = msvcrt.dll ] && [[ " $(echo $crt_internals) " == *" $function "* ]]; then continue; fi
    printf '  named((const void*)&%s); /* %s */\n' "$function" "$dll" >>"$unit"
  done <"$list"
  echo '}' >>"$unit"
  if ! LC_ALL=C "$CC" -fsyntax-only -D_WIN32_WINNT=0x0501 -DWINVER=0x0501 -D__MINGW_USE_VC2005_COMPAT \
        -Werror=implicit-function-declaration "$unit" 2>"$work/$name.errors"; then
    echo "FAIL: $name imports functions that Windows XP SP3 does not declare:" >&2
    grep -o "'[A-Za-z_0-9]*' undeclared" "$work/$name.errors" | sort -u | sed 's/^/  /' >&2 ||
      sed 's/^/  /' "$work/$name.errors" >&2
    status=1
  else
    echo "$name: $(wc -l <"$list") imports, all on Windows XP SP3"
  fi
done
exit "$status"
