#!/usr/bin/env bash
# Runs one fuzz target on its seed corpus: TARGET SEED_DIR [libFuzzer options...]. The inputs it
# finds go to a scratch directory, removed afterwards, so the committed corpus stays as it is; a
# crashing input is kept in the working directory and named in the output.
set -euo pipefail
target="$1" seeds="$2"
shift 2
scratch="$(mktemp -d "${TMPDIR:-/tmp}/qv-fuzz-XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
# Fixed seed: the suite's short run is the same run every time.
"$target" -seed=1 -max_len=4096 -timeout=60 -rss_limit_mb=3072 -print_final_stats=1 \
  -artifact_prefix="$PWD/$(basename "$target")-" "$@" "$scratch" "$seeds"
