#!/usr/bin/env bash
# Builds the Windows Installer package from DravikCD.wxs with wixl:
#
#   make-msi.sh OUT.msi VERSION PUBLISHER FILES_DIR LIBRARY [emulation]
#
# FILES_DIR is the run directory (DravikCD.exe, dkctool.exe, lang/); LIBRARY is
# the driver library to ship as DravikCD.dll. "emulation" marks a package that
# ships the emulated library: its product name says so, in "Apps & features"
# too. The package build and the installer test both build through here.
set -euo pipefail
[ $# -ge 5 ] || { echo "usage: $0 OUT.msi VERSION PUBLISHER FILES_DIR LIBRARY [emulation]" >&2; exit 2; }
out="$1" version="$2" publisher="$3" files="$4" library="$5" kind="${6:-}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"

# Windows Installer takes major.minor.build as at most 255.255.65535 and
# compares nothing beyond them; the fourth field only names the build.
IFS=. read -r major minor patch build <<<"$version"
for field in "$major" "$minor" "$patch" "${build:-0}"; do
  [[ "$field" =~ ^[0-9]+$ ]] || { echo "make-msi: not a version: $version" >&2; exit 1; }
done
if [ "$major" -gt 255 ] || [ "$minor" -gt 255 ] || [ "$patch" -ge 65535 ]; then
  echo "make-msi: $version is beyond what Windows Installer compares (255.255.65534)" >&2
  exit 1
fi
above="$major.$minor.$((patch + 1))"

name="DravikCD"
[ "$kind" = emulation ] && name="DravikCD (emulated driver library, not for release)"

# What ships, staged under the names the package gives it (wixl takes source
# files only by paths relative to where it runs).
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/stage/lang"
stage() {
  [ -f "$1" ] || { echo "make-msi: missing $1" >&2; exit 1; }
  cp "$1" "$work/stage/$2"
}
stage "$files/DravikCD.exe" DravikCD.exe
stage "$files/dkctool.exe" dkctool.exe
stage "$library" DravikCD.dll
stage "$here/README.txt" README.txt
for lang in enu chs cht; do stage "$files/lang/DravikLang_$lang.dll" "lang/DravikLang_$lang.dll"; done
cp "$root/langmod/icons/program.ico" "$work/program.ico"

# wixl passes over attributes it does not know with a warning: a package that
# silently lost a rule must not be built.
if ! (cd "$work" && wixl -a x64 -o package.msi \
        -D Version="$version" -D VersionAbove="$above" -D Publisher="$publisher" -D ProductName="$name" \
        "$here/DravikCD.wxs" 2>wixl.log) || grep -qi warning "$work/wixl.log"; then
  cat "$work/wixl.log" >&2
  echo "make-msi: wixl failed" >&2
  exit 1
fi
# What wixl cannot say: the two public properties a per-machine installation
# takes from its command line are secure too (it lists only the upgrade
# properties), and the rollback actions run in the script at rollback
# (18 program file, 0x40 ignore its exit code, 0x100|0x400 rollback; 0x800
# elevated, else as the user).
msibuild "$work/package.msi" -q "UPDATE \`Property\` SET \`Value\` =
  'PREVIOUSFOUND;NEWERFOUND;STARTWITHWINDOWS;REMOVEUSERDATA' WHERE \`Property\` = 'SecureCustomProperties'"
msibuild "$work/package.msi" -q "UPDATE \`CustomAction\` SET \`Type\` = 1362
  WHERE \`Action\` = 'StartWithWindowsRollback'"
msibuild "$work/package.msi" -q "UPDATE \`CustomAction\` SET \`Type\` = 3410
  WHERE \`Action\` = 'RemoveFallbackConfigurationRollback'"
mv "$work/package.msi" "$out"
