#!/usr/bin/env bash
# Screenshots of the selection (501) and exit (502) dialogs of every language
# module, each filled as the program fills it, taken under Xvfb in a Wine
# virtual desktop: build/screenshots/dialogs-<lang>.png. Prints any text that
# does not fit its control and fails then.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/desktop.sh"
shots="$DK_BUILD/screenshots"
helper="$DK_BUILD/tests/lang/dialog_shot.exe"
size=980x340

shoot_all() {
  local status=0
  dk_desktop_prefix "$DK_BUILD/shoot-dialogs/prefix" || return 1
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
      import -window root -crop "$size+0+0" +repage "$shots/dialogs-$lang.png"
      if [ -s "$ready" ]; then echo "$lang: texts that do not fit:"; cat "$ready"; status=1; fi
      echo "$shots/dialogs-$lang.png"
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
