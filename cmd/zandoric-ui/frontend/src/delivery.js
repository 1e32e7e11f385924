// The delivery tab: the project's archive runs against its storages and the hub, the health
// chips, the ticked runs sent to the storages, the copies of the selected run and the copy
// progress every send shares. Names, paths, errors and hub targets may come from another
// machine: they go in as text only.
//
// What the details panel calls, by name (each works on projectTabs.projectId): at a selection
// resetDeliveryTabs(detail) (also run from its opened-project hooks; detail: the OpenProject
// view, whose project's hub_path and hub_retention_* fill the hub block), then the loaders
// loadDeliveryTable() ("delivery"), loadSendQueue() ("queue", which loads the receive queue
// too), loadStorages() ("storages", which reads the hub status too) and loadReport()
// ("reports"); loadStorages() and loadReport() again whenever their tab is opened.
// hubPathUnsaved() tells the attention button about a typed, unsaved hub path; the archive
// tab's "Сверить с хранилищами" is projectTabs.compareStorages.

import { loadFolderStats } from './archive.js';
import { clock } from './clock.js';
import { storageGet, storageSet } from './storage.js';
import { bridge, tr } from './bridge.js';
import { byId, h } from './dom.js';
import { formatMB, formatShortTime, formatSize, leveled, newSequence, opResult } from './format.js';
import { errorDetailOf, errorSummaryOf, programText, showError } from './errors.js';
import { isPlainObject } from './settings.js';
import { onBoot } from './boot.js';
import { closePopup, openPopup, popupState } from './popup.js';
import {
  drawResult,
  projectTabs,
  selectedProjectId,
  stripHide,
  stripSet,
  stripShow,
  tabOption,
  tabResult,
} from './tabhost.js';
import { archiveRowName, onRunSelection, openArchiveRowMenu, selectedRunId, setSelectedRun } from './runselection.js';
import {
  dayMs,
  groupOf,
  historyChip,
  historyGroups,
  historyPeriods,
  historyShortTime,
  loadArchiveHistory,
  rowTime,
} from './history.js';
import { loadSendQueue, mountQueueTab, updateQueueButtons } from './queue.js';
import { loadStorages, mountStoragesTab, setStoragesResult } from './storages.js';
import { pickArchiveForHub } from './hub.js';
import { mountReportsTab } from './reports.js';

export const deliveryView = {
  data: null,
  selected: new Set(),
  search: '',
  filter: 'all',
  period: 'all',
  group: 'month',
  loadSeq: newSequence(),
  copiesSeq: newSequence(),
  copiesRunId: '',
  rows: [],
  sending: false,
  queueCount: 0,
  markedEl: null,
};
const deliveryFilters = ['all', 'errors', 'pending', 'uncopied'];
const copyStatusKeys = { pending: 'copy.pending', ok: 'copy.ok', failed: 'copy.failed' };

export function copyStatusWord(status) {
  return copyStatusKeys[status] ? tr(copyStatusKeys[status]) : String(status || '');
}

// The selected project, or '' after saying that one must be chosen first.
export function requireProject() {
  const project = selectedProjectId();
  if (!project) showError(() => tr('error.selectProject'));
  return project;
}

export function listOf(v) {
  return Array.isArray(v) ? v.filter(isPlainObject) : [];
}

export function countOf(v) {
  return Number.isFinite(v) ? v : 0;
}

export function restoreDeliveryChoices() {
  const g = storageGet('zandoric.deliveryGroup');
  const p = storageGet('zandoric.deliveryPeriod');
  deliveryView.group = historyGroups.includes(g) ? g : 'month';
  deliveryView.period = historyPeriods.includes(p) ? p : 'all';
  if (byId('deliveryGroup')) {
    byId('deliveryGroup').value = deliveryView.group;
    byId('deliveryPeriod').value = deliveryView.period;
  }
}

