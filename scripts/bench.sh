#!/usr/bin/env bash
# Builds everything and runs every benchmark under Wine, printing their figures.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
bash "$DK_ROOT/scripts/build.sh"
dk_prefix
exec xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  source "'"$DK_ROOT"'/scripts/env.sh"; trap dk_wine_down EXIT; dk_wine_up
  for b in "$DK_BUILD"/bench/bench_*.exe; do
    [ -e "$b" ] || continue
    echo "== $(basename "$b" .exe)"; wine "$b" </dev/null
  done
  # The tray menus once more at 200 % display scale, in a prefix of that scale.
  echo "== bench_tray_menus at 192 DPI"
  bash "$DK_ROOT/scripts/at-dpi.sh" 192 "$DK_BUILD/bench/bench_tray_menus.exe"'
