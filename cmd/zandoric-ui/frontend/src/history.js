// The archive history below the archive tab's parameters: the project's runs (and, on demand,
// the foreign files of its archive folder), the manifest view and the restore. Names, paths,
// notes and manifest fields may come from another machine: they go in as text only.

import './cleanup.js';
import { ZandoricI18n } from './i18n/translator.js';
import { clock } from './clock.js';
import { storageGet, storageSet } from './storage.js';
import { bridge, tr } from './bridge.js';
import { byId, h } from './dom.js';
import { formatMB, formatShortTime, formatSize, leveled, newSequence, opResult, pad2 } from './format.js';
import { clearError, errorDetailOf, programText, showError } from './errors.js';
import { isPlainObject } from './settings.js';
import { onBoot } from './boot.js';
import { journalLog, setJournalOpen } from './journal.js';
import { appConfirm } from './dialog.js';
import { projectTabs, selectedProjectId, stripHide, stripSet, stripShow, tabOption, tabResult } from './tabhost.js';
import { archiveRowName, onRunSelection, openArchiveRowMenu, selectedRunId, setSelectedRun } from './runselection.js';
import { loadFolderStats } from './archive.js';

// historyView and drawHistory are exported for bench/page/history.mjs, which times the drawing.
export const historyView = {
  rows: [],
  loaded: false,
  group: 'month',
  period: 'all',
  showForeign: false,
  manifestRunId: '',
  manifestSeq: newSequence(),
  loadSeq: newSequence(),
  restoring: false,
  rowElements: new Map(),
  markedEl: null,
};
export const historyGroups = ['month', 'week', 'none'];
export const historyPeriods = ['all', 'week', 'month'];
export const dayMs = 24 * 60 * 60 * 1000;

function restoreHistoryChoices() {
  const g = storageGet('zandoric.archiveGroup');
  const p = storageGet('zandoric.archivePeriod');
  historyView.group = historyGroups.includes(g) ? g : 'month';
  historyView.period = historyPeriods.includes(p) ? p : 'all';
  historyView.showForeign = storageGet('zandoric.archiveShowForeign') === '1';
  if (byId('historyGroup')) {
    byId('historyGroup').value = historyView.group;
    byId('historyPeriod').value = historyView.period;
    byId('historyShowForeign').checked = historyView.showForeign;
  }
}

export function mountArchiveHistory(host) {
  if (!host || byId('historyTable')) return;
  const choice = (id, labelKey, values, onChange) =>
    h('label', { cls: 'field inline' }, [
      h('span', { text: tr(labelKey), dataset: { i18n: labelKey } }),
      h(
        'select',
        { id, on: { change: onChange } },
        values.map(([v, k]) => tabOption(v, k)),
      ),
    ]);
  const controls = h('div', { cls: 'history-controls' }, [
    choice(
      'historyPeriod',
      'archive.period',
      [
        ['all', 'archive.periodAll'],
        ['week', 'archive.periodWeek'],
        ['month', 'archive.periodMonth'],
      ],
      (e) => {
        historyView.period = e.target.value;
        storageSet('zandoric.archivePeriod', historyView.period);
        drawHistory();
      },
    ),
    h('label', { cls: 'check' }, [
      h('input', {
        type: 'checkbox',
        id: 'historyShowForeign',
        on: {
          change: (e) => {
            historyView.showForeign = e.target.checked;
            storageSet('zandoric.archiveShowForeign', historyView.showForeign ? '1' : '0');
            drawHistory();
          },
        },
      }),
      h('span', { tText: 'archive.showForeign', dataset: { i18n: 'archive.showForeign' } }),
    ]),
    choice(
      'historyGroup',
      'archive.group',
      [
        ['month', 'archive.groupMonth'],
        ['week', 'archive.groupWeek'],
        ['none', 'archive.groupNone'],
      ],
      (e) => {
        historyView.group = e.target.value;
        storageSet('zandoric.archiveGroup', historyView.group);
        drawHistory();
      },
    ),
  ]);
  const selection = h('div', { cls: 'history-selection' }, [
    h('span', { id: 'historySelection', cls: 'selection-line', tText: 'archive.selectRow' }),
    h('button', {
      type: 'button',
      id: 'historyManifest',
      disabled: true,
      tText: 'archive.manifest',
      dataset: { i18n: 'archive.manifest' },
      on: {
        click: () => {
          showManifest();
        },
      },
    }),
    h('button', {
      type: 'button',
      id: 'historyRestore',
      disabled: true,
      tText: 'archive.restore',
      dataset: { i18n: 'archive.restore' },
      on: {
        click: () => {
          restoreSelectedRun();
        },
      },
    }),
  ]);
  const head = h(
    'thead',
    {},
    h(
      'tr',
      {},
      [['archive.colArchive'], ['archive.colDate'], ['archive.colSize']].map(([k]) =>
        h('th', { text: tr(k), dataset: { i18n: k } }),
      ),
    ),
  );
  const body = h('tbody', { id: 'historyBody' });
  wireHistoryBody(body);
  const table = h('table', { id: 'historyTable', cls: 'history-table', tAria: 'archive.tableAria' }, [head, body]);
  const hint = h('p', { id: 'historyHint', cls: 'hint', tText: 'archive.hint', dataset: { i18n: 'archive.hint' } });
  const manifest = h('pre', { id: 'archiveManifest', cls: 'manifest-view', hidden: true });
  const block = h('div', { id: 'historyBlock', cls: 'history', hidden: true }, [
    controls,
    selection,
    table,
    hint,
    manifest,
  ]);
  host.append(block);
  restoreHistoryChoices();
}

