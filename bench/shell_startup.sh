#!/usr/bin/env bash
# Start-up benchmark of the desktop program against a bare WebKitGTK window,
# in the same run and under the same Xvfb: time from exec to the first frame
# painted after the start page loaded, and the idle memory (PSS summed over
# the program and every process it started) after it settled. Each side runs
# RUNS times with fresh HOME and XDG folders; the medians and the ratios
# (program / bare) are printed. Not part of the test command.
#
#   bash bench/shell_startup.sh [RUNS]   (needs a test-hooks build: build/bin/zelk)
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS="${1:-3}"
SETTLE="${SETTLE:-6}"
ZELK="$PWD/build/bin/zelk"
[ -x "$ZELK" ] || { echo "build first: bash scripts/build.sh"; exit 1; }
work="$(mktemp -d /tmp/zelk-bench-XXXXXX)"
trap 'rm -rf "$work"' EXIT
BARE="$work/bare_webkit"
cc -O2 -o "$BARE" bench/bare_webkit.c $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)

measure() {  # measure NAME CMD... -> prints "first_paint_ms pss_kb nprocs web_private_kb"
  local name="$1"; shift
  local dir="$work/$name-$RANDOM"
  mkdir -p "$dir/home" "$dir/run"; chmod 700 "$dir/run"
  local out="$dir/out.txt"
  local start; start=$(date +%s%N)
  env HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" XDG_DATA_HOME="$dir/home/.local/share" \
      XDG_CONFIG_HOME="$dir/home/.config" XDG_CACHE_HOME="$dir/home/.cache" XDG_STATE_HOME="$dir/home/.local/state" \
      ZELK_REPORT_FIRST_PAINT=1 NO_AT_BRIDGE=1 "$@" >"$out" 2>"$dir/err.txt" &
  local pid=$!
  local painted=""
  for _ in $(seq 1 300); do
    painted=$(grep -m1 -o 'first-paint-realtime-ns [0-9]*' "$out" 2>/dev/null | awk '{print $2}' || true)
    [ -n "$painted" ] && break
    sleep 0.05
  done
  sleep "$SETTLE"
  # The process and all its descendants (web, network and sandbox processes).
  local pids="$pid" frontier="$pid" next
  while [ -n "$frontier" ]; do
    next=""
    for p in $frontier; do
      for c in $(cat /proc/$p/task/*/children 2>/dev/null); do next="$next $c"; done
    done
    pids="$pids $next"; frontier="$next"
  done
  local pss=0 n=0 web=0
  for p in $pids; do
    local v; v=$(awk '/^Pss:/ {print $2}' /proc/$p/smaps_rollup 2>/dev/null || true)
    [ -n "$v" ] && { pss=$((pss + v)); n=$((n + 1)); }
    # The web process's own memory (private pages), where the page's cost shows.
    if [ "$(cat /proc/$p/comm 2>/dev/null)" = "WebKitWebProces" ]; then
      v=$(awk '/^Private_(Clean|Dirty):/ {s += $2} END {print s + 0}' /proc/$p/smaps_rollup 2>/dev/null || echo 0)
      web=$((web + v))
    fi
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  if [ -z "$painted" ]; then echo "NA $pss $n $web"; return; fi
  echo "$(( (painted - start) / 1000000 )) $pss $n $web"
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : int((a[NR/2]+a[NR/2+1])/2)}'; }

run_all() {
  Xvfb :$1 -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
  local xpid=$!
  sleep 1
  export DISPLAY=:$1
  : >"$work/bare.txt"; : >"$work/zelk.txt"
  for i in $(seq 1 "$RUNS"); do
    measure bare "$BARE" >>"$work/bare.txt"
    measure zelk "$ZELK" >>"$work/zelk.txt"
  done
  kill "$xpid"; wait "$xpid" 2>/dev/null || true
}

display=$(( 200 + RANDOM % 200 ))
dbus-run-session -- bash -c "$(declare -f measure median run_all); work='$work' RUNS='$RUNS' SETTLE='$SETTLE' BARE='$BARE' ZELK='$ZELK'; $(declare -p work RUNS SETTLE BARE ZELK | sed 's/^declare -- //;s/^declare -x //'); run_all $display"

echo "runs: $RUNS per side, idle figures after ${SETTLE}s"
printf '%-22s %12s %12s %8s\n' "" "bare WebKit" "zelk" "ratio"
fp_b=$(awk '{print $1}' "$work/bare.txt" | median); fp_z=$(awk '{print $1}' "$work/zelk.txt" | median)
ps_b=$(awk '{print $2}' "$work/bare.txt" | median); ps_z=$(awk '{print $2}' "$work/zelk.txt" | median)
np_b=$(awk '{print $3}' "$work/bare.txt" | median); np_z=$(awk '{print $3}' "$work/zelk.txt" | median)
printf '%-22s %10s ms %10s ms %8s\n' "first paint" "$fp_b" "$fp_z" "$(awk -v a="$fp_z" -v b="$fp_b" 'BEGIN{printf "%.2f", a/b}')"
printf '%-22s %10s MB %10s MB %8s\n' "idle PSS (all procs)" "$((ps_b / 1024))" "$((ps_z / 1024))" "$(awk -v a="$ps_z" -v b="$ps_b" 'BEGIN{printf "%.2f", a/b}')"
wp_b=$(awk '{print $4}' "$work/bare.txt" | median); wp_z=$(awk '{print $4}' "$work/zelk.txt" | median)
printf '%-22s %10s MB %10s MB %8s\n' "web process private" "$((wp_b / 1024))" "$((wp_z / 1024))" "$(awk -v a="$wp_z" -v b="$wp_b" 'BEGIN{printf "%.2f", a/b}')"
printf '%-22s %12s %12s\n' "processes" "$np_b" "$np_z"
echo "raw (first paint ms, PSS kB, processes, web process private kB):"
echo " bare: $(tr '\n' ';' <"$work/bare.txt")"
echo " zelk: $(tr '\n' ';' <"$work/zelk.txt")"
