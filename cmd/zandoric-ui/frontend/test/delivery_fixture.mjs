// The delivery, queue, storages and reports tabs on a host of their own: a small stand-in for
// the details panel (a selected project, the progress strip, a pane per tab and the archive
// tab's result line), so the tabs are driven as a user meets them.
import { settleAll } from './tabs_fixture.mjs';

const fixture = (opts) => `(() => {
  const d = document.getElementById('details');
  const strip = document.createElement('div');
  strip.id = 'progressStrip';
  strip.hidden = true;
  d.append(strip);
  for (const name of ['archive', 'delivery', 'queue', 'storages', 'reports']) {
    const p = document.createElement('div');
    p.dataset.pane = name;
    d.append(p);
  }
  mountArchiveTab(document.querySelector('[data-pane="archive"]'));
  mountDeliveryPanes();
  window.__tabs = [];
  window.__attention = 0;
  projectTabs.showTab = (name) => { window.__tabs.push(name); };
  projectTabs.reloadAttention = () => { window.__attention++; };
  projectTabs.select = (id) => {
    projectTabs.projectId = id;
    projectTabs.workspace = '/home/user/work/PROJ_Line';
    reportsView.title = 'PROJ_Line';
    resetDeliveryTabs(${JSON.stringify(opts.detail)});
    return Promise.all([loadDeliveryTable(), loadSendQueue(), loadStorages(), loadReport()]);
  };
})()`;

export async function openDelivery(env, answers, { select = true, detail = { project: { id: 'p1', title: 'PROJ_Line', hub_path: '' } }, storage = null, machine = 'stand-1' } = {}) {
  const all = Object.assign({ Info: { value: { db: '/home/user/.local/share/Zandoric/zandoric.db', machine } } }, answers);
  const page = await env.open({ answers: all });
  await page.send('Emulation.setTimezoneOverride', { timezoneId: 'Europe/Moscow' });
  await page.eval('pageBooted');
  if (storage) {
    await page.eval(`(() => { const s = ${JSON.stringify(storage)}; for (const k of Object.keys(s)) localStorage.setItem(k, s[k]); restoreDeliveryChoices(); })()`);
  }
  await page.eval(fixture({ detail }));
  if (select) {
    await page.eval(`void projectTabs.select('p1')`);
    await settleAll(page, 10);
  }
  return page;
}
