#!/usr/bin/env bash
# Measures the idle cost of the client's lock screen under Xvfb (no GPU),
# beside a bare GTK + WebKitGTK window showing a similar page: for each, the
# time to the first picture on the screen, then the CPU of every process of the
# program (UI, web and network processes) over QV_MEASURE_SECONDS (30) and the
# PSS of each.
#
#   bash scripts/measure-idle.sh            # the client as built (web interface or placeholder)
#   QV_EMBED_WEB=OFF bash scripts/measure-idle.sh   # the client with the placeholder page
#   QV_MEASURE_ANIMATION=1 ...              # also bare windows with a CSS animation
#   QV_MEASURE_BUILD=build/release ...      # an existing RelWithDebInfo build folder (with benchmarks)
#   QV_MEASURE_CLIENT_ONLY=1 ...            # the client alone, without the bare windows
#   QV_MEASURE_IDLE_MODE=standard|media|gamer|mix ...  # the client linked to the demo cafe, whose
#                                           # idle settings ask for that attract mode (two pictures)
#
# The client runs with the acceleration policy it chooses, and once more with
# that choice dropped (a preloaded library), i.e. with WebKit's default policy:
# accelerated compositing, here in software since Xvfb has no GPU.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds="${QV_MEASURE_SECONDS:-30}"
size="${QV_MEASURE_SIZE:-1920x1080}"

if [ -n "${QV_MEASURE_BUILD:-}" ]; then
  build=$(cd "$QV_MEASURE_BUILD" && pwd)
else
  build="$root/build/measure-${QV_EMBED_WEB:-ON}"
  # g++ 12 at -O2 gives false positives (maybe-uninitialized inside std::optional,
  # mismatched-new-delete on coroutine frames, null-dereference after get_if); a warning
  # must not stop a measurement.
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=ON \
    "-DCMAKE_CXX_FLAGS=-Wno-error=maybe-uninitialized -Wno-error=mismatched-new-delete -Wno-error=null-dereference" \
    -DQV_EMBED_WEB="${QV_EMBED_WEB:-ON}" >/dev/null
fi
cmake --build "$build" -j "${QV_JOBS:-3}" --target quorvanta-client qv_bare_webview qv_first_paint \
  qv_webkit_default_policy qv_test_cafe_server >/dev/null

# The demo cafe, whose menu asks for the attract mode; its media are two pictures.
cafe_port=""
if [ -n "${QV_MEASURE_IDLE_MODE:-}" ]; then
  media=$(mktemp -d)
  convert -size 1920x1080 gradient:'#1e3a8a-#7c3aed' "$media/1-dusk.png"
  convert -size 1920x1080 gradient:'#f97316-#7f1d1d' "$media/2-ember.png"
  "$build/tests/support/qv_test_cafe_server" --idle-mode "$QV_MEASURE_IDLE_MODE" --idle-media "$media" \
    >"$media/cafe.log" 2>&1 &
  cafe=$!
  trap 'kill "$cafe" 2>/dev/null || true; rm -rf "$media"' EXIT
  for _ in $(seq 1 50); do
    cafe_port=$(sed -n 's/^demo cafe server on 127.0.0.1:\([0-9]*\)$/\1/p' "$media/cafe.log")
    [ -n "$cafe_port" ] && break
    sleep 0.1
  done
  [ -n "$cafe_port" ] || { echo "the demo cafe did not start" >&2; cat "$media/cafe.log" >&2; exit 1; }
fi

ticks=$(getconf CLK_TCK)

# The process and all its descendants (the web processes run under bwrap).
descendants() {
  ps -e -o pid=,ppid= | awk -v root="$1" '
    { parent[$1] = $2 }
    END {
      found[root] = 1; changed = 1
      while (changed) { changed = 0; for (p in parent) if (!(p in found) && (parent[p] in found)) { found[p] = 1; changed = 1 } }
      for (p in found) print p
    }'
}

cpu_ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat" 2>/dev/null || echo 0; }

free_display() {
  local n=40
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  echo "$n"
}

