#!/usr/bin/env bash
# Shows the encoder's property page in our frame and in the platform's frame and proves it drawn:
# the frame lists its controls (class, id, place, text) while it is shown, every control of the
# page must be there with its text and its state for a new filter, visible on the screen in the
# dialog's arrangement, and the screenshot must show something drawn inside each control that has
# a text (more than one colour within its borders). None of this depends on the machine's fonts,
# colours or screen size. Needs a display ($DISPLAY, e.g. from xvfb-run) whose wineserver was
# started inside it.
# usage: page_screenshot.sh FILTER-PROPERTIES.exe QVMPEGVE.ax OUTPUT-DIR
set -euo pipefail
tool="$1"
module="$2"
out="$3"
mkdir -p "$out"
: "${DISPLAY:?the property page needs a display}"

module_w="$(winepath -w "$module" 2>/dev/null)"

# The page's controls for a new filter: id (0 for any), class, enabled, text (a combo box's
# selected entry and its entry count).
expected_controls() {
  cat <<'EOF'
0	Button	1	MPEG Type
1114	Button	1	MPEG1
1115	Button	1	VCD
1116	Button	1	MPEG2
1117	Button	1	SVCD
1118	Button	1	DVD
1120	Button	0	QVCD
1119	Button	1	QDVD
0	Static	1	Width
1019	Edit	1	720
0	Static	1	Height
1020	Edit	1	480
0	Static	1	Bitrate
1021	Edit	1	4000000
0	Static	1	FrameRate
1024	ComboBox	1	29.97	5
0	Static	1	VideoFormat
1030	ComboBox	1	NTSC	2
0	Static	1	AspectRatio
1031	ComboBox	1	1:1	3
0	Static	1	EncodeLevel
1028	ComboBox	1	6	10
1025	Button	1	Invert
1027	Button	1	Deinterlace
1029	Button	1	Offline
1032	Static	1	EncodeTime
1033	Edit	0	0.000000
1034	Static	1	2004/05/17
EOF
}

# Every expected control once in the list, visible, inside the screen, in the expected state;
# prints "x y w h text" of each for the region checks.
check_controls() {
  local list="$1" width="$2" height="$3"
  expected_controls | awk -F'\t' -v list="$list" -v sw="$width" -v sh="$height" '
    BEGIN {
      while ((getline line < list) > 0) {
        sub(/\r$/, "", line); n = split(line, f, "\t")
        id = f[1] + 0; if (id < 0 || id == 65535) id = 0
        text = f[6]; if (n >= 7) text = text "\t" f[7]
        key = id "\t" tolower(f[2]) "\t" text
        found[key]++; visible[key] = f[3]; enabled[key] = f[4]; rect[key] = f[5]
      }
    }
    {
      text = $4; if (NF >= 5) text = text "\t" $5
      key = $1 "\t" tolower($2) "\t" text
      if (!(key in found)) { print "missing: " $0 > "/dev/stderr"; bad = 1; next }
      if (found[key] != 1) { print "more than one: " $0 > "/dev/stderr"; bad = 1 }
      if (visible[key] != 1) { print "not visible: " $0 > "/dev/stderr"; bad = 1 }
      if (enabled[key] != $3) { print "enabled " enabled[key] ", wanted " $3 ": " $0 > "/dev/stderr"; bad = 1 }
      split(rect[key], r, ",")
      if (r[1] < 0 || r[2] < 0 || r[3] > sw || r[4] > sh || r[3] - r[1] < 8 || r[4] - r[2] < 8) {
        print "not on the screen: " rect[key] " " $0 > "/dev/stderr"; bad = 1
      }
      left[$4] = r[1]; top[$4] = r[2]; right[$4] = r[3]
      printf "%d %d %d %d %s\n", r[1], r[2], r[3] - r[1], r[4] - r[2], $4
    }
    END {
      # The arrangement of the dialog: the labels in a column top to bottom, each box to the
      # right of its label, the type buttons left of the labels, the options right of the boxes.
      split("Width Height Bitrate FrameRate VideoFormat AspectRatio EncodeLevel", labels, " ")
      for (i = 2; i in labels; i++)
        if (top[labels[i]] <= top[labels[i - 1]]) { print "out of order: " labels[i] > "/dev/stderr"; bad = 1 }
      if (left["720"] < right["Width"] || left["29.97"] < right["FrameRate"]) {
        print "a box is not right of its label" > "/dev/stderr"; bad = 1
      }
      if (right["MPEG1"] > left["Width"] || left["Invert"] < right["720"]) {
        print "the columns are out of place" > "/dev/stderr"; bad = 1
      }
      exit bad
    }'
}

# Something drawn inside each control that shows a text: within its borders (3 pixels in on
# every side) the screenshot holds more than one colour. An undrawn or blank control is one flat
# colour there, whatever the font.
check_regions() {
  local shot="$1" x y w h text colours bad=0
  while read -r x y w h text; do
    colours="$(convert "$shot" -crop "$((w - 6))x$((h - 6))+$((x + 3))+$((y + 3))" +repage \
      -format '%k' info:)"
    if [ "$colours" -lt 2 ]; then
      echo "nothing drawn in the control \"$text\" at ${w}x${h}+${x}+${y}" >&2
      bad=1
    fi
  done
  return "$bad"
}

shoot() {
  local name="$1"; shift
  local notify="$out/$name.shown" controls="$out/$name.controls"
  rm -f "$notify" "$controls" "$out/$name.png"
  wine "$tool" --module "$module_w" --notify "$(winepath -w "$notify")" \
    --controls "$(winepath -w "$controls")" --print "$@" >"$out/$name.txt" &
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
  local size
  size="$(identify -format '%w %h' "$out/$name.png")"
  # shellcheck disable=SC2086
  check_controls "$controls" $size >"$out/$name.regions"
  check_regions "$out/$name.png" <"$out/$name.regions"
  echo "$name: $(wc -l <"$out/$name.regions") controls found, placed and drawn"
}

shoot property-page-own-frame
shoot property-page-system-frame --system-frame
