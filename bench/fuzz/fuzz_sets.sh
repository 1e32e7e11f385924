#!/usr/bin/env bash
# Runs the archive-set fuzzer for as long as asked, one seed after another.
# Usage: bench/fuzz/fuzz_sets.sh BUILD_DIR [SECONDS] [FIRST_SEED]
# Each seed runs for at most 10 minutes; a seed with findings keeps its folders under
# /tmp/zandoric-fuzz-keep-SEED. Prints one summary line per seed and the totals.
set -euo pipefail
build=${1:?usage: fuzz_sets.sh BUILD_DIR [SECONDS] [FIRST_SEED]}
total=${2:-3600}
seed=${3:-1}
bin="$build/bench/fuzz/zandoric-fuzz-sets"
end=$(( $(date +%s) + total ))
iterations=0 findings=0
while [ "$(date +%s)" -lt "$end" ]; do
  left=$(( end - $(date +%s) ))
  [ "$left" -gt 600 ] && left=600
  set +e
  line=$("$bin" --seed "$seed" --seconds "$left" --work "/tmp/zandoric-fuzz-keep-$seed" --keep | tee /dev/stderr | tail -1)
  set -e
  n=$(sed -n 's/.* iterations=\([0-9]*\).*/\1/p' <<<"$line")
  f=$(sed -n 's/.* findings=\([0-9]*\).*/\1/p' <<<"$line")
  iterations=$(( iterations + ${n:-0} ))
  findings=$(( findings + ${f:-1} ))
  [ "${f:-1}" = 0 ] && rm -rf "/tmp/zandoric-fuzz-keep-$seed"
  seed=$(( seed + 1 ))
done
echo "total iterations=$iterations findings=$findings"
[ "$findings" = 0 ]
