#!/usr/bin/env bash
# scripts/run as a new user meets it, on the build this test belongs to.
#   scripts_run_test.sh SOURCE BUILD
# With the build up to date and nothing to install, it says nothing on standard error, prints
# the batch of its sample workspace and exits 0; a build that fails ends with the failing
# command's last lines and a non-zero exit, and prints no result.
set -euo pipefail
root=$1 build=$2
unset ZANDORIC_CLI
tmp=$(mktemp -d "${TMPDIR:-/tmp}/scripts-run.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The other tests run the programs of this build while this one runs: it must find nothing
# to build, or it would replace them under their feet. The dry run leaves out the build
# files' own regeneration step, which a dry run always takes for work.
sed '/^build build.ninja: RERUN_CMAKE/,/^$/d' "$build/build.ninja" >"$tmp/check.ninja"
plan=$(ninja -C "$build" -f "$tmp/check.ninja" -n zandoric-cli zandoric-worker)
case "$plan" in
  *"ninja: no work to do."*) ;;
  *) fail "zandoric-cli or zandoric-worker is out of date in $build; build it first" ;;
esac

rc=0
BUILD_DIR=$build "$root/scripts/run" >"$tmp/out" 2>"$tmp/err" || rc=$?
cat "$tmp/out"
[ "$rc" = 0 ] || { cat "$tmp/err" >&2; fail "exit code $rc"; }
[ ! -s "$tmp/err" ] || { cat "$tmp/err" >&2; fail "an up-to-date run wrote to standard error"; }
grep -q '^  PROJ_Мост_V03_.*\.zip  5 файлов' "$tmp/out" || fail "no archive line"
grep -q '^    run: ' "$tmp/out" || fail "no run line"

# A build folder whose build of zandoric-cli fails.
mkdir "$tmp/broken"
cat >"$tmp/broken/build.ninja" <<'EOF'
rule fail
  command = sh -c 'for i in 1 2 3; do echo "line $$i"; done; echo "error: broken $out" >&2; exit 3'
rule ok
  command = touch $out
build zandoric-worker: ok
build zandoric-cli: fail
EOF
rc=0
BUILD_DIR=$tmp/broken "$root/scripts/run" >"$tmp/out" 2>"$tmp/err" || rc=$?
cat "$tmp/err"
[ "$rc" != 0 ] || fail "a failed build exited 0"
[ ! -s "$tmp/out" ] || fail "a failed build printed a result"
[ "$(head -n 1 "$tmp/err")" = "building zandoric-cli, zandoric-worker" ] || fail "no stage line first"
grep -qx 'error: broken zandoric-cli' "$tmp/err" || fail "the failing command's output is not shown"
[ "$(tail -n 1 "$tmp/err")" = "ninja: build stopped: subcommand failed." ] || fail "not ended by the build's last line"
