# Sourced by the scripts that drive the program as a user does: DravikCD.exe in
# a Wine virtual desktop under Xvfb, clicked and typed at with xdotool, shot
# with ImageMagick. A script sources this file (it brings env.sh along), then:
#
#   dk_dpi_option "$@"; set -- "${dk_args[@]}"   the option --dpi N (display scale)
#   dk_need_display "$@"            re-runs the script under Xvfb when there is no display
#   dk_test_begin NAME COUNT "$@"  a GUI test's folder, display, prefix and images
#   dk_desktop_prefix "$work/prefix"  a prefix of its own, fonts included
#   dk_program_start NAME DIR       the resident program in desktop NAME, from folder DIR
#   dk_hand_over DIR L -P...        a second start that hands its command over
#   dk_open_menu 3 / dk_click_menu_item first|last / dk_point_at_menu
#   dk_shoot FILE, dk_wait_new_window, dk_mounted IMAGE, dk_program_quit DIR
#   dk_wait_focus WIN [SECONDS]     until a dialog has the keyboard
#   dk_focus_menu_dialog WIN        the same, for a dialog the tray menu opened
#   dk_program_windows, dk_wait_balloon  the program's windows; explorer's balloon
#
# DK_WINE_LOG names a file for the desktop's Wine messages (with WINEDEBUG
# set, its traces); they are dropped otherwise.
#
# Geometry: the desktop is $dk_desktop_size; with one tray icon the icon sits
# at ($dk_icon_x, $dk_icon_y) inside it. Where the desktop itself lies on a
# screen larger than it (CTest's is) is dk_origin_x, dk_origin_y.
#
# Clicks go to the icon $dk_icon_click_below pixels (at 100 %) below its centre. Wine's
# explorer draws a balloon above the icon with its stem ending at the icon's
# centre, and the balloon's window covers that centre: a click there goes to
# explorer's balloon, which tells the program nothing (Windows would send
# NIN_BALLOONUSERCLICK) and takes the X input focus, and with it the keys,
# to explorer. On Windows a balloon never covers its icon.
#
# Scale: a script given "--dpi N" (120, 144 or 192; 96 is 100 %) runs the
# program at that display scale: dk_desktop_prefix sets it in the prefix,
# dk_xvfb passes it on, the tray icon and the menu items are clicked where
# they are at that scale (dk_px: a 100 % length scaled), and dk_dpi_suffix
# ("-N", empty at 100 %) goes into the names of the screenshots.
# shellcheck shell=bash
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"

dk_desktop_size=1024x768
dk_dpi=96
dk_dpi_suffix=""
dk_args=()
dk_icon_x=1013
dk_icon_y=757
dk_icon_click_below=5
dk_origin_x=0
dk_origin_y=0
dk_desktop_name=""
dk_desktop_pid=""
dk_emu="$DK_BUILD/emul/dravikemu.exe"

dk_log() { echo "[$(date +%T)] $*"; }

# A length in pixels at 100 % as it is at the script's scale (MulDiv's rounding).
dk_px() { echo $((($1 * dk_dpi + 48) / 96)); }

