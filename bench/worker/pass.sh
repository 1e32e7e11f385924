#!/usr/bin/env bash
# Pass overhead: `zandoric-cli worker -once` over N projects without storages or hub, beside
# `zandoric-cli list` on the same catalogue. Usage: bench/worker/pass.sh [build/bin] [N]
set -euo pipefail
bin=$(cd "${1:-build/bin}" && pwd)
n=${2:-200}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export LOCALAPPDATA=$tmp/data XDG_RUNTIME_DIR=$tmp/run HOME=$tmp/home
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
for i in $(seq 1 "$n"); do
  mkdir -p "$tmp/ws/P$i/A_V01" && echo x > "$tmp/ws/P$i/A_V01/a.txt"
  "$bin/zandoric-cli" add "$tmp/ws/P$i" > /dev/null
done
ms() { local s e; s=$(date +%s%N); "$@" > /dev/null 2>&1; e=$(date +%s%N); echo $(( (e - s) / 1000000 )); }
"$bin/zandoric-cli" worker -once > /dev/null 2>&1  # warm the cache
w=$(ms "$bin/zandoric-cli" worker -once)
l=$(ms "$bin/zandoric-cli" list)
echo "worker -once: ${w} ms, list: ${l} ms, per project above list: $(( (w - l) * 1000 / n )) us"
