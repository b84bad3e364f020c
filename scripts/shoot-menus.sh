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
# With "--dpi N" (120, 144, 192) it all happens at that display scale, and
# the screenshots are named menus-<lang>-main-N.png and menus-<lang>-quick-N.png.
#
# The run has a Wine prefix of its own (a copy of the build's), so that the
# program's first start, its configuration, its Run value and the emulated
# drives touch nothing of the tests' prefix. Inside a display (CTest runs it
# under Xvfb already) it uses that display; otherwise it starts Xvfb.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
dk_dpi_option "$@" || exit 2
set -- "${dk_args[@]}"
lang="${1:-enu}"
case "$lang" in enu|chs|cht) ;; *) echo "usage: $0 [enu|chs|cht] [--dpi N]"; exit 2 ;; esac
shots="$DK_BUILD/screenshots"
work="$DK_BUILD/shoot-menus-$lang$dk_dpi_suffix"
mkdir -p "$shots"

fail() { echo "FAIL: $*"; exit 1; }

# Tray icon and menu geometry in a 1024x768 desktop with one tray icon: 11
# pixels from the corner at 100 %, scaled with the taskbar.
icon_x=$((1024 - $(dk_px 11)))
icon_y=$((768 - $(dk_px 11)))
out="$DK_BUILD/out"
emu="$DK_BUILD/emul/dravikemu.exe"
trace="$work/commands.log"
origin_x=0
origin_y=0

listed() { wine "$emu" list 2>/dev/null </dev/null | tr -d '\r' | grep -qF "$1"; }

# The resident program in its desktop, ready once it has run its own (empty)
# command: the trace (DRAVIKCD_TEST_LOG) then holds a line.
start_program() {
  rm -f "$trace"
  (cd "$out" && DRAVIKCD_TEST_LOG="$(winepath -w "$trace")" \
    wine explorer "/desktop=Menus$lang,1024x768" DravikCD.exe >/dev/null 2>&1 </dev/null &)
  for _ in $(seq 1 300); do [ -s "$trace" ] && break; sleep 0.1; done
  [ -s "$trace" ] || fail "the program did not come up"
  sleep 1
  # Where the desktop sits on a screen larger than it (CTest's is).
  local desktop info
  desktop="$(xdotool search --name "^Menus$lang - Wine desktop\$" 2>/dev/null | head -1)"
  [ -n "$desktop" ] || fail "no Wine desktop"
  info="$(xwininfo -id "$desktop")"
  origin_x="$(echo "$info" | awk -F: '/Absolute upper-left X/ {print $2+0}')"
  origin_y="$(echo "$info" | awk -F: '/Absolute upper-left Y/ {print $2+0}')"
}

shoot() {
  import -window root -crop "1024x768+$origin_x+$origin_y" +repage "$1"
  echo "$1"
}

click_icon() { xdotool mousemove $((origin_x + icon_x)) $((origin_y + icon_y)) click "$1"; }

# «QUIT» handed over ends the resident program, which must take it (code 8).
quit_program() {
  (cd "$out" && timeout 60 wine DravikCD.exe QUIT >/dev/null 2>&1 </dev/null)
  for _ in $(seq 1 100); do grep -q '^8 0' "$trace" && break; sleep 0.1; done
  grep -q '^8 0' "$trace" || fail "the program did not take QUIT"
  # The desktop closes with the last program in it.
  for _ in $(seq 1 100); do
    xdotool search --name "^Menus$lang - Wine desktop\$" >/dev/null 2>&1 || return 0
    sleep 0.2
  done
  fail "the program did not end"
}

