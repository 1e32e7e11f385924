#!/usr/bin/env bash
# Side-by-side timing of restore against unzip -q and 7zz x on one archive of the benchmark
# corpus, and of the verified set copy against cp followed by sha256sum of the copy.
# Usage: bench/fsops/compare_restore.sh BUILD_DIR [WORK_DIR] [SIZE_MB]
# Prints one line per contender with its wall seconds; checks that every restored tree is
# byte-identical (contents, names, permission bits) to what unzip gives.
# With BASELINE=path/to/an/older/zandoric-bench it instead times that binary's restore and
# this build's side by side (A B A B, PAIRS pairs, default 5) on the single archive and the
# part set, and prints the medians and their ratio. BIG_MB (default 1024) sizes the file of the
# copy's comparison.
set -euo pipefail

build=${1:?usage: compare_restore.sh BUILD_DIR [WORK_DIR] [SIZE_MB]}
work=${2:-/tmp/zandoric-restore-compare}
size=${3:-750}
big_mb=${BIG_MB:-1024}
bench="$build/bench/fsops/zandoric-bench"

mkdir -p "$work"
cd "$work"
[ -d tree ] || "$bench" corpus tree --size-mb "$size" > /dev/null
[ -f single/n.zip ] || "$bench" archive --level normal tree single/n.zip > /dev/null
[ -f parts/p.parts.json ] || { mkdir -p parts && "$bench" archive --level normal --part-size 104857600 tree parts/p.zip > /dev/null; }
if [ -z "${BASELINE:-}" ] && [ ! -f big/big.zip ]; then
  mkdir -p bigsrc && head -c $((big_mb << 20)) /dev/urandom > bigsrc/data.bin
  "$bench" archive --level store bigsrc big/big.zip > /dev/null
fi

secs() { /usr/bin/time -f %e -o "$work/t" "$@" > /dev/null 2>&1; cat "$work/t"; }
fresh() { rm -rf "$@"; sync; }
tree_sig() {  # names, read-only bits and contents of every file under a folder
  (cd "$1" && find . -type f \( -perm -u=w -printf '%p rw\n' -o -printf '%p ro\n' \) | LC_ALL=C sort &&
    find . -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum)
}
same() {  # label, folder: the folder holds the corpus exactly
  if [ "$(tree_sig "$2" | sha256sum)" = "$ref" ]; then echo "$1: identical to the corpus (names, read-only bits, contents)"
  else echo "$1: DIFFERS from the corpus"; fi
}

if [ -n "${BASELINE:-}" ]; then
  pairs=${PAIRS:-5}
  median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
  run() { rm -rf "$work/ab" && sync && "$1" restore "$2" "$work/ab" | sed -n 's/.*seconds=\([0-9.]*\).*/\1/p'; }
  for set in single/n.zip parts/p.parts.json; do
    cat single/n.zip parts/*.zip > /dev/null
    a=() b=()
    for _ in $(seq "$pairs"); do
      a+=("$(run "$BASELINE" "$set")")
      b+=("$(run "$bench" "$set")")
    done
    ma=$(printf '%s\n' "${a[@]}" | median)
    mb=$(printf '%s\n' "${b[@]}" | median)
    printf '%-22s before: %s  after: %s  medians %s / %s = %.3f\n' "$set" "${a[*]}" "${b[*]}" "$mb" "$ma" \
      "$(echo "$mb / $ma" | bc -l)"
  done
  rm -rf "$work/ab"
  exit 0
fi

cat single/n.zip parts/*.zip big/big.zip > /dev/null  # same warm cache for everyone
fresh out && mkdir -p out
u=$(secs unzip -q single/n.zip -d out/unzip)
fresh out/7zz
s=$(secs 7zz x -bd -y -oout/7zz single/n.zip)
fresh out/r
r=$(secs "$bench" restore single/n.zip out/r)
fresh out/rp
rp=$(secs "$bench" restore parts/p.parts.json out/rp)
printf 'unzip -q              seconds=%s\n' "$u"
printf '7zz x                 seconds=%s\n' "$s"
printf 'zandoric restore      seconds=%s  (%.2f of unzip)\n' "$r" "$(echo "$r / $u" | bc -l)"
printf 'zandoric restore parts seconds=%s\n' "$rp"
ref=$(tree_sig tree | sha256sum)
same "unzip" out/unzip/tree
same "single restore" out/r/tree
same "part-set restore" out/rp/tree
stat -c 'restored file modes: %a %n' out/r/tree/"$(cd out/r/tree && find . -type f | head -1)"
rm -rf out

mkdir -p copy1 copy2
rm -rf copy1/* copy2/*
sync
c=$(secs sh -c 'cp big/big.zip big/big.manifest.json copy1/ && sha256sum copy1/big.zip copy1/big.manifest.json')
rm -rf copy1/*
sync
z=$(secs "$bench" copy big/big.manifest.json copy2)
printf 'cp + sha256sum (%s MiB) seconds=%s\n' "$big_mb" "$c"
printf 'zandoric copy (%s MiB)  seconds=%s  (%.2f of cp+sha256sum)\n' "$big_mb" "$z" "$(echo "$z / $c" | bc -l)"
rm -rf copy1 copy2

# Optional: many small files (SMALL_FILES=100000), where per-file costs and progress
# throttling dominate.
if [ -n "${SMALL_FILES:-}" ]; then
  if [ ! -f small/s.zip ]; then
    python3 - "$SMALL_FILES" <<'PY'
import os, random, sys
n = int(sys.argv[1]); r = random.Random(7)
for i in range(n):
    d = f"smallsrc/Proj/d{i // 1000:03}"
    os.makedirs(d, exist_ok=True)
    with open(f"{d}/f{i % 1000:04}.xml", "w") as fh:
        fh.write(("<tag attr='%d'>" % r.randrange(10**6)) * r.randrange(5, 60))
PY
    "$bench" archive --level normal smallsrc/Proj small/s.zip > /dev/null
  fi
  cat small/s.zip > /dev/null
  rm -rf sm && mkdir sm && sync
  u=$(secs unzip -q small/s.zip -d sm/u)
  s=$(secs 7zz x -bd -y -osm/7 small/s.zip)
  sync
  line=$("$bench" restore small/s.zip sm/r)
  printf 'small files: unzip -q seconds=%s  7zz x seconds=%s\n' "$u" "$s"
  printf 'small files: %s\n' "$line"
  rm -rf sm
fi
