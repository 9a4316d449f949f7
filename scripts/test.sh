#!/usr/bin/env bash
# Builds and runs every test: installs what is missing, builds the tests under
# AddressSanitizer + UndefinedBehaviorSanitizer, runs CTest (under Xvfb, for the
# tests that need a display), runs each fuzz target for a bounded time, and
# runs the web interface's tests when it is present.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
export CCACHE_DIR="${CCACHE_DIR:-$PWD/.cache/ccache}"

cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
status=0
rm -rf build/asan/artifacts  # no picture of an earlier run passes for this one
xvfb-run -a ctest --preset asan -j "$jobs" || status=$?
# Screenshots the display tests took, kept by CI whether they passed or not.
if [ -d build/asan/artifacts ]; then
  mkdir -p artifacts
  cp -r build/asan/artifacts/. artifacts/
  echo "screenshots of the display tests copied to artifacts/"
fi
if [ "$status" != 0 ]; then exit "$status"; fi

if [ "${QV_SKIP_FUZZ:-0}" != 1 ]; then
  bash scripts/fuzz.sh "${QV_FUZZ_SECONDS:-15}"  # seconds per fuzz target
fi

if [ -f client/ui/web/package.json ] && [ -f client/ui/web/scripts/test.sh ]; then
  bash client/ui/web/scripts/test.sh
fi
echo "all tests passed"