// At each selection the list and the manifest are emptied.
export function resetArchiveHistory() {
  historyView.loadSeq.next();
  historyView.manifestSeq.next();
  historyView.rows = [];
  historyView.manifestRunId = '';
  if (byId('historyBody')) byId('historyBody').replaceChildren();
  historyView.rowElements = new Map();
  historyView.markedEl = null;
  hideManifest();
}

// Scrolls the run's row into the part of its pane that nothing lies over.
export function revealHistoryRun(runId) {
  const body = byId('historyBody');
  const row = body && [...body.rows].find((r) => r.dataset.runId === runId);
  if (row) row.scrollIntoView({ block: 'nearest' });
}

export function loadArchiveHistory() {
  const project = selectedProjectId();
  if (!project) return Promise.resolve();
  const n = historyView.loadSeq.next();
  return bridge.call('Archives', project).then(
    (rows) => {
      if (!historyView.loadSeq.current(n) || selectedProjectId() !== project) return;
      historyView.rows = (Array.isArray(rows) ? rows : []).filter(isPlainObject);
      historyView.loaded = true;
      drawHistory();
    },
    (e) => {
      if (!historyView.loadSeq.current(n)) return;
      showError(e);
    },
  );
}

export function rowTime(row) {
  if (!row.created_at) return null;
  const t = Date.parse(row.created_at);
  return Number.isNaN(t) ? null : t;
}

function shownHistoryRows() {
  const now = clock.now();
  const cut =
    historyView.period === 'week' ? now - 7 * dayMs : historyView.period === 'month' ? now - 30 * dayMs : null;
  return historyView.rows.filter((r) => {
    if (r.foreign && !historyView.showForeign) return false;
    if (cut === null || r.foreign) return true;
    const t = rowTime(r);
    return t === null || t >= cut;
  });
}

function capitalized(text) {
  return text ? text.charAt(0).toLocaleUpperCase(ZandoricI18n.language) + text.slice(1) : text;
}

// The Monday of the local week of a time, and the ISO week number of that Monday.
function weekOf(t) {
  const d = new Date(t);
  const monday = new Date(d.getFullYear(), d.getMonth(), d.getDate() - ((d.getDay() + 6) % 7));
  const thursday = new Date(monday.getFullYear(), monday.getMonth(), monday.getDate() + 3);
  const jan1 = new Date(thursday.getFullYear(), 0, 1);
  const week = 1 + Math.floor(Math.round((thursday - jan1) / dayMs) / 7);
  return { monday, week };
}

// Formatters are dear to build: one of each per language.
const historyFormats = { lang: '', month: null, dayMonth: null };

function historyFormat(kind) {
  const lang = ZandoricI18n.language;
  if (historyFormats.lang !== lang) {
    historyFormats.lang = lang;
    historyFormats.month = new Intl.DateTimeFormat(lang, { month: 'long', year: 'numeric' });
    historyFormats.dayMonth = new Intl.DateTimeFormat(lang, { day: 'numeric', month: 'short' });
  }
  return historyFormats[kind];
}

