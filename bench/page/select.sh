#!/usr/bin/env bash
# Selecting a project in the real program against the calls the selection waits for: over a
# catalogue of 1,000 projects on one page, debug logs on and the archive tab active, 40
# selections of different projects by a click on their tiles, each followed by the same
# project's `OpenProject` and `Archives` called alone through the bridge.
#   select_p50_ms  "select start" to "active done" (the page's Trace lines in zandoric.log)
#   bare_p50_ms    OpenProject plus Archives
#   select_ratio = select / bare   (target: at most 1.3)
# Usage: bench/page/select.sh [BUILD]   on an X display (xvfb-run -a bench/page/select.sh);
# BUILD (default build) must have been configured with ZANDORIC_UI_TESTHOOKS=ON.
set -euo pipefail
source "$(dirname "$0")/../ui/common.sh"
add_projects 1000
printf '{"debug_logs":true}' > "$LOCALAPPDATA/Zandoric/ui.json"

cat > "$tmp/bench.js" <<'JS'
(async () => {
  await pageTest.booted();
  const tiles = () => [...document.querySelectorAll('.tile')];
  for (let i = 0; i < 600 && tiles().length < 1000; i++) await new Promise((r) => setTimeout(r, 50));
  if (tiles().length !== 1000) throw new Error('the page shows ' + tiles().length + ' tiles');
  await selectProject(tiles()[0].dataset.id);
  document.getElementById('tab-archive').click();
  const bare = [];
  for (let i = 1; i <= 45; i++) {
    const tile = tiles()[i * 20];
    const id = tile.dataset.id;
    tile.scrollIntoView({ block: 'nearest' });
    await selectProject(id);
    if (i <= 5) continue;  // warm-up: their traces are skipped below too
    const t = performance.now();
    await bridge.call('OpenProject', id);
    await bridge.call('Archives', id);
    bare.push(performance.now() - t);
  }
  const p50 = (xs) => [...xs].sort((x, y) => x - y)[xs.length >> 1];
  await bridge.call('TestCheckpoint', 'bench', JSON.stringify({ bare: p50(bare) }));
})().catch((e) => bridge.call('TestCheckpoint', 'bench', JSON.stringify({ error: String(e) })));
JS

start_ui "$tmp/bench.js"
wait_report bench
python3 - "$(grep '^bench' "$tmp/out/report.txt" | cut -f2)" "$LOCALAPPDATA/Zandoric/zandoric.log" <<'PY'
import json, re, sys
r = json.loads(sys.argv[1])
if 'error' in r:
    sys.exit('select.sh: ' + r['error'])
log = open(sys.argv[2], encoding='utf-8').read()
# The first selection (before the archive tab) and five warm-ups are not counted.
done = [int(m) for m in re.findall(r'active done archive (\d+)', log)][5:]
if len(done) < 40:
    sys.exit('select.sh: %d "active done archive" traces in the log' % len(done))
sel = sorted(done)[len(done) // 2]
print('select_p50_ms=%d bare_p50_ms=%.2f select_ratio=%.2f (target <= 1.30)' % (sel, r['bare'], sel / r['bare']))
PY
