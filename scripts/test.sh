#!/usr/bin/env bash
# Builds everything and runs every test under Wine, headless under Xvfb.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
bash "$DK_ROOT/scripts/build.sh"
dk_prefix
exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$DK_ROOT/scripts/ctest-under-wine.sh" "$@"
