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
#                                         screenshots are user-*-<lang>-N.png
# It uses a prefix of its own (a copy of the build's), so the test prefix's
# registry and configuration stay as the other tests left them.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/desktop.sh"
dk_dpi_option "$@" || exit 2
set -- "${dk_args[@]}"
shots="$DK_BUILD/screenshots"
work="$DK_BUILD/shoot-user$dk_dpi_suffix"
program="$work/program"
export DK_TRACE="$work/commands.log"

run_value() {
  wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Run' /v dravikcd 2>/dev/null </dev/null |
    tr -d '\r' | grep -i dravikcd
}

run_language() {
  local lang="$1" status=0 dialog picked eleventh idle before
  dk_log "$lang: starting the resident program"
  dk_emu_reset
  mkdir -p "$program/config"
  printf '[language]\r\nfile=DravikLang_%s.dll\r\n' "$lang" > "$program/config/DravikLang.ini"
  # Starting with Windows is on, as after a first start: the exit step turns it off.
  wine reg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\Run' /v dravikcd /d "$(dk_wpath "$program/DravikCD.exe")" /f \
    >/dev/null 2>&1 </dev/null
  dk_program_start "User$lang" "$program" || { echo "$lang: no resident program"; dk_desktop_kill; return 1; }

  # 1. The tray's main menu, "mount an image": the file dialog asks for the
  #    file; its path is typed and confirmed. The balloon tells, and the tray
  #    icon changes from "no drives" to "drives".
  picked="$work/images/picked-$lang.iso"
  idle="$(dk_icon_pixels)"
  before="$(dk_visible_windows)"
  if dk_open_menu 3 5; then dk_click_menu_item first
  else echo "$lang: the main menu did not open"; status=1; fi
  if ! dialog="$(dk_wait_new_window "$before")"; then
    echo "$lang: the file dialog did not come up"; status=1
  elif ! dk_focus_menu_dialog "$dialog"; then
    echo "$lang: the file dialog did not get the keyboard"; status=1
  else
    xdotool type --delay 20 "$(dk_wpath "$picked")"
    sleep 0.5
    dk_shoot "$shots/user-file-$lang$dk_dpi_suffix.png"
    xdotool key Return
    if dk_wait_mounted "$(dk_wpath "$picked")"; then dk_log "$lang: the chosen image is mounted"
    else echo "$lang: the image chosen in the file dialog is not mounted"; status=1; fi
    sleep 2.5  # Wine draws the balloon a moment after it is asked for
    dk_shoot "$shots/user-mounted-$lang$dk_dpi_suffix.png"
    if [ "$(dk_icon_pixels)" = "$idle" ]; then echo "$lang: the tray icon did not change"; status=1; fi
  fi

  # 2. Ten drives, then one more image: the selection dialog asks for a drive.
  for i in 1 2 3 4 5 6 7 8 9; do dk_hand_over "$program" L "-P$(dk_wpath "$work/images/fill$i.iso")"; done
  # A start ends once it has handed over; the resident mounts in order.
  dk_wait_mounted "$(dk_wpath "$work/images/fill9.iso")" || echo "$lang: the ninth hand-off was not mounted"
  dk_log "$lang: $(dk_emu_list | wc -l) drives"
  eleventh="$work/images/eleventh.iso"
  before="$(dk_visible_windows)"
  dk_hand_over "$program" L "-P$(dk_wpath "$eleventh")"
  if ! dialog="$(dk_wait_new_window "$before")"; then
    echo "$lang: the selection dialog did not come up"; status=1
  elif ! dk_wait_focus "$dialog"; then
    echo "$lang: the selection dialog did not get the keyboard"; status=1
  else
    # The third line: the second image filled in.
    xdotool key Down Down
    sleep 0.5
    dk_shoot "$shots/user-select-$lang$dk_dpi_suffix.png"
    xdotool key Return
    dk_wait_mounted "$(dk_wpath "$eleventh")"
    if dk_mounted "$(dk_wpath "$eleventh")" && ! dk_mounted "$(dk_wpath "$work/images/fill2.iso")"; then
      dk_log "$lang: the third drive now holds the eleventh image"
    else
      echo "$lang: the selection did not replace the third drive's image:"; dk_emu_list; status=1
    fi
  fi

  # 3. Exit from the tray's main menu: the exit dialog asks;
  #    the box "do not start with Windows" is ticked and the exit confirmed.
  #    The Run value must be gone and the program ended.
  sleep 4  # the last balloon goes
  before="$(dk_visible_windows)"
  if dk_open_menu 3 5; then dk_click_menu_item last
  else echo "$lang: the main menu did not open"; status=1; fi
  if ! dialog="$(dk_wait_new_window "$before")"; then
    echo "$lang: the exit dialog did not come up"; status=1
  elif ! dk_focus_menu_dialog "$dialog"; then
    echo "$lang: the exit dialog did not get the keyboard"; status=1
  else
    xdotool key space; sleep 0.3  # the check box, the dialog's first stop, has the focus
    dk_shoot "$shots/user-exit-$lang$dk_dpi_suffix.png"
    xdotool key Return
    if dk_wait_ended; then dk_log "$lang: the program ended"
    else echo "$lang: the program did not end"; status=1; fi
    if run_value >/dev/null; then echo "$lang: the Run value is still there"; status=1
    else dk_log "$lang: the Run value is gone"; fi
  fi
  if ! dk_wait_ended; then
    dk_hand_over "$program" QUIT
    dk_wait_ended || dk_desktop_kill
  fi
  echo "$shots/user-file-$lang$dk_dpi_suffix.png"
  echo "$shots/user-select-$lang$dk_dpi_suffix.png"
  echo "$shots/user-exit-$lang$dk_dpi_suffix.png"
  return $status
}

shoot_all() {
  local status=0
  rm -rf "$work"
  mkdir -p "$shots" "$work/images" "$program/lang"
  dk_desktop_prefix "$work/prefix" || return 1
  for f in DravikCD.exe DravikCD.dll Dravik.exe; do cp -f "$DK_BUILD/out/$f" "$program/"; done
  cp -f "$DK_BUILD/out/lang/"*.dll "$program/lang/"
  for lang in enu chs cht; do dk_make_image "$work/images/picked-$lang.iso" "PICKED_$lang"; done
  for i in 1 2 3 4 5 6 7 8 9; do dk_make_image "$work/images/fill$i.iso" "FILL_$i"; done
  dk_make_image "$work/images/eleventh.iso" ELEVENTH
  for lang in ${DK_LANGUAGES:-enu chs cht}; do run_language "$lang" || status=1; done
  return $status
}

if [ "${1:-}" = "--inside" ]; then shoot_all; exit $?; fi
bash "$DK_ROOT/scripts/build.sh" >/dev/null || exit 1
dk_xvfb --inside