// The group of a row: its key, and a function giving the heading (built once per group).
export function groupOf(row, t) {
  if (t === null) return { key: 'none', text: () => tr('archive.noDate') };
  const d = new Date(t);
  if (historyView.group === 'month') {
    return { key: d.getFullYear() + '-' + d.getMonth(), text: () => capitalized(historyFormat('month').format(d)) };
  }
  const monday = new Date(d.getFullYear(), d.getMonth(), d.getDate() - ((d.getDay() + 6) % 7));
  return {
    key: monday.getFullYear() + '-' + monday.getMonth() + '-' + monday.getDate(),
    text: () => {
      const { week } = weekOf(t);
      const sunday = new Date(monday.getFullYear(), monday.getMonth(), monday.getDate() + 6);
      const dm = historyFormat('dayMonth');
      return tr('archive.weekTitle', {
        week,
        range: dm.format(monday) + ' — ' + dm.format(sunday) + ' ' + sunday.getFullYear(),
      });
    },
  };
}

// The fixed words of a row, taken once per drawing.
function historyWords() {
  return {
    foreign: tr('archive.statusForeign'),
    ok: tr('archive.statusOk'),
    failed: tr('archive.statusFailed'),
    foreignHint: tr('archive.foreignHint'),
    missing: tr('archive.missingChip'),
    missingHint: tr('archive.missingHint'),
    menuHint: tr('archive.rowMenuHint'),
    noteAria: tr('archive.noteIconAria'),
  };
}

function historyRowDescription(row, words, time, mb) {
  const w = words || historyWords();
  const when = time === undefined ? formatShortTime(row.created_at) : time;
  const size = mb === undefined ? formatMB(row.size_bytes || 0) : mb;
  if (row.foreign) return when + ' · ' + w.foreign + ' · ' + size;
  let text =
    when +
    ' · ' +
    (row.status === 'ok' ? w.ok : w.failed) +
    ' · ' +
    tr('archive.meta.files', { count: row.files || 0 }) +
    ' · ' +
    size;
  if (row.parts > 1) text += ' · ' + tr('archive.meta.parts', { count: row.parts });
  if (row.copies > 0) {
    text += ' · ' + tr('archive.meta.copies', { count: row.copies });
    if (row.pending_copies > 0) text += ' (' + tr('archive.meta.pending', { count: row.pending_copies }) + ')';
  }
  return text;
}

function historyCell(text, cls) {
  const td = document.createElement('td');
  if (cls) td.className = cls;
  td.textContent = text;
  return td;
}

export function historyChip(cls, text, title) {
  const span = document.createElement('span');
  span.className = cls;
  span.textContent = text;
  span.title = title;
  return span;
}

// The short time of a row from its time already read (the same text as formatShortTime).
export function historyShortTime(row, t) {
  if (t === null) return formatShortTime(row.created_at);
  const d = new Date(t);
  return pad2(d.getDate()) + '.' + pad2(d.getMonth() + 1) + ' ' + pad2(d.getHours()) + ':' + pad2(d.getMinutes());
}

function historyRowElement(row, words, t) {
  const name = archiveRowName(row);
  const gone = row.file_exists === false;
  const time = historyShortTime(row, t);
  const mb = formatMB(row.size_bytes || 0);
  const cell = document.createElement('td');
  cell.className = 'history-name';
  cell.textContent = name;
  if (row.note && !row.foreign) {
    const mark = historyChip('note-mark', '✎', tr('archive.noteIconTitle', { note: row.note }));
    mark.setAttribute('aria-label', words.noteAria);
    cell.append(mark);
  }
  if (row.foreign) cell.append(historyChip('chip', words.foreign, words.foreignHint));
  if (gone) cell.append(historyChip('chip warn', words.missing, words.missingHint));
  const tr_ = document.createElement('tr');
  tr_.className = 'history-row' + (row.status === 'failed' ? ' failed' : '');
  tr_.tabIndex = 0;
  tr_.dataset.runId = row.run_id;
  tr_.append(cell, historyCell(time, ''), historyCell(mb, 'num'));
  return tr_;
}

// A row's tooltip, given when the pointer or the focus first reaches it (a long history
// draws faster without 1,000 tooltips nobody reads).
function historyRowTooltip(row) {
  const words = historyWords();
  let tip = archiveRowName(row) + '\n' + historyRowDescription(row, words);
  if (row.file_exists === false) tip += '\n' + words.missingHint;
  return tip + '\n' + words.menuHint;
}

// One set of listeners on the table body serves every row.
function historyRowOf(e) {
  const tr_ = e.target instanceof Element ? e.target.closest('tr.history-row') : null;
  if (!tr_) return null;
  return historyView.rows.find((r) => r.run_id === tr_.dataset.runId) || null;
}