function mountDeliveryTab(host) {
  if (!host || byId('deliveryTable')) return;
  const button = (id, key, onClick, cls) =>
    h('button', { type: 'button', id, cls, text: tr(key), dataset: { i18n: key }, on: { click: onClick } });
  const select = (id, aria, values, onChange) =>
    h(
      'select',
      { id, tAria: aria, on: { change: onChange } },
      values.map(([v, k]) => tabOption(v, k)),
    );
  const toolbar = h('div', { cls: 'delivery-toolbar' }, [
    h('input', {
      type: 'search',
      id: 'deliverySearch',
      tPlaceholder: 'delivery.searchPlaceholder',
      dataset: { i18nPlaceholder: 'delivery.searchPlaceholder' },
      on: {
        input: (e) => {
          deliveryView.search = e.target.value;
          filterDeliveryRows();
        },
      },
    }),
    select(
      'deliveryFilter',
      'delivery.filterAria',
      [
        ['all', 'delivery.filterAll'],
        ['errors', 'delivery.filterErrors'],
        ['pending', 'delivery.filterPending'],
        ['uncopied', 'delivery.filterUncopied'],
      ],
      (e) => {
        deliveryView.filter = deliveryFilters.includes(e.target.value) ? e.target.value : 'all';
        filterDeliveryRows();
      },
    ),
    select(
      'deliveryPeriod',
      'delivery.periodAria',
      [
        ['all', 'archive.periodAll'],
        ['week', 'archive.periodWeek'],
        ['month', 'archive.periodMonth'],
      ],
      (e) => {
        deliveryView.period = e.target.value;
        storageSet('zandoric.deliveryPeriod', deliveryView.period);
        drawDelivery();
      },
    ),
    select(
      'deliveryGroup',
      'delivery.groupAria',
      [
        ['month', 'archive.groupMonth'],
        ['week', 'archive.groupWeek'],
        ['none', 'archive.groupNone'],
      ],
      (e) => {
        deliveryView.group = e.target.value;
        storageSet('zandoric.deliveryGroup', deliveryView.group);
        drawDelivery();
      },
    ),
    h('span', { id: 'deliverySelected', cls: 'selection-line' }),
    h('button', { type: 'button', id: 'deliveryQueueJump', hidden: true, on: { click: jumpToQueue } }),
    button(
      'deliveryRefresh',
      'delivery.refresh',
      () => {
        refreshDelivery();
      },
      'icon icon-refresh-cw',
    ),
    h('button', {
      type: 'button',
      id: 'deliveryMore',
      text: '⋯',
      tTitle: 'delivery.actionsTitle',
      on: {
        click: (e) => {
          if (popupState.el && popupState.anchor === e.currentTarget) {
            closePopup();
            return;
          }
          openPopup([{ label: tr('delivery.selectErrors'), action: selectDeliveryErrors }], e.currentTarget);
        },
      },
    }),
    button('deliveryHubPick', 'delivery.hubPick', () => {
      pickRunForHub();
    }),
    button(
      'deliverySend',
      'delivery.send',
      () => {
        sendSelectedCopies();
      },
      'primary icon icon-upload',
    ),
    h('span', { cls: 'help-mark', text: '?', tabIndex: 0, tTitle: 'delivery.hint', tAria: 'delivery.helpAria' }),
  ]);
  const chips = h('div', { id: 'deliveryHealth', cls: 'chips health', tAria: 'delivery.healthAria' });
  const result = h('pre', { id: 'deliveryResult', cls: 'result-line', hidden: true });
  const body = h('tbody', { id: 'deliveryBody' });
  wireDeliveryBody(body);
  const table = h('table', { id: 'deliveryTable', cls: 'delivery-table', tAria: 'delivery.tableAria' }, [
    h('thead', { id: 'deliveryHead' }),
    body,
  ]);
  const empty = h('p', { id: 'deliveryEmpty', cls: 'hint', tText: 'delivery.empty', hidden: true });
  const copies = h('section', { id: 'deliveryCopies', cls: 'group delivery-copies', hidden: true }, [
    h('h3', { tText: 'delivery.copiesTitle', dataset: { i18n: 'delivery.copiesTitle' } }),
    h('div', { id: 'deliveryCopiesList' }),
  ]);
  host.append(toolbar, chips, result, h('div', { cls: 'table-scroll' }, table), empty, copies);
  restoreDeliveryChoices();
  updateDeliverySelection();
}

// The delivery tab's result line, hidden while empty.
export function setDeliveryResult(text) {
  const e = byId('deliveryResult');
  if (e) e.hidden = drawResult(e, text) === '';
}

// At each selection: the table, selection, search, filter, copies and result box empty.
export function resetDeliveryTab() {
  deliveryView.loadSeq.next();
  deliveryView.copiesSeq.next();
  deliveryView.data = null;
  deliveryView.rows = [];
  deliveryView.selected = new Set();
  deliveryView.search = '';
  deliveryView.filter = 'all';
  deliveryView.copiesRunId = '';
  deliveryView.markedEl = null;
  if (!byId('deliveryTable')) return;
  byId('deliverySearch').value = '';
  byId('deliveryFilter').value = 'all';
  byId('deliveryHead').replaceChildren();
  byId('deliveryBody').replaceChildren();
  byId('deliveryHealth').replaceChildren();
  byId('deliveryEmpty').hidden = true;
  setDeliveryResult('');
  hideDeliveryCopies();
  updateDeliverySelection();
}

