#!/usr/bin/env bash
# Measures the idle cost of the client's screens under Xvfb (no GPU), beside a
# bare GTK + WebKitGTK window showing a similar page: for each, the time to the
# first picture on the screen, then the CPU of every process of the program
# (UI, web and network processes) over QV_MEASURE_SECONDS (30) and the PSS of
# each.
#
#   bash scripts/measure-idle.sh            # the client as built (web interface or placeholder)
#   QV_EMBED_WEB=OFF bash scripts/measure-idle.sh   # the client with the placeholder page
#   QV_MEASURE_ANIMATION=1 ...              # also bare windows with a CSS animation
#   QV_MEASURE_BUILD=build/release ...      # an existing RelWithDebInfo build folder (with benchmarks)
#   QV_MEASURE_CLIENT_ONLY=1 ...            # the client alone, without the bare windows
#   QV_MEASURE_SCREEN=session-desktop ...   # a member's session screen (or session-game)
#   QV_MEASURE_SCREEN=session-game QV_MEASURE_DESIGN=prism ...  # that design of the game layout
#                                           # (arena, cinema, prism, ..., eclipse; the menu's theme)
#   QV_MEASURE_TIER=reduced ...             # the session screens at render tier "reduced" (WebGL kept off,
#                                           # as the client itself does where it finds no GPU)
#   QV_MEASURE_POLICY=own ...               # the client with its own acceleration policy only
#                                           # (and, on the lock screen, without the bare windows)
#   QV_MEASURE_IDLE_MODE=standard|media|gamer|mix ...  # the lock screen linked to the demo cafe,
#                                           # whose idle settings ask for that attract mode (two pictures)
#   QV_MEASURE_IDLE_VIDEO_MB=300 ...        # the Media attract mode with one looping WebM video of about
#                                           # that size instead (made once with gst-launch-1.0 and kept in
#                                           # the build folder); sampled once the video is in the cache
#
# QV_MEASURE_SCREEN picks the screen: lock (the default) is the lock screen of
# a client without a cafe. session-desktop and session-game start the demo
# cafe server (tests/support) with that display mode and its demo menu (three
# applications with icons, announcements, an event), point a fresh client at
# it, measure its lock screen linked to the cafe, log the demo member in by
# card (through XTest, as a card reader types) and measure the session screen
# of the same processes.
#
# The client runs with the acceleration policy it chooses, and once more with
# that choice dropped (a preloaded library), i.e. with WebKit's default policy:
# accelerated compositing, here in software since Xvfb has no GPU.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds="${QV_MEASURE_SECONDS:-30}"
size="${QV_MEASURE_SIZE:-1920x1080}"
screen="${QV_MEASURE_SCREEN:-lock}"
case "$screen" in
  lock | session-desktop | session-game) ;;
  *) echo "QV_MEASURE_SCREEN is lock, session-desktop or session-game" >&2; exit 2 ;;
esac
design="${QV_MEASURE_DESIGN:-}"
tier="${QV_MEASURE_TIER:-}"
case "$tier" in
  "" | reduced) ;;
  *) echo "QV_MEASURE_TIER is reduced (or unset: the tier the client picks)" >&2; exit 2 ;;
esac
if [ -n "$design" ] && [ "$screen" != session-game ]; then
  echo "QV_MEASURE_DESIGN goes with QV_MEASURE_SCREEN=session-game" >&2
  exit 2
fi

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
targets=(quorvanta-client qv_bare_webview qv_first_paint qv_webkit_default_policy qv_webkit_without_webgl)
if [ "$screen" != lock ]; then targets+=(qv_test_cafe_server qv_test_game qv_card_read); fi
video_mb="${QV_MEASURE_IDLE_VIDEO_MB:-}"
if [ -n "$video_mb" ]; then
  case "$video_mb" in
    *[!0-9]* | 0*) echo "QV_MEASURE_IDLE_VIDEO_MB is a whole number of megabytes" >&2; exit 2 ;;
  esac
  if [ "$screen" != lock ] || [ "${QV_MEASURE_IDLE_MODE:-media}" != media ]; then
    echo "QV_MEASURE_IDLE_VIDEO_MB goes with the lock screen's Media attract mode" >&2
    exit 2
  fi
  QV_MEASURE_IDLE_MODE=media
fi
if [ -n "${QV_MEASURE_IDLE_MODE:-}" ]; then targets+=(qv_test_cafe_server); fi
cmake --build "$build" -j "${QV_JOBS:-3}" --target "${targets[@]}" >/dev/null

ticks=$(getconf CLK_TCK)

source scripts/process-tree.sh  # after the cd to the repository

cpu_ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat" 2>/dev/null || echo 0; }

