#!/usr/bin/env bash
# zandoric-window's start against a bare GTK 3 program, on the caller's X display (with a
# window manager), over a catalogue of 1,000 projects: 5 alternating runs of each, from the
# start of main to the window's map event ("window mapped" duration_ms against
# zandoric-window-bare's mapped_ms); prints both medians and start_ratio (target: at most 2).
# Usage: bench/window/start.sh [BUILD]   (BUILD defaults to build)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
bin=$build/bin
: "${DISPLAY:?bench/window/start.sh needs an X display}"
tmp=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
export LOCALAPPDATA=$tmp/data XDG_RUNTIME_DIR=$tmp/run HOME=$tmp/home XDG_CACHE_HOME=$tmp/cache
mkdir -p "$XDG_RUNTIME_DIR" "$HOME" && chmod 700 "$XDG_RUNTIME_DIR"
db=$LOCALAPPDATA/Zandoric/zandoric.db
log=$LOCALAPPDATA/Zandoric/window.log
for i in $(seq 1 1000); do mkdir -p "$tmp/ws/P$i/A_V01"; echo "$tmp/ws/P$i"; done |
  xargs -P 4 -n 25 sh -c 'for w; do "$0" -db "'"$db"'" add "$w" > /dev/null; done' "$bin/zandoric-cli"

median() { sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
: > "$tmp/win.t"
: > "$tmp/bare.t"
for run in 1 2 3 4 5 6; do
  "$bin/zandoric-window" -db "$db" -project P500 > /dev/null 2>&1 &
  pid=$!
  for _ in $(seq 1 600); do
    n=$(grep -c 'msg="window mapped"' "$log" 2>/dev/null) || n=0
    [ "$n" -ge "$run" ] && break
    sleep 0.05
  done
  kill -TERM "$pid"; wait "$pid" || true; pid=
  "$bin/zandoric-window-bare" | sed -n 's/^mapped_ms=//p' > "$tmp/bare.one"
  [ "$run" = 1 ] && continue  # the first run of each warms the caches
  grep 'msg="window mapped"' "$log" | tail -1 | sed 's/.*duration_ms=//' >> "$tmp/win.t"
  cat "$tmp/bare.one" >> "$tmp/bare.t"
done
w=$(median < "$tmp/win.t")
b=$(median < "$tmp/bare.t")
awk -v w="$w" -v b="$b" 'BEGIN {printf "window_mapped_ms=%s bare_mapped_ms=%s start_ratio=%.2f\n", w, b, w / (b > 0 ? b : 1)}'