function deliveryRunUsable(a) {
  return a.status === 'ok' && a.file_exists !== false;
}

// "errors" when the run failed, its file is gone or a copy failed; else "pending" when a copy
// waits or the run is in the pending list; else "ok".
function deliveryRunState(a, pendingRuns) {
  const copies = listOf(a.copies);
  if (!deliveryRunUsable(a) || copies.some((c) => c.status === 'failed')) return 'errors';
  if (copies.some((c) => c.status === 'pending') || pendingRuns.has(a.run_id)) return 'pending';
  return 'ok';
}

export function loadDeliveryTable() {
  const project = selectedProjectId();
  if (!project) return Promise.resolve();
  const n = deliveryView.loadSeq.next();
  return bridge.call('Delivery', project).then(
    (v) => {
      if (!deliveryView.loadSeq.current(n) || selectedProjectId() !== project) return;
      const d = isPlainObject(v) ? v : {};
      deliveryView.data = {
        archives: listOf(d.archives),
        storages: listOf(d.storages),
        pending: listOf(d.pending),
        hub_path: typeof d.hub_path === 'string' ? d.hub_path : '',
      };
      const usable = new Set(deliveryView.data.archives.filter(deliveryRunUsable).map((a) => a.run_id));
      deliveryView.selected = new Set([...deliveryView.selected].filter((id) => usable.has(id)));
      if (deliveryView.copiesRunId && !deliveryView.data.archives.some((a) => a.run_id === deliveryView.copiesRunId)) {
        if (selectedRunId() === deliveryView.copiesRunId) setSelectedRun('');
        hideDeliveryCopies();
      }
      drawDelivery();
      projectTabs.reloadAttention();
    },
    (e) => {
      if (deliveryView.loadSeq.current(n)) showError(e);
    },
  );
}

function deliveryChip(level, text, title) {
  return h('span', { cls: 'health-chip ' + level, title }, [h('span', { cls: 'dot' }), h('span', { text })]);
}

export function drawDeliveryHealth() {
  const box = byId('deliveryHealth');
  const d = deliveryView.data;
  const runs = d.archives;
  const local = runs.filter(deliveryRunUsable).length;
  const chips = [
    deliveryChip(local === runs.length ? 'ok' : 'warn', tr('delivery.localChip', { done: local, total: runs.length })),
  ];
  const ok = new Map();
  const failed = new Set();
  for (const a of runs) {
    const seen = new Set();
    for (const c of listOf(a.copies)) {
      if (c.status === 'ok' && !seen.has(c.storage_id)) {
        seen.add(c.storage_id);
        ok.set(c.storage_id, (ok.get(c.storage_id) || 0) + 1);
      } else if (c.status === 'failed') failed.add(c.storage_id);
    }
  }
  for (const s of d.storages) {
    let text = (s.label || '') + ': ' + (ok.get(s.id) || 0) + ' / ' + runs.length;
    if (s.copy_enabled === false || s.copy_locked) text += ' · ' + tr('delivery.copyOff');
    const level = s.last_error ? 'error' : failed.has(s.id) ? 'warn' : 'ok';
    chips.push(deliveryChip(level, text, [s.path || '', programText(s.last_error || '')].filter((x) => x).join('\n')));
  }
  if (d.storages.length === 0) chips.push(deliveryChip('error', tr('delivery.noStorages')));
  chips.push(
    d.hub_path
      ? deliveryChip('ok', tr('delivery.hubConfigured'), d.hub_path)
      : deliveryChip('off', tr('delivery.hubMissing')),
  );
  chips.push(
    deliveryChip(d.pending.length > 0 ? 'warn' : 'ok', tr('delivery.queueJumpShort', { count: d.pending.length })),
  );
  box.replaceChildren(...chips);
}

