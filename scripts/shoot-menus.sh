#!/usr/bin/env bash
# The tray menus as a user meets them, in one language (enu, chs or cht; enu
# by default): DravikCD.exe runs in a Wine virtual desktop under Xvfb; two
# images are mounted by hand-offs from second starts («L -P<image>»), which
# also fills the history. Then, with xdotool, a right click on the tray icon,
# the drives popup and the newest drive's popup are opened and shot
# (build/screenshots/menus-<lang>-main.png); "unmount this drive" is clicked,
# and the driver library must no longer list that drive; a left click opens
# the quick menu with the volume labels, which is shot too
# (build/screenshots/menus-<lang>-quick.png); «QUIT» is handed over and the
# program must end. Exit code 0 only when every step did what it should.
# With "--dpi N" (120, 144, 192) all of it at that display scale: the
# screenshots are menus-<lang>-main-N.png and menus-<lang>-quick-N.png.
#
# The run has a Wine prefix of its own (a copy of the build's), so that the
# program's first start, its configuration, its Run value and the emulated
# drives touch nothing of the tests' prefix. Inside a display (CTest runs it
# under Xvfb already) it uses that display; otherwise it starts Xvfb.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/desktop.sh"
dk_dpi_option "$@" || exit 2
set -- "${dk_args[@]}"
lang="${1:-enu}"
case "$lang" in enu|chs|cht) ;; *) echo "usage: $0 [enu|chs|cht] [--dpi N]"; exit 2 ;; esac
shots="$DK_BUILD/screenshots"
work="$DK_BUILD/shoot-menus-$lang$dk_dpi_suffix"
out="$DK_BUILD/out"
export DK_TRACE="$work/commands.log"

fail() { echo "FAIL: $*"; dk_desktop_kill; exit 1; }
shoot() { dk_shoot "$1"; echo "$1"; }

[ -f "$out/DravikCD.exe" ] || bash "$DK_ROOT/scripts/build.sh" >/dev/null || exit 1
dk_need_display "$@"
rm -rf "$work"
mkdir -p "$work" "$shots"
dk_desktop_prefix "$work/prefix" || fail "no prefix"

appdata="$(winepath -u "$(wine cmd /c echo %APPDATA% 2>/dev/null </dev/null | tr -d '\r')" 2>/dev/null)"
[ -n "$appdata" ] || fail "no APPDATA in the prefix"
mkdir -p "$appdata/Dravik"
printf '[language]\r\nfile=DravikLang_%s.dll\r\n' "$lang" > "$appdata/Dravik/DravikLang.ini"
dk_emu_reset

# Two small images with volume labels.
images=() labels=(DRAVIK_FIRST DRAVIK_SECOND)
for i in 0 1; do
  dk_make_image "$work/disc$i.iso" "${labels[$i]}" || fail "xorriso could not make an image"
  images+=("$(dk_wpath "$work/disc$i.iso")")
done

# First session: two hand-offs, each a second start that mounts one image
# in the resident program (and puts it in the history).
dk_program_start "Menus$lang" "$out" || fail "no program"
for i in 0 1; do
  dk_hand_over "$out" L "-P${images[$i]}"
  dk_wait_mounted "${images[$i]}" || fail "image $i was not mounted"
done
dk_program_quit "$out" || fail "no QUIT"

# The emulated library makes no real drive letters. Behind each drive's
# letter goes a folder labelled with its image's volume label, the way Wine
# gives a drive a label, so the quick menu shows labels as it does with the
# real driver. Wine takes new drive letters only at its start, hence a
# second session; the drives stay mounted across it (persistent mounts).
dk_wine_down
for i in 0 1; do
  letter="$(dk_emu_list | grep -F "${images[$i]}" | grep -o ' [A-Z]:' | head -1 | tr -d ' :' | tr 'A-Z' 'a-z')"
  [ -n "$letter" ] || fail "no letter for image $i"
  mkdir -p "$work/volume$i"
  printf '%s' "${labels[$i]}" > "$work/volume$i/.windows-label"
  ln -sfn "$work/volume$i" "$WINEPREFIX/dosdevices/$letter:"
done
dk_wine_down
dk_wine_up
dk_program_start "Menus$lang" "$out" || fail "no program"

# Right click: main menu; Down to the mount item, Down to the drives popup
# (the separator is skipped), Right opens it on the newest drive, Right
# opens that drive's popup.
before="$(dk_visible_windows '')"
dk_click_icon 3
sleep 1
xdotool key Down; sleep 0.2
xdotool key Down; sleep 0.2
xdotool key Right; sleep 0.5
xdotool key Right; sleep 1
shoot "$shots/menus-$lang-main$dk_dpi_suffix.png"

# The drive popup is the leftmost of the menu windows that opened (they
# cascade to the left from the icon's corner); its last item is "unmount
# this drive". Click it.
popup="" best=-1
for win in $(comm -13 <(echo "$before") <(dk_visible_windows '')); do
  dk_window_geometry "$win" || continue
  if [ "$best" -lt 0 ] || [ "$win_x" -lt "$best" ]; then best=$win_x; popup="$win_x $win_y $win_w $win_h"; fi
done
[ -n "$popup" ] || fail "no menu window opened"
read -r x y w h <<< "$popup"
newest="${images[1]}"
xdotool mousemove $((x + w / 2)) $((y + h - $(dk_px 10))); sleep 0.5
xdotool click 1
dk_wait_mounted "$newest" gone || fail "the drive was not unmounted"
dk_mounted "${images[0]}" || fail "the other drive went too"
echo "unmounted: $newest"
sleep 5  # the unmount balloon goes after 4 s

# Left click: the quick menu with the volume labels.
dk_click_icon 1
sleep 1
shoot "$shots/menus-$lang-quick$dk_dpi_suffix.png"
xdotool key Escape; sleep 0.5

dk_program_quit "$out" || fail "no QUIT"
dk_emu_reset
echo "menus-$lang: ok"
