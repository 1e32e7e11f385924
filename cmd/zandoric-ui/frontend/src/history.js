// The archive history below the archive tab's parameters: the project's runs (and, on demand,
// the foreign files of its archive folder), the manifest view and the restore. Names, paths,
// notes and manifest fields may come from another machine: they go in as text only.
const historyView = {
  rows: [], loaded: false, group: 'month', period: 'all', showForeign: false,
  manifestRunId: '', manifestSeq: newSequence(), loadSeq: newSequence(), restoring: false,
};
const historyGroups = ['month', 'week', 'none'];
const historyPeriods = ['all', 'week', 'month'];
const dayMs = 24 * 60 * 60 * 1000;

const $h = (id) => document.getElementById(id);

function restoreHistoryChoices() {
  const g = storageGet('zandoric.archiveGroup');
  const p = storageGet('zandoric.archivePeriod');
  historyView.group = historyGroups.includes(g) ? g : 'month';
  historyView.period = historyPeriods.includes(p) ? p : 'all';
  historyView.showForeign = storageGet('zandoric.archiveShowForeign') === '1';
  if ($h('historyGroup')) {
    $h('historyGroup').value = historyView.group;
    $h('historyPeriod').value = historyView.period;
    $h('historyShowForeign').checked = historyView.showForeign;
  }
}

function mountArchiveHistory(host) {
  if (!host || $h('historyTable')) return;
  const choice = (id, labelKey, values, onChange) => tabEl('label', { cls: 'field inline' }, [
    tabEl('span', { text: tr(labelKey), dataset: { i18n: labelKey } }),
    tabEl('select', { id, on: { change: onChange } }, values.map(([v, k]) => tabOption(v, k))),
  ]);
  const controls = tabEl('div', { cls: 'history-controls' }, [
    choice('historyPeriod', 'archive.period', [['all', 'archive.periodAll'], ['week', 'archive.periodWeek'], ['month', 'archive.periodMonth']], (e) => {
      historyView.period = e.target.value;
      storageSet('zandoric.archivePeriod', historyView.period);
      drawHistory();
    }),
    tabEl('label', { cls: 'check' }, [tabEl('input', { type: 'checkbox', id: 'historyShowForeign', on: { change: (e) => {
      historyView.showForeign = e.target.checked;
      storageSet('zandoric.archiveShowForeign', historyView.showForeign ? '1' : '0');
      drawHistory();
    } } }), tabEl('span', { text: tr('archive.showForeign'), dataset: { i18n: 'archive.showForeign' } })]),
    choice('historyGroup', 'archive.group', [['month', 'archive.groupMonth'], ['week', 'archive.groupWeek'], ['none', 'archive.groupNone']], (e) => {
      historyView.group = e.target.value;
      storageSet('zandoric.archiveGroup', historyView.group);
      drawHistory();
    }),
  ]);
  const selection = tabEl('div', { cls: 'history-selection' }, [
    tabEl('span', { id: 'historySelection', cls: 'selection-line', text: tr('archive.selectRow') }),
    tabEl('button', { type: 'button', id: 'historyManifest', disabled: true, text: tr('archive.manifest'), dataset: { i18n: 'archive.manifest' }, on: { click: () => { showManifest(); } } }),
    tabEl('button', { type: 'button', id: 'historyRestore', disabled: true, text: tr('archive.restore'), dataset: { i18n: 'archive.restore' }, on: { click: () => { restoreSelectedRun(); } } }),
  ]);
  const head = tabEl('thead', {}, tabEl('tr', {}, [['archive.colArchive'], ['archive.colDate'], ['archive.colSize']].map(([k]) => tabEl('th', { text: tr(k), dataset: { i18n: k } }))));
  const table = tabEl('table', { id: 'historyTable', cls: 'history-table', 'aria-label': tr('archive.tableAria') }, [head, tabEl('tbody', { id: 'historyBody' })]);
  const hint = tabEl('p', { id: 'historyHint', cls: 'hint', text: tr('archive.hint'), dataset: { i18n: 'archive.hint' } });
  const manifest = tabEl('pre', { id: 'archiveManifest', cls: 'manifest-view', hidden: true });
  const block = tabEl('div', { id: 'historyBlock', cls: 'history', hidden: true }, [controls, selection, table, hint, manifest]);
  host.append(block);
  restoreHistoryChoices();
}

