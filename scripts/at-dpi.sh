#!/usr/bin/env bash
# Runs a Windows program under Wine at a display scale, in a prefix of that
# scale (see dk_dpi_prefix in env.sh), with a wineserver of its own:
#   bash scripts/at-dpi.sh DPI PROGRAM.exe [ARGUMENTS...]
# DPI is 96 (100 %), 120, 144 or 192 (200 %). The program learns the scale it
# was started for from DK_EXPECT_DPI, so that a test can tell a prefix that did
# not take the scale from one that did. Needs a display (CTest's Xvfb).
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
[ $# -ge 2 ] || { echo "usage: $0 DPI PROGRAM.exe [ARGUMENTS...]"; exit 2; }
dpi="$1"
shift
WINEPREFIX="$(dk_dpi_prefix "$dpi")" || { echo "no prefix at $dpi DPI"; exit 1; }
export WINEPREFIX DK_EXPECT_DPI="$dpi"
trap dk_wine_down EXIT
dk_wine_up
wine "$@" </dev/null
