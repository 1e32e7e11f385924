// The details panel: the selected project's header, its actions, the seven tabs and the
// project-folders tab with the archive-folder field. The other tabs belong to their own
// screens, which fill their panes and register their loaders here (or define the named
// loader functions below); a tab whose screen is not there stays empty.

import {
  asList,
  binderLabel,
  boardState,
  byOrder,
  drawProjects,
  fillSelect,
  findById,
  moveSelectionMark,
  pageLabel,
  projectById,
  projectSelection,
  projectStatuses,
  refreshBoard,
  statusWord,
  tabStep,
} from './board.js';
import { ZandoricI18n } from './i18n/translator.js';
import { clock } from './clock.js';
import { bridge, errorText, tr } from './bridge.js';
import { h } from './dom.js';
import { newSequence } from './format.js';
import { clearError, programText, showError, showErrorText } from './errors.js';
import { menuCommands, onBoot } from './boot.js';
import { journalLog } from './journal.js';
import { pageTooltipsRu } from './tooltips.js';
import { appConfirm } from './dialog.js';
import { pageOps } from './program_events.js';
import { panelLooksExpanded, setPanelExpanded, setPanelSelected } from './layout.js';
import { openPopup } from './popup.js';
import { drawAttention } from './attention.js';

const detailsTabs = ['folders', 'archive', 'trash', 'delivery', 'queue', 'storages', 'reports'];
const detailsTabKeys = {
  folders: 'tab.folders',
  archive: 'tab.archive',
  trash: 'tab.trash',
  delivery: 'tab.delivery',
  queue: 'tab.queue',
  storages: 'tab.storages',
  reports: 'tab.reports',
};

// The loaders a selection runs, by tab, in this order within a tab; each is a function of the
// project id registered in detailsTabLoaders or a global function of that name.
const detailsLoaderNames = {
  queue: ['loadSendQueue'],
  archive: ['loadArchiveHistory'],
  delivery: ['loadDeliveryTable'],
  storages: ['loadStorages'],
  folders: ['loadFolderStats'],
  reports: ['loadReport'],
};
const detailsTabLoaders = {};
// Screens reset their own state for a new selection here: fn(project, view).
export const projectOpenedHooks = [];

export const details = {
  seq: newSequence(),
  view: null,
  project: null,
  tab: 'folders',
  profile: 'auto',
  nameMode: 'folder',
  outDirDirty: false,
  outDirSaved: '',
};
const detailsEls = {};

function namedLoader(name) {
  if (typeof detailsTabLoaders[name] === 'function') return detailsTabLoaders[name];
  const fn = window[name];
  return typeof fn === 'function' ? fn : null;
}

function runTabLoaders(tab, id) {
  const names = detailsLoaderNames[tab] || [];
  return names.reduce(
    (chain, name) =>
      chain.then(() => {
        const fn = namedLoader(name);
        return fn ? fn(id) : undefined;
      }),
    Promise.resolve(),
  );
}

function runCleanupLoaders(id) {
  const templates = namedLoader('loadCleanupTemplates');
  const rules = namedLoader('loadCleanupRules');
  const policy = namedLoader('loadCleanupPolicy');
  return Promise.all([
    Promise.resolve(templates ? templates(id) : undefined).then(() => (rules ? rules(id) : undefined)),
    Promise.resolve(policy ? policy(id) : undefined),
  ]);
}

export function detailsPane(tab) {
  return detailsEls.panes ? detailsEls.panes[tab] : null;
}

// The archive tab's result line belongs to its screen; without it the journal keeps the text.
export function setArchiveResult(text) {
  const line = document.getElementById('archiveResult');
  if (line) line.textContent = text;
}

