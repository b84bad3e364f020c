#!/usr/bin/env bash
# Every shipped .exe and .dll must import only Windows system DLLs, so the
# program runs on a clean Windows without MinGW runtime files beside it.
# A program's own imports (those bound at load, before any of its code runs)
# must moreover be known DLLs: the system always takes those from its own
# folder, so a file planted beside the program under such a name is never
# loaded. Everything else the programs bind at first call, from the system
# folder only.
set -uo pipefail
dir="$1"
allowed='^(kernel32|user32|gdi32|comctl32|comdlg32|shell32|shlwapi|ole32|oleaut32|advapi32|version|msvcrt|ntdll|psapi|crypt32|wintrust|bcrypt|uxtheme|ws2_32|userenv|wtsapi32|rpcrt4|cryptdll|msimg32|imm32|winmm|setupapi|dwmapi)\.dll$'
known='^(kernel32|ntdll|msvcrt|user32|gdi32|advapi32|shell32|shlwapi|ole32|oleaut32|comdlg32|rpcrt4|ws2_32|setupapi|imagehlp)\.dll$'
fail=0; count=0
while IFS= read -r -d '' f; do
  count=$((count + 1))
  while read -r dll; do
    lower=$(echo "$dll" | tr 'A-Z' 'a-z')
    if ! echo "$lower" | grep -Eq "$allowed"; then
      echo "$f imports $dll"; fail=1
    elif [[ "$f" == *.exe ]] && ! echo "$lower" | grep -Eq "$known"; then
      echo "$f imports $dll at load, which is not a known DLL"; fail=1
    fi
  done < <(x86_64-w64-mingw32-objdump -p "$f" | sed -n 's/^\s*DLL Name: //p')
done < <(find "$dir" -type f \( -iname '*.exe' -o -iname '*.dll' \) -print0)
echo "checked $count shipped files"
[ "$count" -gt 0 ] && exit $fail
