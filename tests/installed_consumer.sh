#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds a program against the installed tree only,
# once through the CMake package and once through pkg-config; the programs' streams must decode.
# Usage: installed_consumer.sh BUILD_DIR SOURCE_DIR WORK_DIR [COMPILER_AND_LINK_FLAGS]
set -euo pipefail
build="$1" source="$2" work="$3" flags="${4:-}"
rm -rf "$work"
mkdir -p "$work"
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
consumer="$source/tests/consumer"

# Every installed header compiles on its own, first in its file, from the installed tree alone.
include_dir="$prefix/include/qvmpeg"
headers=0
while IFS= read -r header; do
  echo "#include \"${header#"$include_dir"/}\"" |
    c++ -std=c++20 -fsyntax-only -Wall -Wextra -Werror -I"$include_dir" -x c++ -
  headers=$((headers + 1))
done < <(find "$include_dir" -name '*.h' | sort)
[ "$headers" -ge 10 ] || { echo "only $headers headers installed"; exit 1; }

# The CMake package.
cmake -S "$consumer" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
"$work/cmake-build/encode_moving_bars" "$work/cmake.m2v"

# pkg-config, from wherever the tree was installed.
pc_dir="$(dirname "$(find "$prefix" -name qvmpeg.pc | head -n 1)")"
# shellcheck disable=SC2046,SC2086
c++ -std=c++20 $flags "$consumer/encode_moving_bars.cpp" -o "$work/pc-consumer" \
  $(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags --libs qvmpeg)
"$work/pc-consumer" "$work/pc.m2v"
cmp "$work/cmake.m2v" "$work/pc.m2v"

# The stream: a sequence header first, the end code last, and every picture decodes.
[ "$(head -c 4 "$work/cmake.m2v" | od -An -tx1 | tr -d ' \n')" = "000001b3" ]
[ "$(tail -c 4 "$work/cmake.m2v" | od -An -tx1 | tr -d ' \n')" = "000001b7" ]
if command -v ffprobe >/dev/null; then
  frames="$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
    -of csv=p=0 "$work/cmake.m2v" | tr -d ",")"
  [ "$frames" = 12 ] || { echo "ffprobe decodes $frames pictures, not 12"; exit 1; }
fi
echo "installed consumer: both builds wrote the same decodable stream"