function buildDetails() {
  const root = document.getElementById('details');
  if (!root || detailsEls.root) return;
  const e = detailsEls;
  e.root = root;
  e.empty = document.getElementById('detailsEmpty');
  e.pageLabel = h('span', { className: 'bar-label' });
  e.pageList = h('select', { id: 'projectPageSelect', on: { change: () => moveProjectToPage(e.pageList.value) } });
  e.status = h('button', {
    type: 'button',
    id: 'statusButton',
    className: 'status-button',
    dataset: { noHint: '' },
    on: { click: openStatusPicker },
  });
  e.expand = h('button', {
    type: 'button',
    id: 'expandButton',
    on: {
      click: () => {
        setPanelExpanded(!panelLooksExpanded());
        drawExpandButton();
      },
    },
  });
  e.open = h('button', {
    type: 'button',
    id: 'openProjectButton',
    className: 'primary',
    on: { click: openProjectWindow },
  });
  e.rebind = h('button', { type: 'button', id: 'rebindButton', on: { click: rebindProject } });
  e.remove = h('button', { type: 'button', id: 'deleteProjectButton', on: { click: deleteSelectedProject } });
  e.header = h(
    'div',
    { className: 'details-header' },
    h('div', { className: 'details-header-row' }, e.pageLabel, e.pageList, e.status),
    h('div', { className: 'details-header-row' }, e.expand, e.open, e.rebind, e.remove),
  );
  e.missing = h('div', { className: 'details-missing', id: 'pathMissingLine', hidden: true, attrs: { role: 'alert' } });
  e.progress =
    document.getElementById('progressStrip') ||
    h('div', { className: 'progress-strip', id: 'progressStrip', hidden: true });
  e.tabs = h('div', {
    className: 'details-tabs',
    id: 'detailsTabs',
    attrs: { role: 'tablist' },
    on: { keydown: detailsTabKey },
  });
  e.tabButtons = {};
  e.panes = {};
  for (const tab of detailsTabs) {
    e.tabButtons[tab] = h('button', {
      type: 'button',
      className: 'details-tab',
      id: 'tab-' + tab,
      dataset: { tab, noHint: '' },
      attrs: { role: 'tab', 'aria-controls': 'pane-' + tab },
      on: { click: () => showDetailsTab(tab) },
    });
    e.panes[tab] = h('div', {
      className: 'details-pane',
      id: 'pane-' + tab,
      hidden: true,
      attrs: { role: 'tabpanel', 'aria-labelledby': 'tab-' + tab },
    });
  }
  e.tabs.append(...detailsTabs.map((t) => e.tabButtons[t]));
  buildFoldersPane(e.panes.folders);
  e.body = h(
    'div',
    { className: 'details-body', hidden: true },
    e.header,
    e.missing,
    e.progress,
    e.tabs,
    ...detailsTabs.map((t) => e.panes[t]),
  );
  root.append(e.body);
  drawDetailsTexts();
  drawDetailsTabs();
}

function buildFoldersPane(pane) {
  const e = detailsEls;
  e.foldersHead = h('span', { className: 'pane-title' });
  e.foldersHelp = h('span', { className: 'help-mark', textContent: '?', attrs: { tabindex: '0' } });
  e.foldersRefresh = h('button', { type: 'button', id: 'foldersRefresh', on: { click: refreshFolders } });
  e.profile = h(
    'select',
    { id: 'folderProfile', on: { change: () => setFolderProfile(e.profile.value) } },
    h('option', { value: 'auto' }),
    h('option', { value: 'generic' }),
  );
  e.folderList = h('div', { className: 'folder-list', id: 'folderList' });
  e.outLabel = h('label', { htmlFor: 'archiveOutDir' });
  e.outDir = h('input', {
    type: 'text',
    id: 'archiveOutDir',
    className: 'mono',
    dataset: { noHint: '' },
    on: {
      input: () => {
        details.outDirDirty = true;
        drawOutDirMarks();
      },
      keydown: (ev) => {
        if (ev.key === 'Enter') {
          ev.preventDefault();
          e.outDir.blur();
        }
      },
      blur: () => {
        if (details.outDirDirty) saveOutDir(e.outDir.value);
      },
    },
  });
  e.outPick = h('button', {
    type: 'button',
    id: 'archiveOutPick',
    textContent: '…',
    className: 'small',
    on: { click: pickOutDir },
  });
  pane.append(
    h(
      'div',
      { className: 'pane-head' },
      e.foldersHead,
      e.foldersHelp,
      h('span', { className: 'bar-fill' }),
      e.profile,
      e.foldersRefresh,
    ),
    e.folderList,
    h('div', { className: 'out-dir-row' }, e.outLabel, e.outDir, e.outPick),
  );
}

