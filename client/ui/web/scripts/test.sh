#!/usr/bin/env bash
# Tests of the web interface: installs the npm packages from the lock file (skipped when the
# installed tree already matches it), then formatting, type checks, unit tests, the build and the
# end-to-end test in headless Chromium (the build is skipped when QV_WEB_BUILT=1 says the
# caller has just built it).
set -euo pipefail
cd "$(dirname "$0")/.."

if ! node -e 'const [a, b] = process.versions.node.split(".").map(Number); process.exit(a > 20 || (a === 20 && b >= 19) ? 0 : 1)'; then
  echo "web tests need Node 20.19 or later, found $(node --version)" >&2
  exit 1
fi

stamp=node_modules/.qv-lock-sha256
want=$(sha256sum package-lock.json | cut -d' ' -f1)
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
  npm ci --no-audit --no-fund
  echo "$want" > "$stamp"
fi

npx prettier --check .
npm run check
npx vitest run
# The native build has just built the interface from these same sources when the
# project's test command runs this (it says so with QV_WEB_BUILT=1).
if [ "${QV_WEB_BUILT:-0}" != 1 ] || [ ! -f build/index.html ]; then
  npm run build
fi
node e2e/run.mjs