function deliveryWords() {
  return {
    present: '✓ ' + tr('delivery.present'),
    noFile: tr('delivery.noFile'),
    error: '! ' + tr('delivery.error'),
    fileMissing: tr('delivery.fileMissing'),
    missingChip: tr('archive.missingChip'),
    none: tr('delivery.copyNotCreated'),
    copyOff: tr('delivery.copyOff'),
    queued: tr('delivery.queueChip'),
    copyError: tr('delivery.error'),
    hubNot: tr('delivery.hubNotSent'),
    more: tr('delivery.moreTitle'),
    menuHint: tr('archive.rowMenuHint'),
  };
}

function deliveryCell(text, title, cls) {
  const td = document.createElement('td');
  if (cls) td.className = cls;
  td.textContent = text;
  if (title) td.title = title;
  return td;
}

function latestTime(values) {
  let best = null;
  let bestText = '';
  for (const v of values) {
    if (!v) continue;
    const t = Date.parse(v);
    if (!Number.isNaN(t) && (best === null || t > best)) {
      best = t;
      bestText = v;
    }
  }
  return bestText;
}

function deliveryCopyCell(copy, s, w) {
  const off = s.copy_enabled === false || !!s.copy_locked;
  if (!copy) return deliveryCell('—', off ? w.copyOff : w.none, 'copy none');
  const tip =
    (copy.error ? errorSummaryOf(copy.error) + '\n' : '') + tr('delivery.attempts', { count: countOf(copy.attempts) });
  if (copy.status === 'ok')
    return deliveryCell('✓ ' + formatShortTime(copy.updated_at || copy.created_at), tip, 'copy ok');
  if (copy.status === 'pending') return deliveryCell(w.queued, tip, 'copy pending');
  return deliveryCell(w.copyError, tip, 'copy failed');
}

function deliveryRowElement(a, state, storages, w, t) {
  const usable = deliveryRunUsable(a);
  const name = archiveRowName(a);
  const box = document.createElement('input');
  box.type = 'checkbox';
  box.className = 'delivery-tick';
  box.disabled = !usable;
  box.checked = usable && deliveryView.selected.has(a.run_id);
  box.setAttribute('aria-label', tr('delivery.selectForDelivery', { name }));
  if (!usable && a.file_exists === false) box.title = w.fileMissing;
  const tick = document.createElement('td');
  tick.append(box);
  const cell = document.createElement('td');
  cell.className = 'delivery-name';
  const title = document.createElement('div');
  title.textContent = name;
  if (a.file_exists === false) title.append(historyChip('chip warn', w.missingChip, w.fileMissing));
  const meta = document.createElement('div');
  meta.className = 'meta';
  meta.textContent = historyShortTime(a, t) + ' · ' + (a.folder || '');
  cell.append(title, meta);
  let local;
  if (a.status !== 'ok') local = deliveryCell(w.error, String(a.status || ''), 'local failed');
  else if (a.file_exists === false)
    local = deliveryCell(w.noFile, (a.archive_path || '') + '\n' + w.fileMissing, 'local missing');
  else local = deliveryCell(w.present, '', 'local ok');
  const hub = isPlainObject(a.hub)
    ? deliveryCell(
        '✓ ' + formatShortTime(a.hub.created_at),
        (a.hub.target_machine || '') + ' · ' + (a.hub.storage_id || ''),
        'hub ok',
      )
    : deliveryCell('—', w.hubNot, 'hub none');
  const copies = listOf(a.copies);
  const checked = latestTime(copies.map((c) => c.updated_at).concat([a.file_checked_at])) || a.created_at;
  const more = document.createElement('button');
  more.type = 'button';
  more.className = 'delivery-more';
  more.textContent = '⋯';
  more.title = w.more;
  more.dataset.noHint = '';
  const moreCell = document.createElement('td');
  moreCell.append(more);
  const row = document.createElement('tr');
  row.className =
    'delivery-row' +
    (state === 'errors' ? ' errors' : '') +
    (a.file_exists === false ? ' missing' : '') +
    (box.checked ? ' ticked' : '');
  row.tabIndex = 0;
  row.dataset.runId = a.run_id;
  row.dataset.state = state;
  row.append(tick, cell, deliveryCell(formatMB(a.size_bytes || 0), '', 'num'), local);
  const last = new Map();
  for (const c of copies) last.set(c.storage_id, c);
  for (const s of storages) row.append(deliveryCopyCell(last.get(s.id), s, w));
  row.append(hub, deliveryCell(formatShortTime(checked), '', ''), moreCell);
  return row;
}

