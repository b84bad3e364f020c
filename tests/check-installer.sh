#!/usr/bin/env bash
# The Windows Installer package under Wine, in a prefix of its own, run the
# way an administrator runs it: msiexec /i … /qn and msiexec /x … /qn.
#
#   1. A first installation puts exactly the shipped files under
#      Program Files\Dravik\DravikCD, installs the (emulated) bus driver, writes
#      the Run value as the program writes it, records that choice in the
#      user's configuration, adds a Start menu shortcut and an uninstall entry
#      with the version. The same package again changes nothing. Removal takes
#      all of it away and the bus driver with it; the user's configuration stays.
#   2. With STARTWITHWINDOWS=0 there is no Run value, and the program started
#      from its installed folder does not write one at its first start; it
#      mounts an image handed over by a second start. REMOVEUSERDATA=1 at
#      removal takes the user's configuration too.
#   3. A lower version, then this one, then this one rebuilt (another product
#      code) leave one installed copy each time; the lower version refuses to
#      go over this one.
#   4. The driver installation failing, a corrupted cabinet and a file missing
#      from the cabinet each fail the installation and leave nothing behind.
#
# Wine differences tolerated here (the package stays as Windows needs it):
#   - the exit code of a failed installation is 1603 on Windows; Wine answers
#     1627 when a custom action failed (both arrive modulo 256);
#   - Wine does not write a launch condition's message to the log;
#   - Wine runs the rollback script in the order it was written, not
#     backwards: rollback actions come after the installed files are gone
#     (see scenario_failures);
#   - Wine puts the Start menu shortcut of a per-machine package into the
#     installing user's Programs folder, not the common one;
#   - Wine removes an older version during an upgrade without setting
#     UPGRADINGPRODUCTCODE, so the removal's own steps run («UD», «NR»): the
#     Run value and the bus state after an upgrade are Windows' alone and are
#     not checked here;
#   - every program runs as one user, so "elevated" and "as the user" custom
#     actions look alike (tests/check-package.sh checks their types instead).
#
#   check-installer.sh [--inside]     (DK_BUILD names the build)
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/env.sh"
work="$DK_BUILD/check-installer"
version="$(sed -n 's/^#define DK_VERSION_TEXT "\(.*\)"/\1/p' "$DK_ROOT/base/Version.h")"
publisher="$(sed -n 's/^#define DK_PUBLISHER "\(.*\)"/\1/p' "$DK_ROOT/base/Version.h")"
out="$DK_BUILD/out"
emu="$DK_BUILD/emul/dravikemu.exe"
make_msi="$DK_ROOT/cmake/package/make-msi.sh"
install_dir='C:\Program Files\Dravik\DravikCD'
program="$install_dir\\DravikCD.exe"
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
fatal() { echo "FAIL: $*"; exit 1; }
step() { echo "--- $*"; }

# A version below this one, for the upgrade.
lower_version() {
  local major minor patch build
  IFS=. read -r major minor patch build <<<"$version"
  if [ "$patch" -gt 0 ]; then echo "$major.$minor.$((patch - 1)).0"
  elif [ "$minor" -gt 0 ]; then echo "$major.$((minor - 1)).0.0"
  else echo "$((major - 1)).0.0.0"; fi
}

# A copy of a package whose cabinet was changed by a Python snippet that reads
# the cabinet's bytes as `cab` and leaves them there.
cabinet_variant() {
  local from="$1" to="$2" change="$3" dump="$work/dump-$(basename "$2" .msi)"
  rm -rf "$dump" && mkdir -p "$dump"
  msidump -s -d "$dump" "$from" >/dev/null || return 1
  python3 - "$dump/_Streams/cab1.cab" <<EOF || return 1
import sys
path = sys.argv[1]
cab = bytearray(open(path, 'rb').read())
$change
open(path, 'wb').write(cab)
EOF
  cp "$from" "$to" && msibuild "$to" -a cab1.cab "$dump/_Streams/cab1.cab"
}

