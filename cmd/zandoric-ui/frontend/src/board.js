// The board: binders ("разделы"), their pages and the groups of the active page, with the
// projects of this machine as tiles or rows. The catalogue does all storage work; the board
// keeps the current choice and remembers it in the settings record.

import './testsupport.js';
import { ZandoricI18n } from './i18n/translator.js';
import { bridge, tr } from './bridge.js';
import { h } from './dom.js';
import { formatLastArchive, newSequence } from './format.js';
import { clearError, showError } from './errors.js';
import { pageSettings, saveSettings } from './settings.js';
import { onBoot } from './boot.js';
import { journalLog } from './journal.js';
import { appConfirm, appPrompt } from './dialog.js';
import { openPopup } from './popup.js';
import { pageKeys } from './keyboard.js';
import { deselectProject, selectProject, setArchiveResult } from './details.js';
import { reloadAttention } from './attention.js';
import { reloadOpenWindows } from './windows.js';

export const boardState = {
  projects: [],
  binders: [],
  pages: [],
  allPages: [],
  groups: [],
  binder: '',
  page: '',
  group: '',
  search: '',
  drag: null,
  groupRestored: false,
  loaded: false,
  seq: newSequence(),
};
// The project shown in the details panel (details.js keeps it current).
export const projectSelection = { id: '', path: '' };

export const projectStatuses = ['dev', 'dbg', 'test', 'beta', 'act', 'upd', 'arch'];
const titleCollator = new Intl.Collator('ru');
export const statusWord = (code) => tr(['status', code].join('.'));

export function binderLabel(b) {
  if (!b) return '';
  return b.name === 'Основной' ? tr('binder.defaultName') : String(b.name || '');
}

export function pageLabel(p) {
  if (!p) return '';
  return p.name === 'Основная' ? tr('page.defaultName') : String(p.name || '');
}

const byOrderThenTitle = (a, b) =>
  (Number(a.sort_order) || 0) - (Number(b.sort_order) || 0) ||
  titleCollator.compare(String(a.title || ''), String(b.title || ''));
export const byOrder = (a, b) => (Number(a.sort_order) || 0) - (Number(b.sort_order) || 0);

export const asList = (v) => (Array.isArray(v) ? v : []);
export const findById = (list, id) => list.find((x) => x.id === id) || null;

export function projectById(id) {
  return findById(boardState.projects, id);
}

function pageProjects() {
  const s = boardState;
  return s.projects.filter((p) => (s.page ? p.pintable_id === s.page : !p.pintable_id));
}

function visibleProjects() {
  const s = boardState;
  const needle = s.search.toLowerCase();
  return pageProjects()
    .filter((p) => !s.group || p.pinboard_id === s.group)
    .filter((p) => needle === '' || (String(p.title || '') + ' ' + String(p.path || '')).toLowerCase().includes(needle))
    .sort(byOrderThenTitle);
}

function boardEmptyText() {
  const s = boardState;
  if (s.search !== '') return tr('projects.emptySearch');
  if (s.group) return tr('projects.emptyGroup');
  if (s.binders.length > 0 && s.binder && s.pages.length === 0) return tr('projects.emptyPages');
  return tr('board.empty');
}

// Reload: the projects, binders, pages and groups, the fallbacks of the choice, the remembered
// choice saved (silently) when it changed, then the drawing.
// The first reload, at boot, leaves what the boot steps showed on the error line.
export async function refreshBoard(options) {
  const s = boardState;
  const n = s.seq.next();
  if (!(options && options.keepError)) clearError();
  try {
    const projects = asList(await bridge.call('ListProjects'));
    const binders = asList(await bridge.call('Binders'))
      .slice()
      .sort(byOrder);
    let binder = s.binder;
    if (!findById(binders, binder)) {
      binder = findById(binders, pageSettings.active_binder)
        ? pageSettings.active_binder
        : binders[0]
          ? binders[0].id
          : '';
    }
    const pages = binder
      ? asList(await bridge.call('PintablesByBinder', binder))
          .slice()
          .sort(byOrder)
      : [];
    const allPages = asList(await bridge.call('Pintables'));
    let page = s.page;
    if (!findById(pages, page)) {
      const remembered = pageSettings.active_pages[binder] || pageSettings.active_pintable;
      page = findById(pages, remembered) ? remembered : pages[0] ? pages[0].id : '';
    }
    const groups = page
      ? asList(await bridge.call('Pinboards', page))
          .slice()
          .sort(byOrder)
      : [];
    if (!s.seq.current(n)) return;
    let group = s.group;
    if (!s.groupRestored) {
      s.groupRestored = true;
      if (findById(groups, pageSettings.active_pinboard)) group = pageSettings.active_pinboard;
    }
    if (group && !findById(groups, group)) group = '';
    Object.assign(s, { projects, binders, pages, allPages, groups, binder, page, group, loaded: true });
    const known = new Set(projects.map((p) => p.id));
    for (const id of tileCache.keys()) if (!known.has(id)) tileCache.delete(id);
    rememberBoardChoice();
    const selected = projectById(projectSelection.id);
    if (projectSelection.id && (!selected || !onActivePage(selected))) deselectProject();
    drawBoard();
  } catch (e) {
    if (s.seq.current(n)) showError(e);
    return;
  }
  if (typeof reloadOpenWindows === 'function') reloadOpenWindows();
  if (typeof reloadAttention === 'function') reloadAttention();
}

