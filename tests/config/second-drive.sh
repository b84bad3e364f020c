#!/usr/bin/env bash
# Gives the test prefix a drive R: on another Linux file system than its
# temporary folder (a folder on the tmpfs /dev/shm), for the tests of saves
# across volumes. When that cannot be done it changes nothing and says why;
# those tests then skip with a reason of their own.
set -u
letter=r:
if [ -z "${WINEPREFIX:-}" ] || [ ! -d "$WINEPREFIX/dosdevices" ]; then
  echo "second drive: no Wine prefix"; exit 0
fi
link="$WINEPREFIX/dosdevices/$letter"
target="/dev/shm/dk-drive-$(printf %s "$WINEPREFIX" | md5sum | cut -c1-12)"
if [ -e "$link" ] || [ -L "$link" ]; then
  if [ "$(readlink "$link")" != "$target" ]; then echo "second drive: $letter is taken in the prefix"; exit 0; fi
fi
if ! mkdir -p "$target" 2>/dev/null; then echo "second drive: cannot make $target"; exit 0; fi
if [ "$(stat -f -c %i "$target")" = "$(stat -f -c %i "$WINEPREFIX/drive_c")" ]; then
  echo "second drive: $target lies on the prefix's own file system"; exit 0
fi
ln -sfn "$target" "$link"
echo "second drive: $letter -> $target ($(stat -f -c %T "$target"))"
