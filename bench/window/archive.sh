#!/usr/bin/env bash
# An archive from the project window (Ctrl+Shift+A) against `zandoric-cli archive` of the same
# 300 MB (SIZE_MB) `zandoric-bench corpus` folder, on the caller's X display (with a window
# manager): 3 (RUNS) alternating runs of each; the window's run is timed from the key to its
# control socket answering "0" again. Prints both medians and archive_ratio (target: at most 1.1).
# Usage: bench/window/archive.sh [BUILD] [WORK]   (WORK keeps the corpus between runs)
set -euo pipefail
: "${DISPLAY:?bench/window/archive.sh needs an X display}"
source "$(dirname "$0")/common.sh"
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work/data" "$work/run" "$work/o" "$w/0_bk_arch" 2>/dev/null || true
}
trap cleanup EXIT
tar -cf - -C "$w" DATA_V01 > /dev/null  # the page cache warmed alike for both

"$bin/zandoric-window" -db "$db" -project Корпус > /dev/null 2>&1 &
pid=$!
sock=$XDG_RUNTIME_DIR/zandoric/window-$pid.sock
win=$(xdotool search --sync --pid "$pid" --class ZandoricProjectWindow | head -1)
# Keys reach the window once it is on screen and painted; one sent before is lost, and the wait
# for the archive to end would never end.
until grep -q "window painted" "$LOCALAPPDATA/Zandoric/window.log" 2>/dev/null; do
  kill -0 "$pid" 2>/dev/null || { echo "archive.sh: zandoric-window ended" >&2; exit 1; }
  sleep 0.05
done
: > "$work/win.t"
: > "$work/cli.t"
for _ in $(seq 1 "${RUNS:-3}"); do
  rm -rf "$w/0_bk_arch"/* "$work/o"; mkdir -p "$work/o"
  xdotool windowactivate --sync "$win" 2>/dev/null || true
  t0=$(now)
  xdotool key ctrl+shift+a
  wait_idle "$sock" "$t0" >> "$work/win.t"
  t0=$(now); "$bin/zandoric-cli" -db "$db" archive "$w" -folders DATA_V01 -out "$work/o" > /dev/null; t1=$(now)
  echo "$t1 - $t0" | bc -l >> "$work/cli.t"
done
kill -TERM "$pid"; wait "$pid" || true; pid=
sqlite3 "$db" "select status, count(*) from archive_runs group by status" >&2
a=$(median < "$work/win.t")
c=$(median < "$work/cli.t")
awk -v a="$a" -v c="$c" 'BEGIN {printf "window_archive_s=%.3f cli_archive_s=%.3f archive_ratio=%.3f\n", a, c, a / c}'
