#!/usr/bin/env bash
# The page's bridge client in the real program against the bare transport it wraps: a no-op
# call (AppVersion) through bridge.call and through the "zandoric" message handler's own
# postMessage, 2,000 calls each after the page has booted, in rounds that alternate the two.
# The page's clock is coarse (1 ms), so each sample is the mean of 50 calls in a row; p50 is
# the median of the 40 samples.
#   bridge_p50_ms, bare_p50_ms, bridge_ratio = bridge / bare   (target: at most 1.10)
# Usage: bench/page/bridge.sh [BUILD]   on an X display (xvfb-run -a bench/page/bridge.sh);
# BUILD (default build) must have been configured with ZANDORIC_UI_TESTHOOKS=ON (its
# testhooks/bin/zandoric-ui runs the page script).
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
: "${DISPLAY:?bench/page/bridge.sh needs an X display}"
tmp=$(mktemp -d)
ui_pid=
cleanup() {
  if [ -n "$ui_pid" ]; then kill "$ui_pid" 2>/dev/null || true; wait "$ui_pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
export LOCALAPPDATA=$tmp/data XDG_RUNTIME_DIR=$tmp/run HOME=$tmp/home XDG_CACHE_HOME=$tmp/cache
mkdir -p "$XDG_RUNTIME_DIR" "$HOME" "$tmp/out" && chmod 700 "$XDG_RUNTIME_DIR"

cat > "$tmp/bench.js" <<'JS'
(async () => {
  await pageTest.booted();
  const h = window.webkit.messageHandlers.zandoric;
  const bare = () => h.postMessage({ method: "AppVersion", args: [] });
  const wrapped = () => bridge.call("AppVersion");
  const block = async (f) => { const t = performance.now(); for (let k = 0; k < 50; k++) await f(); return (performance.now() - t) / 50; };
  for (let i = 0; i < 4; i++) { await block(bare); await block(wrapped); }
  const a = [], b = [];
  for (let i = 0; i < 40; i++) {
    if (i % 2) { a.push(await block(bare)); b.push(await block(wrapped)); } else { b.push(await block(wrapped)); a.push(await block(bare)); }
  }
  const p50 = (xs) => [...xs].sort((x, y) => x - y)[xs.length >> 1];
  await bridge.call("TestCheckpoint", "bench", JSON.stringify({ bare: p50(a), bridge: p50(b) }));
})();
JS

ZANDORIC_UI_TEST_SCRIPT=$tmp/bench.js ZANDORIC_UI_TEST_OUT=$tmp/out "$build/testhooks/bin/zandoric-ui" \
  -db "$LOCALAPPDATA/Zandoric/zandoric.db" > "$tmp/ui.out" 2>&1 &
ui_pid=$!
for _ in $(seq 1 1200); do
  grep -q '^bench' "$tmp/out/report.txt" 2>/dev/null && break
  kill -0 "$ui_pid" 2>/dev/null || { cat "$tmp/ui.out" >&2; exit 1; }
  sleep 0.1
done
grep -q '^bench' "$tmp/out/report.txt" 2>/dev/null || { echo "bridge.sh: no answer from the page (test hooks on?)" >&2; exit 1; }
python3 - "$(grep '^bench' "$tmp/out/report.txt" | cut -f2)" <<'PY'
import json, sys
m = json.loads(sys.argv[1])
print(f"bridge_p50_ms={m['bridge']:.3f} bare_p50_ms={m['bare']:.3f} bridge_ratio={m['bridge'] / max(m['bare'], 1e-6):.3f}")
PY