function onActivePage(p) {
  const s = boardState;
  const onPage = s.page ? p.pintable_id === s.page : !p.pintable_id;
  return onPage && (!s.group || p.pinboard_id === s.group);
}

// The remembered choice follows the board; this save is silent and waits its turn in the
// settings queue like every other save.
function rememberBoardChoice() {
  const s = boardState;
  const r = pageSettings;
  const pagesLack = s.binder && s.page && r.active_pages[s.binder] !== s.page;
  if (s.binder === r.active_binder && s.page === r.active_pintable && s.group === r.active_pinboard && !pagesLack)
    return;
  const activePages = Object.assign({}, r.active_pages);
  if (s.binder && s.page) activePages[s.binder] = s.page;
  saveSettings({
    active_binder: s.binder,
    active_pintable: s.page,
    active_pinboard: s.group,
    active_pages: activePages,
  }).catch(() => {});
}

const boardEls = {};

function buildBoard() {
  const root = document.getElementById('board');
  if (!root || boardEls.root) return;
  const e = boardEls;
  e.root = root;
  e.binderLabel = h('span', { className: 'bar-label' });
  e.binderList = h('select', { id: 'binderSelect', on: { change: () => chooseBinder(e.binderList.value) } });
  e.binderAdd = h('button', {
    type: 'button',
    className: 'small',
    id: 'binderAdd',
    textContent: '+',
    on: { click: createBinder },
  });
  e.binderMenu = h('button', {
    type: 'button',
    className: 'small',
    id: 'binderMenu',
    textContent: '⋯',
    on: { click: () => openBinderMenu() },
  });
  e.pageLabel = h('span', { className: 'bar-label' });
  e.prev = h('button', {
    type: 'button',
    className: 'small',
    id: 'pagePrev',
    textContent: '‹',
    on: { click: () => stepBoardPage(-1) },
  });
  e.pageList = h('select', { id: 'pageSelect', on: { change: () => choosePage(e.pageList.value) } });
  e.next = h('button', {
    type: 'button',
    className: 'small',
    id: 'pageNext',
    textContent: '›',
    on: { click: () => stepBoardPage(1) },
  });
  e.comment = h('button', {
    type: 'button',
    className: 'page-comment',
    id: 'pageComment',
    hidden: true,
    dataset: { noHint: '' },
    on: { click: editCommentOfShownPage },
  });
  e.pageAdd = h('button', {
    type: 'button',
    className: 'small',
    id: 'pageAdd',
    textContent: '+',
    on: { click: createPage },
  });
  e.pageMenu = h('button', {
    type: 'button',
    className: 'small',
    id: 'pageMenu',
    textContent: '⋯',
    on: { click: () => openPageMenu() },
  });
  e.search = h('input', {
    type: 'search',
    id: 'boardSearch',
    on: {
      input: () => {
        boardState.search = e.search.value;
        drawProjects();
      },
    },
  });
  e.view = h('button', { type: 'button', id: 'boardView', dataset: { noHint: '' }, on: { click: toggleBoardView } });
  e.count = h('span', { className: 'board-count', id: 'boardCount' });
  e.bar = h(
    'div',
    { className: 'board-bar' },
    e.binderLabel,
    e.binderList,
    e.binderAdd,
    e.binderMenu,
    h('span', { className: 'bar-sep' }),
    e.pageLabel,
    e.prev,
    e.pageList,
    e.next,
    e.comment,
    e.pageAdd,
    e.pageMenu,
    h('span', { className: 'bar-fill' }),
    e.search,
    e.view,
    e.count,
  );
  e.windows = h('div', { className: 'windows-bar', id: 'windowsBar' });
  e.tabs = h('div', { className: 'group-tabs', id: 'groupTabs', attrs: { role: 'tablist' } });
  e.tiles = h('div', { className: 'tiles', id: 'tiles' });
  root.append(e.bar, e.windows, e.tabs, e.tiles);
  e.tabs.addEventListener('keydown', groupTabKey);
}

