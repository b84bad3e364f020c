#!/usr/bin/env bash
# The release packages: the program's ZIP holds the program, dkctool, the
# language modules and README.txt and nothing of the emulation; the emulated
# driver library and archiver come only in the ZIP named "-emulation"; the
# installer package holds exactly what the program's ZIP holds plus the driver
# library it was built with (here the emulated one, so it is named
# "-emulation" too); every name carries the version of base/Version.h.
set -uo pipefail
build="$1" version_header="$2"
version=$(sed -n 's/^#define DK_VERSION_TEXT "\(.*\)"/\1/p' "$version_header")
publisher=$(sed -n 's/^#define DK_PUBLISHER "\(.*\)"/\1/p' "$version_header")
out=$(mktemp -d); trap 'rm -rf "$out"' EXIT
(cd "$build" && cpack -B "$out" >/dev/null) || { echo "cpack failed"; exit 1; }
program="$out/DravikCD-$version-win64.zip" emulation="$out/DravikCD-$version-win64-emulation.zip"
msi="$out/DravikCD-$version-x64-emulation.msi"
fail=0
list() { unzip -Z1 "$1" | grep -v '/$' | sort | tr '\n' ' '; }
expect() {
  local got; got=$(list "$1")
  [ "$got" = "$2" ] || { echo "$(basename "$1"): got [$got], expected [$2]"; fail=1; }
}
[ -f "$program" ] && [ -f "$emulation" ] && [ -f "$msi" ] || { ls "$out"; echo "package names lack version $version"; exit 1; }
expect "$program" "DravikCD.exe README.txt dkctool.exe lang/DravikLang_chs.dll lang/DravikLang_cht.dll lang/DravikLang_enu.dll "
expect "$emulation" "Dravik.exe DravikCD.dll README-emulation.txt dravikemu.exe "
# The program inside is the one whose version resource names that version.
unzip -p "$program" DravikCD.exe | strings -el | grep -qx "$version" || { echo "DravikCD.exe does not carry $version"; fail=1; }

# The installer package: the program ZIP's files, byte for byte, and the
# emulated driver library, all under Program Files\Dravik\DravikCD.
mkdir "$out/zip" "$out/msi" "$out/emulation"
unzip -q "$program" -d "$out/zip" && unzip -q "$emulation" -d "$out/emulation"
msiextract -C "$out/msi" "$msi" >/dev/null || { echo "msiextract failed"; exit 1; }
shipped=$( (cd "$out/msi/Dravik/DravikCD" 2>/dev/null && find . -type f | sed 's|^\./||' | sort | tr '\n' ' ') )
[ "$shipped" = "DravikCD.dll DravikCD.exe README.txt dkctool.exe lang/DravikLang_chs.dll lang/DravikLang_cht.dll lang/DravikLang_enu.dll " ] ||
  { echo "installer package ships [$shipped]"; fail=1; }
for f in DravikCD.exe README.txt dkctool.exe lang/DravikLang_chs.dll lang/DravikLang_cht.dll lang/DravikLang_enu.dll; do
  cmp -s "$out/zip/$f" "$out/msi/Dravik/DravikCD/$f" || { echo "installer package: $f differs from the ZIP's"; fail=1; }
done
cmp -s "$out/emulation/DravikCD.dll" "$out/msi/Dravik/DravikCD/DravikCD.dll" ||
  { echo "installer package: DravikCD.dll is not the emulated library"; fail=1; }

property() { msiinfo export "$msi" Property | tr -d '\r' | awk -F'\t' -v p="$1" '$1 == p {print $2}'; }
[ "$(property ProductVersion)" = "$version" ] || { echo "ProductVersion $(property ProductVersion)"; fail=1; }
[ "$(property Manufacturer)" = "$publisher" ] || { echo "Manufacturer $(property Manufacturer)"; fail=1; }
[[ "$(property ProductName)" == *emulated* ]] || { echo "ProductName $(property ProductName) hides the emulation"; fail=1; }
[ "$(property ALLUSERS)" = 1 ] || { echo "not a per-machine package"; fail=1; }
msiinfo export "$msi" LaunchCondition | tr -d '\r' |
  grep -qx $'Installed OR NOT NEWERFOUND\tA newer version of DravikCD is already installed. Remove it first to install this one.' ||
  { echo "no clear message when a newer version is installed"; fail=1; }

# How each custom action runs on Windows, which Wine does not show (it runs
# everything as one user): the bits of its type.
describe() {
  local t=$1 when who result
  if (( t & 0x400 )); then when=deferred; (( t & 0x100 )) && when=rollback; else when=immediate; fi
  if (( t & 0x800 )); then who=elevated; else who=user; fi
  if (( t & 0x40 )); then result=ignored; else result=checked; fi
  echo "$when $who $result"
}
while IFS=$'\t' read -r action expected; do
  type=$(msiinfo export "$msi" CustomAction | tr -d '\r' | awk -F'\t' -v a="$action" '$1 == a {print $2}')
  [ -n "$type" ] && [ "$(describe "$type")" = "$expected" ] ||
    { echo "custom action $action: type [$type] is [$( [ -n "$type" ] && describe "$type")], expected [$expected]"; fail=1; }
done <<'TABLE'
InstallDriver	deferred elevated checked
RemoveDriver	deferred elevated ignored
StartWithWindows	deferred user checked
StartWithWindowsRollback	rollback user ignored
StopStartingWithWindows	deferred user ignored
RecordStartWithWindowsChoice	deferred user ignored
RemoveUserConfiguration	deferred user ignored
RemoveFallbackConfiguration	deferred elevated ignored
RemoveFallbackConfigurationRollback	rollback elevated ignored
TABLE
exit $fail
