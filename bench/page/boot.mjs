// Times the desktop page in headless chromium with a mock host that answers at once:
//   boot_ms   DOMContentLoaded to boot step 9 (the CanGoBack call), median of the runs;
//   load_ms   navigation start to DOMContentLoaded of the same page, its scripts loaded and
//             run (the boot's own work is not in it), median; boot_ratio = boot / load;
//   lang_ms   setLanguage over the whole document, median;
//   map_ms    localizeError of 10,000 unmatched 200-character messages in English.
// Targets: boot_ms < 150 and boot_ratio <= 2, lang_ms < 30, map_ms < 200.
//   node bench/page/boot.mjs [RUNS]   (ZANDORIC_FRONTEND_DIST: a build's frontend/dist)
import { PageEnv } from '../../cmd/zandoric-ui/frontend/test/harness.mjs';

const runs = Number(process.argv[2]) || 15;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const probe = `(() => {
  window.__bench = {};
  document.addEventListener('DOMContentLoaded', () => { __bench.dcl = performance.now(); });
  const h = window.webkit.messageHandlers.zandoric;
  const post = h.postMessage.bind(h);
  h.postMessage = (msg) => {
    if (msg.method === 'CanGoBack' && __bench.step9 === undefined) __bench.step9 = performance.now();
    return post(msg);
  };
})();`;

const env = await PageEnv.start();
const boots = [];
const loads = [];
const langs = [];
let mapMs = 0;
try {
  for (let i = 0; i < runs; i++) {
    const page = await env.browser.newPage();
    // The mock host first, then the probe around it.
    const { defaultAnswers } = await import('../../cmd/zandoric-ui/frontend/test/harness.mjs');
    await page.addInitScript(`window.webkit = { messageHandlers: { zandoric: { postMessage(msg) {
      const a = ${JSON.stringify(defaultAnswers)}[msg.method];
      return Promise.resolve(JSON.stringify({ ok: true, value: a ? a.value : null }));
    } } } };`);
    await page.addInitScript(probe);
    await page.goto(env.server.url);
    const r = await page.eval(`(async () => { await pageBooted; return __bench; })()`);
    boots.push(r.step9 - r.dcl);
    loads.push(r.dcl);
    langs.push(await page.eval(`(() => {
      const t0 = performance.now();
      ZandoricI18n.setLanguage('en');
      ZandoricI18n.setLanguage('zh-CN');
      ZandoricI18n.setLanguage('ru');
      return (performance.now() - t0) / 3;
    })()`));
    if (i === 0) {
      mapMs = await page.eval(`(() => {
        ZandoricI18n.setLanguage('en');
        const msgs = [];
        for (let k = 0; k < 10000; k++) msgs.push(('неизвестная ошибка службы номер ' + k + ' ').repeat(8).slice(0, 200));
        const t0 = performance.now();
        let n = 0;
        for (const m of msgs) if (ZandoricI18n.localizeError(m) === m) n++;
        const ms = performance.now() - t0;
        if (n !== 10000) throw new Error('a sample message matched a form');
        return ms;
      })()`);
    }
    await page.close();
  }
} finally {
  await env.stop();
}
const boot = median(boots);
const load = median(loads);
console.log(`boot_ms=${boot.toFixed(1)} load_ms=${load.toFixed(1)} boot_ratio=${(boot / load).toFixed(2)} ` +
  `lang_ms=${median(langs).toFixed(2)} map_ms=${mapMs.toFixed(1)} runs=${runs}`);
