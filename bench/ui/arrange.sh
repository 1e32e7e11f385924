#!/usr/bin/env bash
# ArrangeWindows("grid") of 20 stand-in project windows under the caller's window manager,
# against a bare Xlib loop moving the same windows to the same rectangles:
#   arrange ratio=R measured_ms=M baseline_ms=B
# Usage: bench/ui/arrange.sh [BUILD]   (BUILD defaults to build)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
: "${DISPLAY:?bench/ui/arrange.sh needs an X display with a window manager}"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/run" && chmod 700 "$tmp/run"
XDG_RUNTIME_DIR=$tmp/run HOME=$tmp "$build/bin/zandoric-ui-bench" arrange
