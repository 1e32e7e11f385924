// Times the board in headless chromium with a mock host that answers at once, over 1,000
// projects on one page in 20 groups (the reads routed as in the page tests):
//   search_ms   a keystroke in the search box to its tiles laid out, median of 50;
//   tab_ms      a group-tab click to its tiles laid out, median; tab_ratio = tab / bare,
//               bare_ms being the same tiles drawn again into an emptied board;
//   refresh_ms  a whole reload with the answers ready, tiles laid out, median;
//               refresh_ratio = refresh / tiles, tiles_ms building and drawing all the page's
//               tiles into an emptied board;
//   first_ms    the boot's first reload: its ListProjects call to the tiles drawn and laid out;
//               first_ratio = first / tiles.
// Targets: search_ms <= 16, tab_ratio <= 1.2, refresh_ratio <= 1.5 and refresh_ms < 500.
//   node bench/page/board.mjs [RUNS]   (ZANDORIC_FRONTEND_DIST: a build's frontend/dist)
import { PageEnv } from '../../cmd/zandoric-ui/frontend/test/harness.mjs';
import { catalogue, catalogueInit } from '../../cmd/zandoric-ui/frontend/test/catalogue.mjs';

const runs = Number(process.argv[2]) || 50;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const groups = [...Array(20).keys()].map((i) => ({ id: 'g' + i, pintable_id: 'p1', name: 'Группа ' + i, comment: '', sort_order: i, project_count: 50 }));
const projects = [...Array(1000).keys()].map((i) => ({
  id: String(i + 1), title: 'Проект ' + String(i).padStart(4, '0'), path: '/home/user/work/project-' + i, folder_count: i % 7,
  status: ['dev', 'dbg', 'test', 'beta', 'act', 'upd', 'arch'][i % 7], pintable_id: 'p1', pinboard_id: 'g' + (i % 20), sort_order: i % 13,
  last_archive: i % 3 ? '2026-01-10T08:00:00Z' : '', archive_count: i % 5,
}));
const cat = catalogue({ groups, projects });

const probe = `(() => {
  const h = window.webkit.messageHandlers.zandoric;
  const post = h.postMessage.bind(h);
  h.postMessage = (msg) => {
    if (msg.method === 'ListProjects' && window.__firstList === undefined) window.__firstList = performance.now();
    return post(msg);
  };
  // The first drawing of the whole page of tiles, seen when the tiles' folder is filled.
  document.addEventListener('DOMContentLoaded', () => {
    const watch = new MutationObserver(() => {
      const tiles = document.getElementById('tiles');
      if (tiles && tiles.childElementCount >= 1000) {
        document.body.offsetHeight;
        window.__firstDrawn = performance.now();
        watch.disconnect();
      }
    });
    watch.observe(document.getElementById('board'), { childList: true, subtree: true });
  });
})();`;

const env = await PageEnv.start();
let r;
try {
  const page = await env.open({ init: catalogueInit(cat) + '\n' + probe });
  await page.send('Emulation.setDeviceMetricsOverride', { width: 1600, height: 1000, deviceScaleFactor: 1, mobile: false });
  await page.eval('pageBooted');
  for (let i = 0; i < 12; i++) await page.settle();
  r = await page.eval(`(async () => {
    const runs = ${runs};
    const layout = () => document.body.offsetHeight + document.getElementById('tiles').offsetHeight;
    const time = (fn) => { const t0 = performance.now(); fn(); layout(); return performance.now() - t0; };
    const med = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
    if (document.querySelectorAll('.tile').length !== 1000) throw new Error('the page shows ' + document.querySelectorAll('.tile').length + ' tiles');
    const search = document.getElementById('boardSearch');
    const texts = ['Проект 0', 'Проект 00', 'work/project-5', 'Проект 01', 'project', ''];
    const searches = [];
    for (let i = 0; i < runs; i++) {
      searches.push(time(() => { search.value = texts[i % texts.length]; search.dispatchEvent(new Event('input')); }));
    }
    search.value = ''; search.dispatchEvent(new Event('input'));
    const tabs = []; const bare = [];
    for (let i = 0; i < runs; i++) {
      const g = 'g' + (i % 20);
      tabs.push(time(() => document.querySelector('.group-tab[data-group="' + g + '"]').click()));
      // The same tiles drawn again into an emptied board, without the click.
      document.getElementById('tiles').replaceChildren();
      layout();
      bare.push(time(() => drawProjects()));
    }
    document.querySelector('.group-tab[data-group=""]').click();
    layout();
    const refreshes = []; const tiles = [];
    for (let i = 0; i < Math.min(runs, 20); i++) {
      const t0 = performance.now();
      await refreshBoard();
      layout();
      refreshes.push(performance.now() - t0);
      // Every tile built anew, as at the first paint.
      document.getElementById('tiles').replaceChildren();
      tileCache.clear();
      layout();
      tiles.push(time(() => drawProjects()));
    }
    return { search: med(searches), tab: med(tabs), bare: med(bare), refresh: med(refreshes), tiles: med(tiles) };
  })()`);
  await page.close();
  // The first paint: a fresh page, its boot's reload timed from its ListProjects call.
  const fresh = await env.open({ init: catalogueInit(cat) + '\n' + probe });
  await fresh.eval('pageBooted');
  for (let i = 0; i < 12; i++) await fresh.settle();
  r.first = await fresh.eval(`window.__firstDrawn === undefined ? null : window.__firstDrawn - window.__firstList`);
  await fresh.close();
} finally {
  await env.stop();
}
console.log(`search_ms=${r.search.toFixed(2)} tab_ms=${r.tab.toFixed(2)} bare_ms=${r.bare.toFixed(2)} tab_ratio=${(r.tab / r.bare).toFixed(2)} ` +
  `refresh_ms=${r.refresh.toFixed(2)} tiles_ms=${r.tiles.toFixed(2)} refresh_ratio=${(r.refresh / r.tiles).toFixed(2)} first_ms=${r.first === null ? '-' : r.first.toFixed(1)} first_ratio=${r.first === null ? '-' : (r.first / r.tiles).toFixed(2)} runs=${runs}`);
