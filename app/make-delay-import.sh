#!/usr/bin/env bash
# make-delay-import.sh NM DLLTOOL IMPORT_LIBRARY DLL_NAME OUTPUT
# Builds a delay-import library for DLL_NAME from the toolchain's ordinary
# import library: the same function exports, bound at their first call.
set -euo pipefail
nm=$1 dlltool=$2 implib=$3 dll=$4 out=$5
def=${out%.a}.def
{
  echo "LIBRARY $dll"
  echo "EXPORTS"
  # Functions only (a thunk "T" beside the "__imp_" pointer); data exports
  # can't be delay-loaded.
  "$nm" "$implib" | awk '$2=="T" && $3 !~ /^_/ {t[$3]=1} $2=="I" && $3 ~ /^__imp_/ {n=substr($3,7); i[n]=1}
                         END {for (k in t) if (k in i) print k}' | sort
} > "$def"
"$dlltool" --input-def "$def" --dllname "$dll" --output-delaylib "$out"
