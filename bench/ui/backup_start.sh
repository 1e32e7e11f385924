#!/usr/bin/env bash
# zandoric-ui's start with the automatic backup on against the same start with it off, on the
# caller's X display, over the 100 MB catalogue of `zandoric-bench backup-corpus` (RUNS archive
# runs, default 100000): PAIRS
# alternating pairs (off, then on). The backups folder is emptied before every start, so that
# each start with it on makes a backup (at most one a day); such a start ends only after
# "auto backup created". Per start it prints dom_ready_ms ("ui timing" op=domReady, from the
# process start), list_ms (the page's first
# ListProjects, its wait for the catalogue included) and, with the backup on, backup_end_ms
# (the program's first log line to "auto backup created"); then min/median/max of each side,
# the ratio of each pair, and
#   backup_start_ratio = median domReady on / median domReady off   (target: at most 1.1)
# Usage: bench/ui/backup_start.sh [BUILD] [PAIRS]   (PAIRS defaults to 7; BUILD as for
# bench/ui/start.sh)
set -euo pipefail
source "$(dirname "$0")/common.sh"
pairs=${2:-7}
data=$LOCALAPPDATA/Zandoric
"$build/bench/fsops/zandoric-bench" backup-corpus "$db" --runs "${RUNS:-100000}" > /dev/null
log=$data/zandoric.log
cat "$db" > /dev/null  # the catalogue in the page cache alike for both sides

# One start with the backup on ("true") or off ("false"); prints its line.
start_once() {
  rm -rf "$data/backups" "$log"
  printf '{"debug_logs":true,"auto_backup_enabled":%s}' "$1" > "$data/ui.json"
  start_ui
  wait_for "$log" 'msg="ui timing" op=domReady'
  wait_for "$log" 'msg="ui timing" op=ListProjects'
  if [ "$1" = true ]; then
    wait_for "$log" 'msg="auto backup( created)?"'
    grep -q 'msg="auto backup created"' "$log" || { grep 'msg="auto backup"' "$log" >&2; exit 1; }
  fi
  stop_ui
  local made
  made=$(shopt -s nullglob; z=("$data"/backups/Zandoric_auto_backup_*.zip); echo ${#z[@]})
  if [ "$1" = true ] && [ "$made" != 1 ]; then echo "$bench: $made automatic backups made" >&2; exit 1; fi
  if [ "$1" = false ] && [ "$made" != 0 ]; then echo "$bench: a backup made with it off" >&2; exit 1; fi
  python3 - "$1" "$log" <<'PY'
import re, sys
from datetime import datetime
on, text = sys.argv[1] == "true", open(sys.argv[2], encoding="utf-8").read()
def ms(op):
    return int(re.search(r'msg="ui timing" op=%s duration_ms=(\d+)' % op, text).group(1))
line = "auto_backup=%s dom_ready_ms=%d list_ms=%d" % ("on " if on else "off", ms("domReady"), ms("ListProjects"))
if on:
    # The log's times are wall-clock: the backup's end against the first line (the start).
    t = [m.group(1) for m in re.finditer(r'^time=(\S+)', text, re.M)]
    end = re.search(r'^time=(\S+) .*msg="auto backup created"', text, re.M).group(1)
    p = lambda s: datetime.fromisoformat(s.replace("Z", "+00:00"))
    line += " backup_end_ms=%d" % ((p(end) - p(t[0])).total_seconds() * 1000)
print(line)
PY
}

: > "$tmp/runs.txt"
for i in $(seq 1 "$pairs"); do
  start_once false | tee -a "$tmp/runs.txt"
  start_once true | tee -a "$tmp/runs.txt"
done
python3 - "$tmp/runs.txt" <<'PY'
import re, statistics, sys
runs = [dict(re.findall(r'(\w+)=(\S+)', l)) for l in open(sys.argv[1])]
def side(on, key):
    return [int(r[key]) for r in runs if r["auto_backup"] == on and key in r]
def mmm(xs):
    return "%d/%g/%d" % (min(xs), statistics.median(xs), max(xs))
off, on = side("off", "dom_ready_ms"), side("on", "dom_ready_ms")
print("dom_ready_ms min/median/max: off %s on %s" % (mmm(off), mmm(on)))
print("list_ms min/median/max: off %s on %s" % (mmm(side("off", "list_ms")), mmm(side("on", "list_ms"))))
print("backup_end_ms min/median/max: on %s" % mmm(side("on", "backup_end_ms")))
print("pair ratios: " + " ".join("%.2f" % (b / max(a, 1)) for a, b in zip(off, on)))
print("backup_start_ratio=%.2f (target <= 1.10)" % (statistics.median(on) / max(statistics.median(off), 1)))
PY
