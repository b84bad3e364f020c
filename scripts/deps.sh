#!/usr/bin/env bash
# Installs, with apt-get, whatever the build, the tests and the run need and is missing.
set -euo pipefail
packages=(cmake make g++-mingw-w64-x86-64 mingw-w64-tools wine wine64 fonts-wine
          fonts-wqy-microhei xvfb xauth libboost-dev googletest xdotool imagemagick
          xorriso udftools icoutils python3 unzip binutils x11-utils wixl msitools)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
