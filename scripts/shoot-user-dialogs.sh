#!/usr/bin/env bash
# The two mount dialogs as a user meets them, in every language: the resident
# program runs in a Wine virtual desktop under Xvfb; a second start hands over
# "L" without an image, so the resident asks for the file; the path is typed
# into the file dialog and confirmed; ten drives are filled and one more image
# is handed over, so the selection dialog asks which drive to reuse, and a
# line is picked with the keyboard. Checks every step through the emulated
# driver's own list and leaves screenshots in build/screenshots:
#   user-file-<lang>.png, user-select-<lang>.png
# Usage: shoot-user-dialogs.sh            builds, then runs under its own Xvfb
#        shoot-user-dialogs.sh --inside   on the current display (the CTest test)
# It uses a prefix of its own (build/wineprefix-user), so the test prefix's
# registry and configuration stay as the other tests left them.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
export WINEPREFIX="$DK_BUILD/wineprefix-user"
shots="$DK_BUILD/screenshots"
work="$DK_BUILD/shoot-user"
emu="$DK_BUILD/emul/dravikemu.exe"

log() { echo "[$(date +%T)] $*"; }

visible_windows() { xdotool search --onlyvisible --name '.' 2>/dev/null | sort; }

# Waits for a window that was not in the list given, prints its id.
wait_new_window() {
  local before="$1" after fresh
  for _ in $(seq 1 200); do
    after="$(visible_windows)"
    fresh="$(comm -13 <(echo "$before") <(echo "$after") | head -n1)"
    if [ -n "$fresh" ]; then echo "$fresh"; return 0; fi
    sleep 0.1
  done
  return 1
}

emu_list() { wine "$emu" list 2>/dev/null </dev/null | tr -d '\r'; }
mounted() { emu_list | grep -qF -- "$1"; }
wpath() { winepath -w "$1" 2>/dev/null; }

make_image() {  # a small real ISO image
  mkdir -p "$work/content"
  echo "$2" > "$work/content/readme.txt"
  xorriso -as mkisofs -quiet -V "$2" -o "$1" "$work/content" >/dev/null 2>&1
}

run_language() {
  local lang="$1" status=0 pid before dialog image picked eleventh
  log "$lang: starting the resident program"
  wine "$emu" reset >/dev/null 2>&1 </dev/null
  mkdir -p "$work/program/config"
  printf '[language]\r\nfile=DravikLang_%s.dll\r\n' "$lang" > "$work/program/config/DravikLang.ini"
  (cd "$work/program" && exec wine explorer "/desktop=User$lang,1024x768" DravikCD.exe >/dev/null 2>&1 </dev/null) &
  pid=$!
  sleep "${DK_SETTLE_SECONDS:-6}"

  # 1. "L" without an image from a second start: the resident asks for the file.
  picked="$work/images/picked-$lang.iso"
  before="$(visible_windows)"
  (cd "$work/program" && timeout 30 wine DravikCD.exe L >/dev/null 2>&1 </dev/null)
  if ! dialog="$(wait_new_window "$before")"; then
    echo "$lang: the file dialog did not come up"; status=1
  else
    sleep 1
    xdotool type --delay 20 "$(wpath "$picked")"
    sleep 0.5
    import -window root -crop 1024x768+0+0 +repage "$shots/user-file-$lang.png"
    xdotool key Return
    for _ in $(seq 1 100); do mounted "$(wpath "$picked")" && break; sleep 0.1; done
    if mounted "$(wpath "$picked")"; then log "$lang: the chosen image is mounted"
    else echo "$lang: the image chosen in the file dialog is not mounted"; status=1; fi
  fi

  # 2. Ten drives, then one more image: the selection dialog asks for a drive.
  for i in 1 2 3 4 5 6 7 8 9; do
    (cd "$work/program" && timeout 30 wine DravikCD.exe L "-P$(wpath "$work/images/fill$i.iso")" \
      >/dev/null 2>&1 </dev/null)
  done
  sleep 1
  log "$lang: $(emu_list | wc -l) drives"
  eleventh="$work/images/eleventh.iso"
  before="$(visible_windows)"
  (cd "$work/program" && timeout 30 wine DravikCD.exe L "-P$(wpath "$eleventh")" >/dev/null 2>&1 </dev/null)
  if ! dialog="$(wait_new_window "$before")"; then
    echo "$lang: the selection dialog did not come up"; status=1
  else
    sleep 1
    # The third line: the second image filled in.
    xdotool key Down Down
    sleep 0.5
    import -window root -crop 1024x768+0+0 +repage "$shots/user-select-$lang.png"
    xdotool key Return
    for _ in $(seq 1 100); do mounted "$(wpath "$eleventh")" && break; sleep 0.1; done
    if mounted "$(wpath "$eleventh")" && ! mounted "$(wpath "$work/images/fill2.iso")"; then
      log "$lang: the third drive now holds the eleventh image"
    else
      echo "$lang: the selection did not replace the third drive's image:"; emu_list; status=1
    fi
  fi

  # 3. EXIT STEP - to be filled in with the tray menu and the exit dialog:
  #    right-click the tray icon, choose exit, tick the box, confirm, and check
  #    that the Run value is gone and the program has ended. Until then the
  #    program is asked to quit by a handed-over "QUIT".
  (cd "$work/program" && timeout 30 wine DravikCD.exe QUIT >/dev/null 2>&1 </dev/null)
  for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  echo "$shots/user-file-$lang.png"
  echo "$shots/user-select-$lang.png"
  return $status
}

shoot_all() {
  local status=0
  mkdir -p "$shots" "$work/images" "$work/program/lang"
  for f in DravikCD.exe DravikCD.dll Dravik.exe; do cp -f "$DK_BUILD/out/$f" "$work/program/"; done
  cp -f "$DK_BUILD/out/lang/"*.dll "$work/program/lang/"
  for lang in enu chs cht; do make_image "$work/images/picked-$lang.iso" "PICKED_$lang"; done
  for i in 1 2 3 4 5 6 7 8 9; do make_image "$work/images/fill$i.iso" "FILL_$i"; done
  make_image "$work/images/eleventh.iso" ELEVENTH
  wineserver -p
  wine cmd /c exit >/dev/null 2>&1 </dev/null
  for lang in ${DK_LANGUAGES:-enu chs cht}; do run_language "$lang" || status=1; done
  wineserver -k >/dev/null 2>&1
  return $status
}

prepare_prefix() {
  dk_prefix
  # Wine has no SimSun or PMingLiU, the dialog fonts of the Chinese modules.
  for face in SimSun PMingLiU; do
    wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$face" /d "WenQuanYi Micro Hei" /f \
      >/dev/null 2>&1 </dev/null
  done
  wineserver -w
}

if [ "${1:-}" = "--inside" ]; then
  prepare_prefix
  shoot_all
  exit $?
fi
if [ "${1:-}" = "--inside-display" ]; then shoot_all; exit $?; fi

bash "$DK_ROOT/scripts/build.sh" >/dev/null || exit 1
prepare_prefix
exec xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" --inside-display