make_packages() {
  local lib="$out/DravikCD.dll"
  bash "$make_msi" "$work/current.msi" "$version" "$publisher" "$out" "$lib" emulation &&
    bash "$make_msi" "$work/rebuilt.msi" "$version" "$publisher" "$out" "$lib" emulation &&
    bash "$make_msi" "$work/lower.msi" "$(lower_version)" "$publisher" "$out" "$lib" emulation || return 1
  # The cabinet's data zeroed from 70 % on: the first files come out, the
  # later ones cannot be read.
  cabinet_variant "$work/current.msi" "$work/corrupted.msi" \
    'start = len(cab) * 7 // 10
cab[start:] = bytes(len(cab) - start)' || return 1
  # The last file of the cabinet under another name: every other file comes
  # out, that one is missing.
  cabinet_variant "$work/current.msi" "$work/missing.msi" \
    'at = cab.index(b"DravikLang_cht.dll\0")
cab[at:at + 18] = b"DravikLang_xxx.dll"'
}

msi() {  # msiexec ARGS…: its exit code, its log kept as $work/<n>.log
  local n=$((++msi_runs))
  timeout 300 wine msiexec "$@" /qn /l*v "$(winepath -w "$work/$n.log" 2>/dev/null)" </dev/null >/dev/null 2>&1
  local rc=$?
  echo "msiexec $* -> $rc (log $work/$n.log)"
  return $rc
}
msi_runs=0

unix_path() { winepath -u "$1" 2>/dev/null; }
bus() { wine "$emu" bus 2>/dev/null </dev/null | tr -d '\r'; }
run_value() {  # the Run value's text; fails when it is absent
  wine reg query "$run_key" /v dravikcd 2>/dev/null </dev/null | tr -d '\r' |
    sed -n 's/^ *dravikcd *REG_SZ *//p' | grep .
}
# DisplayVersion of every installed package named DravikCD…, one a line.
installed_versions() {
  wine reg query "$uninstall_key" /s 2>/dev/null </dev/null | tr -d '\r' | awk '
    /^HKEY_/ { if (name ~ /^DravikCD/) print version; name = ""; version = "" }
    $1 == "DisplayName" { sub(/^ *DisplayName *REG_SZ */, ""); name = $0 }
    $1 == "DisplayVersion" { version = $3 }
    END { if (name ~ /^DravikCD/) print version }'
}
shortcuts() {
  find "$(unix_path 'C:\ProgramData\Microsoft\Windows\Start Menu\Programs')" \
       "$(unix_path "$appdata\\Microsoft\\Windows\\Start Menu\\Programs")" -maxdepth 1 -iname 'DravikCD*.lnk' 2>/dev/null
}
user_config() { echo "$(unix_path "$appdata")/Dravik/DravikCD.dkc"; }
autorun_recorded() { wine "$out/dkctool.exe" dump "$appdata\\Dravik\\DravikCD.dkc" 2>/dev/null </dev/null | tr -d '\r' | grep -q 'autorun = int 1'; }

