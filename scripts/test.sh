#!/usr/bin/env bash
# Builds and runs the whole suite three times: optimised, with AddressSanitizer and UBSan, and
# built for 32-bit Windows and run under Wine (whose streams are also compared with the
# optimised native build's); between them a short fixed run of each libFuzzer target, where
# clang is installed (QV_FUZZ_RUNS=N runs each N times; scripts/fuzz.sh runs them for longer).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
jobs="$(nproc)"
run_suite() {
  local dir="$1"; shift
  cmake -S "$root" -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs")
}
run_suite "$root/build" -DCMAKE_BUILD_TYPE=Release
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  run_suite "$root/build-sanitize" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_SANITIZE=ON -DQV_BUILD_BENCH=OFF
# ThreadSanitizer over the engine suites that code streams on worker threads (the others start
# none): only their executables are built.
tsan_suites=(test_worker_pool test_thread_identity)
cmake -S "$root" -B "$root/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_SANITIZE_THREAD=ON \
  -DQV_BUILD_BENCH=OFF >/dev/null
cmake --build "$root/build-tsan" -j "$jobs" --target "${tsan_suites[@]}"
(cd "$root/build-tsan" && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --output-on-failure -j "$jobs" -R '^(Streams/)?(WorkerPool|ThreadIdentity)\.')

# The fuzz targets need clang; without it the suite goes on and says so (without its fuzzer
# runtime, the build's own test says so).
if command -v clang++ >/dev/null; then
  run_suite "$root/build-fuzz" -DCMAKE_CXX_COMPILER=clang++ -DQV_FUZZ=ON -DQV_BUILD_TESTS=OFF \
    -DQV_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo ${QV_FUZZ_RUNS:+-DQV_FUZZ_RUNS="$QV_FUZZ_RUNS"}
else
  echo "test.sh: no clang++: the fuzz targets are skipped (scripts/setup.sh installs clang)"
fi

# The Windows build runs in a 32-bit Wine prefix of its own, removed afterwards.
prefix="$(mktemp -d /tmp/qv-wine-XXXXXX)"
xvfb_pid=""
cleanup() {
  WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true
  rm -rf "$prefix"
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  rm -f "${display_file:-}"
}
trap cleanup EXIT
# The property page suites open windows: a virtual display comes up before the prefix's
# wineserver, which otherwise keeps refusing windows.
display_file="$(mktemp /tmp/qv-display-XXXXXX)"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_file" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$display_file")"
export WINEPREFIX="$prefix" WINEARCH=win32 WINEDEBUG=-all
# One wineserver for the whole suite, kept running (-p) with Wine's services started here. A
# server that exits when idle (after the build) would be started again by the first test, whose
# output pipes the services it starts inherit: ctest then waits for that test until the last
# Wine process of the suite ends (about 150 s behind the longest suite).
wineserver -p
wineboot -i >/dev/null 2>&1
wine cmd /c exit >/dev/null 2>&1
run_suite "$root/build-windows" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-w64-mingw32.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_BENCH=OFF -DQV_NATIVE_BUILD_DIR="$root/build"