// At each selection the list and the manifest are emptied.
function resetArchiveHistory() {
  historyView.loadSeq.next();
  historyView.manifestSeq.next();
  historyView.rows = [];
  historyView.manifestRunId = '';
  if ($h('historyBody')) $h('historyBody').replaceChildren();
  hideManifest();
}

function loadArchiveHistory() {
  const project = selectedProjectId();
  if (!project) return Promise.resolve();
  const n = historyView.loadSeq.next();
  return bridge.call('Archives', project).then((rows) => {
    if (!historyView.loadSeq.current(n) || selectedProjectId() !== project) return;
    historyView.rows = (Array.isArray(rows) ? rows : []).filter(isPlainObject);
    historyView.loaded = true;
    drawHistory();
  }, (e) => {
    if (!historyView.loadSeq.current(n)) return;
    showError(e);
  });
}

function rowTime(row) {
  if (!row.created_at) return null;
  const t = Date.parse(row.created_at);
  return Number.isNaN(t) ? null : t;
}

function shownHistoryRows() {
  const now = clock.now();
  const cut = historyView.period === 'week' ? now - 7 * dayMs : (historyView.period === 'month' ? now - 30 * dayMs : null);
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

function groupHeading(row) {
  const t = rowTime(row);
  if (t === null) return { key: 'none', text: tr('archive.noDate') };
  const lang = ZandoricI18n.language;
  if (historyView.group === 'month') {
    const d = new Date(t);
    return { key: d.getFullYear() + '-' + d.getMonth(), text: capitalized(new Intl.DateTimeFormat(lang, { month: 'long', year: 'numeric' }).format(d)) };
  }
  const { monday, week } = weekOf(t);
  const sunday = new Date(monday.getFullYear(), monday.getMonth(), monday.getDate() + 6);
  const dm = new Intl.DateTimeFormat(lang, { day: 'numeric', month: 'short' });
  const range = dm.format(monday) + ' — ' + dm.format(sunday) + ' ' + sunday.getFullYear();
  return { key: monday.toDateString(), text: tr('archive.weekTitle', { week, range }) };
}

function historyRowDescription(row) {
  const size = formatMB(row.size_bytes || 0);
  if (row.foreign) return [formatShortTime(row.created_at), tr('archive.statusForeign'), size].join(' · ');
  const parts = [formatShortTime(row.created_at), tr(row.status === 'ok' ? 'archive.statusOk' : 'archive.statusFailed'),
    tr('archive.meta.files', { count: row.files || 0 }), size];
  if (row.parts > 1) parts.push(tr('archive.meta.parts', { count: row.parts }));
  if (row.copies > 0) {
    let copies = tr('archive.meta.copies', { count: row.copies });
    if (row.pending_copies > 0) copies += ' (' + tr('archive.meta.pending', { count: row.pending_copies }) + ')';
    parts.push(copies);
  }
  return parts.join(' · ');
}

function historyRowElement(row) {
  const name = archiveRowName(row);
  const gone = row.file_exists === false;
  const cell = tabEl('td', { cls: 'history-name' }, [tabEl('span', { cls: 'name', text: name })]);
  if (row.note && !row.foreign) {
    cell.append(tabEl('span', { cls: 'note-mark', text: '✎', title: tr('archive.noteIconTitle', { note: row.note }), 'aria-label': tr('archive.noteIconAria') }));
  }
  if (row.foreign) cell.append(tabEl('span', { cls: 'chip', text: tr('archive.statusForeign'), title: tr('archive.foreignHint') }));
  if (gone) cell.append(tabEl('span', { cls: 'chip warn', text: tr('archive.missingChip'), title: tr('archive.missingHint') }));
  const tip = [name, historyRowDescription(row)];
  if (gone) tip.push(tr('archive.missingHint'));
  tip.push(tr('archive.rowMenuHint'));
  const tr_ = tabEl('tr', { cls: 'history-row' + (row.status === 'failed' ? ' failed' : ''), tabIndex: 0, title: tip.join('\n'), dataset: { runId: row.run_id } }, [
    cell, tabEl('td', { text: formatShortTime(row.created_at) }), tabEl('td', { cls: 'num', text: formatMB(row.size_bytes || 0) }),
  ]);
  tr_.addEventListener('click', () => selectHistoryRow(row.run_id));
  tr_.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      selectHistoryRow(row.run_id);
    }
  });
  tr_.addEventListener('contextmenu', (e) => {
    e.preventDefault();
    openArchiveRowMenu(row, { x: e.clientX, y: e.clientY }, { onDeleted: afterRecordDeleted });
  });
  return tr_;
}