function wireHistoryBody(body) {
  const hint = (e) => {
    const tr_ = e.target instanceof Element ? e.target.closest('tr.history-row') : null;
    if (!tr_ || tr_.hasAttribute('title')) return;
    const row = historyView.rows.find((r) => r.run_id === tr_.dataset.runId);
    if (row) tr_.title = historyRowTooltip(row);
  };
  body.addEventListener('pointerover', hint);
  body.addEventListener('focusin', hint);
  body.addEventListener('click', (e) => {
    const row = historyRowOf(e);
    if (row) selectHistoryRow(row.run_id);
  });
  body.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' && e.key !== ' ') return;
    const row = historyRowOf(e);
    if (!row) return;
    e.preventDefault();
    selectHistoryRow(row.run_id);
  });
  body.addEventListener('contextmenu', (e) => {
    const row = historyRowOf(e);
    if (!row) return;
    e.preventDefault();
    openArchiveRowMenu(row, { x: e.clientX, y: e.clientY }, { onDeleted: afterRecordDeleted });
  });
}

function afterRecordDeleted() {
  loadArchiveHistory();
  projectTabs.reloadDelivery();
}

export function drawHistory() {
  const body = byId('historyBody');
  if (!body) return;
  byId('historyBlock').hidden = !historyView.loaded;
  const rows = shownHistoryRows();
  if (rows.length === 0) {
    const hasRuns = historyView.rows.some((r) => !r.foreign);
    const key = hasRuns && historyView.period !== 'all' ? 'archive.emptyPeriod' : 'archive.empty';
    body.replaceChildren(h('tr', { cls: 'history-empty' }, h('td', { colSpan: 3, text: tr(key) })));
    historyView.rowElements = new Map();
    historyView.markedEl = null;
    byId('historyHint').hidden = true;
    setSelectedRun('');
    markSelectedHistoryRow();
    return;
  }
  byId('historyHint').hidden = false;
  if (!rows.some((r) => r.run_id === selectedRunId())) setSelectedRun(rows[0].run_id);
  const out = [];
  const words = historyWords();
  historyView.rowElements = new Map();
  historyView.markedEl = null;
  let lastKey = null;
  for (const row of rows) {
    const t = rowTime(row);
    if (historyView.group !== 'none') {
      const g = groupOf(row, t);
      if (g.key !== lastKey) {
        out.push(h('tr', { cls: 'history-group' }, h('td', { colSpan: 3, text: g.text() })));
        lastKey = g.key;
      }
    }
    const el = historyRowElement(row, words, t);
    historyView.rowElements.set(row.run_id, el);
    out.push(el);
  }
  body.replaceChildren(...out);
  markSelectedHistoryRow();
}

function selectedHistoryRow() {
  const id = selectedRunId();
  return historyView.rows.find((r) => r.run_id === id) || null;
}

function selectHistoryRow(id) {
  setSelectedRun(id);
}

// Marks the selected run; also what the shared selection's listeners run here.
function markSelectedHistoryRow() {
  const body = byId('historyBody');
  if (!body) return;
  const id = selectedRunId();
  const el = historyView.rowElements.get(id) || null;
  if (historyView.markedEl !== el) {
    if (historyView.markedEl) {
      historyView.markedEl.classList.remove('selected');
      historyView.markedEl.removeAttribute('aria-selected');
    }
    if (el) {
      el.classList.add('selected');
      el.setAttribute('aria-selected', 'true');
    }
    historyView.markedEl = el;
  }
  const row = selectedHistoryRow();
  if (historyView.manifestRunId && (!row || row.run_id !== historyView.manifestRunId)) hideManifest();
  byId('historySelection').textContent = row
    ? archiveRowName(row) + ' · ' + historyRowDescription(row)
    : tr('archive.selectRow');
  updateHistoryButtons();
}

function updateHistoryButtons() {
  const row = selectedHistoryRow();
  const usable = !!row && row.status === 'ok' && !historyView.restoring;
  if (byId('historyManifest')) {
    byId('historyManifest').disabled = !usable;
    byId('historyRestore').disabled = !usable;
  }
}

function hideManifest() {
  historyView.manifestRunId = '';
  const view = byId('archiveManifest');
  if (view) {
    view.textContent = '';
    view.hidden = true;
  }
}