function drawBoardTexts() {
  const e = boardEls;
  if (!e.root) return;
  e.binderLabel.textContent = tr('board.binder');
  e.pageLabel.textContent = tr('board.page');
  e.binderList.setAttribute('aria-label', tr('board.binderAria'));
  e.pageList.setAttribute('aria-label', tr('board.pagesAria'));
  e.binderAdd.title = tr('board.addBinder');
  e.binderMenu.title = tr('board.binderActions');
  e.prev.title = tr('board.prevAria');
  e.next.title = tr('board.nextAria');
  e.pageAdd.title = tr('board.addPage');
  e.search.placeholder = tr('board.search');
  e.search.setAttribute('aria-label', tr('board.search'));
  e.tabs.setAttribute('aria-label', tr('board.groupsAria'));
}

function drawBoard() {
  if (!boardEls.root) return;
  drawBoardTexts();
  drawBinderBar();
  drawGroupTabs();
  drawProjects();
}

export function fillSelect(select, items, chosen) {
  select.replaceChildren(...items.map((it) => h('option', { value: it.value, textContent: it.label })));
  select.value = chosen;
}

function drawBinderBar() {
  const s = boardState;
  const e = boardEls;
  fillSelect(
    e.binderList,
    s.binders.map((b) => ({ value: b.id, label: binderLabel(b) })),
    s.binder,
  );
  e.binderList.disabled = s.binders.length === 0;
  const binder = findById(s.binders, s.binder);
  e.binderList.title = binder && binder.comment ? String(binder.comment) : '';
  e.binderMenu.disabled = !binder;
  fillSelect(
    e.pageList,
    s.pages.map((p) => ({ value: p.id, label: pageLabel(p) })),
    s.page,
  );
  e.pageList.disabled = s.pages.length === 0;
  const at = s.pages.findIndex((p) => p.id === s.page);
  e.prev.disabled = at <= 0;
  e.next.disabled = at < 0 || at >= s.pages.length - 1;
  e.pageAdd.disabled = !binder;
  e.pageMenu.disabled = s.pages.length === 0;
  e.pageMenu.title = s.page ? tr('board.pageActions') : tr('page.noPages');
  const page = findById(s.pages, s.page);
  const comment = page && page.comment ? String(page.comment) : '';
  e.comment.hidden = comment === '';
  e.comment.textContent = 'ⓘ ' + comment;
  e.comment.title = comment ? tr('page.pageCommentLabel', { comment }) + '\n' + tr('page.clickToEdit') : '';
  e.view.textContent = pageSettings.board_view === 'rows' ? tr('board.tiles') : tr('board.rows');
  e.view.title = tr('board.viewToggle');
}

function drawGroupTabs() {
  const s = boardState;
  const e = boardEls;
  const tabs = [{ id: '', name: tr('group.all'), count: pageProjects().length, comment: '' }].concat(
    s.groups.map((g) => ({
      id: g.id,
      name: String(g.name || ''),
      count: Number(g.project_count) || 0,
      comment: g.comment ? String(g.comment) : '',
    })),
  );
  const nodes = tabs.map((t) => {
    const active = t.id === s.group;
    const tab = h(
      'button',
      {
        type: 'button',
        className: 'group-tab' + (active ? ' active' : ''),
        tabIndex: active ? 0 : -1,
        draggable: t.id !== '',
        dataset: { group: t.id, noHint: '' },
        title: t.comment,
        attrs: { role: 'tab', 'aria-selected': active ? 'true' : 'false' },
        on: { click: () => chooseGroup(t.id) },
      },
      h('span', { className: 'tab-name', textContent: t.name }),
      t.comment ? h('span', { className: 'tab-mark', textContent: 'ⓘ' }) : null,
      h('span', { className: 'tab-count', textContent: '=' + t.count }),
    );
    wireGroupTabDrag(tab, t.id);
    return tab;
  });
  const add = h('button', {
    type: 'button',
    className: 'small',
    id: 'groupAdd',
    textContent: '+',
    title: tr('group.createTitle'),
    on: { click: createGroup },
  });
  e.tabs.replaceChildren(...nodes, add);
  markActiveGroupTab();
}

