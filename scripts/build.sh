#!/usr/bin/env bash
# Installs what is missing and cross-builds everything into $DK_BUILD (default: build/).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
bash "$DK_ROOT/scripts/deps.sh"
cmake -S "$DK_ROOT" -B "$DK_BUILD" -DCMAKE_TOOLCHAIN_FILE="$DK_ROOT/cmake/mingw-w64-x86_64.cmake" \
      -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
cmake --build "$DK_BUILD" -j"$(nproc)"