free_display() {
  local n=40
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  echo "$n"
}

# The program under measurement: its X server, its folders, its first picture.
xvfb="" home="" pid="" first="" display="" cafe="" cafe_log="" cafe_port="" cafe_password="" cafe_control=""
start_program() {
  display=":$(free_display)"
  Xvfb "$display" -screen 0 "${size}x24" -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 1 100); do xwininfo -root -display "$display" >/dev/null 2>&1 && break; sleep 0.1; done

  home=$(mktemp -d)
  for d in config data cache state runtime; do mkdir -p "$home/$d"; done
  chmod 700 "$home/runtime"
  if [ -n "$cafe" ]; then
    # A first-start file: the client reads it when it has no configuration yet.
    mkdir -p "$home/config/Quorvanta"
    (umask 077 && printf '{"server_host":"127.0.0.1","server_tcp_port":%s,"protocol_password":"%s","auto_discover":false,"discovered_cafe_id":null}\n' \
      "$cafe_port" "$cafe_password" >"$home/config/Quorvanta/client_config.json")
  fi
  local line
  line=$(env DISPLAY="$display" HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
    XDG_CACHE_HOME="$home/cache" XDG_STATE_HOME="$home/state" XDG_RUNTIME_DIR="$home/runtime" \
    DBUS_SESSION_BUS_ADDRESS=disabled: "$build/bench/qv_first_paint" 60000 "$@" 2>/dev/null | tail -1) || true
  pid=${line##*pid=}
  first=${line%% *}
  first=${first#first_paint_ms=}
}

# CPU over `seconds` and PSS at the end, per process of the program.
sample() {
  local name=$1
  declare -A before
  local pids
  pids=$(descendants "$pid" | sort -u)
  for p in $pids; do before[$p]=$(cpu_ticks "$p"); done
  sleep "$seconds"
  echo "== $name: first picture after ${first} ms; over ${seconds} s:"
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
}

stop_program() {
  for p in $(descendants "$pid" | sort -u); do kill -KILL "$p" 2>/dev/null || true; done
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  rm -rf "$home"
}

measure() {
  local name=$1
  shift
  start_program "$@"
  if [ -n "$cafe_control" ]; then
    # "control menu failed" until this client is linked.
    local pushed
    pushed=$(menus_pushed)
    for _ in $(seq 1 40); do
      echo menu >&3
      sleep 0.5
      [ "$(menus_pushed)" -gt "$pushed" ] && break
    done
    [ "$(menus_pushed)" -gt "$pushed" ] || echo "the demo cafe could not push its menu" >&2
    if [ -n "$video_mb" ]; then wait_for_cached_video; fi
    sleep 5  # the attract mode's pictures
  fi
  sleep 5  # let start-up work (page scripts, the first reports) settle
  sample "$name"
  stop_program
}

# The demo cafe's requests seen so far that are named $1.
cafe_requests() { grep -c "^request $1" "$cafe_log" || true; }
# The menus the demo cafe has pushed so far.
menus_pushed() { grep -c '^control menu ok' "$cafe_log" || true; }

# A fresh demo cafe (no session left from an earlier client) with its menu.
start_cafe() {
  cafe_password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
  cafe_log=$(mktemp)
  local flags=(--menu "$build/tests/support/qv_test_game")
  if [ "$screen" = session-game ]; then flags+=(--game); fi
  if [ -n "$design" ]; then flags+=(--theme "$design"); fi
  if [ "$screen" = lock ]; then
    flags=(--idle-mode "$QV_MEASURE_IDLE_MODE" --idle-media "$idle_media" --control)
    # The cafe pushes its menu once the client is linked (see measure): the lock screen asks for
    # the menu only at its start, which may come before the link.
    cafe_control="$(mktemp -d)/control"
    mkfifo -m 600 "$cafe_control"
    exec 3<>"$cafe_control"
  fi
  "$build/tests/support/qv_test_cafe_server" --port 0 --password "$cafe_password" "${flags[@]}" \
    <"${cafe_control:-/dev/null}" >"$cafe_log" 2>&1 &
  cafe=$!
  cafe_port=""
  # It reads its media into memory first: a large video takes a while.
  for _ in $(seq 1 1200); do
    cafe_port=$(sed -n 's/^demo cafe server on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$cafe_log")
    if [ -n "$cafe_port" ] || ! kill -0 "$cafe" 2>/dev/null; then break; fi
    sleep 0.1
  done
  if [ -z "$cafe_port" ]; then
    echo "the demo cafe server did not start:" >&2
    cat "$cafe_log" >&2
    exit 1
  fi
}

stop_cafe() {
  if [ -n "$cafe" ]; then
    kill "$cafe" 2>/dev/null || true
    wait "$cafe" 2>/dev/null || true
  fi
  if [ -n "$cafe_log" ]; then rm -f "$cafe_log"; fi
  if [ -n "$cafe_control" ]; then
    exec 3>&-
    rm -rf "$(dirname "$cafe_control")"
  fi
  cafe="" cafe_log="" cafe_control=""
}

# The lock screen linked to the demo cafe, then the member's session screen.
measure_session() {
  local name=$1
  shift
  start_cafe
  start_program "$@"
  # Linked and settled: the lock screen's attract screen is up.
  sleep 10
  sample "$name: lock screen linked to the demo cafe"
  local before
  before=$(cafe_requests CardLogin)
  for _ in 1 2 3 4 5; do
    DISPLAY="$display" "$build/bench/qv_card_read" 04A1B2C3D4 || true
    for _ in $(seq 1 30); do
      [ "$(cafe_requests CardLogin)" -gt "$before" ] && break 2
      sleep 0.2
    done
  done
  if [ "$(cafe_requests CardLogin)" -le "$before" ]; then
    echo "   the member's card never reached the demo cafe" >&2
  else
    # The session screen, its menu and the first answers of the cafe.
    sleep 10
    sample "$name: session screen ($screen${design:+, design $design})"
  fi
  stop_program
  stop_cafe
}
trap stop_cafe EXIT

# The session screens' render tier: without WebGL they pick "reduced".
preload=() tier_note=""
if [ "$tier" = reduced ]; then
  preload=("$build/bench/libqv_webkit_without_webgl.so")
  tier_note=", tier reduced"
fi
ld_preload() { local IFS=:; echo "${preload[*]}"; }
if [ "$screen" != lock ]; then
  measure_session "quorvanta-client, its own policy$tier_note" \
    env LD_PRELOAD="$(ld_preload)" "$build/client/ui/quorvanta-client"
  [ "${QV_MEASURE_POLICY:-}" = own ] && exit 0
  preload+=("$build/bench/libqv_webkit_default_policy.so")
  measure_session "quorvanta-client, WebKit's default policy$tier_note" \
    env LD_PRELOAD="$(ld_preload)" "$build/client/ui/quorvanta-client"
  exit 0
fi

# A WebM of about $video_mb MB: VP8 of noise at the lowest quantizer, so that every frame is
# large; the frame count comes from the size of a short probe.
idle_video() {
  local file="$build/idle-video-${video_mb}MB.webm"
  if [ ! -s "$file" ]; then
    local caps="video/x-raw,format=I420,width=1280,height=720,framerate=30/1"
    local encode=(vp8enc deadline=1 target-bitrate=1000000000 min-quantizer=0 max-quantizer=0 ! webmmux)
    gst-launch-1.0 -q videotestsrc num-buffers=15 pattern=snow ! "$caps" ! "${encode[@]}" ! filesink location="$file.part"
    local frames=$((video_mb * 1000000 * 15 / $(stat -c %s "$file.part")))
    gst-launch-1.0 -q videotestsrc num-buffers="$frames" pattern=snow ! "$caps" ! "${encode[@]}" \
      ! filesink location="$file.part"
    mv "$file.part" "$file"
  fi
  echo "$file"
}

# Until the client's idle-screen cache holds the whole video (the file port writes it in place).
wait_for_cached_video() {
  local cached="$home/cache/Quorvanta/idle-screen-assets/video.webm" want
  want=$(stat -L -c %s "$idle_media/video.webm")
  for _ in $(seq 1 600); do
    [ "$(stat -c %s "$cached" 2>/dev/null || echo 0)" = "$want" ] && return
    sleep 0.5
  done
  echo "the video never reached the client's cache" >&2
}

# The demo cafe, whose menu asks for the attract mode; its media are two pictures, or the video.
idle_media=""
if [ -n "${QV_MEASURE_IDLE_MODE:-}" ]; then
  idle_media=$(mktemp -d)
  trap 'stop_cafe; rm -rf "$idle_media"' EXIT
  if [ -n "$video_mb" ]; then
    ln -s "$(idle_video)" "$idle_media/video.webm"
    echo "== the idle video: $(($(stat -L -c %s "$idle_media/video.webm") / 1000000)) MB"
  else
    convert -size 1920x1080 gradient:'#1e3a8a-#7c3aed' "$idle_media/1-dusk.png"
    convert -size 1920x1080 gradient:'#f97316-#7f1d1d' "$idle_media/2-ember.png"
  fi
  start_cafe
fi

measure "quorvanta-client (lock screen), its own policy" "$build/client/ui/quorvanta-client"
[ "${QV_MEASURE_POLICY:-}" = own ] && exit 0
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
