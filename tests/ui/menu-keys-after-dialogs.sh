#!/usr/bin/env bash
# The tray's main menu takes the keyboard after each of the program's dialogs
# has ended, as it does before any: the exit dialog cancelled, the file dialog
# used and cancelled, the drive selection answered after a mount handed over
# by a later start with and without "F". Each time a right click opens the
# menu and the keys alone choose in it ("exit", its last item: Up Return;
# "mount an image", its first: Down Return); the dialog they open shows that
# they arrived.
#
# Under Wine keys go to the window that holds the X input focus, and a menu
# of the hidden tray window gets them only while no other program's window
# holds it. A dialog of the program that ended without giving the foreground
# back to the tray window left Wine's explorer to activate its taskbar, which
# kept the X focus and the keys. The icon is clicked below its centre (see
# scripts/desktop.sh), never on one of explorer's balloons, which would take
# the X focus to explorer the same way: that is Wine's alone.
# Runs in a Wine desktop of its own under the current display, or under a new
# Xvfb.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/desktop.sh"

# Who holds the X input focus: where the keys went.
x_focus() {
  local win
  win="$(xdotool getwindowfocus 2>/dev/null)" || { echo "the window under the pointer"; return; }
  echo "window $win ($(xprop -id "$win" WM_CLASS 2>/dev/null | sed 's/.*= //'))"
}
fail() {
  echo "FAIL: $*"
  echo "X input focus: $(x_focus)"
  dk_shoot "$work/failed.png" && echo "$work/failed.png"
  dk_desktop_kill
  exit 1
}

# After AFTER has ended: a right click opens the main menu, the keys KEYS
# choose in it, and the dialog they choose must come up (dialog_win).
menu_keys() {
  local after="$1" before
  shift
  before="$(dk_visible_windows)"
  dk_open_menu 3 "$tries" || fail "after $after: the main menu did not open"
  tries=1
  dk_point_at_menu
  xdotool key --delay 150 "$@"
  dialog_win="$(dk_wait_new_window "$before")" || fail "after $after: the keys «$*» did not reach the main menu"
  echo "after $after: «$*» reached the main menu"
  dk_focus_menu_dialog "$dialog_win" || fail "after $after: the dialog chosen did not get the keyboard"
}
closed() { dk_wait_window_gone "$dialog_win" || fail "$1 did not close"; }

dk_test_begin menu-keys-after-dialogs 12 "$@"

dk_program_start Keys "$out" || fail "no program"
tries=5  # the first click: the taskbar shows a new icon a moment late

menu_keys "nothing yet" Up Return
xdotool key Escape
closed "the exit dialog"

menu_keys "the exit dialog, cancelled" Down Return
xdotool type --delay 20 "$(image 1)"
xdotool key Return
dk_wait_mounted "$(image 1)" || fail "the file dialog did not mount its image"
closed "the file dialog"

menu_keys "the file dialog, an image chosen" Down Return
xdotool key Escape
closed "the file dialog"

menu_keys "the file dialog, cancelled" Up Return
xdotool key Escape
closed "the exit dialog"

# Every drive in use: a mount handed over asks which drive to reuse. Enter
# picks the first line.
for i in $(seq 2 10); do dk_hand_over "$out" L "-P$(image "$i")"; done
dk_wait_mounted "$(image 10)" || fail "ten drives were not mounted"
cases=("- 11" "-F 12")
for c in "${cases[@]}"; do
  read -r flags new <<<"$c"
  [ "$flags" = - ] && flags=""
  start="«L ${flags:+$flags }-P…»"
  before="$(dk_visible_windows)"
  dk_hand_over "$out" L $flags "-P$(image "$new")"
  selection="$(dk_wait_new_window "$before")" || fail "start $start: no drive selection"
  dk_wait_focus "$selection" || fail "start $start: the drive selection did not get the keyboard"
  xdotool key Return
  dk_wait_mounted "$(image "$new")" || fail "start $start: Enter did not answer the drive selection"
  dk_wait_window_gone "$selection" || fail "start $start: the drive selection did not close"

  menu_keys "the drive selection of a start $start" Up Return
  xdotool key Escape
  closed "the exit dialog"
done

dk_program_quit "$out" || fail "no QUIT"
dk_emu_reset
echo "menu keys after dialogs: ok"
