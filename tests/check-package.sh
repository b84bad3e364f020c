#!/usr/bin/env bash
# The release package: the program's ZIP holds the program, dkctool, the
# language modules and README.txt and nothing of the emulation; the emulated
# driver library and archiver come only in the ZIP named "-emulation"; both
# names carry the version of the program's version resource.
set -uo pipefail
build="$1" version_header="$2"
version=$(sed -n 's/^#define DK_VERSION_TEXT "\(.*\)"/\1/p' "$version_header")
out=$(mktemp -d); trap 'rm -rf "$out"' EXIT
(cd "$build" && cpack -B "$out" >/dev/null) || { echo "cpack failed"; exit 1; }
program="$out/DravikCD-$version-win64.zip" emulation="$out/DravikCD-$version-win64-emulation.zip"
fail=0
list() { unzip -Z1 "$1" | grep -v '/$' | sort | tr '\n' ' '; }
expect() {
  local got; got=$(list "$1")
  [ "$got" = "$2" ] || { echo "$(basename "$1"): got [$got], expected [$2]"; fail=1; }
}
[ -f "$program" ] && [ -f "$emulation" ] || { ls "$out"; echo "package names lack version $version"; exit 1; }
expect "$program" "DravikCD.exe README.txt dkctool.exe lang/DravikLang_chs.dll lang/DravikLang_cht.dll lang/DravikLang_enu.dll "
expect "$emulation" "Dravik.exe DravikCD.dll README-emulation.txt dravikemu.exe "
# The program inside is the one whose version resource names that version.
unzip -p "$program" DravikCD.exe | strings -el | grep -qx "$version" || { echo "DravikCD.exe does not carry $version"; fail=1; }
exit $fail
