# Sourced by the other scripts: the build directory and a Wine prefix of its own.
DK_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export DK_BUILD="${DK_BUILD:-$DK_ROOT/build}"
export WINEPREFIX="$DK_BUILD/wineprefix"
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono or Gecko installation prompts in the build's prefix.
export WINEDLLOVERRIDES="mscoree=;mshtml="

dk_prefix() {
  # Create the prefix once per build directory, quietly.
  if [ ! -f "$WINEPREFIX/.dk-ready" ]; then
    mkdir -p "$WINEPREFIX"
    wineboot --init >/dev/null 2>&1 </dev/null || true
    wineserver -w
    touch "$WINEPREFIX/.dk-ready"
  fi
}

dk_cjk_fonts() {
  # Wine has no SimSun or PMingLiU, the dialog and menu fonts of the Chinese
  # language modules; a Chinese Windows has both. Map them to the installed
  # CJK font in the prefix.
  local face
  for face in SimSun PMingLiU; do
    wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$face" /d "WenQuanYi Micro Hei" /f \
      >/dev/null 2>&1 </dev/null
  done
}

dk_wine_up() {
  # One wineserver for the whole run, with the prefix's services started here
  # with their output sent away: Wine's background services inherit the
  # standard output of whoever starts them, and a test runner would wait on it.
  wineserver -p
  wine cmd /c exit >/dev/null 2>&1 </dev/null || true
}

dk_wine_down() {
  wineserver -k >/dev/null 2>&1 || true
}

dk_set_dpi() {
  # The display scale of the prefix $WINEPREFIX, as DPI (96 = 100 %, 120, 144,
  # 192 = 200 %). Wine reads it when a process starts: set it before starting
  # the program.
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f \
    >/dev/null 2>&1 </dev/null
}

dk_dpi_prefix() {
  # Prints the path of a prefix at display scale $1: a copy of the build's
  # booted prefix, made once. Each scale has a prefix of its own, so a run at
  # one scale never leaves another prefix changed.
  local dpi="$1" dir="$DK_BUILD/wineprefix-dpi$1"
  if [ ! -f "$dir/.dk-dpi-ready" ]; then
    dk_prefix
    rm -rf "$dir" "$dir.new"
    cp -a "$WINEPREFIX" "$dir.new" || return 1
    (export WINEPREFIX="$dir.new"; dk_set_dpi "$dpi"; wineserver -k >/dev/null 2>&1; wineserver -w)
    mv "$dir.new" "$dir" && touch "$dir/.dk-dpi-ready"
  fi
  echo "$dir"
}
