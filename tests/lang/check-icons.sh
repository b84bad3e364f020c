#!/usr/bin/env bash
# The committed .ico files must be exactly what the generator draws today.
set -uo pipefail
src="$1"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
python3 "$src/make_icons.py" "$out" || exit 1
fail=0; count=0
for f in "$out"/*.ico; do
  count=$((count + 1))
  cmp -s "$f" "$src/$(basename "$f")" || { echo "differs from the generator: $(basename "$f")"; fail=1; }
done
echo "compared $count icons"
[ "$count" -gt 0 ] && exit $fail
