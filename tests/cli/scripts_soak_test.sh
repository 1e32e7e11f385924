#!/usr/bin/env bash
# scripts/soak's arguments, without a build or a run: its plan for good ones, a usage error
# (exit 2, nothing on standard output) for bad ones.
#   scripts_soak_test.sh SOURCE
set -euo pipefail
unset BUILD_DIR ZANDORIC_LANE ZANDORIC_SOAK_LOAD ZANDORIC_SOAK_PLAN
soak=$1/scripts/soak
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
plan() { ZANDORIC_SOAK_PLAN=1 ZANDORIC_JOBS=3 ZANDORIC_SOAK_LOAD=2 "$soak" "$@"; }

out=$(plan)
grep -qxF 'lane plain' <<<"$out" || fail "default lane: $out"
grep -qxF 'build build' <<<"$out" || fail "default build folder: $out"
grep -qxF 'rounds 5' <<<"$out" || fail "default rounds: $out"
grep -q '^filter ^(WindowStartTest\\.|WindowX|.*UIProgram|.*StoreProcesses\\\.|' <<<"$out" || fail "default filter: $out"
grep -qxF 'load 2' <<<"$out" || fail "load: $out"
out=$(plan asan 20 '^WindowX$')
grep -qxF 'lane asan' <<<"$out" && grep -qxF 'build build-asan' <<<"$out" && grep -qxF 'rounds 20' <<<"$out" &&
  grep -qxF 'filter ^WindowX$' <<<"$out" || fail "asan 20 ^WindowX\$: $out"
out=$(BUILD_DIR=elsewhere plan tsan 1)
grep -qxF 'build elsewhere' <<<"$out" || fail "BUILD_DIR: $out"
out=$(ZANDORIC_LANE=tsan plan)
grep -qxF 'lane tsan' <<<"$out" && grep -qxF 'build build-tsan' <<<"$out" || fail "ZANDORIC_LANE: $out"

for bad in "fast" "plain 0" "plain 07" "plain -3" "plain x" "plain 2 ''" "plain 2 x y"; do
  rc=0
  eval "plan $bad" >"${TMPDIR:-/tmp}/soak-out.$$" 2>"${TMPDIR:-/tmp}/soak-err.$$" || rc=$?
  [ "$rc" = 2 ] || fail "\"$bad\": exit $rc, not 2"
  [ ! -s "${TMPDIR:-/tmp}/soak-out.$$" ] || fail "\"$bad\": wrote to standard output"
  grep -q '^usage: scripts/soak' "${TMPDIR:-/tmp}/soak-err.$$" || fail "\"$bad\": no usage line"
done
rm -f "${TMPDIR:-/tmp}/soak-out.$$" "${TMPDIR:-/tmp}/soak-err.$$"
rc=0
ZANDORIC_SOAK_PLAN=1 ZANDORIC_SOAK_LOAD=many "$soak" >/dev/null 2>&1 || rc=$?
[ "$rc" = 2 ] || fail "ZANDORIC_SOAK_LOAD=many: exit $rc"
echo ok