// The manifest as lines of text; every field may come from another machine.
function manifestLines(m) {
  const list = (v) => (Array.isArray(v) ? v.filter(isPlainObject) : []);
  const parts = list(m.part_list);
  const partSet = (m.parts || 0) > 1 || parts.length > 0 || m.kind === 'partset';
  const lines = [];
  lines.push(
    tr('manifest.archive', { name: m.archive || '' }) +
      ' (' +
      tr(partSet ? 'manifest.partset' : 'manifest.single') +
      ')',
  );
  lines.push(tr('manifest.run') + ': ' + (m.run_id || ''));
  lines.push(tr('manifest.project') + ': ' + (m.workspace || '') + ' / ' + (m.project_folder || ''));
  lines.push(
    tr('manifest.machine') + ': ' + (m.machine || '—') + (m.machine_alias ? ' (' + m.machine_alias + ')' : ''),
  );
  lines.push(tr('manifest.created') + ': ' + formatShortTime(m.created_at));
  let head = tr('manifest.filesHead', { files: m.files || 0, size: formatSize(m.size_bytes || 0) });
  if ((m.parts || 0) > 1) head += tr('manifest.partsSuffix', { parts: m.parts });
  lines.push(head);
  lines.push('SHA-256: ' + (m.sha256 ? m.sha256 : partSet ? tr('manifest.shaParts') : '—'));
  if (m.note_file) lines.push(tr('manifest.note') + ': ' + m.note_file);
  for (const p of parts) {
    lines.push(
      '  ' +
        tr('manifest.part', {
          index: p.index,
          name: p.name || '',
          size: formatSize(p.size_bytes || 0),
          files: p.files || 0,
        }),
    );
    if (p.sha256) lines.push('    SHA-256: ' + p.sha256);
  }
  lines.push('', tr('manifest.files'));
  for (const f of list(m.file_list)) {
    lines.push(
      '  ' +
        (f.path || '') +
        ' — ' +
        formatSize(f.size_bytes || 0) +
        (partSet && f.part ? tr('manifest.filePart', { part: f.part }) : ''),
    );
  }
  for (const w of Array.isArray(m.warnings) ? m.warnings : []) lines.push('  ! ' + programText(w));
  return lines;
}

async function showManifest() {
  const row = selectedHistoryRow();
  if (!row || row.status !== 'ok') return;
  const n = historyView.manifestSeq.next();
  let m;
  try {
    m = await bridge.call('ArchiveManifest', row.run_id);
  } catch (e) {
    if (historyView.manifestSeq.current(n)) showError(e);
    return;
  }
  if (!historyView.manifestSeq.current(n) || selectedRunId() !== row.run_id) return;
  const view = byId('archiveManifest');
  historyView.manifestRunId = row.run_id;
  historyView.manifest = isPlainObject(m) ? m : {};
  view.textContent = manifestLines(historyView.manifest).join('\n');
  view.hidden = false;
  view.scrollTop = 0;
  // Below a long history the view would open out of sight: the panel scrolls to it.
  view.scrollIntoView({ block: 'nearest' });
}

function onRestoreProgress(p) {
  if (!historyView.restoring || !isPlainObject(p)) return;
  const n = (v) => (Number.isFinite(v) ? v : 0);
  let percent = 0;
  if (n(p.total_bytes) > 0) percent = (n(p.bytes) * 100) / n(p.total_bytes);
  else if (n(p.total_files) > 0) percent = (n(p.files) * 100) / n(p.total_files);
  let text = tr('progress.restore', { files: n(p.files), total: n(p.total_files), size: formatSize(n(p.bytes)) });
  if (n(p.parts) > 1) text += ' · ' + tr('progress.restorePart', { part: n(p.part) || 1, parts: n(p.parts) });
  stripSet(Math.min(100, percent), text);
}

function restoreReport(r, target, status) {
  const v = isPlainObject(r) ? r : {};
  let head = tr('report.restoreSummary', { files: v.files || 0, size: formatSize(v.size_bytes || 0) });
  if ((v.total_parts || 0) > 1) head += tr('report.restoreParts', { parts: v.parts || 0, total: v.total_parts });
  const lines = [head, tr('report.restoreTarget', { target: v.target || target }), tr('report.restoreVerified')];
  for (const w of Array.isArray(v.warnings) ? v.warnings : []) lines.push('  ! ' + programText(w));
  return opResult(tr('archive.restoreTitle'), status, lines.join('\n'));
}