export function deliveryHead(storages) {
  const all = h('input', {
    type: 'checkbox',
    id: 'deliveryAll',
    tAria: 'delivery.selectAll',
    on: { change: (e) => tickVisibleDeliveryRows(e.target.checked) },
  });
  const th = (key) => h('th', { text: tr(key), dataset: { i18n: key } });
  const cells = [h('th', {}, all), th('delivery.colArchive'), th('archive.colSize'), th('delivery.colLocal')];
  for (const s of storages) {
    cells.push(
      h('th', { title: s.path || '' }, [
        h('div', { text: s.label || '' }),
        h('div', { cls: 'meta', text: s.path || '' }),
      ]),
    );
  }
  cells.push(th('delivery.colHub'), th('delivery.colChecked'), h('th'));
  return h('tr', {}, cells);
}

// Exported for bench/page/delivery.mjs, which times it.
export function drawDelivery() {
  const body = byId('deliveryBody');
  if (!body || !deliveryView.data) return;
  const d = deliveryView.data;
  drawDeliveryHealth();
  const pendingRuns = new Set(d.pending.map((p) => p.run_id));
  const cols = 7 + d.storages.length;
  const w = deliveryWords();
  const out = [];
  deliveryView.rows = [];
  deliveryView.markedEl = null;
  let lastKey = null;
  let group = null;
  for (const a of d.archives) {
    const t = rowTime(a);
    if (deliveryView.group !== 'none') {
      const g = groupOf(a, t);
      if (g.key !== lastKey) {
        const head = document.createElement('tr');
        head.className = 'delivery-group';
        const td = document.createElement('td');
        td.colSpan = cols;
        td.textContent = g.text();
        head.append(td);
        out.push(head);
        group = { el: head, rows: [] };
        lastKey = g.key;
      }
    }
    const state = deliveryRunState(a, pendingRuns);
    const el = deliveryRowElement(a, state, d.storages, w, t);
    const entry = {
      run: a,
      state,
      el,
      box: el.firstChild.firstChild,
      text: ((a.archive || '') + ' ' + (a.folder || '')).toLowerCase(),
      t,
      group,
    };
    if (group) group.rows.push(entry);
    deliveryView.rows.push(entry);
    out.push(el);
  }
  byId('deliveryHead').replaceChildren(deliveryHead(d.storages));
  body.replaceChildren(...out);
  filterDeliveryRows();
  markSelectedDeliveryRow();
}

function filterDeliveryRows() {
  if (!byId('deliveryBody')) return;
  const q = deliveryView.search.toLowerCase();
  const now = clock.now();
  const cut =
    deliveryView.period === 'week' ? now - 7 * dayMs : deliveryView.period === 'month' ? now - 30 * dayMs : null;
  const f = deliveryView.filter;
  let shown = 0;
  const groups = new Set();
  for (const r of deliveryView.rows) {
    let show = q === '' || r.text.includes(q);
    if (show && f === 'errors') show = r.state === 'errors';
    else if (show && f === 'pending') show = r.state === 'pending';
    else if (show && f === 'uncopied') show = r.state !== 'ok';
    if (show && cut !== null && r.t !== null) show = r.t >= cut;
    r.el.hidden = !show;
    if (show) {
      shown++;
      if (r.group) groups.add(r.group);
    }
    if (r.group && !groups.has(r.group)) r.group.el.hidden = true;
  }
  for (const g of groups) g.el.hidden = false;
  byId('deliveryEmpty').hidden = shown > 0;
  updateDeliverySelection();
}

export function updateDeliverySelection() {
  if (!byId('deliverySelected')) return;
  const count = deliveryView.selected.size;
  byId('deliverySelected').textContent = tr('delivery.selected', { count });
  const busy = copyProgress.active;
  byId('deliverySend').disabled = busy || count === 0;
  byId('deliveryHubPick').disabled = count !== 1;
  const all = byId('deliveryAll');
  if (all) {
    const visible = deliveryView.rows.filter((r) => !r.el.hidden && !r.box.disabled);
    const ticked = visible.filter((r) => r.box.checked).length;
    all.checked = visible.length > 0 && ticked === visible.length;
    all.indeterminate = ticked > 0 && ticked < visible.length;
  }
  for (const r of deliveryView.rows) r.el.classList.toggle('ticked', r.box.checked);
  const jump = byId('deliveryQueueJump');
  jump.hidden = deliveryView.queueCount === 0;
  jump.textContent = tr('delivery.selectedCount', { count: deliveryView.queueCount });
}

function rebuildDeliverySelection() {
  deliveryView.selected = new Set(
    deliveryView.rows.filter((r) => !r.box.disabled && r.box.checked).map((r) => r.run.run_id),
  );
  updateDeliverySelection();
}