inside() {
  export WINEPREFIX="$work/prefix"
  trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
  dk_wine_up
  local appdata
  appdata="$(wine cmd /c echo %APPDATA% 2>/dev/null </dev/null | tr -d '\r')"
  appdata="$(winepath -u "$appdata" 2>/dev/null)"
  [ -n "$appdata" ] || fail "no APPDATA in the prefix"
  mkdir -p "$appdata/Dravik"
  printf '[language]\r\nfile=DravikLang_%s.dll\r\n' "$lang" > "$appdata/Dravik/DravikLang.ini"
  dk_cjk_fonts
  dk_set_dpi "$dk_dpi"
  wine "$emu" reset >/dev/null 2>&1 </dev/null

  # Two small images with volume labels.
  local images=() labels=(DRAVIK_FIRST DRAVIK_SECOND) i
  for i in 0 1; do
    mkdir -p "$work/content$i"
    echo "DravikCD menu image $i" > "$work/content$i/readme.txt"
    rm -f "$work/disc$i.iso"
    xorriso -as mkisofs -quiet -V "${labels[$i]}" -o "$work/disc$i.iso" "$work/content$i" >/dev/null 2>&1 ||
      fail "xorriso could not make an image"
    images+=("$(winepath -w "$work/disc$i.iso" 2>/dev/null)")
  done

  # First session: two hand-offs, each a second start that mounts one image
  # in the resident program (and puts it in the history).
  start_program
  for i in 0 1; do
    (cd "$out" && timeout 60 wine DravikCD.exe L "-P${images[$i]}" >/dev/null 2>&1 </dev/null)
    for _ in $(seq 1 100); do listed "${images[$i]}" && break; sleep 0.2; done
    listed "${images[$i]}" || fail "image $i was not mounted"
  done
  quit_program

  # The emulated library makes no real drive letters. Behind each drive's
  # letter goes a folder labelled with its image's volume label, the way Wine
  # gives a drive a label, so the quick menu shows labels as it does with the
  # real driver. Wine takes new drive letters only at its start, hence a
  # second session; the drives stay mounted across it (persistent mounts).
  wineserver -k >/dev/null 2>&1
  local letter
  for i in 0 1; do
    letter="$(wine "$emu" list 2>/dev/null </dev/null | tr -d '\r' | grep -F "${images[$i]}" |
              grep -o ' [A-Z]:' | head -1 | tr -d ' :' | tr 'A-Z' 'a-z')"
    [ -n "$letter" ] || fail "no letter for image $i"
    mkdir -p "$work/volume$i"
    printf '%s' "${labels[$i]}" > "$work/volume$i/.windows-label"
    ln -sfn "$work/volume$i" "$WINEPREFIX/dosdevices/$letter:"
  done
  wineserver -k >/dev/null 2>&1
  dk_wine_up
  start_program

  # Right click: main menu; Down to the mount item, Down to the drives popup
  # (the separator is skipped), Right opens it on the newest drive, Right
  # opens that drive's popup.
  local before after
  before="$(xdotool search --onlyvisible --name '' 2>/dev/null | sort)"
  click_icon 3
  sleep 1
  xdotool key Down; sleep 0.2
  xdotool key Down; sleep 0.2
  xdotool key Right; sleep 0.5
  xdotool key Right; sleep 1
  shoot "$shots/menus-$lang-main$dk_dpi_suffix.png"

  # The drive popup is the leftmost of the menu windows that opened (they
  # cascade to the left from the icon's corner); its last item is "unmount
  # this drive". Click it. (xwininfo, not xdotool, says where a window is:
  # xdotool counts the offset of a window inside the Wine desktop twice.)
  after="$(xdotool search --onlyvisible --name '' 2>/dev/null | sort)"
  local popup="" best=-1 x y w h info win
  for win in $(comm -13 <(echo "$before") <(echo "$after")); do
    info="$(xwininfo -id "$win" 2>/dev/null)" || continue
    x="$(echo "$info" | awk -F: '/Absolute upper-left X/ {print $2+0}')"
    y="$(echo "$info" | awk -F: '/Absolute upper-left Y/ {print $2+0}')"
    w="$(echo "$info" | awk -F: '/Width/ {print $2+0}')"
    h="$(echo "$info" | awk -F: '/Height/ {print $2+0}')"
    if [ "$best" -lt 0 ] || [ "$x" -lt "$best" ]; then best=$x; popup="$x $y $w $h"; fi
  done
  [ -n "$popup" ] || fail "no menu window opened"
  read -r x y w h <<< "$popup"
  local newest="${images[1]}"
  xdotool mousemove $((x + w / 2)) $((y + h - $(dk_px 10))); sleep 0.5
  xdotool click 1
  for _ in $(seq 1 50); do listed "$newest" || break; sleep 0.2; done
  listed "$newest" && fail "the drive was not unmounted"
  listed "${images[0]}" || fail "the other drive went too"
  echo "unmounted: $newest"
  sleep 5  # the unmount balloon goes after 4 s

  # Left click: the quick menu with the volume labels.
  click_icon 1
  sleep 1
  shoot "$shots/menus-$lang-quick$dk_dpi_suffix.png"
  xdotool key Escape; sleep 0.5

  quit_program
  wine "$emu" reset >/dev/null 2>&1 </dev/null
  echo "menus-$lang: ok"
}

if [ "${1:-}" = "--inside" ] || [ "${2:-}" = "--inside" ]; then inside; exit $?; fi

[ -f "$DK_BUILD/out/DravikCD.exe" ] || bash "$DK_ROOT/scripts/build.sh" >/dev/null || exit 1
dk_prefix
# A prefix of its own, copied from the build's (booted) one.
rm -rf "$work"
mkdir -p "$work"
cp -a "$WINEPREFIX" "$work/prefix" || exit 1
if [ -n "${DISPLAY:-}" ]; then exec bash "$0" "$lang" --dpi "$dk_dpi" --inside; fi
exec xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" "$lang" --dpi "$dk_dpi" --inside
