#!/usr/bin/env bash
# Builds and runs every test: installs what is missing, builds the tests under
# AddressSanitizer + UndefinedBehaviorSanitizer, runs CTest (under Xvfb, for the
# tests that need a display), runs each fuzz target for a bounded time, and
# runs the web interface's tests when it is present.
#
# Once the native build is done, the fuzz targets (their clang build and runs)
# and the web interface's tests run beside CTest, at a lower priority so that
# CTest's tests keep the processor when they need it. Their output goes to
# build/test-logs/ and is printed after CTest's; any of the three failing
# fails the script.
#
# The optimized build with warnings as errors (scripts/check-optimized.sh) is
# not part of it: on 2 cores it adds about 8 minutes, more than this command's
# time allows.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
export CCACHE_DIR="${CCACHE_DIR:-$PWD/.cache/ccache}"

# A sanitized build from scratch writes about 8 GB (build/asan, build/fuzz).
# On a full disk the compiler's and the linker's own messages are lost with
# the rest of the log, so say it up front, and again if the build fails.
free_gb() { df -Pk . | awk 'NR == 2 { printf "%d", $4 / 1048576 }'; }
if [ ! -d build/asan ] && [ "$(free_gb)" -lt 10 ]; then
  echo "warning: $(free_gb) GB free on this disk; a build from scratch needs about 8 GB" >&2
fi

cmake --preset asan >/dev/null
if ! cmake --build --preset asan -j "$jobs"; then
  echo "build failed; $(free_gb) GB free on this disk" >&2
  exit 1
fi

logs=build/test-logs
rm -rf "$logs"
mkdir -p "$logs"
pids=()
names=()
stop_beside() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap stop_beside EXIT
if [ "${QV_SKIP_FUZZ:-0}" != 1 ]; then
  # seconds per fuzz target
  nice -n 10 bash scripts/fuzz.sh "${QV_FUZZ_SECONDS:-10}" >"$logs/fuzz.log" 2>&1 &
  pids+=($!)
  names+=(fuzz)
fi
if [ -f client/ui/web/package.json ] && [ -f client/ui/web/scripts/test.sh ]; then
  # The build above has built the web interface (when npm is there) from the same sources.
  web_built=0
  if [ -f build/asan/client/ui/web_build.stamp ]; then web_built=1; fi
  QV_WEB_BUILT=$web_built nice -n 10 bash client/ui/web/scripts/test.sh >"$logs/web.log" 2>&1 &
  pids+=($!)
  names+=(web)
fi
if ((${#names[@]} > 0)); then
  echo "running beside CTest: ${names[*]} (output in $logs/, printed when CTest is done)"
fi

status=0
rm -rf build/asan/artifacts  # no picture of an earlier run passes for this one
xvfb-run -a ctest --preset asan -j "$jobs" || status=$?
# Screenshots the display tests took, kept by CI whether they passed or not.
if [ -d build/asan/artifacts ]; then
  mkdir -p artifacts
  cp -r build/asan/artifacts/. artifacts/
  echo "screenshots of the display tests copied to artifacts/"
fi
if [ "$status" != 0 ]; then echo "CTest failed (exit $status)"; fi

for i in "${!names[@]}"; do
  rc=0
  wait "${pids[$i]}" || rc=$?
  echo
  echo "==== ${names[$i]}: $([ "$rc" = 0 ] && echo passed || echo "FAILED (exit $rc)")"
  cat "$logs/${names[$i]}.log"
  if [ "$rc" != 0 ] && [ "$status" = 0 ]; then status=$rc; fi
done
pids=()
if [ "$status" != 0 ]; then
  echo "tests failed"
  exit "$status"
fi
echo "all tests passed"
