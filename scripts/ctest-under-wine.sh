#!/usr/bin/env bash
# Runs CTest with one wineserver kept up for the whole run (see env.sh).
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
trap dk_wine_down EXIT
dk_wine_up
# A test is run a second time only when its first run failed: now and then a
# Wine process start fails at once with no output at all (seen twice in a few
# hundred runs on a loaded machine), which says nothing about the code under
# test. Only a test that fails both runs fails the test run.
#
# The retry must not hide a race that fails half the time: every run ends with
# the tests that passed only on their second run, and how often each needed
# its retry in the last three runs (kept in the build directory). One that
# needed it in two runs out of three is a fault to find, not Wine.
output="$(mktemp)"
ctest --test-dir "$DK_BUILD" --output-on-failure --timeout 600 --repeat until-pass:2 "$@" | tee "$output"
status=${PIPESTATUS[0]}

# A failed run prints "Test #N: name ...***Failed"; its retry prints the same
# name again, "Passed" when it passed.
failed="$(sed -n 's/.*Test *#[0-9]*: \([^ ]*\) .*\*\*\*Failed.*/\1/p' "$output" | sort -u)"
passed="$(sed -n 's/.*Test *#[0-9]*: \([^ ]*\) .*  Passed .*/\1/p' "$output" | sort -u)"
retried="$(comm -12 <(printf '%s\n' "$failed") <(printf '%s\n' "$passed") | sed '/^$/d')"
rm -f "$output"

history="$DK_BUILD/retried-tests.log"
run="run $(date -u +%Y-%m-%dT%H:%M:%SZ)"
{ echo "$run"; [ -n "$retried" ] && printf '%s\n' "$retried"; } >>"$history"
if [ -z "$retried" ]; then
  echo "Passed only on their second run: none"
else
  echo "Passed only on their second run (runs of the last three that needed the retry):"
  # The last three runs of the history, newest last.
  recent="$(awk '/^run /{n++} {print n"\t"$0}' "$history" | awk -F'\t' -v last="$(grep -c '^run ' "$history")" \
           '$1 > last - 3 && $2 !~ /^run /{print $2}')"
  while IFS= read -r name; do
    count="$(printf '%s\n' "$recent" | grep -cxF "$name")"
    note=""
    [ "$count" -ge 2 ] && note="  <- needed its retry in $count of the last three runs: a fault to find"
    echo "  $name ($count of 3)$note"
  done <<<"$retried"
fi
exit "$status"
