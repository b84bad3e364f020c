#!/usr/bin/env bash
# The drive selection dialog answered with the keyboard, as a user does, when
# a later start hands over a mount while every drive is in use: the dialog
# must have the keyboard whether the start asked for the foreground ("F") or
# not. Before it, an image is mounted through the file dialog from the tray
# menu, so the keyboard has been elsewhere, and the pointer is away from
# the dialog: the keys reach it only through the focus it was given (under
# Wine the X input focus). The dialog is shown by the resident's listener
# thread, which takes no messages between commands: Wine asks the X server
# for the focus with the time of the thread's last message, and the server
# ignores a request older than its last focus change.
# Runs in a Wine desktop of its own under the current display,
# or under a new Xvfb.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/desktop.sh"

dk_test_begin selection-dialog-keys 12 "$@"

dk_program_start Keys "$out" || fail "no program"
# First an image chosen in the file dialog, from the tray menu's first item,
# as a user mounts one; then the rest of the ten drives by hand-offs.
before="$(dk_visible_windows)"
dk_open_menu 3 5 || fail "the main menu did not open"
dk_click_menu_item first
dialog="$(dk_wait_new_window "$before")" || fail "the file dialog did not come up"
dk_focus_menu_dialog "$dialog" || fail "the file dialog did not get the keyboard"
xdotool type --delay 20 "$(image 1)"
xdotool key Return
dk_wait_mounted "$(image 1)" || fail "the file dialog did not mount its image"
for i in $(seq 2 10); do dk_hand_over "$out" L "-P$(image "$i")"; done
dk_wait_mounted "$(image 10)" || fail "ten drives were not mounted"

# Table: flags of the start, the image it mounts, the image it replaces
# (Enter picks the first line; drives mounted later come last).
cases=("- 11 1" "-F 12 2")
for c in "${cases[@]}"; do
  read -r flags new old <<< "$c"
  [ "$flags" = - ] && flags=""
  before="$(dk_visible_windows)"
  dk_hand_over "$out" L $flags "-P$(image "$new")"
  dialog="$(dk_wait_new_window "$before")" || fail "start «L ${flags:+$flags }-P…»: no dialog"
  dk_wait_focus "$dialog" || fail "start «L ${flags:+$flags }-P…»: the dialog did not get the keyboard"
  xdotool key Return
  dk_wait_mounted "$(image "$new")" || fail "start «L ${flags:+$flags }-P…»: Enter did not answer the dialog"
  dk_wait_mounted "$(image "$old")" gone || fail "start «L ${flags:+$flags }-P…»: the first drive kept its image"
  echo "start «L ${flags:+$flags }-P…»: Enter answered the dialog"
done

dk_program_quit "$out" || fail "no QUIT"
dk_emu_reset
echo "selection dialog keys: ok"
