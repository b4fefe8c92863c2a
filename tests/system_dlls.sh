#!/usr/bin/env bash
# The Windows programs need only the system's DLLs: the compiler's runtime (libgcc, libstdc++,
# winpthreads) is linked in. Usage: system_dlls.sh OBJDUMP PROGRAM...
set -euo pipefail
objdump="$1"; shift
system_dlls='^(kernel32|msvcrt|user32|gdi32|advapi32|ole32|oleaut32|shell32|comctl32|comdlg32|quartz|strmiids|uuid|ws2_32|winmm|version|shlwapi|ntdll)\.dll$'
failures=0
for program in "$@"; do
  dlls=$("$objdump" -p "$program" | awk '/DLL Name:/ { print tolower($3) }')
  if [ -z "$dlls" ]; then
    echo "$program: no import table read"
    failures=$((failures + 1))
  fi
  for dll in $dlls; do
    if ! grep -qE "$system_dlls" <<<"$dll"; then
      echo "$program imports $dll"
      failures=$((failures + 1))
    fi
  done
done
echo "$# programs checked, $failures failures"
[ "$failures" = 0 ]
