#!/usr/bin/env bash
# An archive from the project window (Ctrl+Shift+A) against `zandoric-cli archive` of the same
# 300 MB `zandoric-bench corpus` folder, on the caller's X display (with a window manager):
# 3 alternating runs of each; the window's run is timed from the key to its control socket
# answering "0" again. Prints both medians and archive_ratio (target: at most 1.1).
# Usage: bench/window/archive.sh [BUILD] [WORK]   (WORK keeps the corpus between runs)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
bin=$build/bin
: "${DISPLAY:?bench/window/archive.sh needs an X display}"
work=${2:-$build/window-bench}
mkdir -p "$work"
work=$(cd "$work" && pwd)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work/data" "$work/run" "$work/o" "$w/0_bk_arch" 2>/dev/null || true
}
trap cleanup EXIT
export LOCALAPPDATA=$work/data XDG_RUNTIME_DIR=$work/run HOME=$work/home
rm -rf "$LOCALAPPDATA" "$XDG_RUNTIME_DIR"
mkdir -p "$XDG_RUNTIME_DIR" "$HOME" && chmod 700 "$XDG_RUNTIME_DIR"
db=$LOCALAPPDATA/Zandoric/zandoric.db
w=$work/ws/Корпус
f=$w/DATA_V01
if [ ! -d "$f" ]; then
  mkdir -p "$w"
  "$build/bench/fsops/zandoric-bench" corpus "$f" --size-mb 300 > /dev/null
fi
"$bin/zandoric-cli" -db "$db" add "$w" > /dev/null 2>&1
mkdir -p "$w/0_bk_arch"
tar -cf - -C "$w" DATA_V01 > /dev/null  # the page cache warmed alike for both

now() { date +%s.%N; }
median() { sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
# Asks the window's socket until it has said "1" and then "0"; prints the seconds since t0.
wait_idle() {
  python3 - "$1" "$2" <<'PY'
import socket, sys, time
path, t0, seen = sys.argv[1], float(sys.argv[2]), False
while True:
    try:
        s = socket.socket(socket.AF_UNIX)
        s.connect(path); s.sendall(b"busy\n"); a = s.recv(8).strip(); s.close()
    except OSError:
        a = b""
    if a == b"1": seen = True
    elif a == b"0" and seen: break
    time.sleep(0.005)
print(time.time() - t0)
PY
}

"$bin/zandoric-window" -db "$db" -project Корпус > /dev/null 2>&1 &
pid=$!
sock=$XDG_RUNTIME_DIR/zandoric/window-$pid.sock
win=$(xdotool search --sync --pid "$pid" --class ZandoricProjectWindow | head -1)
: > "$work/win.t"
: > "$work/cli.t"
for _ in 1 2 3; do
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
