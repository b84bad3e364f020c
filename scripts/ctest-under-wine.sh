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
ctest --test-dir "$DK_BUILD" --output-on-failure --timeout 600 --repeat until-pass:2 "$@"
