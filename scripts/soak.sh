#!/usr/bin/env bash
# A soak of the whole program: the real client with its window under Xvfb,
# linked to the demo cafe server (tests/support) on loopback, for a given
# time. Meanwhile a customer logs in by card (typed through XTest, as a card
# reader types) every 30 s and the cafe logs them out 15 s later, the cafe
# drops the link every 60 s (the client reconnects), and it pushes its menu
# every 2 minutes. Every 10 s the PSS of all the client's processes (its web
# processes too), their open descriptors and their threads go into a CSV; at
# the end it prints the warm-up row against the last one, the growth, and the
# error lines of the client's log and output.
#
#   bash scripts/soak.sh [minutes]            # 30 by default
#   QV_SOAK_BUILD=build/release bash scripts/soak.sh   # that preset's folder (default build/asan)
#   QV_SOAK_WARMUP=5 ...                      # minutes of warm-up before the reference row
#   QV_SOAK_OUT=DIR ...                       # where the CSV and logs stay (default a new folder under build/)
#   QV_SOAK_NO_BUILD=1 ...                    # run what is built already
#
# It builds what it runs (the client, the demo cafe server, a card reader). Not
# part of CTest or of the test command; it ends by itself, and exits 1 when a
# figure grew more than 5 % after the warm-up or the log has error lines (those of
# requests refused while the link was down are listed apart: see below).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
minutes="${1:-30}"
case "$minutes" in
  '' | *[!0-9]*) echo "usage: scripts/soak.sh [minutes]" >&2; exit 2 ;;
esac
[ "$minutes" -ge 2 ] || { echo "a soak lasts 2 minutes at least" >&2; exit 2; }
warmup="${QV_SOAK_WARMUP:-$((minutes / 6 > 5 ? 5 : (minutes / 6 > 0 ? minutes / 6 : 1)))}"
build="${QV_SOAK_BUILD:-build/asan}"
preset=$(basename "$build")
out="${QV_SOAK_OUT:-$root/build/soak-$(date -u +%Y%m%d-%H%M%S)}"
mkdir -p "$out"
chmod 700 "$out"

# --- build -----------------------------------------------------------------
if [ -z "${QV_SOAK_NO_BUILD:-}" ]; then
  if [ ! -f "$build/build.ninja" ]; then cmake --preset "$preset" >/dev/null; fi
  cmake --build "$build" -j "${QV_JOBS:-2}" --target quorvanta-client qv_test_cafe_server >"$out/build.log" 2>&1 ||
    { tail -40 "$out/build.log" >&2; exit 1; }
fi
client="$root/$build/client/ui/quorvanta-client"
cafe_server="$root/$build/tests/support/qv_test_cafe_server"
card_reader="$out/qv_card_read"
# shellcheck disable=SC2046
g++ -std=c++20 -O1 -o "$card_reader" bench/webview_idle/card_read.cpp $(pkg-config --cflags --libs x11 xtst)

# --- the cafe, the display, the client ---------------------------------------
xvfb="" cafe="" pid="" home=""
source scripts/process-tree.sh  # after the cd to the repository
cleanup() {
  if [ -n "$pid" ]; then
    for p in $(descendants "$pid" | sort -u); do kill -KILL "$p" 2>/dev/null || true; done
  fi
  if [ -n "$cafe" ]; then kill "$cafe" 2>/dev/null || true; wait "$cafe" 2>/dev/null || true; fi
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; fi
  exec 3>&-
  if [ -n "$home" ]; then rm -rf "$home"; fi
}
trap cleanup EXIT

