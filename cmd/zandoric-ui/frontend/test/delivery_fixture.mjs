// The delivery, queue, storages and reports tabs as they sit in the details panel: the project
// is selected through the panel (its OpenProject view carries the project and the workspace
// path), whose opened-project hooks and loaders reach the tabs; the panel's progress strip and
// panes are the tabs' own. The tabs the page switches to and the attention reloads it asks for
// are counted on their way to the panel.
import { settleAll, frames } from './tabs_fixture.mjs';

const fixture = (opts) => `(() => {
  window.__tabs = [];
  window.__attention = 0;
  const show = projectTabs.showTab;
  projectTabs.showTab = (name) => { window.__tabs.push(name); show(name); };
  const attention = projectTabs.reloadAttention;
  projectTabs.reloadAttention = () => { window.__attention++; attention(); };
  projectTabs.select = (id) => {
    const detail = ${JSON.stringify(opts.detail)};
    const project = Object.assign({}, detail.project, { id });
    __mock.answer('OpenProject', { value: Object.assign({ path: '/home/user/work/PROJ_Line', path_missing: false, folders: [] }, detail, { project }) });
    // The reports tab loads its report when it is opened; here it is loaded with the rest.
    return selectProject(id).then(() => loadReport());
  };
})()`;

export async function openDelivery(
  env,
  answers,
  {
    select = true,
    detail = { project: { id: 'p1', title: 'PROJ_Line', hub_path: '' } },
    storage = null,
    machine = 'stand-1',
  } = {},
) {
  // The board lists the selected project, so that a board reload after an operation keeps it.
  const listed = {
    id: detail.project.id,
    title: detail.project.title,
    path: '/home/user/work/PROJ_Line',
    folder_count: 0,
    status: 'dev',
    pintable_id: '',
    pinboard_id: '',
    sort_order: 0,
  };
  const all = Object.assign(
    {
      Info: { value: { db: '/home/user/.local/share/Zandoric/zandoric.db', machine } },
      ListProjects: { value: [listed] },
    },
    answers,
  );
  const page = await env.open({ answers: all, init: [frames] });
  await page.send('Emulation.setTimezoneOverride', { timezoneId: 'Europe/Moscow' });
  await page.eval('pageBooted');
  if (storage) {
    await page.eval(
      `(() => { const s = ${JSON.stringify(storage)}; for (const k of Object.keys(s)) localStorage.setItem(k, s[k]); restoreDeliveryChoices(); })()`,
    );
  }
  await page.eval(fixture({ detail }));
  if (select) {
    await page.eval(`void projectTabs.select('p1')`);
    await settleAll(page, 10);
  }
  return page;
}