function drawDetailsTexts() {
  const e = detailsEls;
  if (!e.root) return;
  e.pageLabel.textContent = tr('details.movePageLabel');
  e.pageList.title = tr('details.pageTitle');
  e.open.textContent = tr('details.open');
  e.rebind.textContent = tr('details.rebind');
  e.rebind.title = tr('details.rebindTitle');
  e.remove.textContent = tr('details.delete');
  e.tabs.setAttribute('aria-label', tr('tabs.aria'));
  for (const tab of detailsTabs) e.tabButtons[tab].textContent = tr(detailsTabKeys[tab]);
  e.foldersHead.textContent = tr('tab.folders');
  e.foldersHelp.title = tr('archive.workspaceFilesHint');
  e.foldersRefresh.textContent = tr('archive.refreshFolders');
  e.foldersRefresh.title = tr('archive.refreshFoldersTitle');
  e.profile.options[0].textContent = tr('archive.profileAuto');
  e.profile.options[1].textContent = tr('archive.profileGeneric');
  e.outLabel.textContent = tr('archive.outDir');
  e.outDir.placeholder = tr('archive.outPlaceholder');
  e.outPick.title = tr('archive.archiveFolderAria');
  drawExpandButton();
  drawOutDirMarks();
  if (details.view) {
    drawHeader();
    drawFolders();
  }
}

function drawExpandButton() {
  const e = detailsEls;
  const expanded = panelLooksExpanded();
  e.expand.textContent = tr(expanded ? 'details.collapse' : 'details.expand');
  e.expand.title = tr(expanded ? 'details.collapseTitle' : 'details.expandTitle');
}

function drawDetailsTabs() {
  const e = detailsEls;
  for (const tab of detailsTabs) {
    const active = tab === details.tab;
    e.tabButtons[tab].classList.toggle('active', active);
    e.tabButtons[tab].setAttribute('aria-selected', active ? 'true' : 'false');
    e.tabButtons[tab].tabIndex = active ? 0 : -1;
    e.panes[tab].hidden = !active;
  }
}

export function showDetailsTab(tab) {
  if (!detailsTabs.includes(tab)) return;
  details.tab = tab;
  drawDetailsTabs();
  const id = projectSelection.id;
  if (!id) return;
  if (tab === 'reports') runTabLoaders('reports', id).catch(showError);
  if (tab === 'storages') {
    const fn = namedLoader('loadStorages');
    if (fn) Promise.resolve(fn(id)).catch(showError);
  }
}

function detailsTabKey(ev) {
  const to = tabStep(ev.key, detailsTabs.indexOf(details.tab), detailsTabs.length);
  if (to === null) return;
  ev.preventDefault();
  showDetailsTab(detailsTabs[to]);
  detailsEls.tabButtons[detailsTabs[to]].focus();
}

// Settles once the page has painted (at once in a hidden page, which paints nothing).
function paintOnce() {
  return new Promise((resolve) => {
    const c = new MessageChannel();
    c.port1.onmessage = () => resolve();
    if (typeof requestAnimationFrame === 'function' && !document.hidden)
      requestAnimationFrame(() => c.port2.postMessage(0));
    else c.port2.postMessage(0);
  });
}

