#!/usr/bin/env bash
# Start-up benchmark of the desktop program against a bare WebKitGTK window,
# in the same run and under the same Xvfb: time from exec to the first frame
# painted after the start page loaded, and the idle memory (PSS summed over
# the program and every process it started) after it settled. Each side runs
# RUNS times with fresh HOME and XDG folders; the medians and the ratios
# (program / bare) are printed, and beside them the ratios to the same bare
# window with its web process in WebKit's bubblewrap sandbox, as the
# program's runs. Not part of the test command.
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
  : >"$work/bare.txt"; : >"$work/sandboxed.txt"; : >"$work/zelk.txt"
  for i in $(seq 1 "$RUNS"); do
    measure bare "$BARE" >>"$work/bare.txt"
    measure sandboxed env BARE_SANDBOX=1 "$BARE" >>"$work/sandboxed.txt"
    measure zelk "$ZELK" >>"$work/zelk.txt"
  done
  kill "$xpid"; wait "$xpid" 2>/dev/null || true
}

display=$(( 200 + RANDOM % 200 ))
dbus-run-session -- bash -c "$(declare -f measure median run_all); work='$work' RUNS='$RUNS' SETTLE='$SETTLE' BARE='$BARE' ZELK='$ZELK'; $(declare -p work RUNS SETTLE BARE ZELK | sed 's/^declare -- //;s/^declare -x //'); run_all $display"

echo "runs: $RUNS per side, idle figures after ${SETTLE}s"
# Ratios against the bare window (the target's baseline) and, beside them,
# against the bare window whose web process runs in the same bubblewrap
# sandbox as the program's (its start and its helper processes included).
col() { awk -v c="$2" '{print $c}' "$work/$1.txt" | median; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN{printf "%.2f", a/b}'; }
printf '%-22s %12s %12s %12s %8s %10s\n' "" "bare WebKit" "sandboxed" "zelk" "ratio" "to sandbox"
fp_b=$(col bare 1); fp_s=$(col sandboxed 1); fp_z=$(col zelk 1)
ps_b=$(col bare 2); ps_s=$(col sandboxed 2); ps_z=$(col zelk 2)
wp_b=$(col bare 4); wp_s=$(col sandboxed 4); wp_z=$(col zelk 4)
printf '%-22s %9s ms %9s ms %9s ms %8s %10s\n' "first paint" "$fp_b" "$fp_s" "$fp_z" "$(ratio "$fp_z" "$fp_b")" "$(ratio "$fp_z" "$fp_s")"
printf '%-22s %9s MB %9s MB %9s MB %8s %10s\n' "idle PSS (all procs)" "$((ps_b / 1024))" "$((ps_s / 1024))" "$((ps_z / 1024))" "$(ratio "$ps_z" "$ps_b")" "$(ratio "$ps_z" "$ps_s")"
printf '%-22s %9s MB %9s MB %9s MB %8s %10s\n' "web process private" "$((wp_b / 1024))" "$((wp_s / 1024))" "$((wp_z / 1024))" "$(ratio "$wp_z" "$wp_b")" "$(ratio "$wp_z" "$wp_s")"
printf '%-22s %12s %12s %12s\n' "processes" "$(col bare 3)" "$(col sandboxed 3)" "$(col zelk 3)"
echo "raw (first paint ms, PSS kB, processes, web process private kB):"
echo " bare:      $(tr '\n' ';' <"$work/bare.txt")"
echo " sandboxed: $(tr '\n' ';' <"$work/sandboxed.txt")"
echo " zelk:      $(tr '\n' ';' <"$work/zelk.txt")"
