#!/usr/bin/env bash
# Builds the program's code as the run command does (g++ -O2, no sanitizer),
# with warnings as errors. g++ warns of some things only when it optimizes
# this way: its flow analysis at -O2 (inlining across functions) finds
# "may be used uninitialized" and the like that neither the unoptimized
# sanitized build of the tests nor the clang fuzz build shows, and the run
# command's build, which does not stop on warnings, would only print them.
#
# Every library and program, without the tests, the benchmarks and the web
# interface (the placeholder page is embedded instead: the page is no C++).
# No debug information: it changes no warning and costs a fifth of the time.
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_DIR="${CCACHE_DIR:-$PWD/.cache/ccache}"

build=build/optimized
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG" \
  -DQV_WERROR=ON -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF -DQV_EMBED_WEB=OFF >/dev/null
cmake --build "$build" -j "${QV_JOBS:-$(nproc)}"
echo "the optimized build has no warning"
