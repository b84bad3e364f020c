#!/usr/bin/env bash
# Called by run-headless.sh once the resident program has settled: a second
# start mounts a small image the script makes, so that the screenshot shows
# the drive icon and the balloon of the mount.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
demo="$DK_BUILD/demo"
mkdir -p "$demo/content"
echo "DravikCD demo image" > "$demo/content/readme.txt"
rm -f "$demo/demo.iso"
xorriso -as mkisofs -quiet -V DRAVIKCD_DEMO -o "$demo/demo.iso" "$demo/content" >/dev/null 2>&1
image="$(winepath -w "$demo/demo.iso" 2>/dev/null)"
# A drive left from an earlier run would only say "already mounted".
if [ -f "$DK_BUILD/emul/dravikemu.exe" ]; then
  timeout 30 wine "$DK_BUILD/emul/dravikemu.exe" unmount "$image" >/dev/null 2>&1 </dev/null || true
fi
cd "$DK_BUILD/out"
# With the resident program up this start hands over and ends at once; without
# it, it would become resident itself, so it is given a bound.
timeout 30 wine DravikCD.exe L "-P$image" >/dev/null 2>&1 </dev/null
# The balloon goes 4 s after the mount, and Wine draws it only some 2 s after
# it was asked for: the screenshot is taken in between.
sleep "${DK_DEMO_SECONDS:-3}"
