#!/usr/bin/env bash
# Times one copy send against its references on one volume, sources cached, alternating runs.
# Usage: bench/app/compare_send.sh BUILD_DIR [WORK_DIR] [SIZE_MB]
#
# For a single set and a ten-part set of SIZE_MB (default 1024) it runs, PAIRS times each
# (default 5) and in turn: cp of the set's files into an empty folder + sync -f + sha256sum of
# the copies; the bare engine copy (zandoric-bench copy); the whole send through the
# catalogue (zandoric-bench-storages send). It prints the medians and the send's ratios to
# both. Then the verifying storage check of SETS sets (default 2000) against sha256sum of their
# files, and the plain check of SETS and twice as many.
set -euo pipefail

build=$(cd "${1:?usage: compare_send.sh BUILD_DIR [WORK_DIR] [SIZE_MB]}" && pwd)
work=${2:-/tmp/zandoric-compare-send}
size=${3:-1024}
pairs=${PAIRS:-5}
nsets=${SETS:-2000}
bench="$build/bench/fsops/zandoric-bench"
sbench="$build/bench/app/zandoric-bench-storages"

mkdir -p "$work"
work=$(cd "$work" && pwd)
tree="$work/tree"
[ -d "$tree" ] || "$bench" corpus "$tree" --size-mb "$size" > /dev/null
part=$(( (size * 1024 * 1024 + 9) / 10 ))
for kind in single parts; do
  set_dir="$work/set-$kind"
  if [ ! -d "$set_dir" ]; then
    mkdir -p "$set_dir"
    if [ "$kind" = single ]; then
      "$bench" archive --level store "$tree" "$set_dir/Proj_bench.zip" > /dev/null
    else
      "$bench" archive --level store --part-size "$part" "$tree" "$set_dir/Proj_bench.zip" > /dev/null
    fi
  fi
done

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$(now)" 'BEGIN {printf "%.4f", b-a}'; }

for kind in single parts; do
  set_dir="$work/set-$kind"
  if [ "$kind" = single ]; then src="$set_dir/Proj_bench.manifest.json"; else src="$set_dir/Proj_bench.parts.json"; fi
  cat "$set_dir"/* > /dev/null  # cached for everyone
  dest="$work/dest"
  : > "$work/cp.txt"; : > "$work/bare.txt"; : > "$work/send.txt"
  for _ in $(seq "$pairs"); do
    rm -rf "$dest"; mkdir -p "$dest"
    t=$(now); cp "$set_dir"/* "$dest"/; sync -f "$dest"; sha256sum "$dest"/* > /dev/null; elapsed "$t" >> "$work/cp.txt"; echo >> "$work/cp.txt"
    rm -rf "$dest"; mkdir -p "$dest"
    t=$(now); "$bench" copy "$src" "$dest" > /dev/null; elapsed "$t" >> "$work/bare.txt"; echo >> "$work/bare.txt"
    rm -rf "$dest"; mkdir -p "$dest"
    "$sbench" send "$src" "$dest" | sed 's/.*seconds=//' >> "$work/send.txt"
  done
  cp_s=$(median < "$work/cp.txt"); bare_s=$(median < "$work/bare.txt"); send_s=$(median < "$work/send.txt")
  awk -v k="$kind" -v c="$cp_s" -v b="$bare_s" -v s="$send_s" 'BEGIN {
    printf "send-%s cp+sync+sha256sum=%s bare_copy=%s send=%s send/cp=%.3f send/bare=%.3f\n", k, c, b, s, s/c, s/b }'
  rm -rf "$dest"
done

sets="$work/checks"
mkdir -p "$sets"
"$sbench" storage-check --sets "$nsets" "$sets" > /dev/null  # makes the corpus once
find "$sets/storage-$nsets" -type f -name '*.zip' -print0 | xargs -0 cat > /dev/null
: > "$work/sha.txt"; : > "$work/verify.txt"
for _ in $(seq "$pairs"); do
  t=$(now); find "$sets/storage-$nsets" -type f -name '*.zip' -print0 | xargs -0 sha256sum > /dev/null; elapsed "$t" >> "$work/sha.txt"; echo >> "$work/sha.txt"
  "$sbench" storage-check --verify --sets "$nsets" "$sets" | sed 's/.*seconds=//' >> "$work/verify.txt"
done
sha_s=$(median < "$work/sha.txt"); ver_s=$(median < "$work/verify.txt")
awk -v n="$nsets" -v a="$sha_s" -v v="$ver_s" 'BEGIN { printf "storage-check-verify-%s sha256sum=%s check=%s ratio=%.3f\n", n, a, v, v/a }'
for n in "$nsets" $((nsets * 2)); do
  ZANDORIC_BENCH_ROUNDS=$pairs "$sbench" storage-check --sets "$n" "$sets" | sed "s/^/$n /"
done
