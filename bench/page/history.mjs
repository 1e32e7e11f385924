// Times the archive history and the archive progress in headless chromium with a mock host:
//   draw_ms      drawHistory over 200 runs and 1,000 foreign rows, foreign shown, grouped by
//                week, median of the runs;
//   bare_ms      building the same 1,200 rows as plain three-cell table rows in the same page,
//                median; draw_ratio = draw / bare;
//   progress_ms  one "archive-progress" event handled while a run is going, mean of 2,000.
// Targets: draw_ratio <= 1.5, progress_ms <= 1.
//   node bench/page/history.mjs [RUNS]   (ZANDORIC_FRONTEND_DIST: a build's frontend/dist)
import { PageEnv } from '../../cmd/zandoric-ui/frontend/test/harness.mjs';
import { openTabs } from '../../cmd/zandoric-ui/frontend/test/tabs_fixture.mjs';

const runs = Number(process.argv[2]) || 15;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const base = Date.UTC(2026, 0, 15, 9, 0, 0);
const rows = [];
for (let i = 0; i < 200; i++) {
  rows.push({ run_id: 'r' + String(i).padStart(4, '0'), folder: 'PROJ_Line', foreign: false, created_at: new Date(base - i * 3 * 3600e3).toISOString(),
    status: i % 17 ? 'ok' : 'failed', level: 'normal', parts: i % 5 ? 1 : 3, files: 100 + i, size_bytes: 1048576 * (i + 1),
    archive: 'PROJ_Line_2026_stand-1_r' + i + '_dev.zip', archive_path: '/srv/out/PROJ_Line_r' + i + '.zip', file_exists: i % 11 !== 0,
    file_checked_at: '', note: i % 3 ? '' : 'примечание ' + i, copies: i % 4, pending_copies: i % 2 });
}
for (let i = 0; i < 1000; i++) {
  rows.push({ run_id: 'foreign:f' + i + '.bin', folder: 'f' + i + '.bin', foreign: true, created_at: new Date(base - 600 * 3600e3 - i * 86400e3).toISOString(),
    status: 'foreign', level: '', parts: 0, files: 0, size_bytes: 4096 * i, archive: 'f' + i + '.bin', archive_path: '/srv/out/f' + i + '.bin',
    file_exists: true, file_checked_at: '', note: 'внешний файл', copies: 0, pending_copies: 0 });
}

const env = await PageEnv.start();
let result;
try {
  const page = await openTabs(env, { Archives: { value: rows } },
    { storage: { 'zandoric.archiveGroup': 'week', 'zandoric.archiveShowForeign': '1' } });
  await page.eval('historyView.group = "week"; historyView.showForeign = true; loadArchiveHistory()');
  await page.settle();
  result = await page.eval(`(() => {
    const draws = [];
    const bares = [];
    const body = document.getElementById('historyBody');
    for (let k = 0; k < ${runs}; k++) {
      let t0 = performance.now();
      drawHistory();
      body.getBoundingClientRect();
      draws.push(performance.now() - t0);
      if (body.querySelectorAll('tr.history-row').length !== 1200) throw new Error('not every row drawn');
      t0 = performance.now();
      const out = historyView.rows.map((r) => {
        const tr = document.createElement('tr');
        for (const t of [r.archive, r.created_at, String(r.size_bytes)]) {
          const td = document.createElement('td');
          td.textContent = t;
          tr.append(td);
        }
        return tr;
      });
      body.replaceChildren(...out);
      body.getBoundingClientRect();
      bares.push(performance.now() - t0);
    }
    archiveTab.running = true;
    const p = { files: 0, total_files: 5000, bytes: 0, total_bytes: 0, part: 1, parts: 3 };
    const t0 = performance.now();
    for (let k = 0; k < 2000; k++) {
      p.files = k;
      p.bytes = k * 4096;
      window.__zandoricEmit('archive-progress', p);
    }
    const progress = (performance.now() - t0) / 2000;
    archiveTab.running = false;
    return { draws, bares, progress };
  })()`);
  await page.close();
} finally {
  await env.stop();
}
const draw = median(result.draws);
const bare = median(result.bares);
console.log(`draw_ms=${draw.toFixed(1)} bare_ms=${bare.toFixed(1)} draw_ratio=${(draw / bare).toFixed(2)} ` +
  `progress_ms=${result.progress.toFixed(4)} runs=${runs}`);
