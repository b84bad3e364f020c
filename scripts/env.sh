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