// A click on a tab only moves the mark and the group's menu button; the tabs stay.
function markActiveGroupTab() {
  const s = boardState;
  for (const tab of boardEls.tabs.querySelectorAll('.group-tab')) {
    const active = tab.dataset.group === s.group;
    tab.classList.toggle('active', active);
    tab.tabIndex = active ? 0 : -1;
    tab.setAttribute('aria-selected', active ? 'true' : 'false');
  }
  const old = document.getElementById('groupMenu');
  if (old) old.remove();
  const group = findById(s.groups, s.group);
  if (group) {
    boardEls.tabs.append(
      h('button', {
        type: 'button',
        className: 'small',
        id: 'groupMenu',
        textContent: '⋯',
        title: tr('group.actions', { name: group.name }),
        on: { click: () => openGroupMenu() },
      }),
    );
  }
}

export function drawProjects() {
  const s = boardState;
  const e = boardEls;
  if (!e.root) return;
  const list = visibleProjects();
  e.count.textContent = list.length > 0 ? tr('projects.count', { count: list.length }) : '';
  const rows = pageSettings.board_view === 'rows';
  e.tiles.className = rows ? 'tiles rows' : 'tiles';
  if (list.length === 0) {
    e.tiles.replaceChildren(h('p', { className: 'board-empty', textContent: boardEmptyText() }));
    return;
  }
  e.tiles.replaceChildren(...list.map((p) => cachedTile(p, rows)));
}

// Tiles are kept between redraws while what they show is unchanged, so a keystroke in the
// search box or a group click only puts existing tiles in place; the selection mark is set
// on every draw. (Exported for bench/page/board.mjs, which empties it to time a first draw.)
export const tileCache = new Map();

function tileSignature(p, rows) {
  const s = boardState;
  const group = !s.group && p.pinboard_id ? findById(s.groups, p.pinboard_id) : null;
  return [
    ZandoricI18n.language,
    rows ? 'r' : 't',
    p.title,
    p.path,
    p.status,
    p.folder_count,
    p.last_archive,
    p.archive_count,
    group ? group.name : '',
  ].join('\u0000');
}

function cachedTile(p, rows) {
  const sig = tileSignature(p, rows);
  let hit = tileCache.get(p.id);
  if (!hit || hit.sig !== sig) {
    hit = { sig, el: projectTile(p, rows) };
    tileCache.set(p.id, hit);
  }
  markTile(hit.el, p.id === projectSelection.id);
  hit.el.classList.remove('drop-target');
  return hit.el;
}

function markTile(el, selected) {
  el.classList.toggle('selected', selected);
  el.setAttribute('aria-pressed', selected ? 'true' : 'false');
}

// Moves the selection mark from the tile (or row) of the project that had it to the selected
// project's, touching no other tile: a selection need not redraw a board of a thousand.
export function moveSelectionMark(fromId) {
  for (const id of new Set([fromId, projectSelection.id])) {
    const hit = id ? tileCache.get(id) : null;
    if (hit) markTile(hit.el, id === projectSelection.id);
  }
}

function statusChip(status) {
  const code = projectStatuses.includes(status) ? status : 'dev';
  return h('span', { className: 'chip status status-' + code, textContent: statusWord(code) });
}

