#!/usr/bin/env bash
# The Windows build's engine-encode.exe, run under Wine, must write the same bytes as the native
# build's engine-encode for every preset and every kernel set; its streams must decode with the
# build machine's ffmpeg and libmpeg2.
# Usage: native_identity.sh WINE WINDOWS_ENCODER NATIVE_ENCODER WORK_DIR
set -euo pipefail
wine="$1" windows_encoder="$2" native_encoder="$3" work="$4"
if [ ! -x "$native_encoder" ]; then
  echo "native encoder $native_encoder not built: nothing to compare"
  exit 1
fi
mkdir -p "$work"
frames=20
failures=0
cases=0
for preset in mpeg1 vcd mpeg2 svcd dvd qdvd; do
  for cpu in plain mmx sse sse2 auto; do
    # Alternate the TV systems and quality levels so that both frame rates and both search
    # strategies meet every preset.
    tv=$([ $((cases % 2)) = 0 ] && echo pal || echo ntsc)
    quality=$(( (cases * 4) % 10 ))
    args=(--preset "$preset" --tv "$tv" --quality "$quality" --cpu "$cpu" --frames "$frames")
    native="$work/$preset-$cpu-native.m2v"
    windows="$work/$preset-$cpu-wine.m2v"
    "$native_encoder" "${args[@]}" testpattern "$native" 2>/dev/null
    "$wine" "$windows_encoder" "${args[@]}" testpattern "$windows" 2>/dev/null
    cases=$((cases + 1))
    if ! cmp -s "$native" "$windows"; then
      echo "DIFFERENT: ${args[*]} ($(stat -c %s "$native") native, $(stat -c %s "$windows") Wine bytes)"
      failures=$((failures + 1))
      continue
    fi
    if [ "$cpu" = auto ]; then
      if command -v ffmpeg >/dev/null; then
        decoded=$(ffmpeg -nostdin -v error -xerror -f mpegvideo -i "$windows" -f null - 2>&1 \
                    && echo ok) || true
        [ "$decoded" = ok ] || { echo "ffmpeg refused $windows: $decoded"; failures=$((failures + 1)); }
      fi
      if command -v mpeg2dec >/dev/null; then
        mpeg2dec -o null "$windows" >/dev/null 2>&1 \
          || { echo "mpeg2dec refused $windows"; failures=$((failures + 1)); }
      fi
    fi
  done
done

# Standard input and output carry bytes unchanged (no line-end translation, no stop at 0x1A):
# a YUV4MPEG2 clip (the native tool's reconstruction) piped in, the stream piped out.
clip="$work/piped-input.y4m"
"$native_encoder" --preset svcd --tv pal --frames 8 --recon "$clip" testpattern "$work/unused.m2v" 2>/dev/null
"$native_encoder" --preset mpeg2 --quality 5 - - <"$clip" >"$work/piped-native.m2v" 2>/dev/null
"$wine" "$windows_encoder" --preset mpeg2 --quality 5 - - <"$clip" >"$work/piped-wine.m2v" 2>/dev/null
cases=$((cases + 1))
if [ ! -s "$work/piped-native.m2v" ] || ! cmp -s "$work/piped-native.m2v" "$work/piped-wine.m2v"; then
  echo "DIFFERENT: the stream piped through standard input and output"
  failures=$((failures + 1))
fi

echo "$cases settings compared, $failures failures"
[ "$failures" = 0 ] && [ "$cases" = 31 ]