// Only the visible enabled rows follow the header box; hidden rows keep their ticks.
function tickVisibleDeliveryRows(on) {
  for (const r of deliveryView.rows) if (!r.el.hidden && !r.box.disabled) r.box.checked = on;
  rebuildDeliverySelection();
}

export function selectDeliveryErrors() {
  const runs = deliveryView.rows.filter((r) => r.state === 'errors' && deliveryRunUsable(r.run));
  if (runs.length === 0) {
    setDeliveryResult(tr('delivery.noCopyErrors'));
    return;
  }
  const ids = new Set(runs.map((r) => r.run.run_id));
  for (const r of deliveryView.rows) r.box.checked = ids.has(r.run.run_id);
  rebuildDeliverySelection();
}

// A row's tooltip, given when the pointer or the focus first reaches it.
function deliveryRowTooltip(a) {
  const failed = listOf(a.copies).find((c) => c.status === 'failed');
  return (failed && failed.error ? errorSummaryOf(failed.error) + '\n' : '') + tr('archive.rowMenuHint');
}

function deliveryRowOf(e) {
  const el = e.target instanceof Element ? e.target.closest('tr.delivery-row') : null;
  if (!el) return null;
  return deliveryView.rows.find((r) => r.el === el) || null;
}

function wireDeliveryBody(body) {
  const hint = (e) => {
    const r = deliveryRowOf(e);
    if (r && !r.el.hasAttribute('title')) r.el.title = deliveryRowTooltip(r.run);
  };
  body.addEventListener('pointerover', hint);
  body.addEventListener('focusin', hint);
  body.addEventListener('change', (e) => {
    if (e.target instanceof HTMLInputElement && e.target.classList.contains('delivery-tick'))
      rebuildDeliverySelection();
  });
  body.addEventListener('click', (e) => {
    const r = deliveryRowOf(e);
    if (!r) return;
    const more = e.target.closest('button.delivery-more');
    if (!more && e.target.closest('input, button, a, select')) return;
    openDeliveryCopies(r.run.run_id, true);
  });
  body.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' && e.key !== ' ') return;
    const r = deliveryRowOf(e);
    if (!r || e.target !== r.el) return;
    e.preventDefault();
    openDeliveryCopies(r.run.run_id, true);
  });
  body.addEventListener('contextmenu', (e) => {
    const r = deliveryRowOf(e);
    if (!r) return;
    e.preventDefault();
    openArchiveRowMenu(
      r.run,
      { x: e.clientX, y: e.clientY },
      {
        onDeleted: () => {
          loadArchiveHistory();
          loadDeliveryTable();
        },
      },
    );
  });
}

function markSelectedDeliveryRow() {
  const id = selectedRunId();
  const r = deliveryView.rows.find((x) => x.run.run_id === id);
  const el = r ? r.el : null;
  if (deliveryView.markedEl === el) return;
  if (deliveryView.markedEl) deliveryView.markedEl.classList.remove('selected');
  if (el) el.classList.add('selected');
  deliveryView.markedEl = el;
}

// The copies of the selected run; an answer for another run, or overtaken, is dropped.
function openDeliveryCopies(runId, scroll) {
  deliveryView.copiesRunId = runId;
  setSelectedRun(runId);
  const panel = byId('deliveryCopies');
  panel.hidden = false;
  if (scroll && panel.scrollIntoView) panel.scrollIntoView({ block: 'nearest' });
  return loadDeliveryCopies();
}

function hideDeliveryCopies() {
  deliveryView.copiesRunId = '';
  if (!byId('deliveryCopies')) return;
  byId('deliveryCopies').hidden = true;
  byId('deliveryCopiesList').replaceChildren();
}

function copyFilesText(files) {
  return files === 2 ? tr('delivery.filesManifest') : tr('delivery.filesCount', { count: countOf(files) });
}

function loadDeliveryCopies() {
  const runId = deliveryView.copiesRunId;
  if (!runId) return Promise.resolve();
  const n = deliveryView.copiesSeq.next();
  return bridge.call('Copies', runId).then(
    (v) => {
      if (!deliveryView.copiesSeq.current(n) || deliveryView.copiesRunId !== runId || selectedRunId() !== runId) return;
      drawDeliveryCopies(listOf(v));
    },
    (e) => {
      if (deliveryView.copiesSeq.current(n)) showError(e);
    },
  );
}