function projectTile(p, rows) {
  const s = boardState;
  const title = String(p.title || '');
  const path = String(p.path || '');
  const group = !s.group && p.pinboard_id ? findById(s.groups, p.pinboard_id) : null;
  const groupText = group ? tr('projects.groupLabel', { name: group.name }) : '';
  let archive = formatLastArchive(p.last_archive);
  if (Number(p.archive_count) > 0) archive += ' · ' + p.archive_count;
  const copy = h('button', {
    type: 'button',
    className: 'tile-copy',
    textContent: '⧉',
    title: tr('projects.copyPathTitle'),
    attrs: { 'aria-label': tr('projects.copyPathAria') },
    dataset: { noHint: '' },
    on: {
      click: (ev) => {
        ev.stopPropagation();
        copyProjectPath(path);
      },
      dblclick: (ev) => ev.stopPropagation(),
    },
  });
  const tile = h(
    'div',
    {
      className: 'tile' + (p.id === projectSelection.id ? ' selected' : ''),
      tabIndex: 0,
      draggable: true,
      dataset: { id: p.id },
      title: tr('projects.openTitle', { name: title }) + (groupText ? ' · ' + groupText : ''),
      attrs: { role: 'button', 'aria-pressed': p.id === projectSelection.id ? 'true' : 'false' },
      on: {
        click: () => selectProject(p.id),
        keydown: (ev) => {
          if (ev.target === tile && (ev.key === 'Enter' || ev.key === ' ')) {
            ev.preventDefault();
            selectProject(p.id);
          }
        },
        dblclick: () => {
          selectProject(p.id);
          bridge.call('OpenWindow', p.id).catch(showError);
        },
      },
    },
    h('div', { className: 'tile-head' }, h('span', { className: 'tile-title', textContent: title }), copy),
    h('div', {
      className: 'tile-path mono' + (path ? '' : ' missing'),
      textContent: path || tr('projects.pathMissing'),
    }),
    h('div', { className: 'tile-archive', textContent: archive }),
    h(
      'div',
      { className: 'chips' },
      group && rows ? h('span', { className: 'chip group', textContent: groupText }) : null,
      h('span', { className: 'chip', textContent: tr('projects.folders', { count: Number(p.folder_count) || 0 }) }),
      statusChip(p.status),
    ),
  );
  wireTileDrag(tile, p.id);
  return tile;
}

function copyProjectPath(path) {
  if (!path) return;
  bridge.call('CopyText', path).then(() => {
    const text = tr('projects.pathCopied', { path });
    if (typeof setArchiveResult === 'function') setArchiveResult(text);
    journalLog(
      'info',
      () => tr('projects.pathCopied', { path }),
      () => tr('journal.sourceCopy'),
    );
  }, showError);
}

// Choosing binders, pages and groups.
export function chooseBinder(id) {
  Object.assign(boardState, { binder: id, page: '', group: '' });
  return refreshBoard();
}

function choosePage(id) {
  Object.assign(boardState, { page: id, group: '' });
  return refreshBoard();
}

function stepBoardPage(delta) {
  const s = boardState;
  const at = s.pages.findIndex((p) => p.id === s.page);
  const to = at + delta;
  if (at < 0 || to < 0 || to >= s.pages.length) return null;
  return choosePage(s.pages[to].id);
}

export function chooseGroup(id) {
  const s = boardState;
  s.group = id;
  const selected = projectById(projectSelection.id);
  if (projectSelection.id && (!selected || !onActivePage(selected))) deselectProject();
  markActiveGroupTab();
  drawProjects();
  return saveSettings({ active_pinboard: id }).catch(showError);
}

// A tab strip's keys: Left and Right wrap around, Home and End go to the ends; null for
// any other key.
export function tabStep(key, at, count) {
  if (key === 'ArrowLeft') return (at + count - 1) % count;
  if (key === 'ArrowRight') return (at + 1) % count;
  if (key === 'Home') return 0;
  if (key === 'End') return count - 1;
  return null;
}

// Gives the focus back to where it was before a dialog opened, when that is still there.
export function giveFocusBack(el) {
  if (el && document.contains(el) && typeof el.focus === 'function') el.focus();
}

function groupTabKey(ev) {
  const tabs = [...boardEls.tabs.querySelectorAll('.group-tab')];
  const at = tabs.indexOf(document.activeElement);
  if (at < 0) return;
  const to = tabStep(ev.key, at, tabs.length);
  if (to === null) return;
  ev.preventDefault();
  chooseGroup(tabs[to].dataset.group);
  tabs[to].focus();
}

function toggleBoardView() {
  const next = pageSettings.board_view === 'rows' ? 'tiles' : 'rows';
  pageSettings.board_view = next;
  drawBinderBar();
  drawProjects();
  return saveSettings({ board_view: next }).catch(showError);
}

