#!/usr/bin/env bash
# The archive and restore figures as ratios to the tools they are measured against, each pair
# run alternately (A B A B, PAIRS pairs, default 5) on a warm page cache; medians of wall time.
# Usage: bench/fsops/ratios.sh BUILD_DIR [WORK_DIR] [TREE]
#   TREE: the folder to archive (a real-world tree); without it a corpus of SIZE_MB (default
#   750) is generated under WORK_DIR.
# With BASELINE=path/to/an/older/zandoric-bench it also times that binary against this
# build's on every zandoric row (same alternation) and checks that both wrote the same bytes.
# Prints one line per pair: both medians, their ratio and the target it is held against,
# then the load averages, which matter on a shared machine.
set -euo pipefail

build=$(cd "${1:?usage: ratios.sh BUILD_DIR [WORK_DIR] [TREE]}" && pwd)
work=${2:-/tmp/zandoric-ratios}
tree=${3:-}
pairs=${PAIRS:-5}
size=${SIZE_MB:-750}
bench="$build/bench/fsops/zandoric-bench"
baseline=${BASELINE:-}
cores=$(nproc)
for tool in /usr/bin/time pigz 7zz bc; do
  command -v "$tool" > /dev/null || { echo "ratios: $tool is missing" >&2; exit 1; }
done

mkdir -p "$work"
work=$(cd "$work" && pwd)
if [ -z "$tree" ]; then
  tree="$work/tree"
  [ -d "$tree" ] || "$bench" corpus "$tree" --size-mb "$size" > /dev/null
fi
tree=$(cd "$tree" && pwd)
out="$work/out"
rm -rf "$out"
mkdir -p "$out"
echo "tree: $tree ($(du -sb "$tree" | cut -f1) bytes, $(find "$tree" -type f | wc -l) files), $cores cores, $pairs pairs"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"

# Seconds of wall time of one command; its output is dropped.
secs() {
  /usr/bin/time -f %e -o "$out/t" "$@" > /dev/null 2> "$out/err" || { cat "$out/err" >&2; return 1; }
  cat "$out/t"
}
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
warm() { tar -cf - -C "$(dirname "$tree")" "$(basename "$tree")" > /dev/null; }

# pair LABEL TARGET PREP_A CMD_A PREP_B CMD_B: A B A B..., ratio median(A)/median(B).
pair() {
  local label=$1 target=$2 prepA=$3 cmdA=$4 prepB=$5 cmdB=$6 a=() b=()
  for _ in $(seq "$pairs"); do
    eval "$prepA"
    a+=("$(secs sh -c "$cmdA")")
    eval "$prepB"
    b+=("$(secs sh -c "$cmdB")")
  done
  local ma mb
  ma=$(printf '%s\n' "${a[@]}" | median)
  mb=$(printf '%s\n' "${b[@]}" | median)
  printf '%-34s %6.2fs / %6.2fs = %5.2f  (target %s)  runs: %s | %s\n' "$label" "$ma" "$mb" \
    "$(echo "$ma / $mb" | bc -l)" "$target" "${a[*]}" "${b[*]}"
}

cd "$work"
warm
# The sets restored below, written once by this build.
mkdir -p "$out/single" "$out/parts4"
"$bench" archive --level normal "$tree" "$out/single/n.zip" > /dev/null
total=$(stat -c %s "$out/single/n.zip")
# About four parts (each entry's name and headers count against the part size too).
"$bench" archive --level normal --part-size $(( (total + 3) / 4 + 65536 )) "$tree" "$out/parts4/p.zip" > /dev/null
nparts=$(ls "$out/parts4"/*.zip | wc -l)
echo "archive: $total bytes, sha256 $(sha256sum "$out/single/n.zip" | cut -c1-64); a set of $nparts parts"

Z=$bench T=$tree O=$out
export Z T O
pair "archive normal / tar|pigz -6" "<= 0.80, goal 0.65" \
  'rm -f $O/a.zip $O/a.manifest.json' '$Z archive --level normal $T $O/a.zip' \
  'rm -f $O/t.tgz' "tar -cf - -C \$(dirname \$T) \$(basename \$T) | pigz -6 -p $cores > \$O/t.tgz"
pair "archive store / cp -r && sync -f" "<= 0.60" \
  'rm -f $O/s.zip $O/s.manifest.json' '$Z archive --level store $T $O/s.zip' \
  'rm -rf $O/cp' 'cp -r $T $O/cp && sync -f $O/cp'
pair "part set 100 MiB / single" "<= 1.15" \
  'rm -rf $O/p100 && mkdir $O/p100' '$Z archive --level normal --part-size 104857600 $T $O/p100/p.zip' \
  'rm -f $O/a.zip $O/a.manifest.json' '$Z archive --level normal $T $O/a.zip'
cat "$out/single/n.zip" "$out/parts4"/*.zip > /dev/null
pair "restore / 7zz x" "<= 0.35" \
  'rm -rf $O/r' '$Z restore $O/single/n.zip $O/r' \
  'rm -rf $O/x' '7zz x -bd -y -o$O/x $O/single/n.zip'
pair "restore / cp -r" "goal 1.5" \
  'rm -rf $O/r' '$Z restore $O/single/n.zip $O/r' \
  'rm -rf $O/cp' 'cp -r $T $O/cp'
pair "restore $nparts-part set / 7zz x" "<= 0.35" \
  'rm -rf $O/r' '$Z restore $O/parts4/p.parts.json $O/r' \
  'rm -rf $O/x' '7zz x -bd -y -o$O/x $O/single/n.zip'

if [ -n "$baseline" ]; then
  B=$baseline
  export B
  echo "before (BASELINE) / after (this build):"
  pair "archive normal" "same or less" \
    'rm -f $O/b.zip $O/b.manifest.json' '$B archive --level normal $T $O/b.zip' \
    'rm -f $O/a.zip $O/a.manifest.json' '$Z archive --level normal $T $O/a.zip'
  cmp "$out/a.zip" "$out/b.zip" && echo "  identical archive bytes before and after"
  pair "archive store" "same or less" \
    'rm -f $O/b.zip $O/b.manifest.json' '$B archive --level store $T $O/b.zip' \
    'rm -f $O/a.zip $O/a.manifest.json' '$Z archive --level store $T $O/a.zip'
  cmp "$out/a.zip" "$out/b.zip" && echo "  identical archive bytes before and after"
  pair "part set 100 MiB" "same or less" \
    'rm -rf $O/pb && mkdir $O/pb' '$B archive --level normal --part-size 104857600 $T $O/pb/p.zip' \
    'rm -rf $O/p100 && mkdir $O/p100' '$Z archive --level normal --part-size 104857600 $T $O/p100/p.zip'
  for f in "$out"/p100/*.zip; do cmp "$f" "$out/pb/$(basename "$f")"; done && echo "  identical parts before and after"
  pair "restore" "same or less" \
    'rm -rf $O/r' '$B restore $O/single/n.zip $O/r' \
    'rm -rf $O/r' '$Z restore $O/single/n.zip $O/r'
  pair "restore $nparts-part set" "same or less" \
    'rm -rf $O/r' '$B restore $O/parts4/p.parts.json $O/r' \
    'rm -rf $O/r' '$Z restore $O/parts4/p.parts.json $O/r'
fi
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
rm -rf "$out"
