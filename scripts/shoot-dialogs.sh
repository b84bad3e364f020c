#!/usr/bin/env bash
# Screenshots of the selection (501) and exit (502) dialogs of every language
# module, each filled as the program fills it, taken under Xvfb in a Wine
# virtual desktop: build/screenshots/dialogs-<lang>.png. Prints any text that
# does not fit its control, or control that passes its dialog's edge, and
# fails then. With "--dpi N" (120, 144, 192) at that display scale:
# dialogs-<lang>-N.png.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/desktop.sh"
dk_dpi_option "$@" || exit 2
set -- "${dk_args[@]}"
# The screen grows with the scale; the dialogs' desktop with it.
dk_desktop_size="$(dk_px 1024)x$(dk_px 768)"
shots="$DK_BUILD/screenshots"
helper="$DK_BUILD/tests/lang/dialog_shot.exe"
size="$(dk_px 980)x$(dk_px 340)"

shoot_all() {
  local status=0
  dk_desktop_prefix "$DK_BUILD/shoot-dialogs$dk_dpi_suffix/prefix" || return 1
  for lang in enu chs cht; do
    local module ready
    module="$(dk_wpath "$DK_BUILD/out/lang/DravikLang_$lang.dll")"
    ready="$shots/.ready-$lang"
    rm -f "$ready"
    wine explorer "/desktop=Dialogs$lang,$size" "$(dk_wpath "$helper")" "$module" \
      "$(dk_wpath "$ready")" 8000 >/dev/null 2>&1 </dev/null &
    local pid=$!
    for _ in $(seq 1 300); do [ -f "$ready" ] && break; sleep 0.1; done
    if [ ! -f "$ready" ]; then
      echo "$lang: the dialogs did not come up"; status=1
    else
      sleep 1
      import -window root -crop "$size+0+0" +repage "$shots/dialogs-$lang$dk_dpi_suffix.png"
      if [ -s "$ready" ]; then echo "$lang: what does not fit:"; cat "$ready"; status=1; fi
      echo "$shots/dialogs-$lang$dk_dpi_suffix.png"
    fi
    for _ in $(seq 1 150); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill "$pid" 2>/dev/null
    rm -f "$ready"
  done
  return $status
}

# Second stage, run by xvfb-run below with a display.
if [ "${1:-}" = "--inside" ]; then shoot_all; exit $?; fi

bash "$DK_ROOT/scripts/build.sh" >/dev/null || exit 1
[ -f "$helper" ] || { echo "missing $helper (build with tests)"; exit 1; }
mkdir -p "$shots"
dk_xvfb --inside