// The dialogs: each clears the error line, calls the catalogue with the trimmed name and
// reloads after success; a refused or blank answer does nothing.
async function boardAction(call, after) {
  clearError();
  try {
    const value = await call();
    if (after) after(value);
  } catch (e) {
    showError(e);
    return;
  }
  await refreshBoard();
}

async function askName(message, value, title, okText) {
  const name = await appPrompt(message, value, { title, okText: okText || tr('common.ok') });
  return typeof name === 'string' && name.trim() !== '' ? name.trim() : null;
}

async function askComment(message, value, title) {
  const text = await appPrompt(message, value || '', { title, okText: tr('common.save') });
  return typeof text === 'string' ? text.trim() : null;
}

const activeBinder = () => findById(boardState.binders, boardState.binder);
const activePage = () => findById(boardState.pages, boardState.page);
const activeGroup = () => findById(boardState.groups, boardState.group);

export async function createBinder() {
  const name = await askName(tr('binder.namePrompt'), '', tr('binder.newTitle'), tr('common.create'));
  if (name === null) return;
  await boardAction(
    () => bridge.call('AddBinder', name),
    (b) => {
      Object.assign(boardState, { binder: b && b.id ? b.id : boardState.binder, page: '', group: '' });
    },
  );
}

export async function renameBinder() {
  const b = activeBinder();
  if (!b) return;
  const name = await askName(tr('binder.renamePrompt'), binderLabel(b), tr('binder.renameTitle'), tr('common.rename'));
  if (name === null) return;
  await boardAction(() => bridge.call('RenameBinder', b.id, name));
}

export async function commentBinder() {
  const b = activeBinder();
  if (!b) return;
  const text = await askComment(
    tr('binder.commentPrompt', { name: binderLabel(b) }),
    b.comment,
    tr('binder.commentTitle'),
  );
  if (text === null) return;
  await boardAction(() => bridge.call('SetBinderComment', b.id, text));
}

export async function deleteBinder() {
  const b = activeBinder();
  if (!b) return;
  const ok = await appConfirm(tr('binder.deleteConfirm', { name: binderLabel(b) }), {
    title: tr('binder.deleteTitle'),
    kind: 'danger',
    okText: tr('common.delete'),
  });
  if (!ok) return;
  await boardAction(
    () => bridge.call('DeleteBinder', b.id),
    () => {
      if (boardState.binder === b.id) Object.assign(boardState, { binder: '', page: '', group: '' });
    },
  );
}

export async function createPage() {
  const b = activeBinder();
  if (!b) return;
  const name = await askName(tr('page.namePrompt'), '', tr('page.newTitle'), tr('common.create'));
  if (name === null) return;
  await boardAction(
    () => bridge.call('AddPintableInBinder', b.id, name),
    (p) => {
      Object.assign(boardState, { page: p && p.id ? p.id : boardState.page, group: '' });
    },
  );
}

export async function renamePage() {
  const p = activePage();
  if (!p) return;
  const name = await askName(tr('page.renamePrompt'), pageLabel(p), tr('page.renameTitle'), tr('common.rename'));
  if (name === null) return;
  await boardAction(() => bridge.call('RenamePintable', p.id, name));
}

async function commentPage(p) {
  if (!p) return;
  const text = await askComment(tr('page.commentPrompt', { name: pageLabel(p) }), p.comment, tr('page.commentTitle'));
  if (text === null) return;
  await boardAction(() => bridge.call('SetPintableComment', p.id, text));
}

export function editCommentOfShownPage() {
  const selected = projectById(projectSelection.id);
  const id = selected && selected.pintable_id ? selected.pintable_id : boardState.page;
  return commentPage(findById(boardState.allPages, id) || findById(boardState.pages, id));
}

export async function deletePage() {
  const p = activePage();
  if (!p) return;
  const ok = await appConfirm(tr('page.deleteConfirm', { name: pageLabel(p) }), {
    title: tr('page.deleteTitle'),
    kind: 'danger',
    okText: tr('common.delete'),
  });
  if (!ok) return;
  await boardAction(
    () => bridge.call('DeletePintable', p.id),
    () => {
      if (boardState.page === p.id) Object.assign(boardState, { page: '', group: '' });
    },
  );
}

