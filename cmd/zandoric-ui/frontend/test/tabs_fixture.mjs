// The archive and cleanup tabs as they sit in the details panel: the project is selected
// through the panel (its OpenProject view carries the project, the workspace path, the
// archive-folder field's stored text and the ticked folders), whose opened-project hooks and
// loaders reach the tabs; the panel's own field, progress strip and panes are the tabs' too.
export const project = { id: 'p1', title: 'PROJ_Line', archive_name_mode: 'folder', archive_out_dir: '' };

const fixture = (opts) => `(() => {
  window.__reselects = 0;
  const folders = ${JSON.stringify(opts.ticked)}.map((id) => ({ id, name: id, rel_path: id, state: 'active', archive_selected: true }));
  projectTabs.select = (id, workspace) => {
    const proj = Object.assign({}, ${JSON.stringify(opts.project)}, { id, archive_out_dir: ${JSON.stringify(opts.outDir)} });
    __mock.answer('OpenProject', { value: { project: proj, path: workspace, path_missing: false, folders } });
    return selectProject(id);
  };
  projectTabs.reselect = (id) => { window.__reselects++; return projectTabs.select(id, projectTabs.workspace); };
  showDetailsTab(${JSON.stringify(opts.tab)});
})()`;

// The panel lets the page paint once before a selection's loads; here a frame comes as the
// next macrotask, so that settling the page runs a selection through as it does the answers.
export const frames = `window.requestAnimationFrame = (fn) => {
  const c = new MessageChannel();
  c.port1.onmessage = () => fn(performance.now());
  c.port2.postMessage(0);
  return 0;
};`;

// Opens the page with the answers (the stored choices in local storage before it boots) and
// (unless select is false) selects the project; resolves once the loads have settled.
export async function openTabs(
  env,
  answers,
  {
    select = true,
    outDir = '/home/user/work/PROJ_Line/0_bk_PROJ_Line',
    ticked = ['f1'],
    workspace = '/home/user/work/PROJ_Line',
    storage = null,
    timezone = 'Europe/Moscow',
    proj = project,
    tab = 'archive',
  } = {},
) {
  const init = [frames];
  if (storage)
    init.push(
      `(() => { const s = ${JSON.stringify(storage)}; for (const k of Object.keys(s)) localStorage.setItem(k, s[k]); })()`,
    );
  const page = await env.open({ answers, init });
  await page.send('Emulation.setTimezoneOverride', { timezoneId: timezone });
  await page.eval('pageBooted');
  await page.eval(fixture({ outDir, ticked, project: proj, tab }));
  if (select) {
    await page.eval(`projectTabs.select('p1', ${JSON.stringify(workspace)})`);
    await settleAll(page);
  }
  return page;
}

// Marks the archive-folder field unsaved as typing in it does.
export const markOutDirUnsaved = (page) =>
  page.eval(`document.getElementById('archiveOutDir').dispatchEvent(new Event('input'))`);

export async function settleAll(page, rounds = 6) {
  for (let i = 0; i < rounds; i++) await page.settle();
}

export const text = (page, id) =>
  page.eval(`(() => { const e = document.getElementById(${JSON.stringify(id)}); return e ? e.textContent : null; })()`);
export const calls = (page, method) =>
  page.eval(`__mock.calls.filter((c) => c.method === ${JSON.stringify(method)}).map((c) => c.args)`);
export const click = (page, id) => page.eval(`document.getElementById(${JSON.stringify(id)}).click()`);

export const dialog = (page) =>
  page.eval(`(() => {
  const $ = (id) => document.getElementById(id);
  return { open: !$('appDialog').hidden, kind: $('appDialogCard').dataset.kind, title: $('appDialogTitle').textContent,
    text: $('appDialogText').textContent, ok: $('appDialogOk').textContent, cancel: $('appDialogCancel').textContent,
    copy: !$('appDialogCopy').hidden };
})()`);

export async function answerDialog(page, confirm) {
  await page.eval(`document.getElementById(${JSON.stringify(confirm ? 'appDialogOk' : 'appDialogCancel')}).click()`);
  await settleAll(page);
}

export async function screenshot(page, file, { width = 1200, height = 900 } = {}) {
  if (!process.env.ZANDORIC_PAGE_SHOTS) return;
  const { writeFileSync, mkdirSync } = await import('node:fs');
  const { dirname } = await import('node:path');
  await page.send('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: 1, mobile: false });
  const shot = await page.send('Page.captureScreenshot', { format: 'png' });
  const path = process.env.ZANDORIC_PAGE_SHOTS + '/' + file;
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, Buffer.from(shot.data, 'base64'));
}
