#!/bin/sh
# The catalogue restore's time against another build's, in paired runs on one backup of a
# catalogue of RUNS archive runs (default 10,000), each run on a fresh copy of the catalogue:
#   bench/ui/compare_restore.sh BUILD_DIR BASE_UI_BENCH WORK_DIR [RUNS] [PAIRS]
# Target: the median of this build at most 1.5x the median of the base.
set -eu
build=$1
base=$2
work=$3
runs=${4:-10000}
pairs=${5:-5}
bench=$build/bench/fsops/zandoric-bench
ui_bench=$build/bin/zandoric-ui-bench
rm -rf "$work"
mkdir -p "$work/run"
chmod 700 "$work/run"
export XDG_RUNTIME_DIR="$work/run"
"$bench" backup-corpus "$work/catalogue/zandoric.db" --runs "$runs"
"$bench" backup "$work/catalogue/zandoric.db" "$work/backups" >/dev/null
zip=$(ls "$work"/backups/*.zip | head -n 1)
one() {
  rm -rf "$work/data"
  mkdir -p "$work/data"
  cp "$work/catalogue/zandoric.db" "$work/data/zandoric.db"
  "$1" restore-backup "$work/data/zandoric.db" "$zip" | sed 's/.*seconds=\([0-9.]*\).*/\1/'
}
: >"$work/base.txt"
: >"$work/new.txt"
i=0
while [ "$i" -lt "$pairs" ]; do
  one "$base" >>"$work/base.txt"
  one "$ui_bench" >>"$work/new.txt"
  i=$((i + 1))
done
median() { sort -n "$1" | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
b=$(median "$work/base.txt")
n=$(median "$work/new.txt")
echo "restore-backup runs=$runs pairs=$pairs base: $(tr '\n' ' ' <"$work/base.txt")"
echo "restore-backup runs=$runs pairs=$pairs new:  $(tr '\n' ' ' <"$work/new.txt")"
echo "median base=$b new=$n ratio=$(awk -v b="$b" -v n="$n" 'BEGIN {printf "%.2f", n / b}')"
