#!/usr/bin/env bash
# The three dialogs as a user meets them, in every language: the resident
# program runs in a Wine virtual desktop under Xvfb; "mount an image" is chosen
# in the tray's main menu, the path is typed into the file dialog and
# confirmed, and the tray icon must change; ten drives are filled and one more
# image is handed over, so the selection dialog asks which drive to reuse, and
# a line is picked with the keyboard; last, "exit" in the tray menu, the box
# "do not start with Windows" ticked and the exit confirmed: the Run value must
# be gone and the program ended. Checks every step through the emulated
# driver's own list and the registry, and leaves screenshots in
# build/screenshots: user-file-<lang>.png, user-mounted-<lang>.png,
# user-select-<lang>.png, user-exit-<lang>.png
# Usage: shoot-user-dialogs.sh            builds, then runs under its own Xvfb
#        shoot-user-dialogs.sh --inside   on the current display (the CTest test)
#        ... --dpi N                      at display scale N (120, 144, 192): the
#                                         screenshots are named user-*-<lang>-N.png
# It uses a prefix of its own (build/wineprefix-user, -N at a scale), so the
# test prefix's registry and configuration stay as the other tests left them.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
dk_dpi_option "$@" || exit 2
set -- "${dk_args[@]}"
export WINEPREFIX="$DK_BUILD/wineprefix-user$dk_dpi_suffix"
shots="$DK_BUILD/screenshots"
work="$DK_BUILD/shoot-user$dk_dpi_suffix"
emu="$DK_BUILD/emul/dravikemu.exe"

log() { echo "[$(date +%T)] $*"; }

visible_windows() { xdotool search --onlyvisible --name "${1-.}" 2>/dev/null | sort; }

