#!/usr/bin/env bash
# Shows the encoder's property page in our frame and in the platform's frame, takes a screenshot
# of the display each time and checks that it shows something. Needs a display ($DISPLAY, e.g.
# from xvfb-run) whose wineserver was started inside it.
# usage: page_screenshot.sh FILTER-PROPERTIES.exe QVMPEGVE.ax OUTPUT-DIR
set -euo pipefail
tool="$1"
module="$2"
out="$3"
mkdir -p "$out"
: "${DISPLAY:?the property page needs a display}"

module_w="$(winepath -w "$module" 2>/dev/null)"

# Screenshots of a blank or single-coloured display have almost no spread of grey levels.
not_blank() {
  local spread colours
  spread="$(convert "$1" -colorspace Gray -format '%[fx:standard_deviation]' info:)"
  colours="$(identify -format '%k' "$1")"
  echo "$1: grey spread $spread, $colours colours"
  awk -v s="$spread" -v c="$colours" 'BEGIN { exit !(s > 0.05 && c >= 8) }'
}

shoot() {
  local name="$1"; shift
  local notify="$out/$name.shown"
  rm -f "$notify" "$out/$name.png"
  wine "$tool" --module "$module_w" --notify "$(winepath -w "$notify")" --print "$@" \
    >"$out/$name.txt" &
  local pid=$!
  for _ in $(seq 150); do
    [ -e "$notify" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
  if [ ! -e "$notify" ]; then
    echo "$name: the frame did not show"
    kill "$pid" 2>/dev/null || true
    return 1
  fi
  sleep 0.5
  import -window root "$out/$name.png"
  rm -f "$notify"
  wait "$pid"
  # Closing the frame leaves the new filter's settings as they were.
  grep -q 'preset=0 width=720 height=480 frame_rate_code=4 bit_rate=4000000' "$out/$name.txt"
  not_blank "$out/$name.png"
}

shoot property-page-own-frame
shoot property-page-system-frame --system-frame
