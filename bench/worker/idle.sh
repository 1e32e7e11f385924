#!/usr/bin/env bash
# The idle worker's cost: zandoric-worker -interval 1h over 20 projects, after its first pass,
# measured over 60 s as CPU time (schedstat) and context switches of all its threads, beside
# a `sleep 60` measured alike. Usage: bench/worker/idle.sh [build/bin] [seconds]
set -euo pipefail
bin=$(cd "${1:-build/bin}" && pwd)
secs=${2:-60}
tmp=$(mktemp -d)
trap 'kill $wpid 2>/dev/null || true; rm -rf "$tmp"' EXIT
export LOCALAPPDATA=$tmp/data XDG_RUNTIME_DIR=$tmp/run HOME=$tmp/home
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
for i in $(seq 1 20); do
  mkdir -p "$tmp/ws/P$i/A_V01" && echo x > "$tmp/ws/P$i/A_V01/a.txt"
  "$bin/zandoric-cli" add "$tmp/ws/P$i" > /dev/null
done

# Sums CPU nanoseconds and voluntary+involuntary switches over all threads of a process.
sample() {
  local pid=$1 cpu=0 sw=0 t
  for t in /proc/$pid/task/*; do
    cpu=$((cpu + $(cut -d' ' -f1 "$t/schedstat")))
    sw=$((sw + $(awk '/ctxt_switches/ {s += $2} END {print s}' "$t/status")))
  done
  echo "$cpu $sw"
}
measure() {
  local pid=$1 a b
  a=$(sample "$pid"); sleep "$secs"; b=$(sample "$pid")
  read -r c0 s0 <<< "$a"; read -r c1 s1 <<< "$b"
  echo "$(( (c1 - c0) / 1000 )) us, $((s1 - s0)) switches"
}

"$bin/zandoric-worker" -interval 1h & wpid=$!
while [ "$(grep -c 'msg="sync project"' "$LOCALAPPDATA/Zandoric/worker.log" 2>/dev/null || echo 0)" -lt 20 ]; do
  inotifywait -qq -t 5 -e modify "$LOCALAPPDATA/Zandoric" 2>/dev/null || sleep 0.2
done
echo "worker idle over ${secs}s: $(measure $wpid)"
sleep 3600 & spid=$!
echo "sleep   idle over ${secs}s: $(measure $spid)"
kill $spid
