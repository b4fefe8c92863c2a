#!/usr/bin/env bash
# Main job: builds the encoder if needed and encodes the built-in test pattern to a DVD NTSC
# stream (720x480, 29.97 pictures/s, 6 Mbit/s, quality 6).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" -j "$(nproc)" --target engine-encode
mkdir -p "$root/out"
out="$root/out/testpattern-dvd-ntsc.m2v"
"$root/build/tools/engine-encode/engine-encode" --preset dvd --tv ntsc --bitrate 6000000 \
  --quality 6 "$@" testpattern "$out"
echo "Wrote $out ($(stat -c %s "$out") bytes): an MPEG-2 video elementary stream."
echo "Play it with: ffplay $out   (or mpv / vlc; mpeg2dec $out decodes it too)"