# A removal hands the driver to a temporary copy of the program and returns:
# wait until no such copy runs in this prefix.
wait_for_removal_copies() {
  local proc busy
  for _ in $(seq 1 300); do
    busy=""
    for proc in /proc/[0-9]*; do
      grep -qa 'cduninst\.exe' "$proc/cmdline" 2>/dev/null || continue
      { tr '\0' '\n' <"$proc/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && busy=1
    done
    [ -z "$busy" ] && return 0
    sleep 0.1
  done
  fail "a temporary removal copy still runs after 30 s"
}

expect_bus() {
  local got
  got="$(bus)"
  [ "$got" = "$1" ] || fail "$2: the bus reads [$got], expected $1"
}

# Nothing of the program left: files, folder, shortcut, Run value, uninstall
# entry. "config-tolerated": see scenario_failures.
expect_nothing_left() {
  local what="$1" tolerated="${2:-}" dir left
  dir="$(unix_path 'C:\Program Files\Dravik')"
  left="$( (cd "$dir" 2>/dev/null && find . | sort | tr '\n' ' ') )"
  if [ -n "$tolerated" ] && [ "$left" = ". ./DravikCD ./DravikCD/config ./DravikCD/config/DravikCD.dkc " ]; then
    rm -rf "$dir"
    left=""
  fi
  [ -n "$left" ] && fail "$what: left behind in Program Files\Dravik: $left"
  [ -n "$(shortcuts)" ] && fail "$what: the shortcut is left: $(shortcuts)"
  run_value >/dev/null && fail "$what: the Run value is left: $(run_value)"
  [ -n "$(installed_versions)" ] && fail "$what: still registered: $(installed_versions | tr '\n' ' ')"
}

# Exactly the shipped files, each as built; the program's fallback
# configuration folder (config\) is tolerated: Wine lets every run of the
# program write beside it.
expect_installed() {
  local what="$1" dir got f
  dir="$(unix_path "$install_dir")"
  got="$( (cd "$dir" 2>/dev/null && find . -type f ! -path './config/*' | sed 's|^\./||' | sort | tr '\n' ' ') )"
  [ "$got" = "DravikCD.dll DravikCD.exe README.txt dkctool.exe lang/DravikLang_chs.dll lang/DravikLang_cht.dll lang/DravikLang_enu.dll " ] ||
    fail "$what: installed files [$got]"
  for f in DravikCD.exe DravikCD.dll dkctool.exe lang/DravikLang_enu.dll; do
    cmp -s "$out/$f" "$dir/$f" || fail "$what: $f is not the one built"
  done
  cmp -s "$DK_ROOT/cmake/package/README.txt" "$dir/README.txt" || fail "$what: README.txt differs"
  [ -n "$(shortcuts)" ] || fail "$what: no Start menu shortcut"
  [ "$(installed_versions | tr '\n' ' ')" = "$2 " ] ||
    fail "$what: installed versions [$(installed_versions | tr '\n' ' ')], expected one: $2"
}

scenario_first_install() {
  step "1. first installation, the same package again, removal"
  msi /i "$(winepath -w "$work/current.msi")" || fail "installation failed"
  expect_installed "installed" "$version"
  expect_bus 0 "installed"
  [ "$(run_value)" = "$program" ] || fail "Run value [$(run_value)], expected [$program]"
  autorun_recorded || fail "the user's configuration does not record the start-with-Windows choice"

  msi /i "$(winepath -w "$work/current.msi")" || fail "the same package again failed"
  expect_installed "the same package again" "$version"

  msi /x "$(winepath -w "$work/current.msi")" || fail "removal failed"
  wait_for_removal_copies
  expect_nothing_left "removed"
  expect_bus 104 "removed"
  autorun_recorded || fail "removal without REMOVEUSERDATA took the user's configuration"
}

scenario_no_autostart_and_handoff() {
  step "2. STARTWITHWINDOWS=0, the installed program mounts by a hand-off, REMOVEUSERDATA=1"
  rm -rf "$(dirname "$(user_config)")"
  wine reg add 'HKCU\Software\DravikEmu' /v Bus /t REG_DWORD /d 104 /f >/dev/null 2>&1 </dev/null
  msi /i "$(winepath -w "$work/current.msi")" STARTWITHWINDOWS=0 || fail "installation failed"
  expect_installed "installed without autostart" "$version"
  expect_bus 0 "installed without autostart"
  run_value >/dev/null && fail "STARTWITHWINDOWS=0 wrote the Run value: $(run_value)"

  # The resident program from its installed folder, in a Wine desktop with a
  # tray; ready once it has run its own (empty) command.
  local trace="$work/commands.log" image
  rm -f "$trace"
  DRAVIKCD_TEST_LOG="$(winepath -w "$trace")" \
    wine explorer /desktop=Installer,1024x768 "$program" >/dev/null 2>&1 </dev/null &
  for _ in $(seq 1 300); do [ -s "$trace" ] && break; sleep 0.1; done
  [ -s "$trace" ] || fatal "the installed program did not come up"
  mkdir -p "$work/content" && echo "DravikCD installer test" >"$work/content/readme.txt"
  rm -f "$work/disc.iso"
  xorriso -as mkisofs -quiet -V INSTALLED -o "$work/disc.iso" "$work/content" >/dev/null 2>&1 || fatal "xorriso failed"
  image="$(winepath -w "$work/disc.iso")"
  timeout 60 wine "$program" L "-P$image" >/dev/null 2>&1 </dev/null
  for _ in $(seq 1 100); do wine "$emu" list 2>/dev/null </dev/null | grep -qF "$image" && break; sleep 0.2; done
  wine "$emu" list 2>/dev/null </dev/null | grep -qF "$image" || fail "the handed-over image was not mounted"
  timeout 60 wine "$program" QUIT >/dev/null 2>&1 </dev/null
  for _ in $(seq 1 100); do grep -q '^8 0' "$trace" && break; sleep 0.1; done
  grep -q '^8 0' "$trace" || fail "the installed program did not take QUIT"
  # Its first start did not switch start with Windows on: the installer's
  # choice stands.
  run_value >/dev/null && fail "the program's first start wrote the Run value: $(run_value)"

  msi /x "$(winepath -w "$work/current.msi")" REMOVEUSERDATA=1 || fail "removal failed"
  wait_for_removal_copies
  expect_nothing_left "removed with REMOVEUSERDATA=1"
  expect_bus 104 "removed with REMOVEUSERDATA=1"
  [ -e "$(dirname "$(user_config)")" ] && fail "REMOVEUSERDATA=1 left $(find "$(dirname "$(user_config)")" | tr '\n' ' ')"
}

scenario_upgrades() {
  step "3. a lower version, this one, this one rebuilt, the lower one again"
  local lower
  lower="$(lower_version)"
  msi /i "$(winepath -w "$work/lower.msi")" || fail "the lower version failed"
  expect_installed "lower version" "$lower"
  msi /i "$(winepath -w "$work/current.msi")" || fail "the upgrade failed"
  wait_for_removal_copies
  expect_installed "upgraded" "$version"
  msi /i "$(winepath -w "$work/rebuilt.msi")" || fail "the rebuilt package failed"
  wait_for_removal_copies
  expect_installed "rebuilt package over the same version" "$version"
  msi /i "$(winepath -w "$work/lower.msi")" && fail "the lower version installed over a newer one"
  # The launch condition's message goes to the log on Windows; Wine's log
  # shows only the property that fails it.
  grep -aq "NEWERFOUND = {" "$work/$msi_runs.log" || fail "the newer version was not found (log $work/$msi_runs.log)"
  expect_installed "after the refused downgrade" "$version"
  msi /x "$(winepath -w "$work/rebuilt.msi")" || fail "removal failed"
  wait_for_removal_copies
  expect_nothing_left "removed after the upgrades"
  expect_bus 104 "removed after the upgrades"
}

scenario_failures() {
  step "4. failing installations roll back"
  local case package fault
  for case in "driver installation fails:current.msi:1603" "corrupted cabinet:corrupted.msi:" \
              "file missing from the cabinet:missing.msi:"; do
    IFS=: read -r what package fault <<<"$case"
    # A user who never ran the program: its runs during the installation make
    # their configuration file beside it (Wine lets them), and the rollback
    # must take that too.
    rm -rf "$(dirname "$(user_config)")"
    wine reg add 'HKCU\Software\DravikEmu' /v Bus /t REG_DWORD /d 104 /f >/dev/null 2>&1 </dev/null
    [ -n "$fault" ] && wine "$emu" fail-install "$fault" >/dev/null 2>&1 </dev/null
    msi /i "$(winepath -w "$work/$package")" && fail "$what: the installation succeeded"
    wine "$emu" fail-install clear >/dev/null 2>&1 </dev/null
    # The failed «LD» made its configuration file beside the program (Wine
    # lets every program write to Program Files). Windows runs the rollback
    # script backwards, so the rollback action removes that file before the
    # installed files go; Wine runs it forwards, and by then dkctool is gone.
    # That one file is tolerated after the failed driver installation.
    expect_nothing_left "$what" ${fault:+config-tolerated}
    expect_bus 104 "$what"
  done
}

inside() {
  export WINEPREFIX="$work/prefix"
  trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
  dk_wine_up
  appdata="$(wine cmd /c echo %APPDATA% 2>/dev/null </dev/null | tr -d '\r')"
  [ -n "$appdata" ] || fatal "no APPDATA in the prefix"
  wine "$emu" reset >/dev/null 2>&1 </dev/null
  # The emulation's documented state: the bus driver not installed yet.
  wine reg add 'HKCU\Software\DravikEmu' /v Bus /t REG_DWORD /d 104 /f >/dev/null 2>&1 </dev/null
  make_packages || fatal "the packages could not be built"
  scenario_first_install
  scenario_no_autostart_and_handoff
  scenario_upgrades
  scenario_failures
  [ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
  echo "installer: ok"
}

if [ "${1:-}" = "--inside" ]; then inside; exit $?; fi

[ -f "$out/DravikCD.exe" ] || bash "$DK_ROOT/scripts/build.sh" >/dev/null || exit 1
dk_prefix
# A server left running on an earlier run's prefix would outlive its folder.
[ -d "$work/prefix" ] && WINEPREFIX="$work/prefix" wineserver -k >/dev/null 2>&1
rm -rf "$work"
mkdir -p "$work"
cp -a "$WINEPREFIX" "$work/prefix" || exit 1
if [ -n "${DISPLAY:-}" ]; then exec bash "$0" --inside; fi
exec xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" --inside
