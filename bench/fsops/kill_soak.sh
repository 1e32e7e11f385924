#!/usr/bin/env bash
# A ten-part build killed with SIGKILL at each of its renames in turn (every rewrite of the
# pending part list, every part's commit, the part list's own), ROUNDS rounds in all (50 by
# default, cycling through the 32 rename points): after each kill the same set is built again
# under the same name and under a new one. Both must succeed (a dead build whose every part
# and list was final is completed instead, and keeps its name), no file of the dead build may
# be left that no part list names, and every part of the results must pass unzip -t and
# 7zz t.
# Usage: bench/fsops/kill_soak.sh BUILD_DIR [ROUNDS] [WORK_DIR]
set -euo pipefail

build=${1:?usage: kill_soak.sh BUILD_DIR [ROUNDS] [WORK_DIR]}
rounds=${2:-50}
work=${3:-/tmp/zandoric-kill-soak}
bench="$build/bench/fsops/zandoric-bench"
rm -rf "$work"
mkdir -p "$work/D"
trap 'rm -rf "$work"' EXIT
# Ten files that do not compress, each just under the part size: one part each.
for i in $(seq -w 1 10); do head -c 3900000 /dev/urandom > "$work/D/f$i.bin"; done

steps=()
for i in $(seq 1 10); do steps+=("part-listing:$i" "part-pending:$i" "part-committed:$i"); done
steps+=("document-listing" "document-pending")

# The part list of STEM names exactly the parts beside it, each with its recorded SHA-256,
# and every part passes both readers.
check_set() {
  local out=$1 stem=$2 names
  # (Called in a condition, where set -e does not act: every step says its failure itself.)
  names=$(python3 - "$out/$stem.parts.json" <<'PY'
import json, sys
d = json.load(open(sys.argv[1]))
assert d.get("created_at"), "no created_at"
assert len(d["parts"]) == 10, "parts"
for p in d["parts"]:
    print(p["sha256"] + "  " + p["name"])
PY
) || return 1
  (cd "$out" && sha256sum --quiet -c <<<"$names") || return 1
  while read -r _ name; do
    unzip -tqq "$out/$name" > /dev/null || return 1
    7zz t -bd "$out/$name" > /dev/null || return 1
  done <<<"$names"
}

fail=0
completed=0
for ((r = 0; r < rounds; r++)); do
  step=${steps[$((r % ${#steps[@]}))]}
  out="$work/OUT"
  rm -rf "$out"
  mkdir -p "$out"
  # In a subshell of its own, whose report of the kill goes nowhere.
  rc=$( (ZANDORIC_BENCH_KILL_AT=$step "$bench" archive --part-size 4000000 "$work/D" "$out/P.zip" > /dev/null 2>&1
         echo $?) 2>/dev/null)
  if [ "$rc" -ne 137 ]; then
    echo "round $r ($step): the build was not killed (exit $rc)"
    fail=$((fail + 1))
    continue
  fi
  same_rc=0
  same=$("$bench" archive --part-size 4000000 "$work/D" "$out/P.zip" 2>&1) || same_rc=$?
  if [ "$same_rc" -ne 0 ]; then
    # Only a set the next build completed may keep the name.
    if [[ "$same" == *"уже существует"* ]] && [ -f "$out/P.parts.json" ]; then
      completed=$((completed + 1))
    else
      echo "round $r ($step): same name: $same"
      fail=$((fail + 1))
      continue
    fi
  fi
  if ! new=$("$bench" archive --part-size 4000000 "$work/D" "$out/Q.zip" 2>&1); then
    echo "round $r ($step): new name: $new"
    fail=$((fail + 1))
    continue
  fi
  left=$(cd "$out" && ls -A | grep -Ev '^[PQ](\.parts\.json|_part(0[1-9]|10)of10\.zip)$' || true)
  if [ -n "$left" ]; then
    echo "round $r ($step): left behind: $left"
    fail=$((fail + 1))
    continue
  fi
  if ! check_set "$out" P || ! check_set "$out" Q; then
    echo "round $r ($step): a set does not check"
    fail=$((fail + 1))
  fi
done
echo "kill soak: rounds=$rounds failed=$fail completed_by_sweep=$completed"
[ "$fail" -eq 0 ]