password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
mkfifo "$out/control"
exec 3<>"$out/control"
"$cafe_server" --port 0 --password "$password" --control <"$out/control" >"$out/cafe.log" 2>&1 &
cafe=$!
port=""
for _ in $(seq 1 100); do
  port=$(sed -n 's/^demo cafe server on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$out/cafe.log")
  if [ -n "$port" ] || ! kill -0 "$cafe" 2>/dev/null; then break; fi
  sleep 0.1
done
[ -n "$port" ] || { echo "the demo cafe server did not start:" >&2; cat "$out/cafe.log" >&2; exit 1; }
card=$(sed -n 's/^member card: \([0-9A-Za-z]*\) .*/\1/p' "$out/cafe.log")

n=40
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
display=":$n"
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 1 100); do xwininfo -root -display "$display" >/dev/null 2>&1 && break; sleep 0.1; done

home=$(mktemp -d)
for d in config data cache state runtime; do mkdir -p "$home/$d"; done
chmod 700 "$home/runtime"
mkdir -p "$home/config/Quorvanta"
(umask 077 && printf '{"server_host":"127.0.0.1","server_tcp_port":%s,"protocol_password":"%s","auto_discover":false,"discovered_cafe_id":null}\n' \
  "$port" "$password" >"$home/config/Quorvanta/client_config.json")
# An ASan build's freed memory waits in a quarantine; a small one lets the
# figures settle within the warm-up.
env DISPLAY="$display" HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
  XDG_CACHE_HOME="$home/cache" XDG_STATE_HOME="$home/state" XDG_RUNTIME_DIR="$home/runtime" \
  DBUS_SESSION_BUS_ADDRESS=disabled: ASAN_OPTIONS="${ASAN_OPTIONS:-quarantine_size_mb=16:detect_leaks=0}" \
  UBSAN_OPTIONS="${UBSAN_OPTIONS:-suppressions=$root/client/ui/tests/display/ubsan.supp:print_stacktrace=1}" \
  "$client" >"$out/client.out" 2>&1 &
pid=$!

# --- the run -----------------------------------------------------------------
control() { echo "$1" >&3; }
cafe_count() { grep -c "^$1" "$out/cafe.log" || true; }
sample() {
  local pss=0 ui_pss=0 fds=0 threads=0 procs=0 p value
  for p in $(descendants "$pid" | sort -u); do
    [ -r "/proc/$p/status" ] || continue
    value=$(awk '/^Pss:/ { print $2 }' "/proc/$p/smaps_rollup" 2>/dev/null || echo 0)
    pss=$((pss + ${value:-0}))
    [ "$p" = "$pid" ] && ui_pss=${value:-0}
    fds=$((fds + $(find "/proc/$p/fd" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l)))
    threads=$((threads + $(awk '/^Threads:/ { print $2 }' "/proc/$p/status" 2>/dev/null || echo 0)))
    procs=$((procs + 1))
  done
  echo "$1,$procs,$pss,$ui_pss,$fds,$threads,$(cafe_count 'request CardLogin'),$(cafe_count 'control logout ok'),$(cafe_count 'control drop ok'),$(cafe_count 'control menu ok')"
}

csv="$out/soak.csv"
echo "seconds,processes,pss_kb,ui_pss_kb,fds,threads,card_logins,logouts,drops,menus" >"$csv"
end=$((minutes * 60))
echo "soak: ${minutes} min against the demo cafe on 127.0.0.1:$port, display $display; figures in $out"
sleep 15  # start-up: the window, the page, the link
start=$(date +%s)
t=0
while [ "$t" -le "$end" ]; do
  kill -0 "$pid" 2>/dev/null || { echo "the client ended after ${t} s" >&2; break; }
  case $((t % 30)) in
    0) DISPLAY="$display" "$card_reader" "$card" >/dev/null 2>&1 || true ;;
    15) control logout ;;
  esac
  [ $((t % 60)) -eq 45 ] && control drop
  [ $((t % 120)) -eq 5 ] && control menu
  [ $((t % 10)) -eq 0 ] && sample "$t" >>"$csv"
  t=$((t + 5))
  # Paced by the clock, not by the work in between.
  now=$(($(date +%s) - start))
  [ "$now" -lt "$t" ] && sleep $((t - now))
done

