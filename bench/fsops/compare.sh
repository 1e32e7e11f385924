#!/usr/bin/env bash
# Side-by-side timing of the archive builder against tar|pigz, zip and cp on one corpus.
# Usage: bench/fsops/compare.sh BUILD_DIR [WORK_DIR] [SIZE_MB] [BASELINE_BENCH]
# Prints one line per contender: name, wall seconds, output bytes, peak RSS (kB). With
# BASELINE_BENCH (a zandoric-bench built from an earlier tree) it also runs that one and this
# one alternately on the same corpus, prints each run and the medians, and checks that both
# wrote the same archive bytes.
set -euo pipefail

build=$(cd "${1:?usage: compare.sh BUILD_DIR [WORK_DIR] [SIZE_MB] [BASELINE_BENCH]}" && pwd)
work=${2:-/tmp/zandoric-compare}
size=${3:-750}
baseline=${4:-}
pairs=${PAIRS:-5}
bench="$build/bench/fsops/zandoric-bench"
timer=/usr/bin/time
[ -x "$timer" ] || { echo "compare: /usr/bin/time is missing (Debian package time)" >&2; exit 1; }

mkdir -p "$work"
tree="$work/tree"
if [ ! -d "$tree" ]; then
  "$bench" corpus "$tree" --size-mb "$size"
fi
out="$work/out"
rm -rf "$out"
mkdir -p "$out"
# Warm the page cache the same way for everyone.
tar -cf - -C "$work" tree > /dev/null

run() {  # name, output path, command...
  local name=$1 path=$2
  shift 2
  "$timer" -o "$out/$name.time" -f "%e %M" "$@" > "$out/$name.out" 2> "$out/$name.err"
  local secs rss bytes
  secs=$(awk '{print $1}' "$out/$name.time")
  rss=$(awk '{print $2}' "$out/$name.time")
  bytes=$(du -sb "$path" 2>/dev/null | awk '{print $1}')
  printf '%-22s seconds=%-8s bytes=%-12s maxrss_kb=%s\n' "$name" "$secs" "$bytes" "$rss"
}

cd "$work"
run "tar|pigz-6" "$out/t.tgz" sh -c "tar -cf - tree | pigz -6 -p $(nproc) > '$out/t.tgz'"
run "zip-qr-6" "$out/z.zip" zip -qr -6 "$out/z.zip" tree
run "cp-r" "$out/cp" cp -r tree "$out/cp"
run "cp-r+sync" "$out/cp2" sh -c "cp -r tree '$out/cp2' && sync -f '$out/cp2'"
run "zandoric-normal" "$out/n.zip" "$bench" archive --level normal tree "$out/n.zip"
run "zandoric-normal-1thr" "$out/n1.zip" "$bench" archive --level normal --threads 1 tree "$out/n1.zip"
run "zandoric-store" "$out/s.zip" "$bench" archive --level store tree "$out/s.zip"
mkdir -p "$out/parts"
run "zandoric-parts-100MiB" "$out/parts" "$bench" archive --level normal --part-size 104857600 tree "$out/parts/p.zip"
cmp "$out/n.zip" "$out/n1.zip" && echo "normal archive identical with 1 thread and all cores"
echo "sha256sum: $(sha256sum "$out/n.zip" | cut -c1-64)"
grep '"sha256"' "$out/n.manifest.json"

if [ -n "$baseline" ]; then
  echo "before/after, alternating, $pairs pairs (archive --level normal):"
  : > "$out/ab.times"
  for i in $(seq "$pairs"); do
    for side in before after; do
      exe=$bench
      [ "$side" = before ] && exe=$baseline
      rm -f "$out/$side.zip" "$out/$side.manifest.json"
      "$timer" -o "$out/$side.time" -f "%e %U %S %M" "$exe" archive --level normal tree "$out/$side.zip" > /dev/null
      read -r secs user sys rss < "$out/$side.time"
      printf '%s %s %s %s\n' "$side" "$secs" "$(echo "$user + $sys" | bc)" "$rss" >> "$out/ab.times"
    done
  done
  median() {  # side, column
    awk -v s="$1" -v c="$2" '$1==s {print $c}' "$out/ab.times" | sort -n |
      awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'
  }
  for side in before after; do
    printf '%-7s median wall=%ss cpu=%ss maxrss_kb=%s\n' "$side" "$(median $side 2)" "$(median $side 3)" "$(median $side 4)"
  done
  cmp "$out/before.zip" "$out/after.zip" && echo "before and after wrote identical archives: $(sha256sum "$out/after.zip" | cut -c1-64)"
fi