export async function selectProject(id) {
  if (!id) return;
  const n = details.seq.next();
  const started = clock.now();
  const ms = () => String(clock.now() - started);
  bridge.trace('select start ' + id);
  clearError();
  try {
    const view = await bridge.call('OpenProject', id);
    bridge.trace('open done ' + ms());
    if (!details.seq.current(n)) return;
    const project = view && view.project ? view.project : { id };
    const before = projectSelection.id;
    details.view = view;
    details.project = project;
    projectSelection.id = project.id || id;
    projectSelection.path = String(view.path || '');
    setPanelSelected(true);
    detailsEls.empty.hidden = true;
    detailsEls.body.hidden = false;
    moveSelectionMark(before);
    const missing = view.path_missing ? tr('projects.folderMissing', { path: projectSelection.path }) : '';
    detailsEls.missing.textContent = missing;
    detailsEls.missing.hidden = missing === '';
    const missingPath = projectSelection.path;
    if (missing)
      journalLog(
        'error',
        () => tr('projects.folderMissing', { path: missingPath }),
        () => tr('journal.sourceProject'),
      );
    details.profile = project.folder_profile === 'generic' ? 'generic' : 'auto';
    details.nameMode = project.archive_name_mode === 'workspace_folder' ? 'workspace_folder' : 'folder';
    drawHeader();
    details.outDirSaved = String(project.archive_out_dir || '');
    details.outDirDirty = false;
    detailsEls.outDir.value = details.outDirSaved;
    drawOutDirMarks();
    for (const fn of projectOpenedHooks) {
      try {
        fn(project, view);
      } catch (e) {
        console.error('project opened: ' + errorText(e));
      }
    }
    drawFolders(view.folders);
    const tab = details.tab;
    const loading = h('p', { className: 'loading-row', textContent: tr('common.loading') });
    const pane = detailsPane(tab);
    if (pane && tab !== 'folders') pane.append(loading);
    // The active tab's load is on its way while the page paints the selection and the loading
    // row; an answer that comes first takes the row away before anyone could see it.
    const pid = projectSelection.id;
    const active = runTabLoaders(tab, pid);
    paintOnce().then(() => bridge.trace('paint done ' + ms() + ' ' + tab));
    try {
      await active;
    } finally {
      loading.remove();
    }
    if (!details.seq.current(n)) return;
    bridge.trace('active done ' + tab + ' ' + ms());
    await Promise.all(
      detailsTabs
        .filter((t) => t !== tab)
        .map((t) => (t === 'reports' ? null : runTabLoaders(t, pid)))
        .concat([runCleanupLoaders(pid)]),
    );
    bridge.trace('parallel done ' + ms());
    if (details.seq.current(n) && details.tab === 'reports' && tab !== 'reports') await runTabLoaders('reports', pid);
  } catch (e) {
    bridge.trace('select error ' + ms() + ' ' + errorText(e));
    if (details.seq.current(n)) showError(e);
  }
}

export function deselectProject() {
  details.seq.next();
  projectSelection.id = '';
  projectSelection.path = '';
  details.view = null;
  details.project = null;
  details.outDirDirty = false;
  for (const fn of projectOpenedHooks) {
    try {
      fn(null, null);
    } catch (e) {
      console.error('project closed: ' + errorText(e));
    }
  }
  if (detailsEls.root) {
    detailsEls.body.hidden = true;
    detailsEls.empty.hidden = false;
  }
  setPanelSelected(false);
  if (typeof drawAttention === 'function') drawAttention();
  drawProjects();
}

