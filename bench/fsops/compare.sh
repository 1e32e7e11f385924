#!/usr/bin/env bash
# Side-by-side timing of the archive builder against tar|pigz, zip and cp on one corpus.
# Usage: bench/fsops/compare.sh BUILD_DIR [WORK_DIR] [SIZE_MB]
# Prints one line per contender: name, wall seconds, output bytes, peak RSS (kB).
set -euo pipefail

build=${1:?usage: compare.sh BUILD_DIR [WORK_DIR] [SIZE_MB]}
work=${2:-/tmp/zandoric-compare}
size=${3:-750}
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
