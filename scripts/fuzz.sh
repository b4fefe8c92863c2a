#!/usr/bin/env bash
# Runs the libFuzzer targets for longer than the suite does: each for SECONDS (default 600) on
# its committed seed corpus, in a clang build of its own (build-fuzz). Further arguments go to
# libFuzzer (e.g. -jobs=2). A crashing input is kept in build-fuzz/tests/fuzz and named.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-600}"
shift || true
cmake -S "$root" -B "$root/build-fuzz" -DCMAKE_CXX_COMPILER=clang++ -DQV_FUZZ=ON \
  -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build-fuzz" -j "$(nproc)" --target fuzz_y4m_reader fuzz_engine_settings
cd "$root/build-fuzz/tests/fuzz"
for target in y4m_reader engine_settings; do
  "$root/tests/fuzz/run_fuzz_target.sh" "./fuzz_$target" "$root/tests/fuzz/corpus/$target" \
    -max_total_time="$seconds" "$@"
done
