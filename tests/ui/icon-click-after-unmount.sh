#!/usr/bin/env bash
# A left click on the tray icon right after "unmount this drive" was chosen in
# a drive's popup of the main menu opens the quick menu: once the command has
# finished and before the "unmounted" balloon is shown, and while the balloon
# is up (the program takes it away after 4 s). Table of cases below.
#
# Wine differs from Windows here, and the test clicks the icon where it does
# not: Wine's explorer shows a balloon about 2 s after it was asked for, above
# the icon with its stem ending at the icon's centre, and the balloon's window
# covers that centre. A click there goes to the balloon, tells the program
# nothing (Windows sends NIN_BALLOONUSERCLICK for a click on a balloon) and
# takes the X input focus to explorer. On Windows a balloon never covers its
# icon. So the icon is clicked below its centre (dk_click_icon); the last case
# clicks the centre under the balloon and lets either outcome pass, saying
# which it was.
# Runs in a Wine desktop of its own under the current display, or under a new
# Xvfb.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/desktop.sh"

# "Unmount this drive" for IMAGE, the newest drive: the main menu, the drives
# popup, the newest drive's popup (it opens on its first item), Up to its
# last item. Waits until the driver no longer lists the image.
unmount_from_popup() {
  dk_open_menu 3 5 || fail "the main menu did not open"
  dk_point_at_menu
  xdotool key --delay 250 Down Down Right Right Up Return
  dk_wait_mounted "$1" gone || fail "the drive's popup did not unmount $1"
}

# Waits up to 3 s for the program's quick menu after a left click at the
# icon (dk_click_icon, or the point X Y); true when it opened (menu_x, menu_y:
# where).
quick_menu_opens() {
  local before
  before="$(dk_program_windows)"
  if [ $# -eq 2 ]; then xdotool mousemove "$1" "$2" click 1; else dk_click_icon 1; fi
  for _ in $(seq 1 30); do
    sleep 0.1
    menu_win="$(comm -13 <(echo "$before") <(dk_program_windows) | head -n1)"
    if [ -n "$menu_win" ]; then
      dk_window_geometry "$menu_win" && menu_x=$win_x menu_y=$win_y
      return 0
    fi
  done
  return 1
}
close_menu() {
  dk_point_at_menu
  xdotool key Escape
  for _ in $(seq 1 30); do [ -z "$(dk_program_windows)" ] && return 0; sleep 0.1; done
  fail "the quick menu did not close"
}

dk_test_begin icon-click-after-unmount 2 "$@"

dk_program_start Clicks "$out" || fail "no program"
explorer_idle="$(dk_explorer_windows)"  # the desktop and the taskbar
for i in 1 2; do dk_hand_over "$out" L "-P$(image "$i")"; done
dk_wait_mounted "$(image 2)" || fail "two drives were not mounted"
# The balloon of the mounts comes and goes first: the ones waited for below
# are the unmounts'.
balloon="$(dk_wait_balloon "$explorer_idle")" || fail "no balloon after the mounts"
dk_wait_window_gone "$balloon" || fail "the balloon of the mounts stayed"

# Case 1, while the balloon is up: it appears over the icon after the unmount;
# a click below it opens the quick menu.
unmount_from_popup "$(image 2)"
balloon="$(dk_wait_balloon "$explorer_idle")" || fail "no balloon after the unmount"
quick_menu_opens || fail "while the balloon was up, a click on the icon opened no quick menu"
echo "while the balloon is up: the quick menu opened"
close_menu
dk_wait_window_gone "$balloon" || fail "the balloon of the unmount stayed"

# Case 2, before the balloon: the last drive goes; the tray icon changes once
# the command has finished, and a click at once opens the quick menu.
drives_icon="$(dk_icon_pixels)"
unmount_from_popup "$(image 1)"
for _ in $(seq 1 50); do [ "$(dk_icon_pixels)" != "$drives_icon" ] && break; sleep 0.1; done
[ "$(dk_icon_pixels)" != "$drives_icon" ] || fail "the tray icon did not change after the last unmount"
quick_menu_opens || fail "right after the command, a click on the icon opened no quick menu"
echo "right after the unmount: the quick menu opened"
close_menu

# Case 3, the icon's centre under the balloon: where the balloon's window
# covers it, Wine's explorer takes the click (see above) and either outcome
# passes; where it does not (explorer has placed it above its taskbar), the
# quick menu must open as on Windows.
balloon="$(dk_wait_balloon "$explorer_idle")" || fail "no balloon after the unmount"
dk_window_geometry "$balloon"
covered=no
[ $((win_y + win_h)) -gt $((dk_origin_y + dk_icon_y)) ] && covered=yes
if quick_menu_opens $((dk_origin_x + dk_icon_x)) $((dk_origin_y + dk_icon_y)); then
  echo "the icon's centre (covered by the balloon: $covered): the quick menu opened"
  close_menu
elif [ "$covered" = yes ]; then
  echo "the icon's centre, covered by the balloon: the click went to explorer's balloon (Wine)"
else
  fail "a click on the icon's centre, clear of the balloon, opened no quick menu"
fi

dk_program_quit "$out" || fail "no QUIT"
dk_emu_reset
echo "icon click after unmount: ok"
