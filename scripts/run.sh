#!/usr/bin/env bash
# Builds everything and starts the resident tray program under Wine, with the
# emulated driver library and the language modules beside it. With a display it
# runs in a Wine virtual desktop window; without one it runs headless under Xvfb,
# saves a screenshot to $DK_BUILD/screenshot.png and ends the program.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
bash "$DK_ROOT/scripts/build.sh"
dk_prefix
if [ -n "${DISPLAY:-}" ] && xdotool getdisplaygeometry >/dev/null 2>&1; then
  cd "$DK_BUILD/out"
  exec wine explorer /desktop=DravikCD,1024x768 DravikCD.exe "$@"
fi
exec xvfb-run -a -s "-screen 0 1024x768x24" bash "$DK_ROOT/scripts/run-headless.sh" "$@"
