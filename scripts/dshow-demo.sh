#!/usr/bin/env bash
# The filter at work: builds QVMPEGVE.ax and dshow-encode for 32-bit Windows if needed, makes a
# Wine prefix of its own, registers the module there and encodes the built-in test pattern
# through a DirectShow graph (source -> QV MPEG Video Encoder -> file writer) to a DVD NTSC stream.
# Extra arguments go to dshow-encode (for example --preset svcd --frames 300).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
build="$root/build-windows"
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-w64-mingw32.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target qvmpegve dshow-encode

prefix="$(mktemp -d /tmp/qv-dshow-XXXXXX)"
cleanup() {
  WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true
  rm -rf "$prefix"
}
trap cleanup EXIT
export WINEPREFIX="$prefix" WINEARCH=win32 WINEDEBUG=-all
wineboot -i >/dev/null 2>&1
wine regsvr32 /s "$(winepath -w "$build/filter/QVMPEGVE.ax")"

mkdir -p "$root/out"
out="$root/out/dshow-testpattern-dvd-ntsc.m2v"
wine "$build/tools/dshow-encode/dshow-encode.exe" --preset dvd --tv ntsc --bitrate 6000000 \
  --quality 6 --aspect 4:3 "$@" testpattern "$(winepath -w "$out")"
echo "Wrote $out ($(stat -c %s "$out") bytes) through the DirectShow graph under Wine."
echo "Play it with: ffplay $out   (or mpv / vlc; mpeg2dec $out decodes it too)"
