#!/usr/bin/env bash
# Installs every Debian package Ledgra needs to build, test and run.
# This list is the only place the project names its system packages.
# Returns at once when everything is already present.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git
  clang-19 libclang-rt-19-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # libraries
  libicu-dev libzip-dev zlib1g-dev libisal-dev libdeflate-dev libsdl2-dev libepoxy-dev libegl-dev libgl-dev
  libpango1.0-dev libfreetype-dev librsvg2-dev libpng-dev libglib2.0-dev
  libx11-dev libxkbcommon-dev
  # runtime: software GL for offscreen capture, fonts, dialogs
  libgl1-mesa-dri libegl-mesa0 fonts-dejavu-core fonts-liberation2 zenity
  # test fonts: the common document faces beyond those (Calibri's metrics, CJK)
  fonts-crosextra-carlito fonts-wqy-microhei
  # build input: the English word list the spell checker embeds
  wamerican-large
  # runtime: the updater fetches, verifies, unpacks and swaps with these
  curl libarchive-tools dash coreutils perl
  # test tools
  xvfb xauth python3 python3-openpyxl libxml2-utils qpdf poppler-utils xclip
  # the window's end-to-end test: finds, clicks and captures the window
  xdotool x11-apps
  # the updater's tests serve their feed over TLS with a certificate made here
  openssl
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "setup: installing ${missing[*]}"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