# Takes "--dpi N" out of the arguments given: sets dk_dpi, dk_dpi_suffix and
# the tray icon's place at that scale (11 pixels from the desktop's corner at
# 100 %, scaled with the taskbar); dk_args holds the other arguments.
dk_dpi_option() {
  dk_args=()
  while [ $# -gt 0 ]; do
    if [ "$1" = --dpi ] && [ $# -ge 2 ]; then dk_dpi="$2"; shift 2; continue; fi
    dk_args+=("$1")
    shift
  done
  case "$dk_dpi" in 96|120|144|192) ;; *) echo "--dpi takes 96, 120, 144 or 192" >&2; return 1 ;; esac
  dk_dpi_suffix=""
  [ "$dk_dpi" = 96 ] || dk_dpi_suffix="-$dk_dpi"
  dk_icon_x=$((${dk_desktop_size%x*} - $(dk_px 11)))
  dk_icon_y=$((${dk_desktop_size#*x} - $(dk_px 11)))
}

# Runs the calling script again, with the arguments given (and its scale),
# under a new Xvfb of the desktop's size (dk_xvfb), or only when no display is
# set (dk_need_display, which returns at once when there is one).
dk_xvfb() {
  local scale=()
  [ "$dk_dpi" = 96 ] || scale=(--dpi "$dk_dpi")
  exec xvfb-run -a -s "-screen 0 ${dk_desktop_size}x24" bash "$0" "$@" "${scale[@]}"
}
dk_need_display() { [ -n "${DISPLAY:-}" ] || dk_xvfb "$@"; }

# The start of a GUI test script: its work folder $work ($DK_BUILD/NAME, made
# afresh), the program's folder $out, the command trace, a display (a new Xvfb
# when there is none: the script starts again there with ARGS), a prefix of
# its own, the emulated driver reset, and COUNT small images, "image N"
# printing the Windows path of the Nth. "fail MESSAGE" ends the test with a
# screenshot, unless the script defined a fail of its own before.
dk_test_begin() {
  local name="$1" count="$2" i
  shift 2
  work="$DK_BUILD/$name"
  out="$DK_BUILD/out"
  export DK_TRACE="$work/commands.log"
  declare -F fail >/dev/null ||
    fail() { echo "FAIL: $*"; dk_shoot "$work/failed.png" && echo "$work/failed.png"; dk_desktop_kill; exit 1; }
  dk_need_display "$@"
  rm -rf "$work"
  mkdir -p "$work"
  dk_desktop_prefix "$work/prefix" || fail "no prefix"
  dk_emu_reset
  for i in $(seq 1 "$count"); do dk_make_image "$work/image$i.iso" "IMAGE_$i" || fail "no image"; done
}
image() { dk_wpath "$work/image$1.iso"; }

# Wine draws the caption buttons (close, maximise, minimise), the close button
# of balloons and the check marks of its own menus with glyphs of the Marlett
# font; without it each close button shows the letter "r". Debian's Wine 8
# looks for its own fonts one folder off (beside its data folder rather than
# in it), so a prefix never gets the Marlett of the package fonts-wine (Wine's
# own, LGPL). Put in the prefix's Fonts folder, it is found.
dk_caption_font() {
  local font=/usr/share/wine/fonts/marlett.ttf
  [ -f "$font" ] || { echo "no $font (package fonts-wine)" >&2; return 1; }
  mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
  cp -f "$font" "$WINEPREFIX/drive_c/windows/Fonts/"
}

# A prefix of the script's own at DIR, copied from the build's booted one
# (about a second), so that the program's first start, its configuration,
# its Run value and the emulated drives touch nothing of the tests' prefix.
# Exports WINEPREFIX, starts its wineserver and ends it when the script exits.
dk_desktop_prefix() {
  local dir="$1"
  dk_prefix
  rm -rf "$dir"
  mkdir -p "$(dirname "$dir")"
  cp -a "$WINEPREFIX" "$dir" || return 1
  export WINEPREFIX="$dir"
  trap 'dk_wine_down' EXIT
  dk_wine_up
  dk_cjk_fonts
  dk_caption_font
  # Read by each program as it starts: set before the desktop starts.
  dk_set_dpi "$dk_dpi"
}

dk_wpath() { winepath -w "$1" 2>/dev/null; }

# --- The emulated driver's view ---

dk_emu_list() { wine "$dk_emu" list 2>/dev/null </dev/null | tr -d '\r'; }
dk_mounted() { dk_emu_list | grep -qF -- "$1"; }
dk_emu_reset() { wine "$dk_emu" reset >/dev/null 2>&1 </dev/null; }
# Waits up to 20 s until IMAGE is mounted ("gone": until it is not).
dk_wait_mounted() {
  local i
  for i in $(seq 1 100); do
    if [ "${2:-}" = gone ]; then dk_mounted "$1" || return 0; else dk_mounted "$1" && return 0; fi
    sleep 0.2
  done
  return 1
}

# A small real ISO 9660 image FILE with volume label LABEL.
dk_make_image() {
  local content
  content="$(mktemp -d)"
  echo "$2" > "$content/readme.txt"
  rm -f "$1"
  xorriso -as mkisofs -quiet -V "$2" -o "$1" "$content" >/dev/null 2>&1
  local status=$?
  rm -rf "$content"
  return $status
}

# --- The program ---

# Starts DravikCD.exe from folder DIR (with the driver library and lang/
# beside it) as the resident program in a Wine desktop NAME, with ARGS.
# Ready once it has run its own command: the command trace DK_TRACE
# (DRAVIKCD_TEST_LOG) then holds a line; by then the tray icon exists.
# Sets dk_desktop_pid and the desktop's origin.
dk_program_start() {
  local name="$1" dir="$2" i
  shift 2
  : "${DK_TRACE:?set DK_TRACE to the command trace file}"
  rm -f "$DK_TRACE"
  dk_desktop_name="$name"
  dk_program_desktop "$name"
  (cd "$dir" && DRAVIKCD_TEST_LOG="$(dk_wpath "$DK_TRACE")" \
    exec wine explorer "/desktop=$name,$dk_desktop_size" DravikCD.exe "$@" >/dev/null 2>${DK_WINE_LOG:-/dev/null} </dev/null) &
  dk_desktop_pid=$!
  for i in $(seq 1 300); do [ -s "$DK_TRACE" ] && break; sleep 0.1; done
  [ -s "$DK_TRACE" ] || { echo "the program did not come up"; return 1; }
  dk_desktop_origin "$name" || { echo "no Wine desktop $name"; return 1; }
  # The taskbar shows the new icon a moment after the program added it.
  sleep 1
}

# Makes the Wine desktop NAME the one every later start of DravikCD.exe in
# the prefix runs in (the program's own default, so the desktop still closes
# with the last program in it): the second starts of dk_hand_over then meet
# the resident on its desktop and can find its tray window, as all starts of
# one session do on Windows. Started plainly, they would run on a desktop of
# their own.
dk_program_desktop() {
  wine reg add 'HKCU\Software\Wine\AppDefaults\DravikCD.exe\Explorer' /v Desktop /d "$1" /f \
    >/dev/null 2>&1 </dev/null
  wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v "$1" /d "$dk_desktop_size" /f >/dev/null 2>&1 </dev/null
}

# Where the Wine desktop NAME lies on the screen: dk_origin_x, dk_origin_y.
dk_desktop_origin() {
  local desktop=""
  for _ in $(seq 1 50); do
    desktop="$(xdotool search --name "^$1 - Wine desktop\$" 2>/dev/null | head -1)"
    [ -n "$desktop" ] && break
    sleep 0.1
  done
  [ -n "$desktop" ] || return 1
  dk_window_geometry "$desktop" || return 1
  dk_origin_x=$win_x
  dk_origin_y=$win_y
}

# A second start from folder DIR with ARGS, on the resident's desktop (see
# dk_program_desktop): it hands them to the resident and ends (bounded:
# without a resident it would become one).
dk_hand_over() {
  local dir="$1"
  shift
  (cd "$dir" && timeout 60 wine DravikCD.exe "$@" >/dev/null 2>&1 </dev/null)
}

# Hands «QUIT» over from folder DIR; the resident must take it (code 8) and
# its desktop, which closes with the last program in it, must go.
dk_program_quit() {
  dk_hand_over "$1" QUIT
  for _ in $(seq 1 100); do grep -q '^8 0' "$DK_TRACE" && break; sleep 0.1; done
  grep -q '^8 0' "$DK_TRACE" || { echo "the program did not take QUIT"; return 1; }
  dk_wait_ended || { echo "the program did not end"; return 1; }
}

# Waits up to 15 s for the desktop started by dk_program_start to end.
dk_wait_ended() {
  for _ in $(seq 1 150); do
    kill -0 "$dk_desktop_pid" 2>/dev/null || { wait "$dk_desktop_pid" 2>/dev/null; return 0; }
    sleep 0.1
  done
  return 1
}

# Ends what is left of the desktop (after a failed step).
dk_desktop_kill() {
  [ -n "$dk_desktop_pid" ] || return 0
  kill "$dk_desktop_pid" 2>/dev/null
  wait "$dk_desktop_pid" 2>/dev/null
  dk_desktop_pid=""
}

# --- The screen ---

dk_shoot() { import -window root -crop "$dk_desktop_size+$dk_origin_x+$dk_origin_y" +repage "$1"; }
dk_click_icon() {
  xdotool mousemove $((dk_origin_x + dk_icon_x)) $((dk_origin_y + dk_icon_y + $(dk_px "$dk_icon_click_below"))) click "$1"
}
# A digest of the tray icon's pixels (16x16 at 100 %): it changes with the icon.
dk_icon_pixels() {
  local size half
  size="$(dk_px 16)" half="$(dk_px 8)"
  import -window root -crop "${size}x$size+$((dk_origin_x + dk_icon_x - half))+$((dk_origin_y + dk_icon_y - half))" \
    +repage rgb:- | md5sum
}

# Visible windows, sorted; a name pattern ('' for untitled ones too: menus).
dk_visible_windows() { xdotool search --onlyvisible --name "${1-.}" 2>/dev/null | sort; }
# The program's visible windows (its menus and dialogs), sorted: not
# explorer's, whose tooltip and balloons come and go beside the icon.
dk_program_windows() { xdotool search --onlyvisible --classname '^dravikcd\.exe$' 2>/dev/null | sort; }
# Explorer's visible windows, sorted: the desktop, the taskbar, the icon's
# tooltip and balloons.
dk_explorer_windows() { xdotool search --onlyvisible --classname '^explorer\.exe$' 2>/dev/null | sort; }

# Waits up to 10 s for a balloon: a window of explorer's not in the list
# BEFORE (from dk_explorer_windows) just above the icon (its stem ends at the
# icon, or where explorer's work area ends, above the taskbar) and taller than
# the icon's one-line tooltip. Prints its id and sets win_x, win_y, win_w,
# win_h. Wine's explorer shows a balloon about 2 s after it is asked for.
dk_wait_balloon() {
  local before="$1" win x=$((dk_origin_x + dk_icon_x)) y=$((dk_origin_y + dk_icon_y - 16))
  for _ in $(seq 1 100); do
    for win in $(comm -13 <(echo "$before") <(dk_explorer_windows)); do
      dk_window_geometry "$win" || continue
      if [ "$win_h" -ge 40 ] && [ "$x" -ge "$win_x" ] && [ "$x" -lt $((win_x + win_w)) ] &&
        [ "$y" -ge "$win_y" ] && [ "$y" -lt $((win_y + win_h)) ]; then
        echo "$win"
        return 0
      fi
    done
    sleep 0.1
  done
  return 1
}

# Waits up to 20 s for a window that is not in the list BEFORE (from
# dk_visible_windows with the same pattern), prints its id.
dk_wait_new_window() {
  local before="$1" after fresh
  for _ in $(seq 1 200); do
    after="$(dk_visible_windows "${2-.}")"
    fresh="$(comm -13 <(echo "$before") <(echo "$after") | head -n1)"
    if [ -n "$fresh" ]; then echo "$fresh"; return 0; fi
    sleep 0.1
  done
  return 1
}

# Waits up to SECONDS (20 unless given) for the X input focus to be on window
# WIN (a dialog): under Wine keys go where the X focus is, and a dialog takes
# it once its thread has shown it, a while after it is on screen when that
# thread is busy (the file dialog listing a folder).
dk_wait_focus() {
  for _ in $(seq 1 $((${2:-20} * 10))); do
    [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ] && return 0
    sleep 0.1
  done
  return 1
}

# Waits for a dialog the tray menu opened (WIN) to have the keyboard, as it
# has on Windows, where it is the foreground window. Under Wine it may stay
# without: its activation asks the X server for the focus with the time of
# the last message its thread took before it, and a focus change explorer
# made meanwhile with a later time wins (seen about once in ten runs, with
# the file dialog, whose creation takes longest). The dialog is then active
# to Wine, so a click on it changes nothing, and Wine's desktop has no window
# manager to give the X focus to the window clicked. After 5 s the script
# does what such a window manager would, and says so. Not for a dialog whose
# keyboard focus is what a test shows.
dk_focus_menu_dialog() {
  dk_wait_focus "$1" 5 && return 0
  echo "  Wine left the X input focus elsewhere ($(xdotool getwindowfocus 2>/dev/null)); given to the dialog"
  xdotool windowfocus "$1" 2>/dev/null
  dk_wait_focus "$1" 5
}

# Waits up to 5 s for window WIN to be hidden or gone.
dk_wait_window_gone() {
  for _ in $(seq 1 50); do
    dk_visible_windows '' | grep -qx "$1" || return 0
    sleep 0.1
  done
  return 1
}

# Where window WIN lies on the screen: win_x, win_y, win_w, win_h. xwininfo,
# not xdotool: xdotool counts the offset of a window inside the Wine desktop
# twice.
dk_window_geometry() {
  local info
  info="$(xwininfo -id "$1" 2>/dev/null)" || return 1
  win_x="$(echo "$info" | awk -F: '/Absolute upper-left X/ {print $2+0}')"
  win_y="$(echo "$info" | awk -F: '/Absolute upper-left Y/ {print $2+0}')"
  win_w="$(echo "$info" | awk -F: '/Width/ {print $2+0}')"
  win_h="$(echo "$info" | awk -F: '/Height/ {print $2+0}')"
}

# Clicks the tray icon with BUTTON (1 left, 3 right) and waits up to 3 s for
# a menu window of the program to open; with TRIES > 1 (a program just
# started may not show its icon yet) Escape and try again. Sets menu_win,
# menu_x, menu_y, menu_w, menu_h. A test of whether one click opens a menu
# keeps TRIES at 1.
dk_open_menu() {
  local button="$1" tries="${2:-1}" before
  menu_win=""
  for _ in $(seq 1 "$tries"); do
    before="$(dk_program_windows)"
    dk_click_icon "$button"
    for _ in $(seq 1 30); do
      sleep 0.1
      menu_win="$(comm -13 <(echo "$before") <(dk_program_windows) | head -n1)"
      [ -n "$menu_win" ] && break
    done
    if [ -n "$menu_win" ]; then
      sleep 0.5  # the menu is drawn
      dk_window_geometry "$menu_win" || return 1
      menu_x=$win_x menu_y=$win_y menu_w=$win_w menu_h=$win_h
      return 0
    fi
    [ "$tries" -gt 1 ] && { xdotool key Escape; sleep 1; }
  done
  return 1
}

# Puts the pointer on the frame of the menu dk_open_menu opened, on no item,
# before keys are typed into it. Wine differs from Windows here: a window that
# has not the X input focus gets keys only through the pointer (the window
# under it, while the X focus is Wine's desktop window or nobody's), and the
# hidden tray window never has the X focus; the menu of the tray window opens
# at the icon, but once Wine's explorer has moved the work area above its
# taskbar, off the pointer. On Windows keys go to the foreground window (the
# tray window, while its menu is open), wherever the pointer is.
dk_point_at_menu() { xdotool mousemove $((menu_x + 1)) $((menu_y + 1)); sleep 0.2; }

# Clicks the first (top) or last (bottom) item of the menu dk_open_menu opened.
dk_click_menu_item() {
  local y=$((menu_y + $(dk_px 12)))
  [ "$1" = last ] && y=$((menu_y + menu_h - $(dk_px 10)))
  xdotool mousemove $((menu_x + menu_w / 2)) "$y"
  sleep 0.4
  xdotool click 1
}
