#!/usr/bin/env bash
# A restore through the project window's dialog (Ctrl+Shift+R, Return, the target typed into
# the folder picker) against `zandoric-cli restore` of the same run of a 300 MB (SIZE_MB)
# `zandoric-bench corpus` folder, on the caller's X display (with a window manager): 3 (RUNS)
# alternating runs of each. The dialog's run is timed from the Return that chooses the target
# (the user's last action, as the Return on the command line is the CLI's; its key event is
# sent inside the time) to the control socket answering "0" again, the CLI's from its start
# to its exit. Prints both medians and restore_ratio (target: at most 1.1).
# Usage: bench/window/restore.sh [BUILD] [WORK]   (WORK keeps the corpus between runs)
set -euo pipefail
: "${DISPLAY:?bench/window/restore.sh needs an X display}"
source "$(dirname "$0")/common.sh"
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work/data" "$work/run" "$work/t" "$w/0_bk_arch" 2>/dev/null || true
}
trap cleanup EXIT
"$bin/zandoric-cli" -db "$db" archive Корпус > /dev/null
run=$(sqlite3 "$db" "select id from archive_runs where status = 'ok'")
cat "$w/0_bk_arch"/*.zip > /dev/null  # the archive in the page cache alike for both

"$bin/zandoric-window" -db "$db" -project Корпус > /dev/null 2>&1 &
pid=$!
sock=$XDG_RUNTIME_DIR/zandoric/window-$pid.sock
win=$(xdotool search --sync --pid "$pid" --class ZandoricProjectWindow | head -1)
log=$LOCALAPPDATA/Zandoric/window.log
# Keys reach the window once it is on screen and painted.
until grep -q "window painted" "$log" 2>/dev/null; do sleep 0.05; done
: > "$work/win.t"
: > "$work/cli.t"
for i in $(seq 1 "${RUNS:-3}"); do
  rm -rf "$work/t"; mkdir -p "$work/t/win$i" "$work/t/cli$i"
  xdotool windowactivate --sync "$win" 2>/dev/null || true
  xdotool key --clearmodifiers ctrl+shift+r
  dlg=$(timeout 60 xdotool search --sync --class ZandoricRestoreDialog | head -1)
  # The list is in once the dialog's status has left "loading": wait for the log line.
  until grep -c "restore runs loaded" "$log" 2>/dev/null | grep -qx "$i"; do
    sleep 0.05
  done
  xdotool windowactivate --sync "$dlg" 2>/dev/null || true
  xdotool key --clearmodifiers Return
  pick=$(timeout 60 xdotool search --sync --name "Куда распаковать архив" | head -1)
  xdotool windowactivate --sync "$pick" 2>/dev/null || true
  xdotool key --clearmodifiers ctrl+l
  xdotool type --delay 5 "$work/t/win$i"
  wait_idle "$sock" - xdotool key --clearmodifiers Return >> "$work/win.t"
  xdotool windowactivate --sync "$dlg" 2>/dev/null || true
  xdotool key --clearmodifiers Escape
  while xdotool search --class ZandoricRestoreDialog > /dev/null 2>&1; do sleep 0.05; done
  t0=$(now); "$bin/zandoric-cli" -db "$db" restore "$run" -out "$work/t/cli$i" > /dev/null; t1=$(now)
  echo "$t1 - $t0" | bc -l >> "$work/cli.t"
  diff -r "$work/t/win$i" "$work/t/cli$i" > /dev/null
done
kill -TERM "$pid"; wait "$pid" || true; pid=
a=$(median < "$work/win.t")
c=$(median < "$work/cli.t")
echo "window: $(tr '\n' ' ' < "$work/win.t") cli: $(tr '\n' ' ' < "$work/cli.t")" >&2
awk -v a="$a" -v c="$c" 'BEGIN {printf "window_restore_s=%.3f cli_restore_s=%.3f restore_ratio=%.3f\n", a, c, a / c}'
