#!/usr/bin/env bash
# Runs CTest with one wineserver kept up for the whole run (see env.sh).
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
trap dk_wine_down EXIT
dk_wine_up
ctest --test-dir "$DK_BUILD" --output-on-failure --timeout 600 "$@"