function afterRecordDeleted() {
  loadArchiveHistory();
  projectTabs.reloadDelivery();
}

function drawHistory() {
  const body = $h('historyBody');
  if (!body) return;
  $h('historyBlock').hidden = !historyView.loaded;
  const rows = shownHistoryRows();
  if (rows.length === 0) {
    const hasRuns = historyView.rows.some((r) => !r.foreign);
    const key = hasRuns && historyView.period !== 'all' ? 'archive.emptyPeriod' : 'archive.empty';
    body.replaceChildren(tabEl('tr', { cls: 'history-empty' }, tabEl('td', { colSpan: 3, text: tr(key) })));
    $h('historyHint').hidden = true;
    setSelectedRun('');
    markSelectedHistoryRow();
    return;
  }
  $h('historyHint').hidden = false;
  if (!rows.some((r) => r.run_id === selectedRunId())) setSelectedRun(rows[0].run_id);
  const out = [];
  let lastKey = null;
  for (const row of rows) {
    if (historyView.group !== 'none') {
      const g = groupHeading(row);
      if (g.key !== lastKey) {
        out.push(tabEl('tr', { cls: 'history-group' }, tabEl('td', { colSpan: 3, text: g.text })));
        lastKey = g.key;
      }
    }
    out.push(historyRowElement(row));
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
  const body = $h('historyBody');
  if (!body) return;
  const id = selectedRunId();
  for (const tr_ of body.querySelectorAll('tr.history-row')) {
    const on = tr_.dataset.runId === id;
    tr_.classList.toggle('selected', on);
    tr_.setAttribute('aria-selected', on ? 'true' : 'false');
  }
  const row = selectedHistoryRow();
  if (historyView.manifestRunId && (!row || row.run_id !== historyView.manifestRunId)) hideManifest();
  $h('historySelection').textContent = row ? archiveRowName(row) + ' · ' + historyRowDescription(row) : tr('archive.selectRow');
  updateHistoryButtons();
}

function updateHistoryButtons() {
  const row = selectedHistoryRow();
  const usable = !!row && row.status === 'ok' && !historyView.restoring;
  if ($h('historyManifest')) {
    $h('historyManifest').disabled = !usable;
    $h('historyRestore').disabled = !usable;
  }
}

function hideManifest() {
  historyView.manifestRunId = '';
  const view = $h('archiveManifest');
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
  lines.push(tr('manifest.archive', { name: m.archive || '' }) + ' (' + tr(partSet ? 'manifest.partset' : 'manifest.single') + ')');
  lines.push(tr('manifest.run') + ': ' + (m.run_id || ''));
  lines.push(tr('manifest.project') + ': ' + (m.workspace || '') + ' / ' + (m.project_folder || ''));
  lines.push(tr('manifest.machine') + ': ' + (m.machine || '—') + (m.machine_alias ? ' (' + m.machine_alias + ')' : ''));
  lines.push(tr('manifest.created') + ': ' + formatShortTime(m.created_at));
  let head = tr('manifest.filesHead', { files: m.files || 0, size: formatSize(m.size_bytes || 0) });
  if ((m.parts || 0) > 1) head += tr('manifest.partsSuffix', { parts: m.parts });
  lines.push(head);
  lines.push('SHA-256: ' + (m.sha256 ? m.sha256 : (partSet ? tr('manifest.shaParts') : '—')));
  if (m.note_file) lines.push(tr('manifest.note') + ': ' + m.note_file);
  for (const p of parts) {
    lines.push('  ' + tr('manifest.part', { index: p.index, name: p.name || '', size: formatSize(p.size_bytes || 0), files: p.files || 0 }));
    if (p.sha256) lines.push('    SHA-256: ' + p.sha256);
  }
  lines.push('', tr('manifest.files'));
  for (const f of list(m.file_list)) {
    lines.push('  ' + (f.path || '') + ' — ' + formatSize(f.size_bytes || 0) + (partSet && f.part ? tr('manifest.filePart', { part: f.part }) : ''));
  }
  for (const w of Array.isArray(m.warnings) ? m.warnings : []) lines.push('  ! ' + w);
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
  const view = $h('archiveManifest');
  historyView.manifestRunId = row.run_id;
  view.textContent = manifestLines(isPlainObject(m) ? m : {}).join('\n');
  view.hidden = false;
  view.scrollTop = 0;
}

function onRestoreProgress(p) {
  if (!historyView.restoring || !isPlainObject(p)) return;
  const n = (v) => (Number.isFinite(v) ? v : 0);
  let percent = 0;
  if (n(p.total_bytes) > 0) percent = n(p.bytes) * 100 / n(p.total_bytes);
  else if (n(p.total_files) > 0) percent = n(p.files) * 100 / n(p.total_files);
  let text = tr('progress.restore', { files: n(p.files), total: n(p.total_files), size: formatSize(n(p.bytes)) });
  if (n(p.parts) > 1) text += ' · ' + tr('progress.restorePart', { part: n(p.part) || 1, parts: n(p.parts) });
  stripSet(Math.min(100, percent), text);
}

function restoreReport(r, target, status) {
  const v = isPlainObject(r) ? r : {};
  let head = tr('report.restoreSummary', { files: v.files || 0, size: formatSize(v.size_bytes || 0) });
  if ((v.total_parts || 0) > 1) head += tr('report.restoreParts', { parts: v.parts || 0, total: v.total_parts });
  const lines = [head, tr('report.restoreTarget', { target: v.target || target }), tr('report.restoreVerified')];
  for (const w of Array.isArray(v.warnings) ? v.warnings : []) lines.push('  ! ' + w);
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
  const ok = await appConfirm(tr('archive.restoreConfirm') + '\n\n' + tr('manifest.archive', { name }) + '\n' + tr('archive.restoreWhere', { target })
    + '\n\n' + tr('archive.restoreInside'), { kind: 'warning', title: tr('archive.restoreTitle'), okText: tr('archive.restore') });
  if (!ok) return;
  clearError();
  historyView.restoring = true;
  updateHistoryButtons();
  stripShow(tr('progress.restorePreparing'), { badge: true });
  try {
    const r = await bridge.call('RestoreArchiveRun', row.run_id, target, { partial: false });
    tabResult('archive', restoreReport(r, target, 'success'));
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
  const accepted = offer && await appConfirm(tr('archive.restorePartialTitle') + '\n' + text + '\n\n' + tr('archive.restorePartialConfirm'), {
    kind: 'warning', title: tr('common.restore'), okText: tr('archive.restorePartialOk'),
  });
  if (!accepted) {
    tabResult('archive', opResult(tr('archive.restoreTitle'), 'cancelled', tr('archive.restorePartialFailed')));
    showError(err);
    return;
  }
  stripShow(tr('progress.restorePartial'), { badge: true });
  try {
    const r = await bridge.call('RestoreArchiveRun', row.run_id, target, { partial: true });
    tabResult('archive', restoreReport(r, target, 'partial'));
  } catch (e) {
    tabResult('archive', opResult(tr('archive.restoreTitle'), 'error', errorDetailOf(e)));
    showError(e);
  }
}

// "Обновить историю": archives found in the archive folder join the history.
async function refreshArchiveHistory() {
  const project = selectedProjectId();
  if (!project) {
    showError(tr('error.selectProject'));
    return;
  }
  const verify = !!($h('archiveVerify') && $h('archiveVerify').checked);
  let r;
  try {
    r = await bridge.call('ImportArchives', project, { verify });
  } catch (e) {
    tabResult('archive', opResult(tr('archive.copiesRetry'), 'error', errorDetailOf(e)));
    showError(e);
    return;
  }
  const v = isPlainObject(r) ? r : {};
  const n = (x) => (Number.isFinite(x) ? x : 0);
  const lines = [];
  if (n(v.imported) === 0) {
    lines.push(tr('archive.importNoNew', { existing: n(v.existing) }));
    if (n(v.skipped) > 0) lines.push(tr('archive.importSkipped', { skipped: n(v.skipped) }));
  } else {
    lines.push(tr('archive.importSummary', { imported: n(v.imported), existing: n(v.existing), skipped: n(v.skipped) }));
  }
  const warnings = Array.isArray(v.warnings) ? v.warnings.map(String) : [];
  for (const w of warnings) {
    lines.push('  ! ' + w);
    journalLog('warn', w, tr('journal.sourceArchive'));
  }
  tabResult('archive', lines.join('\n'));
  if (warnings.length) setJournalOpen(true);
  await Promise.all([loadArchiveHistory(), Promise.resolve(projectTabs.reloadDelivery()), loadArchiveFolderStats()]);
}

onRunSelection(() => markSelectedHistoryRow());
onBoot(4, () => {
  bridge.on('restore-progress', onRestoreProgress);
});
onBoot(8, restoreHistoryChoices);
onBoot('language', () => { if (historyView.loaded) drawHistory(); });