# Waits for a window that was not in the list given, prints its id. A second
# argument '' looks at untitled windows too (menus).
wait_new_window() {
  local before="$1" after fresh
  for _ in $(seq 1 200); do
    after="$(visible_windows "${2-.}")"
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

# Where the Wine desktop sits on the screen (CTest's screen is larger than it).
desktop_origin() {
  local desktop info
  for _ in $(seq 1 50); do
    desktop="$(xdotool search --name "^$1 - Wine desktop\$" 2>/dev/null | head -1)"
    [ -n "$desktop" ] && break
    sleep 0.1
  done
  [ -n "$desktop" ] || return 1
  info="$(xwininfo -id "$desktop")"
  origin_x="$(echo "$info" | awk -F: '/Absolute upper-left X/ {print $2+0}')"
  origin_y="$(echo "$info" | awk -F: '/Absolute upper-left Y/ {print $2+0}')"
}

shoot() { import -window root -crop "1024x768+$origin_x+$origin_y" +repage "$1"; }
# The tray icon (one icon in a 1024x768 desktop sits at about (1013, 757) at
# 100 %: 11 pixels from the corner, scaled with the taskbar).
click_icon() { xdotool mousemove $((origin_x + 1024 - $(dk_px 11))) $((origin_y + 768 - $(dk_px 11))) click "$1"; }
icon_pixels() {
  import -window root -crop "$(dk_px 16)x$(dk_px 16)+$((origin_x + 1024 - $(dk_px 19)))+$((origin_y + 768 - $(dk_px 19)))" \
    +repage rgb:- | md5sum
}

# Right-clicks the tray icon until its main menu opens (a program just started
# may not have its icon yet); sets menu_x, menu_y, menu_w, menu_h. xwininfo,
# not xdotool, says where a window is: xdotool counts the offset of a window
# inside the Wine desktop twice.
open_main_menu() {
  local before after menu geometry
  for _ in 1 2 3 4 5; do
    before="$(visible_windows '')"
    click_icon 3
    for _ in $(seq 1 30); do
      sleep 0.1
      after="$(visible_windows '')"
      menu="$(comm -13 <(echo "$before") <(echo "$after") | head -n1)"
      [ -n "$menu" ] && break
    done
    if [ -n "$menu" ]; then
      sleep 0.5
      geometry="$(xwininfo -id "$menu")"
      menu_x="$(echo "$geometry" | awk -F: '/Absolute upper-left X/ {print $2+0}')"
      menu_y="$(echo "$geometry" | awk -F: '/Absolute upper-left Y/ {print $2+0}')"
      menu_w="$(echo "$geometry" | awk -F: '/Width/ {print $2+0}')"
      menu_h="$(echo "$geometry" | awk -F: '/Height/ {print $2+0}')"
      return 0
    fi
    xdotool key Escape
    sleep 1
  done
  return 1
}

# Clicks a menu item: first (top) or last (bottom) of the open main menu.
click_menu_item() {
  local y=$((menu_y + $(dk_px 12)))
  [ "$1" = last ] && y=$((menu_y + menu_h - $(dk_px 10)))
  xdotool mousemove $((menu_x + menu_w / 2)) "$y"; sleep 0.4
  xdotool click 1
}

run_value() { wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Run' /v dravikcd 2>/dev/null </dev/null | tr -d '\r' | grep -i dravikcd; }

run_language() {
  local lang="$1" status=0 pid before dialog image picked eleventh idle
  log "$lang: starting the resident program"
  wine "$emu" reset >/dev/null 2>&1 </dev/null
  mkdir -p "$work/program/config"
  printf '[language]\r\nfile=DravikLang_%s.dll\r\n' "$lang" > "$work/program/config/DravikLang.ini"
  # Starting with Windows is on, as after a first start: the exit step turns it off.
  wine reg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\Run' /v dravikcd /d "$(wpath "$work/program/DravikCD.exe")" /f \
    >/dev/null 2>&1 </dev/null
  (cd "$work/program" && exec wine explorer "/desktop=User$lang,1024x768" DravikCD.exe >/dev/null 2>&1 </dev/null) &
  pid=$!
  sleep "${DK_SETTLE_SECONDS:-6}"
  origin_x=0 origin_y=0
  desktop_origin "User$lang" || { echo "$lang: no Wine desktop"; return 1; }

  # 1. The tray's main menu, "mount an image": the file dialog asks for the
  #    file; its path is typed and confirmed. The balloon tells, and the tray
  #    icon changes from "no drives" to "drives".
  picked="$work/images/picked-$lang.iso"
  idle="$(icon_pixels)"
  before="$(visible_windows)"
  if open_main_menu; then click_menu_item first
  else echo "$lang: the main menu did not open"; status=1; fi
  if ! dialog="$(wait_new_window "$before")"; then
    echo "$lang: the file dialog did not come up"; status=1
  else
    sleep 1
    xdotool type --delay 20 "$(wpath "$picked")"
    sleep 0.5
    shoot "$shots/user-file-$lang$dk_dpi_suffix.png"
    xdotool key Return
    for _ in $(seq 1 100); do mounted "$(wpath "$picked")" && break; sleep 0.1; done
    if mounted "$(wpath "$picked")"; then log "$lang: the chosen image is mounted"
    else echo "$lang: the image chosen in the file dialog is not mounted"; status=1; fi
    sleep 2.5  # Wine draws the balloon a moment after it is asked for
    shoot "$shots/user-mounted-$lang$dk_dpi_suffix.png"
    if [ "$(icon_pixels)" = "$idle" ]; then echo "$lang: the tray icon did not change"; status=1; fi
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
    shoot "$shots/user-select-$lang$dk_dpi_suffix.png"
    xdotool key Return
    for _ in $(seq 1 100); do mounted "$(wpath "$eleventh")" && break; sleep 0.1; done
    if mounted "$(wpath "$eleventh")" && ! mounted "$(wpath "$work/images/fill2.iso")"; then
      log "$lang: the third drive now holds the eleventh image"
    else
      echo "$lang: the selection did not replace the third drive's image:"; emu_list; status=1
    fi
  fi

  # 3. Exit from the tray's main menu: the exit dialog asks;
  #    the box "do not start with Windows" is ticked and the exit confirmed.
  #    The Run value must be gone and the program ended.
  sleep 4  # the last balloon goes
  before="$(visible_windows)"
  if open_main_menu; then click_menu_item last
  else echo "$lang: the main menu did not open"; status=1; fi
  if ! dialog="$(wait_new_window "$before")"; then
    echo "$lang: the exit dialog did not come up"; status=1
  else
    sleep 1
    xdotool key space; sleep 0.3  # the check box, the dialog's first stop, has the focus
    shoot "$shots/user-exit-$lang$dk_dpi_suffix.png"
    xdotool key Return
    for _ in $(seq 1 150); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$pid" 2>/dev/null; then echo "$lang: the program did not end"; status=1
    else log "$lang: the program ended"; fi
    if run_value >/dev/null; then echo "$lang: the Run value is still there"; status=1
    else log "$lang: the Run value is gone"; fi
  fi
  if kill -0 "$pid" 2>/dev/null; then
    (cd "$work/program" && timeout 30 wine DravikCD.exe QUIT >/dev/null 2>&1 </dev/null)
    for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill "$pid" 2>/dev/null
  fi
  wait "$pid" 2>/dev/null
  echo "$shots/user-file-$lang$dk_dpi_suffix.png"
  echo "$shots/user-select-$lang$dk_dpi_suffix.png"
  echo "$shots/user-exit-$lang$dk_dpi_suffix.png"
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
  dk_cjk_fonts
  dk_set_dpi "$dk_dpi"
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
exec xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" --inside-display --dpi "$dk_dpi"
