#!/usr/bin/env bash
# zandoric-cli against plain tools on the build's disk.
#   bench/cli/cli_bench.sh BUILD_DIR [WORK_DIR] [archive]
# list: 1,000 projects (PROJECTS) registered with `zandoric-cli add`, then 20 (PAIRS)
#   alternating runs each of `zandoric-cli list` and `sqlite3 CAT 'select count(*) from
#   projects'`; prints both medians and their ratio (target: list at most 5 times sqlite3).
# archive (third word): a 300 MB (SIZE_MB) corpus folder, 3 alternating runs of
#   `zandoric-cli archive W -folders F -out O` and `zandoric-bench archive F O2/x.zip`; prints
#   the median ratio (target: at most 1.15).
set -euo pipefail

build=$(cd "${1:?usage: cli_bench.sh BUILD_DIR [WORK_DIR] [archive]}" && pwd)
work=${2:-$build/cli-bench}
mkdir -p "$work"
work=$(cd "$work" && pwd)
cli=$build/bin/zandoric-cli
[ -x "$cli" ] || { echo "cli_bench: $cli is missing (ninja zandoric-cli)" >&2; exit 1; }
export LOCALAPPDATA=$work/data
cat=$LOCALAPPDATA/Zandoric/zandoric.db

now() { date +%s.%N; }
median() { sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

if [ "${3:-list}" = list ]; then
  rm -rf "$LOCALAPPDATA" "$work/ws"
  for i in $(seq 1 "${PROJECTS:-1000}"); do
    w=$work/ws/Проект_$i
    mkdir -p "$w/PROJ_$i""_V01"
    : > "$w/PROJ_$i""_V01/main.ap17"
    "$cli" add "$w" > /dev/null
  done
  : > "$work/list.t"
  : > "$work/sql.t"
  for _ in $(seq 1 "${PAIRS:-20}"); do
    t0=$(now); "$cli" list > /dev/null; t1=$(now)
    echo "$t1 - $t0" | bc -l >> "$work/list.t"
    t0=$(now); sqlite3 "$cat" 'select count(*) from projects' > /dev/null; t1=$(now)
    echo "$t1 - $t0" | bc -l >> "$work/sql.t"
  done
  l=$(median < "$work/list.t")
  s=$(median < "$work/sql.t")
  printf 'list median %.4f s, sqlite3 median %.4f s, ratio %.2f\n' "$l" "$s" "$(echo "$l / $s" | bc -l)"
else
  bench=$build/bench/fsops/zandoric-bench
  [ -x "$bench" ] || { echo "cli_bench: $bench is missing" >&2; exit 1; }
  rm -rf "$LOCALAPPDATA"
  w=$work/aws/Корпус
  f=$w/DATA_V01
  if [ ! -d "$f" ]; then
    mkdir -p "$w"
    "$bench" corpus "$f" --size-mb "${SIZE_MB:-300}" > /dev/null
    : > "$f/main.ap17"
  fi
  "$cli" add "$w" > /dev/null 2>&1 || true
  tar -cf - -C "$w" DATA_V01 > /dev/null  # warm the page cache alike for both
  : > "$work/cli.t"
  : > "$work/eng.t"
  for _ in 1 2 3; do
    rm -rf "$work/o" "$work/o2"; mkdir -p "$work/o" "$work/o2"
    t0=$(now); "$cli" archive "$w" -folders DATA_V01 -out "$work/o" > /dev/null; t1=$(now)
    echo "$t1 - $t0" | bc -l >> "$work/cli.t"
    t0=$(now); "$bench" archive "$f" "$work/o2/x.zip" > /dev/null; t1=$(now)
    echo "$t1 - $t0" | bc -l >> "$work/eng.t"
  done
  c=$(median < "$work/cli.t")
  e=$(median < "$work/eng.t")
  printf 'archive median %.3f s, engine median %.3f s, ratio %.3f\n' "$c" "$e" "$(echo "$c / $e" | bc -l)"
fi
