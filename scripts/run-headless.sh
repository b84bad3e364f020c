#!/usr/bin/env bash
# Inside Xvfb: start the program in a Wine virtual desktop, let it settle,
# take a screenshot of the screen, then ask the program to quit.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
trap dk_wine_down EXIT
dk_wine_up
cd "$DK_BUILD/out"
wine explorer /desktop=DravikCD,1024x768 DravikCD.exe "$@" >/dev/null 2>&1 </dev/null &
sleep "${DK_SETTLE_SECONDS:-8}"
if [ -x "$DK_ROOT/scripts/run-demo.sh" ]; then bash "$DK_ROOT/scripts/run-demo.sh"; fi
import -window root "$DK_BUILD/screenshot.png"
echo "Screenshot: $DK_BUILD/screenshot.png"
wine DravikCD.exe QUIT >/dev/null 2>&1 </dev/null || true
sleep 2
