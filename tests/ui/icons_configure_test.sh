#!/usr/bin/env bash
# The icons as a build meets them: a configure that cannot find lucide-static stops and names
# scripts/setup, and one that asks for no icons (-DZANDORIC_ICONS=OFF) gives a page whose
# icon boxes are not drawn at all.
#   icons_configure_test.sh SOURCE
set -euo pipefail
root=$1
tmp=$(mktemp -d "${TMPDIR:-/tmp}/icons-configure.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
unset CMAKE_CXX_COMPILER_LAUNCHER CMAKE_C_COMPILER_LAUNCHER

rc=0
cmake -S "$root" -B "$tmp/missing" -G Ninja -DZANDORIC_BENCH=OFF -DZANDORIC_LUCIDE_DIR="$tmp/none" \
  >"$tmp/missing.log" 2>&1 || rc=$?
[ "$rc" != 0 ] || fail "a configure without lucide-static succeeded"
# CMake wraps a long message over several lines: read it as one.
said=$(tr -s ' \n' '  ' <"$tmp/missing.log")
grep -qF "lucide-static not found in $tmp/none" <<<"$said" || { cat "$tmp/missing.log" >&2; fail "no lucide-static line"; }
grep -qF "scripts/setup" <<<"$said" || { cat "$tmp/missing.log" >&2; fail "the message does not name scripts/setup"; }
grep -qF "ZANDORIC_ICONS=OFF" <<<"$said" || fail "the message does not name -DZANDORIC_ICONS=OFF"

cmake -S "$root" -B "$tmp/off" -G Ninja -DZANDORIC_BENCH=OFF -DZANDORIC_ICONS=OFF -DZANDORIC_LUCIDE_DIR="$tmp/none" \
  >"$tmp/off.log" 2>&1 || { cat "$tmp/off.log" >&2; fail "a configure with ZANDORIC_ICONS=OFF failed"; }
ninja -C "$tmp/off" zandoric_ui_frontend >"$tmp/page.log" 2>&1 || { cat "$tmp/page.log" >&2; fail "the page did not build"; }
css=$(find "$tmp/off" -path '*frontend/dist/icons.css' | head -n1)
[ -n "$css" ] || fail "no icons.css in the build"
grep -q 'mask-image' "$css" && fail "a build without icons has icon drawings"
grep -q '^\.icon::before { content: none; display: none; }$' "$css" || { cat "$css" >&2; fail "the icon box is still drawn"; }
echo "icons configure: ok"