function drawHeader() {
  const e = detailsEls;
  const p = details.project;
  if (!p) return;
  const s = boardState;
  const many = s.binders.length > 1;
  const items = s.allPages
    .slice()
    .sort((a, b) => {
      const ba = s.binders.findIndex((x) => x.id === a.binder_id);
      const bb = s.binders.findIndex((x) => x.id === b.binder_id);
      return ba - bb || byOrder(a, b);
    })
    .map((pg) => ({
      value: pg.id,
      label: many ? binderLabel(findById(s.binders, pg.binder_id)) + ' / ' + pageLabel(pg) : pageLabel(pg),
    }));
  const own = p.pintable_id || '';
  if (own && !items.some((it) => it.value === own)) items.push({ value: own, label: tr('page.projectPage') });
  let chosen = own;
  if (!items.some((it) => it.value === chosen))
    chosen = items.some((it) => it.value === s.page) ? s.page : items[0] ? items[0].value : '';
  fillSelect(e.pageList, items, chosen);
  e.pageList.disabled = items.length === 0;
  const code = projectStatuses.includes(p.status) ? p.status : 'dev';
  e.status.textContent = statusWord(code);
  e.status.className = 'status-button status status-' + code;
  e.status.title = code + ' — ' + statusWord(code);
}

export function openStatusPicker() {
  if (!details.project) return null;
  const list = openPopup(
    projectStatuses.map((code) => ({
      label: statusWord(code) + ' · ' + code,
      cls: 'status-stripe status-' + code,
      action: () => setProjectStatus(code),
    })),
    detailsEls.status,
  );
  // The list is a menu, not a control the tooltips reach on their own.
  list.id = 'statusList';
  if (ZandoricI18n.language === 'ru') list.title = pageTooltipsRu.statusList;
  return list;
}

async function setProjectStatus(code) {
  const id = projectSelection.id;
  if (!id) return;
  clearError();
  try {
    const r = await bridge.call('SetProjectStatus', id, code);
    const status = r && r.status ? r.status : code;
    const p = projectById(id);
    if (p) p.status = status;
    if (details.project && details.project.id === id) details.project.status = status;
    drawHeader();
    drawProjects();
    setArchiveResult(tr('details.statusTitle', { status: statusWord(status), code: status }));
  } catch (e) {
    showError(e);
  }
}

async function moveProjectToPage(pageId) {
  const id = projectSelection.id;
  if (!id || !pageId) return;
  clearError();
  try {
    await bridge.call('MoveProjectToPinboard', id, '', pageId);
  } catch (e) {
    showError(e);
    drawHeader();
    return;
  }
  const pg = findById(boardState.allPages, pageId);
  if (pg && pg.binder_id) boardState.binder = pg.binder_id;
  Object.assign(boardState, { page: pageId, group: '' });
  await refreshBoard();
  await selectProject(id);
}

function openProjectWindow() {
  if (!projectSelection.id) {
    showErrorText(() => tr('error.selectProject'));
    return null;
  }
  return bridge.call('OpenWindow', projectSelection.id).catch(showError);
}

async function rebindProject() {
  const id = projectSelection.id;
  if (!id) return;
  clearError();
  let path;
  try {
    path = await bridge.call('RebindProjectFolder', id);
  } catch (e) {
    showError(e);
    return;
  }
  if (!path) return;
  journalLog(
    'info',
    () => tr('details.rebindDone', { path }),
    () => tr('journal.sourceProject'),
  );
  await refreshBoard();
  await selectProject(id);
  const stats = namedLoader('loadFolderStats');
  if (stats) Promise.resolve(stats(id)).catch(showError);
}

async function deleteSelectedProject() {
  const id = projectSelection.id;
  if (!id) return;
  const ok = await appConfirm(tr('projects.deleteConfirm'), {
    title: tr('projects.deleteTitle'),
    kind: 'danger',
    okText: tr('common.delete'),
  });
  if (!ok) return;
  clearError();
  try {
    await bridge.call('DeleteProject', id);
  } catch (e) {
    showError(e);
    return;
  }
  deselectProject();
  await refreshBoard();
}

// The project folders. A folder's copied path joins the workspace path and its relative path
// with the workspace path's own separator.
function folderPath(f) {
  const base = projectSelection.path;
  const rel = String(f.rel_path || f.name || '');
  const sep = base.includes('\\') ? '\\' : '/';
  if (!base) return rel;
  return base.endsWith(sep) ? base + rel : base + sep + rel;
}