async function restoreSelectedRun() {
  const row = selectedHistoryRow();
  if (!row || row.status !== 'ok' || historyView.restoring) return;
  let target;
  try {
    target = await bridge.call('PickRestoreFolder');
  } catch (e) {
    showError(e);
    return;
  }
  if (typeof target !== 'string' || target === '') return;
  const name = row.archive || row.folder || row.run_id;
  const ok = await appConfirm(
    tr('archive.restoreConfirm') +
      '\n\n' +
      tr('manifest.archive', { name }) +
      '\n' +
      tr('archive.restoreWhere', { target }) +
      '\n\n' +
      tr('archive.restoreInside'),
    { kind: 'warning', title: tr('archive.restoreTitle'), okText: tr('archive.restore') },
  );
  if (!ok) return;
  clearError();
  historyView.restoring = true;
  updateHistoryButtons();
  stripShow(tr('progress.restorePreparing'), { badge: true });
  try {
    const r = await bridge.call('RestoreArchiveRun', row.run_id, target, { partial: false });
    tabResult('archive', () => restoreReport(r, target, 'success'));
  } catch (e) {
    stripHide();
    await offerPartialRestore(row, target, e);
  } finally {
    historyView.restoring = false;
    stripHide();
    updateHistoryButtons();
  }
}

// Only a set with a missing part can be restored in part: the program says so by its code.
async function offerPartialRestore(row, target, err) {
  const text = errorDetailOf(err);
  const offer = err && err.code === 'missing_part';
  const accepted =
    offer &&
    (await appConfirm(tr('archive.restorePartialTitle') + '\n' + text + '\n\n' + tr('archive.restorePartialConfirm'), {
      kind: 'warning',
      title: tr('common.restore'),
      okText: tr('archive.restorePartialOk'),
    }));
  if (!accepted) {
    tabResult('archive', () => opResult(tr('archive.restoreTitle'), 'cancelled', tr('archive.restorePartialFailed')));
    showError(err);
    return;
  }
  stripShow(tr('progress.restorePartial'), { badge: true });
  try {
    const r = await bridge.call('RestoreArchiveRun', row.run_id, target, { partial: true });
    tabResult('archive', () => restoreReport(r, target, 'partial'));
  } catch (e) {
    tabResult('archive', () => opResult(tr('archive.restoreTitle'), 'error', errorDetailOf(e)));
    showError(e);
  }
}

// "Обновить историю": archives found in the archive folder join the history.
export async function refreshArchiveHistory() {
  const project = selectedProjectId();
  if (!project) {
    showError(() => tr('error.selectProject'));
    return;
  }
  const verify = !!(byId('archiveVerify') && byId('archiveVerify').checked);
  let r;
  try {
    r = await bridge.call('ImportArchives', project, { verify });
  } catch (e) {
    tabResult('archive', () => opResult(tr('archive.copiesRetry'), 'error', errorDetailOf(e)));
    showError(e);
    return;
  }
  const v = isPlainObject(r) ? r : {};
  const n = (x) => (Number.isFinite(x) ? x : 0);
  const warnings = Array.isArray(v.warnings) ? v.warnings.map(String) : [];
  // Drawn again in the language switched to, as are the warnings' journal entries.
  const result = () => {
    const lines = [];
    if (n(v.imported) === 0) {
      lines.push(tr('archive.importNoNew', { existing: n(v.existing) }));
      if (n(v.skipped) > 0) lines.push(tr('archive.importSkipped', { skipped: n(v.skipped) }));
    } else {
      lines.push(
        tr('archive.importSummary', { imported: n(v.imported), existing: n(v.existing), skipped: n(v.skipped) }),
      );
    }
    for (const w of warnings) lines.push('  ! ' + programText(w));
    return leveled(lines.join('\n'), warnings.length || n(v.skipped) > 0 ? 'warn' : 'info');
  };
  for (const w of warnings)
    journalLog(
      'warn',
      () => programText(w),
      () => tr('journal.sourceArchive'),
    );
  tabResult('archive', result);
  if (warnings.length) setJournalOpen(true);
  await Promise.all([loadArchiveHistory(), Promise.resolve(projectTabs.reloadDelivery()), loadFolderStats()]);
}

onRunSelection(() => markSelectedHistoryRow());
onBoot(4, () => {
  bridge.on('restore-progress', onRestoreProgress);
});
onBoot(8, restoreHistoryChoices);
onBoot('language', () => {
  if (historyView.loaded) drawHistory();
  const view = byId('archiveManifest');
  if (view && !view.hidden && historyView.manifestRunId !== '' && historyView.manifest)
    view.textContent = manifestLines(historyView.manifest).join('\n');
});
