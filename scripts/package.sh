#!/usr/bin/env bash
# Builds everything, then the release packages into $DK_BUILD: the ZIPs and the
# Windows Installer package (cmake/Package.cmake). Arguments go to CMake, e.g.
#   bash scripts/package.sh -DDK_PACKAGE_DRIVER_LIBRARY=/path/to/DravikCD.dll
# for a release package with the suite's real driver library; without it the
# installer package carries the emulated library and is named "-emulation".
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
bash "$DK_ROOT/scripts/build.sh" "$@"
cmake --build "$DK_BUILD" --target package
version="$(sed -n 's/^#define DK_VERSION_TEXT "\(.*\)"/\1/p' "$DK_ROOT/base/Version.h")"
shopt -s nullglob
zips=("$DK_BUILD"/DravikCD-"$version"-win64.zip)
msis=("$DK_BUILD"/DravikCD-"$version"-x64*.msi)
[ ${#zips[@]} -eq 1 ] && [ ${#msis[@]} -ge 1 ] || { echo "package.sh: the ZIP or the installer package is missing"; exit 1; }
ls -l "$DK_BUILD"/DravikCD-"$version"-*
