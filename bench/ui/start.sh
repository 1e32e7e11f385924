#!/usr/bin/env bash
# zandoric-ui's start and bridge against its bare baseline, on the caller's X display, one
# run over a catalogue of 1,000 projects (PROJECTS):
#   start_ratio   start to domReady ("ui timing" op=domReady) / zandoric-ui-bare's
#   call_ratio    a no-op bound call (AppVersion) / a fetch of a 9-byte scheme answer, p50 and p99
#   answer_ratio  a 300 KB answer (LoadSettings) / a fetch of the same bytes from the scheme,
#                 "n/a" while the page holds no resource of that size
#   max_gap_ms    the longest pause of the page's 4 ms timer while 1,000 calls are in flight
# Usage: bench/ui/start.sh [BUILD]   (BUILD defaults to build; its zandoric-ui must have been
# configured with ZANDORIC_UI_TESTHOOKS=ON, as scripts/test does)
set -euo pipefail
source "$(dirname "$0")/common.sh"
add_projects "${PROJECTS:-1000}"
printf '{"debug_logs":true,"machine_alias":"%s"}' "$(head -c 300000 /dev/zero | tr '\0' a)" \
  > "$LOCALAPPDATA/Zandoric/ui.json"

cat > "$tmp/bench.js" <<'JS'
const call = (m, ...a) => window.webkit.messageHandlers.zandoric.postMessage({method: m, args: a});
const cp = (n, t) => call("TestCheckpoint", n, String(t));
const q = (a, p) => { const s = [...a].sort((x, y) => x - y); return s[Math.min(s.length - 1, Math.floor(p * s.length))]; };
(async () => {
  const now = () => performance.now();
  const small = "zandoric://app/bench-missing";
  for (let i = 0; i < 30; i++) { await call("AppVersion"); await (await fetch(small)).text(); }
  // The page's clock is coarse (1 ms): each sample is the mean of 10 calls in a row.
  const c = [], f = [], big = [];
  for (let i = 0; i < 100; i++) {
    let t = now(); for (let k = 0; k < 10; k++) await call("AppVersion"); c.push((now() - t) / 10);
    t = now(); for (let k = 0; k < 10; k++) await (await fetch(small)).text(); f.push((now() - t) / 10);
  }
  for (let i = 0; i < 30; i++) { const t = now(); await call("LoadSettings"); big.push(now() - t); }
  let last = now(), gap = 0;
  const iv = setInterval(() => { const t = now(); gap = Math.max(gap, t - last); last = t; }, 4);
  await Promise.all(Array.from({length: 1000}, () => call("AppVersion")));
  clearInterval(iv);
  await cp("bench", JSON.stringify({call50: q(c, .5), call99: q(c, .99), fetch50: q(f, .5), fetch99: q(f, .99),
                                    answer50: q(big, .5), gap}));
  await cp("ready", "");
})();
JS

start_ui "$tmp/bench.js"
wait_report ready
stop_ui

ui_ms=$(grep 'msg="ui timing" op=domReady' "$LOCALAPPDATA/Zandoric/zandoric.log" | head -1 | sed 's/.*duration_ms=//')
bare_ms=$("$bin/zandoric-ui-bare" | sed -n 's/^dom_ready_ms=//p')
python3 - "$ui_ms" "$bare_ms" "$(grep '^bench' "$tmp/out/report.txt" | cut -f2)" <<'PY'
import json, sys
ui, bare, m = int(sys.argv[1]), int(sys.argv[2]), json.loads(sys.argv[3])
print(f"ui_dom_ready_ms={ui} bare_dom_ready_ms={bare}")
print(f"call_p50_ms={m['call50']:.3f} call_p99_ms={m['call99']:.3f} fetch_p50_ms={m['fetch50']:.3f} "
      f"fetch_p99_ms={m['fetch99']:.3f} answer_300k_p50_ms={m['answer50']:.3f}")
r50 = m['call50'] / max(m['fetch50'], 1e-3)
r99 = m['call99'] / max(m['fetch99'], 1e-3)
print(f"start_ratio={ui / max(bare, 1):.2f} call_ratio={r50:.2f}/{r99:.2f} answer_ratio=n/a max_gap_ms={m['gap']:.1f}")
PY