function drawFolders(list) {
  if (list !== undefined) details.folders = asList(list);
  const e = detailsEls;
  e.profile.value = details.profile;
  const shown = asList(details.folders).filter((f) => f.state !== 'legacy' && f.state !== 'foreign');
  if (shown.length === 0) {
    e.folderList.replaceChildren(h('p', { className: 'pane-empty', textContent: tr('projects.noFolders') }));
    return;
  }
  e.folderList.replaceChildren(
    ...shown.map((f) => {
      const missing = f.state === 'missing';
      const name = String(f.name || '');
      const box = h('input', {
        type: 'checkbox',
        checked: !!f.archive_selected && !missing,
        disabled: missing,
        dataset: { noHint: '', folder: String(f.id) },
        title: missing ? tr('projects.folderNotOnDisk') : tr('archive.folderIncludeTitle', { name }),
      });
      box.addEventListener('change', () => setFolderSelected(f, box));
      const copy = h('button', {
        type: 'button',
        className: 'tile-copy',
        textContent: '⧉',
        title: tr('archive.copyFolderPath'),
        dataset: { noHint: '' },
        on: { click: () => copyFolderPath(f) },
      });
      return h(
        'div',
        { className: 'folder-row' + (missing ? ' missing' : ''), dataset: { id: String(f.id) } },
        box,
        h('span', { className: 'folder-name', textContent: name }),
        copy,
        f.version ? h('span', { className: 'folder-version', textContent: String(f.version) }) : null,
        missing ? h('span', { className: 'chip missing', textContent: tr('projects.folderNotOnDisk') }) : null,
      );
    }),
  );
}

function copyFolderPath(f) {
  const path = folderPath(f);
  bridge.call('CopyText', path).then(() => {
    journalLog(
      'info',
      () => tr('projects.pathCopied', { path }),
      () => tr('journal.sourceCopy'),
    );
  }, showError);
}

function activeFolderCount(list) {
  return asList(list).filter((f) => f.state === 'active').length;
}

function updateTileFolderCount(id, list) {
  const p = projectById(id);
  if (p) p.folder_count = activeFolderCount(list);
  drawProjects();
}

async function setFolderSelected(f, box) {
  const id = projectSelection.id;
  const wanted = box.checked;
  try {
    const list = await bridge.call('SetFolderArchiveSelected', id, f.id, wanted);
    if (projectSelection.id !== id) return;
    drawFolders(list);
    const key = wanted ? 'archive.folderArchiveOn' : 'archive.folderArchiveOff';
    const name = f.name;
    journalLog(
      'info',
      () => tr(key, { name }),
      () => tr('journal.sourceArchive'),
    );
  } catch (e) {
    box.checked = !wanted;
    showError(e);
  }
}

async function refreshFolders() {
  const id = projectSelection.id;
  if (!id) return;
  clearError();
  try {
    const list = await bridge.call('Folders', id);
    if (projectSelection.id !== id) return;
    drawFolders(list);
    await runTabLoaders('archive', id);
    await runTabLoaders('delivery', id);
    updateTileFolderCount(id, list);
  } catch (e) {
    showError(e);
  }
}

async function setFolderProfile(profile) {
  const id = projectSelection.id;
  if (!id) return;
  clearError();
  try {
    const list = await bridge.call('SetFolderProfile', id, profile);
    details.profile = profile;
    drawFolders(list);
    updateTileFolderCount(id, list);
    const word = () => tr(profile === 'generic' ? 'archive.profileGeneric' : 'archive.profileAuto');
    journalLog(
      'info',
      () => tr('archive.folderProfileTitle', { profile: word() }),
      () => tr('journal.sourceArchive'),
    );
  } catch (e) {
    detailsEls.profile.value = details.profile;
    showError(e);
  }
}

