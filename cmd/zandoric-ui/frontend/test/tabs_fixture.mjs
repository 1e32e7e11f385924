// The archive and cleanup tabs on a host of their own: the details panel's part of
// projectTabs is played by a small stand-in (a selected project, ticked folders, the
// archive-folder field and the progress strip), so the tabs are driven as a user meets them.
export const project = { id: 'p1', title: 'PROJ_Line', archive_name_mode: 'folder', archive_out_dir: '' };

const fixture = (opts) => `(() => {
  const d = document.getElementById('details');
  const strip = document.createElement('div');
  strip.id = 'progressStrip';
  strip.hidden = true;
  const out = document.createElement('input');
  out.id = 'archiveOutDir';
  out.value = ${JSON.stringify(opts.outDir)};
  const a = document.createElement('div');
  a.dataset.pane = 'archive';
  const t = document.createElement('div');
  t.dataset.pane = 'trash';
  d.append(strip, out, a, t);
  mountArchiveTab(a);
  mountCleanupTab(t);
  window.__ticked = ${JSON.stringify(opts.ticked)};
  window.__reselects = 0;
  projectTabs.checkedFolderIds = () => window.__ticked;
  projectTabs.select = (id, workspace) => {
    projectTabs.projectId = id;
    projectTabs.workspace = workspace;
    resetArchiveTab({ project: ${JSON.stringify(opts.project)} });
    resetCleanupTab();
    return Promise.all([loadArchiveHistory(id), loadFolderStats(id), loadCleanupTemplates(id).then(() => loadCleanupRules(id)), loadCleanupPolicy(id)]);
  };
  projectTabs.reselect = (id) => { window.__reselects++; return projectTabs.select(id, projectTabs.workspace); };
})()`;

// Opens the page with the answers, mounts the tabs and (unless select is false) selects the
// project; resolves once the loads have settled.
export async function openTabs(env, answers, { select = true, outDir = '/home/user/work/PROJ_Line/0_bk_PROJ_Line', ticked = ['f1'],
  workspace = '/home/user/work/PROJ_Line', storage = null, timezone = 'Europe/Moscow', proj = project } = {}) {
  const page = await env.open({ answers });
  await page.send('Emulation.setTimezoneOverride', { timezoneId: timezone });
  await page.eval('pageBooted');
  if (storage) {
    await page.eval(`(() => { const s = ${JSON.stringify(storage)}; for (const k of Object.keys(s)) localStorage.setItem(k, s[k]); })()`);
  }
  await page.eval(fixture({ outDir, ticked, project: proj }));
  if (select) {
    await page.eval(`projectTabs.select('p1', ${JSON.stringify(workspace)})`);
    await settleAll(page);
  }
  return page;
}

export async function settleAll(page, rounds = 6) {
  for (let i = 0; i < rounds; i++) await page.settle();
}

export const text = (page, id) => page.eval(`(() => { const e = document.getElementById(${JSON.stringify(id)}); return e ? e.textContent : null; })()`);
export const calls = (page, method) => page.eval(`__mock.calls.filter((c) => c.method === ${JSON.stringify(method)}).map((c) => c.args)`);
export const click = (page, id) => page.eval(`document.getElementById(${JSON.stringify(id)}).click()`);

export const dialog = (page) => page.eval(`(() => {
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