measure() {
  local name=$1
  shift
  local n
  n=$(free_display)
  Xvfb ":$n" -screen 0 "${size}x24" -nolisten tcp >/dev/null 2>&1 &
  local xvfb=$!
  for _ in $(seq 1 100); do xwininfo -root -display ":$n" >/dev/null 2>&1 && break; sleep 0.1; done

  local home
  home=$(mktemp -d)
  for d in config data cache state runtime; do mkdir -p "$home/$d"; done
  chmod 700 "$home/runtime"
  if [ -n "$cafe_port" ]; then
    mkdir -p "$home/config/Quorvanta"
    printf '{"server_host":"127.0.0.1","server_tcp_port":%s,"protocol_password":"vexdarlum","auto_discover":false,"discovered_cafe_id":null}' \
      "$cafe_port" >"$home/config/Quorvanta/client_config.json"
  fi
  local line
  line=$(env DISPLAY=":$n" HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
    XDG_CACHE_HOME="$home/cache" XDG_STATE_HOME="$home/state" XDG_RUNTIME_DIR="$home/runtime" \
    DBUS_SESSION_BUS_ADDRESS=disabled: "$build/bench/qv_first_paint" 60000 "$@" 2>/dev/null | tail -1)
  local pid=${line##*pid=}
  local first=${line%% *}
  first=${first#first_paint_ms=}
  sleep 5  # let start-up work (page scripts, the first reports) settle

  declare -A before
  local pids
  pids=$(descendants "$pid" | sort -u)
  for p in $pids; do before[$p]=$(cpu_ticks "$p"); done
  sleep "$seconds"
  echo "== $name${QV_MEASURE_IDLE_MODE:+, attract mode $QV_MEASURE_IDLE_MODE}: first picture after ${first} ms; over ${seconds} s:"
  local total=0 pss_total=0
  for p in $pids; do
    [ -r "/proc/$p/stat" ] || continue
    local comm used pss
    comm=$(cat "/proc/$p/comm")
    case "$comm" in bwrap | xdg-dbus-proxy) continue ;; esac
    used=$(($(cpu_ticks "$p") - ${before[$p]:-0}))
    pss=$(awk '/^Pss:/ { print $2 }' "/proc/$p/smaps_rollup" 2>/dev/null || echo 0)
    total=$((total + used))
    pss_total=$((pss_total + pss))
    printf '   %-18s cpu %6.2f %% of a core   pss %7.1f MB\n' "$comm" \
      "$(echo "$used * 100 / $ticks / $seconds" | bc -l)" "$(echo "$pss / 1024" | bc -l)"
  done
  printf '   %-18s cpu %6.2f %% of a core   pss %7.1f MB\n' "all" \
    "$(echo "$total * 100 / $ticks / $seconds" | bc -l)" "$(echo "$pss_total / 1024" | bc -l)"

  for p in $pids; do kill -KILL "$p" 2>/dev/null || true; done
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  rm -rf "$home"
}

measure "quorvanta-client (lock screen), its own policy" "$build/client/ui/quorvanta-client"
measure "quorvanta-client (lock screen), WebKit's default policy" \
  env LD_PRELOAD="$build/bench/libqv_webkit_default_policy.so" "$build/client/ui/quorvanta-client"
[ -n "${QV_MEASURE_CLIENT_ONLY:-}" ] && exit 0
measure "bare WebKitGTK window, WebKit defaults" "$build/bench/qv_bare_webview"
measure "bare WebKitGTK window, acceleration off" "$build/bench/qv_bare_webview" --policy never
if [ -n "${QV_MEASURE_ANIMATION:-}" ]; then
  measure "bare window + 1 CSS animation, WebKit defaults" "$build/bench/qv_bare_webview" --animate
  measure "bare window + 1 CSS animation, acceleration off" "$build/bench/qv_bare_webview" --animate --policy never
  measure "bare window + full-screen animation, WebKit defaults" "$build/bench/qv_bare_webview" --animate-large
  measure "bare window + full-screen animation, acceleration off" "$build/bench/qv_bare_webview" --animate-large \
    --policy never
fi