// The archive-folder field is outside the project unless, trailing "/" removed, it is the
// workspace path or lies below it. Paths compare byte for byte.
export function outDirOutside(value, workspace) {
  const v = String(value || '')
    .trim()
    .replace(/\/+$/, '');
  const w = String(workspace || '').replace(/\/+$/, '');
  if (v === '' || w === '') return false;
  return !(v === w || v.startsWith(w + '/'));
}

export function drawOutDirMarks() {
  const e = detailsEls;
  if (!e.outDir) return;
  const value = e.outDir.value;
  const outside = outDirOutside(value, projectSelection.path);
  e.outDir.classList.toggle('unsaved', details.outDirDirty);
  e.outDir.classList.toggle('outside', outside);
  e.outDir.title = outside ? tr('archive.outOutsideTitle', { path: value.trim() }) : tr('archive.outTitle');
}

async function saveOutDir(text) {
  const id = projectSelection.id;
  if (!id) return;
  clearError();
  try {
    const stored = await bridge.call('SetArchiveOutDir', id, String(text).trim());
    if (projectSelection.id !== id) return;
    const path = typeof stored === 'string' ? stored : '';
    details.outDirSaved = path;
    details.outDirDirty = false;
    detailsEls.outDir.value = path;
    drawOutDirMarks();
    if (path === '') {
      const stats = namedLoader('loadFolderStats');
      if (stats) await stats(id);
    }
  } catch (e) {
    showError(e);
  }
}

async function pickOutDir() {
  let chosen;
  try {
    chosen = await bridge.call('PickFolder', detailsEls.outDir.value.trim());
  } catch (e) {
    showError(e);
    return;
  }
  if (!chosen) return;
  detailsEls.outDir.value = chosen;
  details.outDirDirty = true;
  await saveOutDir(chosen);
}

// Adding a workspace: the top bar's button asks for the folder and a confirmation first;
// dropped folders come straight to addWorkspacePath.
async function addWorkspacePath(path) {
  clearError();
  const r = await bridge.call('AddWorkspace', path);
  for (const w of asList(r && r.warnings))
    journalLog(
      'warn',
      () => programText(w),
      () => tr('journal.sourceProject'),
    );
  const project = r && r.project ? r.project : null;
  if (project && project.id && boardState.page) {
    try {
      await bridge.call('MoveProjectToPinboard', project.id, boardState.group, boardState.page);
    } catch (e) {
      showError(e);
    }
  }
  await refreshBoard();
  if (project && project.id) await selectProject(project.id);
  return r;
}

async function addFolderFromTopBar() {
  let path;
  try {
    path = await bridge.call('PickFolder', '');
  } catch (e) {
    showError(e);
    return;
  }
  if (!path) return;
  const ok = await appConfirm(tr('projects.addConfirm') + '\n\n' + path + '\n\n' + tr('projects.addCheck'), {
    title: tr('projects.addTitle'),
    kind: 'warning',
    okText: tr('folder.addOk'),
  });
  if (!ok) return;
  try {
    await addWorkspacePath(path);
  } catch (e) {
    showError(e);
  }
}

onBoot(4, () => {
  buildDetails();
  pageOps.addWorkspace = addWorkspacePath;
  const add = document.getElementById('addFolderButton');
  if (add) add.addEventListener('click', addFolderFromTopBar);
  menuCommands.set('add-folder', () => {
    addFolderFromTopBar();
  });
  menuCommands.set('project-open', () => {
    openProjectWindow();
  });
  for (const [id, tab] of [
    ['archive-tab', 'archive'],
    ['storages', 'storages'],
    ['delivery', 'delivery'],
  ]) {
    menuCommands.set(id, () => showDetailsTab(tab));
  }
});
onBoot('language', drawDetailsTexts);
onBoot('panelSize', () => {
  if (detailsEls.expand) drawExpandButton();
});
