#!/usr/bin/env bash
# Builds the client and starts it on its lock screen.
#
# With a desktop ($DISPLAY set and usable) the client runs inside a nested X
# server window (Xephyr): its full-screen cover and keyboard grab stay inside
# that window, and closing the window ends the client. Without a display it
# runs under Xvfb, a screenshot is taken after a few seconds and its path is
# printed; the client then keeps running until Ctrl+C (or for QV_RUN_SECONDS).
#
# The client gets its own configuration, data, cache and runtime folders under
# build/run-home, so it neither reads nor changes those of the user (its
# autostart entry included). QV_RUN_SIZE sets the screen size (1280x800).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/install-deps.sh

build="$root/build/run"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target quorvanta-client
client="$build/client/ui/quorvanta-client"

home="$root/build/run-home"
for d in config data cache state runtime; do mkdir -p "$home/$d"; done
chmod 700 "$home/runtime"
export XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache"
export XDG_STATE_HOME="$home/state" XDG_RUNTIME_DIR="$home/runtime"

size="${QV_RUN_SIZE:-1280x800}"

free_display() {
  local n=20
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  echo "$n"
}

wait_for_display() {
  for _ in $(seq 1 100); do
    if xwininfo -root -display ":$1" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  echo "the X server :$1 did not start" >&2
  return 1
}

server_pid=""
client_pid=""
cleanup() {
  # The locked client refuses SIGTERM by design; ending its X server ends it.
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
  if [ -n "$client_pid" ]; then
    sleep 0.5
    kill -KILL "$client_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A private session bus: the client's logout inhibitor must not reach the
# desktop it runs in, and WebKit must not follow a bus of another session.
launch() {
  if command -v dbus-run-session >/dev/null 2>&1; then
    dbus-run-session -- "$client" &
  else
    "$client" &
  fi
  client_pid=$!
}

if [ -n "${DISPLAY:-}" ] && xwininfo -root >/dev/null 2>&1; then
  n=$(free_display)
  Xephyr ":$n" -screen "$size" -title "Quorvanta client (nested X server :$n, close to end)" -no-host-grab \
    -nolisten tcp >/dev/null 2>&1 &
  server_pid=$!
  wait_for_display "$n"
  echo "client running in the nested X server :$n; close its window to end it"
  DISPLAY=":$n" launch
  # Ends when the window is closed (the nested server ends, and the client with it).
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
else
  n=$(free_display)
  Xvfb ":$n" -screen 0 "${size}x24" -nolisten tcp >/dev/null 2>&1 &
  server_pid=$!
  wait_for_display "$n"
  DISPLAY=":$n" launch
  sleep "${QV_SCREENSHOT_DELAY:-6}"
  shot="$build/screenshot.png"
  if DISPLAY=":$n" import -window root "$shot"; then
    echo "screenshot of the lock screen saved to $shot"
  else
    echo "screenshot failed" >&2
  fi
  if [ -n "${QV_RUN_SECONDS:-}" ]; then
    sleep "$QV_RUN_SECONDS"
  else
    echo "the client keeps running under Xvfb :$n; press Ctrl+C to stop it"
    wait "$client_pid" || true
  fi
fi
