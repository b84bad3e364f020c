#!/usr/bin/env bash
# Screenshots of the selection (501) and exit (502) dialogs of every language
# module, each filled as the program fills it, taken under Xvfb in a Wine
# virtual desktop: build/screenshots/dialogs-<lang>.png. Prints any text that
# does not fit its control, or control that passes its dialog's edge, and
# fails then. With "--dpi N" (120, 144, 192) at that display scale, in a
# prefix of that scale: dialogs-<lang>-N.png.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
dk_dpi_option "$@" || exit 2
set -- "${dk_args[@]}"
shots="$DK_BUILD/screenshots"
size="$(dk_px 980)x$(dk_px 340)"
helper="$DK_BUILD/tests/lang/dialog_shot.exe"

shoot_all() {
  local status=0
  trap dk_wine_down RETURN
  dk_wine_up
  for lang in enu chs cht; do
    local module ready
    module="$(winepath -w "$DK_BUILD/out/lang/DravikLang_$lang.dll")"
    ready="$shots/.ready-$lang"
    rm -f "$ready"
    wine explorer "/desktop=Dialogs$lang,$size" "$(winepath -w "$helper")" "$module" \
      "$(winepath -w "$ready")" 8000 >/dev/null 2>&1 </dev/null &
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
if [ "${1:-}" = "--inside" ]; then
  [ "$dk_dpi" = 96 ] || WINEPREFIX="$(dk_dpi_prefix "$dk_dpi")"
  shoot_all
  exit $?
fi

bash "$DK_ROOT/scripts/build.sh" >/dev/null || exit 1
dk_prefix
[ "$dk_dpi" = 96 ] || WINEPREFIX="$(dk_dpi_prefix "$dk_dpi")"

dk_cjk_fonts
wineserver -w

mkdir -p "$shots"
[ -f "$helper" ] || { echo "missing $helper (build with tests)"; exit 1; }
exec xvfb-run -a -s "-screen 0 $(dk_px 1024)x$(dk_px 768)x24" bash "$0" --inside --dpi "$dk_dpi"
