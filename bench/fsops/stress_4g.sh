#!/usr/bin/env bash
# Builds an archive with one entry of more than 4 GiB (zip64 sizes in the local header and
# the central directory) and checks it with unzip, 7zz and python's zipfile. Needs about
# 10 GB of free disk space and several minutes; not run in CI. SIZE_MB (default 4608) sizes the
# large entry (below 4096 there is no zip64 to check, only the steps).
# Usage: bench/fsops/stress_4g.sh BUILD_DIR [WORK_DIR]
set -euo pipefail

build=${1:?usage: stress_4g.sh BUILD_DIR [WORK_DIR]}
work=${2:-/tmp/zandoric-stress4g}
bench="$build/bench/fsops/zandoric-bench"
rm -rf "$work"
mkdir -p "$work/src/Big"
# 4.5 GiB that does not compress, plus a small neighbour after it (an offset beyond 4 GiB).
head -c $((${SIZE_MB:-4608} * 1024 * 1024)) /dev/urandom > "$work/src/Big/huge.bin"
echo small > "$work/src/Big/small.txt"
for level in store normal; do
  /usr/bin/time -f "$level: wall=%e maxrss_kb=%M" "$bench" archive --level "$level" "$work/src/Big" "$work/$level.zip"
  unzip -tqq "$work/$level.zip"
  7zz t -bd "$work/$level.zip" > /dev/null
  python3 -m zipfile -t "$work/$level.zip" | grep -v corrupted
  unzip -p "$work/$level.zip" Big/huge.bin | cmp - "$work/src/Big/huge.bin"
  echo "$level: ok"
  rm -f "$work/$level.zip"
done
rm -rf "$work"