// The copies of the selected run, kept so that a switch of language draws them again.
function drawDeliveryCopies(copies) {
  deliveryView.copies = { runId: deliveryView.copiesRunId, list: copies };
  const list = byId('deliveryCopiesList');
  if (!list) return;
  if (copies.length === 0) {
    list.replaceChildren(h('p', { cls: 'hint', tText: 'copies.none' }));
    return;
  }
  list.replaceChildren(
    ...copies.map((c) => {
      const line = [
        copyStatusWord(c.status),
        copyFilesText(c.files),
        formatSize(c.size_bytes || 0),
        tr('copies.attempts', { count: countOf(c.attempts) }),
      ].join(' · ');
      const kids = [h('div', { cls: 'copy-dest', text: c.dest || '' }), h('div', { cls: 'meta', text: line })];
      if (c.error) kids.push(h('div', { cls: 'copy-error', text: '! ' + errorSummaryOf(c.error) }));
      if (c.status === 'pending' || c.status === 'failed') {
        const key = c.status === 'pending' ? 'queue.send.button' : 'delivery.retry';
        kids.push(
          h('button', {
            type: 'button',
            cls: 'copy-retry',
            text: tr(key),
            on: {
              click: () => {
                retryCopy(c);
              },
            },
          }),
        );
      }
      return h('div', { cls: 'copy-item', dataset: { copyId: c.id || '' } }, kids);
    }),
  );
}

async function retryCopy(c) {
  try {
    const r = await bridge.call('RetryCopy', c.id);
    const v = isPlainObject(r) ? r : {};
    const dest = v.dest || c.dest || '';
    const text = () =>
      v.error
        ? tr('copy.failed') + ' — ' + errorSummaryOf(v.error)
        : tr('delivery.filesCount', { count: countOf(v.files) }) + ', ' + formatSize(v.size_bytes || 0);
    tabResult('archive', () => leveled(tr('delivery.copyPrefix', { dest, text: text() }), v.error ? 'error' : 'info'));
  } catch (e) {
    showError(e);
  }
  await loadDeliveryCopies();
}

// The copy progress of every send: the shared strip, the badge, and the send buttons held.
export const copyProgress = { active: false };

function copySendButtons() {
  return ['deliverySend', 'queueSend', 'storagesSync'].map((id) => byId(id)).filter((b) => b);
}

export function startCopyProgress(text) {
  copyProgress.active = true;
  stripShow(text, { badge: true });
  for (const b of copySendButtons()) b.disabled = true;
}

export function endCopyProgress() {
  copyProgress.active = false;
  stripHide();
  if (byId('storagesSync')) byId('storagesSync').disabled = false;
  updateQueueButtons();
  updateDeliverySelection();
}

// The bar: done copies plus the current copy's byte share, of the total.
function copyProgressPercent(p) {
  const total = countOf(p.total);
  if (total <= 0) return 0;
  const bt = countOf(p.bytes_total);
  const share = bt > 0 ? Math.min(1, countOf(p.bytes_done) / bt) : 0;
  return Math.min(100, Math.round(((countOf(p.done) + share) * 100) / total));
}

function copyProgressText(p) {
  if (p.phase === 'done') return tr('copies.ready', { count: countOf(p.total) });
  const parts = [tr('copies.progress', { done: countOf(p.done), total: countOf(p.total) })];
  if (p.folder) parts.push(String(p.folder));
  if (p.dest) parts.push(tr('queue.send.dest', { dest: String(p.dest) }));
  if (p.phase === 'copy') parts.push(tr('queue.send.phase.copy'));
  const bt = countOf(p.bytes_total);
  if (bt > 0) {
    const bd = countOf(p.bytes_done);
    parts.push(Math.min(100, Math.floor((bd * 100) / bt)) + '%');
    parts.push(tr('queue.send.bytes', { done: formatSize(bd), total: formatSize(bt) }));
  }
  if (p.error) parts.push(tr('copy.failed') + ': ' + errorSummaryOf(String(p.error)));
  return parts.join(' · ');
}

function onCopyProgress(p) {
  if (!selectedProjectId() || !isPlainObject(p)) return;
  stripSet(copyProgressPercent(p), copyProgressText(p));
}

// One line per sent copy.
function sendReportLine(item) {
  let status;
  if (item.already_present) status = tr('copies.alreadyPresent');
  else if (item.status === 'failed' || item.error)
    status = tr('hub.itemError', { error: errorSummaryOf(item.error || '') });
  else status = copyStatusWord(item.status);
  return (item.folder || '') + ' → ' + (item.dest || '') + ': ' + status;
}

