// Times the delivery table and the copy progress in headless chromium with a mock host:
//   draw_ms      drawDelivery over 200 runs × 5 storages, 2 copies each, grouped by month,
//                median of the runs;
//   bare_ms      building the same cells (tick, archive, size, local, a cell per storage, hub,
//                checked, button) bare in the same page, median; draw_ratio = draw / bare;
//   search_ms    one keystroke in the search box (input event to filtered rows), median of 50;
//   progress_ms  one "copy-progress" event handled while a send is going, mean of 2,000.
// Targets: draw_ratio <= 1.5, search_ms <= 16, progress_ms <= 1.
//   node bench/page/delivery.mjs [RUNS]   (ZANDORIC_FRONTEND_DIST: a build's frontend/dist)
import { PageEnv } from '../../cmd/zandoric-ui/frontend/test/harness.mjs';
import { openDelivery } from '../../cmd/zandoric-ui/frontend/test/delivery_fixture.mjs';

const runs = Number(process.argv[2]) || 15;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const base = Date.UTC(2026, 0, 15, 9, 0, 0);
const storages = [];
for (let s = 0; s < 5; s++) {
  storages.push({ id: 's' + s, label: 'Storage ' + s, path: '/mnt/storage' + s, kind: 'local', filesystem: 'ext4', enabled: true, copy_enabled: s !== 4, copy_locked: false, last_error: '' });
}
const archives = [];
for (let i = 0; i < 200; i++) {
  const copies = [];
  for (let s = 0; s < 5; s++) {
    for (let c = 0; c < 2; c++) {
      copies.push({ id: 'c' + i + '-' + s + '-' + c, storage_id: 's' + s, dest: '/mnt/storage' + s + '/PROJ_Line', status: (i + s + c) % 13 === 0 ? 'failed' : ((i + s) % 7 === 0 ? 'pending' : 'ok'),
        files: 2, size_bytes: 1048576 * (i + 1), error: (i + s + c) % 13 === 0 ? 'no space left on device' : '', attempts: 1,
        created_at: new Date(base - i * 3600e3).toISOString(), updated_at: new Date(base - i * 3600e3 + 60e3).toISOString() });
    }
  }
  archives.push({ run_id: 'r' + String(i).padStart(4, '0'), folder: 'PROJ_Line_' + (i % 9), foreign: false, created_at: new Date(base - i * 3 * 3600e3).toISOString(),
    status: i % 17 ? 'ok' : 'failed', level: 'normal', parts: 1, files: 100 + i, size_bytes: 1048576 * (i + 1), archive: 'PROJ_Line_2026_stand-1_r' + i + '_dev.zip',
    archive_path: '/srv/out/PROJ_Line_r' + i + '.zip', file_exists: i % 11 !== 0, file_checked_at: '', note: '', pending_copies: 0, copies,
    hub: i % 5 ? undefined : { target_machine: 'PC2', storage_id: 'x', created_at: new Date(base - i * 3600e3).toISOString() } });
}

const env = await PageEnv.start();
let result;
try {
  const page = await openDelivery(env, { Delivery: { value: { archives, storages, pending: [], hub_path: '/mnt/share/hub' } }, SendSelectedCopies: { hold: true } });
  result = await page.eval(`(() => {
    const draws = [];
    const bares = [];
    const body = document.getElementById('deliveryBody');
    for (let k = 0; k < ${runs}; k++) {
      let t0 = performance.now();
      drawDelivery();
      body.getBoundingClientRect();
      draws.push(performance.now() - t0);
      if (body.querySelectorAll('tr.delivery-row').length !== 200) throw new Error('not every row drawn');
      t0 = performance.now();
      const out = deliveryView.data.archives.map((a) => {
        const tr = document.createElement('tr');
        const tick = document.createElement('td');
        const box = document.createElement('input');
        box.type = 'checkbox';
        tick.append(box);
        tr.append(tick);
        const texts = [a.archive, String(a.size_bytes), 'ok'];
        for (const s of deliveryView.data.storages) texts.push(String((a.copies.find((c) => c.storage_id === s.id) || {}).status));
        texts.push('—', a.created_at);
        for (const t of texts) {
          const td = document.createElement('td');
          td.textContent = t;
          tr.append(td);
        }
        const b = document.createElement('td');
        const btn = document.createElement('button');
        btn.textContent = '⋯';
        b.append(btn);
        tr.append(b);
        return tr;
      });
      body.replaceChildren(...out);
      body.getBoundingClientRect();
      bares.push(performance.now() - t0);
    }
    drawDelivery();
    const box = document.getElementById('deliverySearch');
    const searches = [];
    const words = ['r1', 'r12', 'r123', 'r12', 'r1', ''];
    for (let k = 0; k < 50; k++) {
      box.value = words[k % words.length];
      const t0 = performance.now();
      box.dispatchEvent(new Event('input'));
      body.getBoundingClientRect();
      searches.push(performance.now() - t0);
    }
    startCopyProgress('x');
    const p = { total: 1000, done: 0, phase: 'copy', folder: 'PROJ_Line', dest: '/mnt/storage1/PROJ_Line', bytes_done: 0, bytes_total: 1073741824 };
    const t0 = performance.now();
    for (let k = 0; k < 2000; k++) {
      p.done = k >> 1;
      p.bytes_done = k * 65536;
      window.__zandoricEmit('copy-progress', p);
    }
    const progress = (performance.now() - t0) / 2000;
    endCopyProgress();
    return { draws, bares, searches, progress };
  })()`);
  await page.close();
} finally {
  await env.stop();
}
const draw = median(result.draws);
const bare = median(result.bares);
console.log(`draw_ms=${draw.toFixed(1)} bare_ms=${bare.toFixed(1)} draw_ratio=${(draw / bare).toFixed(2)} ` +
  `search_ms=${median(result.searches).toFixed(2)} progress_ms=${result.progress.toFixed(4)} runs=${runs}`);
