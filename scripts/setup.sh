#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks for building, testing and running the encoder:
# the native tool chain and libraries (and clang for the fuzz targets), the decoders the tests
# compare with, the 32-bit Windows cross compilers and Wine to run their programs, and the disc
# tools and media plugins used with the filter.
set -euo pipefail
packages=(build-essential cmake libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev
          ffmpeg mpeg2dec clang libclang-rt-dev
          googletest g++-mingw-w64-i686-posix mingw-w64-i686-dev binutils-mingw-w64-i686
          wine wine32:i386 wine64 xvfb xauth
          mjpegtools vcdimager dvdauthor imagemagick
          gstreamer1.0-plugins-good:i386 gstreamer1.0-plugins-base:i386)
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
update_needed=0
# wine32 and the 32-bit plugins come from the i386 architecture.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
  update_needed=1
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then update_needed=1; fi
if ((update_needed)); then $SUDO apt-get update -qq; fi
if ((${#missing[@]})); then
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