# --- the summary ---------------------------------------------------------------
echo
echo "== samples (every 10 s; first, warm-up, last):"
column -s, -t <(head -1 "$csv"; sed -n 2p "$csv"; awk -F, -v w=$((warmup * 60)) 'NR > 1 && $1 >= w { print; exit }' "$csv"; tail -1 "$csv")
failed=0
# Single samples swing with the periodic work (a login, a drop, a menu), so
# the figures compared are means over a window of one whole cycle (2 min):
# the first window after the warm-up against the last one.
awk -F, -v w=$((warmup * 60)) -v e="$end" '
  NR == 1 { for (i = 1; i <= NF; i++) name[i] = $i; next }
  { t[NR] = $1; for (i = 2; i <= 6; i++) v[NR, i] = $i; rows = NR }
  END {
    span = e - w
    win = span >= 240 ? 120 : int(span / 2)
    if (win < 10) { print "too short a run after the warm-up"; exit 1 }
    for (r = 2; r <= rows; r++) {
      if (t[r] >= w && t[r] < w + win) { nb++; for (i = 2; i <= 6; i++) b[i] += v[r, i] }
      if (t[r] > t[rows] - win) { ne++; for (i = 2; i <= 6; i++) f[i] += v[r, i] }
      if (t[r] >= w) for (i = 2; i <= 6; i++) if (v[r, i] > top[i]) top[i] = v[r, i]
    }
    if (nb == 0 || ne == 0) { print "no samples after the warm-up"; exit 1 }
    bad = 0
    printf "== means over %d s: after %d s of warm-up, at the end; the highest sample after the warm-up; growth\n", win, w
    for (i = 2; i <= 6; i++) {
      base = b[i] / nb; last = f[i] / ne
      growth = base > 0 ? (last - base) * 100 / base : 0
      flag = growth > 5 ? "  <-- over 5 %" : ""
      if (growth > 5) bad = 1
      printf "   %-10s %12.1f %12.1f %10d %+7.1f %%%s\n", name[i], base, last, top[i], growth, flag
    }
    exit bad
  }' "$csv" || failed=1
echo "== the run: $(cafe_count 'request CardLogin') card logins reached the cafe, $(cafe_count 'control logout ok') logouts," \
  "$(cafe_count 'control drop ok') link drops, $(cafe_count 'control menu ok') menus pushed" \
  "($(cafe_count 'control .* failed') control commands found no client)"
errors=$( (cat "$home"/state/*/* 2>/dev/null; cat "$out/client.out") | sed 's/\x1b\[[0-9;]*m//g' |
  grep -E 'ERROR|CRITICAL|AddressSanitizer|runtime error' || true)
cp -r "$home/state" "$out/state" 2>/dev/null || true
# A request the link was down for is logged at error level by rule: the heartbeat that was in
# flight when the cafe dropped the link, the menu the page asks for before the first link. The
# soak drops the link itself, so these are listed apart and fail it only when there are more than
# two per time the link was down (its drops and the start).
link_down_re='(ping send error|Failed to request client menu): "?(connection not ready|client_disconnected|client_writer_closed)"?$'
link_down=$(echo "$errors" | grep -E "$link_down_re" | sort -u || true)
errors=$(echo "$errors" | grep -vE "$link_down_re" | grep . || true)
if [ -n "$link_down" ]; then
  downs=$(($(cafe_count 'control drop ok') + 1))
  count=$(echo "$link_down" | wc -l)
  echo "== requests refused while the link was down ($count, logged at error level by rule; $downs downs):"
  echo "$link_down" | sed 's/^[^ ]* //' | sort | uniq -c | sort -rn | head -5
  [ "$count" -le "$((2 * downs))" ] || { echo "   <-- more than two per down"; failed=1; }
fi
if [ -n "$errors" ]; then
  echo "== error lines ($(echo "$errors" | wc -l)):"
  echo "$errors" | sort | uniq -c | sort -rn | head -20
  failed=1
else
  echo "== no other error lines in the client's log or output"
fi
echo "csv: $csv"
exit "$failed"
