#!/usr/bin/env bash
# Builds the release preset's benchmarks and runs each bench/bench_* binary.
# Extra arguments go to every binary (e.g. --benchmark_filter=Frame).
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_DIR="${CCACHE_DIR:-$PWD/.cache/ccache}"

cmake --preset release >/dev/null
cmake --build --preset release -j "${QV_JOBS:-3}" --target benchmarks

shopt -s nullglob
for binary in build/release/bench/bench_*; do
  [ -x "$binary" ] || continue
  echo "== $(basename "$binary")"
  "$binary" "$@"
done
