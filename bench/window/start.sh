#!/usr/bin/env bash
# zandoric-window's start against a bare GTK 3 program, on the caller's X display (with a
# window manager), over a catalogue of 1,000 projects (PROJECTS): 5 alternating runs of each,
# from the start of main to the window's map event ("window mapped" duration_ms against
# zandoric-window-bare's mapped_ms); prints both medians and start_ratio (target: at most 2).
# Usage: bench/window/start.sh [BUILD]   (BUILD defaults to build)
set -euo pipefail
source "$(dirname "$0")/../ui/common.sh"
log=$LOCALAPPDATA/Zandoric/window.log
projects=${PROJECTS:-1000}
add_projects "$projects"

median() { sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
: > "$tmp/win.t"
: > "$tmp/bare.t"
for run in 1 2 3 4 5 6; do
  "$bin/zandoric-window" -db "$db" -project "P$((projects / 2))" > /dev/null 2>&1 &
  ui_pid=$!
  for _ in $(seq 1 600); do
    n=$(grep -c 'msg="window mapped"' "$log" 2>/dev/null) || n=0
    [ "$n" -ge "$run" ] && break
    sleep 0.05
  done
  kill -TERM "$ui_pid"; wait "$ui_pid" || true; ui_pid=
  "$bin/zandoric-window-bare" | sed -n 's/^mapped_ms=//p' > "$tmp/bare.one"
  [ "$run" = 1 ] && continue  # the first run of each warms the caches
  grep 'msg="window mapped"' "$log" | tail -1 | sed 's/.*duration_ms=//' >> "$tmp/win.t"
  cat "$tmp/bare.one" >> "$tmp/bare.t"
done
w=$(median < "$tmp/win.t")
b=$(median < "$tmp/bare.t")
awk -v w="$w" -v b="$b" 'BEGIN {printf "window_mapped_ms=%s bare_mapped_ms=%s start_ratio=%.2f\n", w, b, w / (b > 0 ? b : 1)}'
