#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time
# (seconds per target, default 10: thirteen targets, about two minutes in all). Any
# crash, leak or sanitizer report fails the run. The preset compiles at -O1 with line
# tables only, the usual flags for fuzzing (a report's stack still has its lines):
# RelWithDebInfo's -O2 and full debug information made this build three times as
# long, most of it the JSON records.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-10}"
export CCACHE_DIR="${CCACHE_DIR:-$PWD/.cache/ccache}"

cmake --preset fuzz >/dev/null
# Only the fuzz targets and what they link: the rest of the tree (Asio
# coroutines) is not meant for the clang 14 of this preset.
cmake --build --preset fuzz -j "${QV_JOBS:-$(nproc)}" --target fuzz_targets

shopt -s nullglob
targets=(build/fuzz/fuzz/fuzz_*)
if ((${#targets[@]} == 0)); then
  echo "no fuzz targets"
  exit 0
fi
for target in "${targets[@]}"; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus="build/fuzz/corpus/$name"
  mkdir -p "$corpus"
  seeds="fuzz/seeds/$name"
  echo "fuzzing $name for ${seconds}s"
  if [ -d "$seeds" ]; then
    "$target" -max_total_time="$seconds" -print_final_stats=0 "$corpus" "$seeds" 2>&1 | tail -n 3
  else
    "$target" -max_total_time="$seconds" -print_final_stats=0 "$corpus" 2>&1 | tail -n 3
  fi
  test "${PIPESTATUS[0]}" -eq 0
done