async function movePageToBinder(p, binderId) {
  await boardAction(
    () => bridge.call('MovePintableToBinder', p.id, binderId),
    (moved) => {
      const activePages = Object.assign({}, pageSettings.active_pages);
      delete activePages[boardState.binder];
      pageSettings.active_pages = activePages;
      Object.assign(boardState, {
        binder: moved && moved.binder_id ? moved.binder_id : binderId,
        page: moved && moved.id ? moved.id : p.id,
        group: '',
      });
    },
  );
}

export async function createGroup() {
  if (!boardState.page) return;
  const name = await askName(tr('group.namePrompt'), '', tr('group.newTitle'), tr('common.create'));
  if (name === null) return;
  await boardAction(
    () => bridge.call('AddPinboard', name, boardState.page),
    (g) => {
      if (g && g.id) boardState.group = g.id;
    },
  );
}

export async function renameGroup() {
  const g = activeGroup();
  if (!g) return;
  const name = await askName(
    tr('group.renamePrompt'),
    String(g.name || ''),
    tr('group.renameTitle'),
    tr('common.rename'),
  );
  if (name === null) return;
  await boardAction(() => bridge.call('RenamePinboard', g.id, name));
}

export async function commentGroup() {
  const g = activeGroup();
  if (!g) return;
  const text = await askComment(tr('group.commentPrompt', { name: g.name }), g.comment, tr('group.commentTitle'));
  if (text === null) return;
  await boardAction(() => bridge.call('SetPinboardComment', g.id, text));
}

export async function deleteGroup() {
  const g = activeGroup();
  if (!g) return;
  const ok = await appConfirm(tr('group.deleteConfirm', { name: g.name }), {
    title: tr('group.deleteTitle'),
    kind: 'danger',
    okText: tr('common.delete'),
  });
  if (!ok) return;
  await boardAction(
    () => bridge.call('DeletePinboard', g.id),
    () => {
      if (boardState.group === g.id) boardState.group = '';
    },
  );
}

// The menus.
export function openBinderMenu() {
  const s = boardState;
  const at = s.binders.findIndex((b) => b.id === s.binder);
  if (at < 0) return null;
  const items = [];
  const b = s.binders[at];
  if (at > 0)
    items.push({ label: tr('binder.moveUp'), action: () => boardAction(() => bridge.call('MoveBinder', b.id, -1)) });
  if (at < s.binders.length - 1)
    items.push({ label: tr('binder.moveDown'), action: () => boardAction(() => bridge.call('MoveBinder', b.id, 1)) });
  if (items.length) items.push({ divider: true });
  items.push(
    { label: tr('binder.commentMenu'), action: commentBinder },
    { label: tr('binder.renameMenu'), action: renameBinder },
  );
  if (s.binders.length > 1)
    items.push({ divider: true }, { label: tr('binder.deleteMenu'), action: deleteBinder, danger: true });
  return openPopup(items, boardEls.binderMenu);
}

export function openPageMenu() {
  const s = boardState;
  const at = s.pages.findIndex((p) => p.id === s.page);
  if (at < 0) return null;
  const p = s.pages[at];
  const items = [];
  if (at > 0)
    items.push({
      label: tr('page.moveLeft'),
      action: () => boardAction(() => bridge.call('MovePintableOrder', p.id, -1)),
    });
  if (at < s.pages.length - 1)
    items.push({
      label: tr('page.moveRight'),
      action: () => boardAction(() => bridge.call('MovePintableOrder', p.id, 1)),
    });
  if (items.length) items.push({ divider: true });
  items.push(
    { label: tr('page.commentMenu'), action: () => commentPage(p) },
    { label: tr('page.renameMenu'), action: renamePage },
  );
  if (s.binders.length > 1) {
    items.push({
      label: tr('page.moveToSection'),
      action: () =>
        openPopup(
          s.binders
            .filter((b) => b.id !== s.binder)
            .map((b) => ({
              label: tr('binder.moveTo', { name: binderLabel(b) }),
              action: () => movePageToBinder(p, b.id),
            })),
          boardEls.pageMenu,
        ),
    });
  }
  if (s.pages.length > 1)
    items.push({ divider: true }, { label: tr('page.deleteMenu'), action: deletePage, danger: true });
  return openPopup(items, boardEls.pageMenu);
}