export function sendReport(title, v) {
  const items = listOf(v.items);
  const failed = items.filter((i) => i.status === 'failed' || i.error).length;
  const ok = items.length - failed;
  const lines = [tr('delivery.sendResult', { ok, failed })].concat(items.map(sendReportLine));
  return opResult(title, failed > 0 ? 'withErrors' : 'success', lines.join('\n'));
}

// board: an operation that brought archives in, whose tiles show the newest archive.
export function reloadAfterCopies({
  queue = true,
  history = true,
  delivery = true,
  storages = false,
  stats = false,
  board = false,
} = {}) {
  const work = [];
  if (board) work.push(reloadBoardTiles());
  if (queue) work.push(loadSendQueue());
  if (history) work.push(loadArchiveHistory());
  if (delivery) work.push(loadDeliveryTable());
  if (storages) work.push(loadStorages());
  if (stats) work.push(loadFolderStats());
  if (deliveryView.copiesRunId) work.push(loadDeliveryCopies());
  return Promise.all(work);
}

export function reloadBoardTiles() {
  return Promise.resolve(projectTabs.reloadBoard()).catch(showError);
}

export async function sendSelectedCopies() {
  const project = requireProject();
  if (!project) return;
  const ids = [...deliveryView.selected];
  if (ids.length === 0) {
    showError(() => tr('delivery.selectOne'));
    return;
  }
  const start = () => tr('delivery.sendPrefix', { scope: tr('delivery.scopeSelected', { count: ids.length }) });
  startCopyProgress(start());
  const both = (text) => {
    setDeliveryResult(text);
    setStoragesResult(text);
  };
  both(() => start() + ' ' + tr('delivery.dontTurnOff'));
  try {
    const v = await bridge.call('SendSelectedCopies', project, ids);
    both(() => sendReport(tr('delivery.repeatResult'), isPlainObject(v) ? v : {}));
    await reloadAfterCopies({ storages: true, stats: true });
  } catch (e) {
    both(() => opResult(tr('delivery.repeatResult'), 'error', errorDetailOf(e)));
    showError(e);
  } finally {
    endCopyProgress();
  }
}

async function refreshDelivery() {
  const project = requireProject();
  if (!project) return;
  setDeliveryResult(() => tr('storages.checking'));
  try {
    await bridge.call('CheckStorages', project, { verify: false });
  } catch (e) {
    showError(e);
    setDeliveryResult(opResult(tr('storages.main'), 'error', errorDetailOf(e)));
    await loadDeliveryTable();
    return;
  }
  await Promise.all([loadArchiveHistory(), loadDeliveryTable(), loadStorages(), loadSendQueue()]);
  setDeliveryResult(() => tr('delivery.stateRefreshed'));
}

function jumpToQueue() {
  projectTabs.showTab('queue');
  clock.setTimeout(() => {
    if (byId('queueSend')) byId('queueSend').focus();
  }, 120);
}

function pickRunForHub() {
  if (deliveryView.selected.size !== 1) return Promise.resolve();
  return pickArchiveForHub([...deliveryView.selected][0]);
}

export function mountDeliveryPanes() {
  const pane = (name) =>
    document.getElementById('pane-' + name) || document.querySelector('[data-pane="' + name + '"]');
  mountDeliveryTab(pane('delivery'));
  mountQueueTab(pane('queue'));
  mountStoragesTab(pane('storages'));
  mountReportsTab(pane('reports'));
}

// An open copies panel follows the selection: it reloads for the newly selected run (chosen
// here or in the archive history) and closes only when no run of ours is selected.
onRunSelection((id) => {
  markSelectedDeliveryRow();
  if (!deliveryView.copiesRunId || id === deliveryView.copiesRunId) return;
  if (id === '' || id.startsWith('foreign:')) {
    hideDeliveryCopies();
    return;
  }
  deliveryView.copiesRunId = id;
  byId('deliveryCopiesList').replaceChildren();
  loadDeliveryCopies();
});
onBoot(4, () => {
  bridge.on('copy-progress', onCopyProgress);
});
onBoot(8, restoreDeliveryChoices);
onBoot('language', () => {
  if (deliveryView.data) drawDelivery();
  const shown = deliveryView.copies;
  if (shown && shown.runId !== '' && shown.runId === deliveryView.copiesRunId) drawDeliveryCopies(shown.list);
});
