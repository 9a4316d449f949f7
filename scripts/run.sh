#!/usr/bin/env bash
# Builds the client and starts it on its lock screen.
#
# With a desktop ($DISPLAY set and usable) the client runs inside a nested X
# server window (Xephyr): its full-screen cover and keyboard grab stay inside
# that window, and closing the window ends the client. Without a display it
# runs under Xvfb, a screenshot is taken once the lock screen is drawn and its
# path is printed; the client then keeps running until Ctrl+C (or for
# QV_RUN_SECONDS).
#
# The client gets its own configuration, data, cache and runtime folders under
# build/run-home, so it neither reads nor changes those of the user (its
# autostart entry included). QV_RUN_SIZE sets the screen size (1280x800).
#
# --demo-server also starts the demo cafe server (tests/support) on loopback
# and points a fresh client at it (its own folders under build/run-home-demo,
# a first-start configuration file with the server's address and a protocol
# password made for this run); it prints the demo member's credentials.
# QV_DEMO_PORT picks the server's port (default: a free one).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

demo=0
for arg in "$@"; do
  case "$arg" in
    --demo-server) demo=1 ;;
    *) echo "usage: scripts/run.sh [--demo-server]" >&2; exit 2 ;;
  esac
done

bash scripts/install-deps.sh

build="$root/build/run"
# Warnings stay warnings here: a newer compiler's new one must not stop the program from building.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF -DQV_WERROR=OFF >/dev/null
targets=(quorvanta-client)
if [ "$demo" = 1 ]; then targets+=(qv_test_cafe_server); fi
cmake --build "$build" --target "${targets[@]}"
client="$build/client/ui/quorvanta-client"

home="$root/build/run-home"
if [ "$demo" = 1 ]; then
  # A fresh client each time: it reads the first-start file only when it has
  # no configuration of its own yet.
  home="$root/build/run-home-demo"
  rm -rf "$home"
fi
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
demo_pid=""
cleanup() {
  if [ -n "$demo_pid" ]; then kill "$demo_pid" 2>/dev/null || true; fi
  # The locked client refuses SIGTERM by design; ending its X server ends it.
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
  if [ -n "$client_pid" ]; then
    sleep 0.5
    kill -KILL "$client_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [ "$demo" = 1 ]; then
  password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
  demo_log="$build/demo-server.log"
  "$build/tests/support/qv_test_cafe_server" --port "${QV_DEMO_PORT:-0}" --password "$password" >"$demo_log" 2>&1 &
  demo_pid=$!
  port=""
  for _ in $(seq 1 100); do
    port=$(sed -n 's/^demo cafe server on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$demo_log")
    if [ -n "$port" ] || ! kill -0 "$demo_pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  if [ -z "$port" ]; then
    echo "the demo cafe server did not start:" >&2
    cat "$demo_log" >&2
    exit 1
  fi
  mkdir -p "$XDG_CONFIG_HOME/Quorvanta"
  (umask 077 && printf '{"server_host":"127.0.0.1","server_tcp_port":%s,"protocol_password":"%s","auto_discover":false,"discovered_cafe_id":null}\n' \
    "$port" "$password" >"$XDG_CONFIG_HOME/Quorvanta/client_config.json")
  head -n 4 "$demo_log"
  echo "the demo cafe server's requests are logged to $demo_log"
fi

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
  # The page shows an empty screen while the web process starts, then a
  # spinner on a flat colour while the client makes its first connection
  # attempt (some seconds without a cafe server, more on a busy machine), and
  # only then the lock screen: wait until one colour no longer fills nearly the
  # whole screen, then let the lock screen's fade-in (under a second) end.
  shot="$build/screenshot.png"
  lock_screen_drawn() {
    convert "$shot" -format %c histogram:info:- |
      awk '{ n = $1 + 0; total += n; if (n > most) most = n } END { exit !(total > 0 && most < 0.99 * total) }'
  }
  drawn=0
  deadline=$((SECONDS + 60))
  while ((SECONDS < deadline)); do
    if DISPLAY=":$n" import -window root "$shot" 2>/dev/null && lock_screen_drawn; then
      drawn=1
      break
    fi
    sleep 0.5
  done
  if [ "$drawn" = 1 ]; then
    sleep 2
    if DISPLAY=":$n" import -window root "$shot"; then
      echo "screenshot of the lock screen saved to $shot"
    else
      echo "screenshot failed" >&2
    fi
  else
    echo "no lock screen drawn a minute after the start; the screen then: $shot" >&2
  fi
  if [ -n "${QV_RUN_SECONDS:-}" ]; then
    sleep "$QV_RUN_SECONDS"
  else
    echo "the client keeps running under Xvfb :$n; press Ctrl+C to stop it"
    wait "$client_pid" || true
  fi
fi