function openGroupMenu() {
  if (!activeGroup()) return null;
  return openPopup(
    [
      { label: tr('group.commentMenu'), action: commentGroup },
      { label: tr('group.renameMenu'), action: renameGroup },
      { divider: true },
      { label: tr('group.deleteMenu'), action: deleteGroup, danger: true },
    ],
    document.getElementById('groupMenu'),
  );
}

// Drag and drop inside the board. The host's file drop comes as its own event and never
// meets these handlers.
const groupDragType = 'application/x-zandoric-group';

function endBoardDrag() {
  boardState.drag = null;
  for (const el of document.querySelectorAll('.tile.dragging')) el.classList.remove('dragging');
  for (const el of document.querySelectorAll('.drop-target')) el.classList.remove('drop-target');
}

function wireDropTarget(el, accepts, drop) {
  el.addEventListener('dragover', (ev) => {
    if (!boardState.drag || !accepts(boardState.drag)) return;
    ev.preventDefault();
    el.classList.add('drop-target');
  });
  el.addEventListener('dragleave', () => el.classList.remove('drop-target'));
  el.addEventListener('drop', (ev) => {
    const drag = boardState.drag;
    endBoardDrag();
    if (!drag || !accepts(drag)) return;
    ev.preventDefault();
    ev.stopPropagation();
    drop(drag);
  });
}

function wireTileDrag(tile, id) {
  tile.addEventListener('dragstart', (ev) => {
    boardState.drag = { kind: 'project', id };
    tile.classList.add('dragging');
    if (ev.dataTransfer) {
      ev.dataTransfer.setData('text/plain', id);
      ev.dataTransfer.effectAllowed = 'move';
    }
  });
  tile.addEventListener('dragend', endBoardDrag);
  wireDropTarget(
    tile,
    (d) => d.kind === 'project' && d.id !== id,
    (d) => dropProjectOnTile(d.id, id),
  );
}

function wireGroupTabDrag(tab, id) {
  if (id !== '') {
    tab.addEventListener('dragstart', (ev) => {
      boardState.drag = { kind: 'group', id };
      if (ev.dataTransfer) {
        ev.dataTransfer.setData(groupDragType, id);
        ev.dataTransfer.effectAllowed = 'move';
      }
    });
    tab.addEventListener('dragend', endBoardDrag);
  }
  wireDropTarget(
    tab,
    (d) => d.kind === 'project' || (d.kind === 'group' && id !== '' && d.id !== id),
    (d) => (d.kind === 'project' ? dropProjectOnGroup(d.id, id) : dropGroupOnGroup(d.id, id)),
  );
}

function dropProjectOnTile(dragId, targetId) {
  const s = boardState;
  const dragged = projectById(dragId);
  const target = projectById(targetId);
  if (!dragged || !target || dragId === targetId) return null;
  const dest = target.pinboard_id || '';
  const ids = pageProjects()
    .filter((p) => (p.pinboard_id || '') === dest && p.id !== dragId)
    .sort(byOrderThenTitle)
    .map((p) => p.id);
  const at = ids.indexOf(targetId);
  ids.splice(at < 0 ? ids.length : at, 0, dragId);
  return boardAction(
    async () => {
      if ((dragged.pinboard_id || '') !== dest) await bridge.call('MoveProjectToPinboard', dragId, dest, s.page);
      await bridge.call('ReorderProjects', dest, ids);
    },
    () => {
      s.group = dest;
    },
  );
}

function dropProjectOnGroup(dragId, groupId) {
  return boardAction(
    () => bridge.call('MoveProjectToPinboard', dragId, groupId, boardState.page),
    () => {
      boardState.group = groupId;
    },
  );
}

function dropGroupOnGroup(dragId, targetId) {
  if (targetId === '' || dragId === targetId) return null;
  const ids = boardState.groups.map((g) => g.id).filter((id) => id !== dragId);
  const at = ids.indexOf(targetId);
  ids.splice(at < 0 ? ids.length : at, 0, dragId);
  return boardAction(() => bridge.call('ReorderPinboards', ids));
}

onBoot(4, () => {
  buildBoard();
  pageKeys.stepPage = stepBoardPage;
});
onBoot('language', () => {
  if (boardState.loaded) drawBoard();
  else drawBoardTexts();
});
onBoot(10, () => {
  refreshBoard({ keepError: true });
});
