// The archive tab: the tool bar, the parameters and their summary, the archive-folder
// statistics, the two dry runs (parts check, exclusion list) and the archive run with its
// destination prompt, open-file check, progress and report. The history below is history.js.

import { mountArchiveHistory, refreshArchiveHistory, resetArchiveHistory, revealHistoryRun } from './history.js';
import { bridge, errorText, tr } from './bridge.js';
import { byId, h } from './dom.js';
import { formatGB, formatSize, opResult } from './format.js';
import { clearError, errorDetailOf, errorSummaryOf, programText, showError } from './errors.js';
import { isPlainObject, pageSettings } from './settings.js';
import { menuCommands, onBoot } from './boot.js';
import { journalLog, setJournalFilter, setJournalOpen, watchResultBox } from './journal.js';
import { appAlert, appConfirm } from './dialog.js';
import {
  drawResult,
  projectTabs,
  selectedProjectId,
  stripHide,
  stripSet,
  stripShow,
  tabOption,
  tabResult,
  workspaceName,
} from './tabhost.js';
import { appliedIgnoreMasks, cleanup, clearCleanupPreview, showQuarantineActions } from './cleanup.js';

// Exported for bench/page/history.mjs, which marks a run as going to time its progress events.
export const archiveTab = { nameMode: 'folder', confirmedNameMode: 'folder', running: false, paramsOpen: false };
const archiveLevels = ['normal', 'max', 'fast', 'store'];
const levelWords = { normal: 'level.normal', max: 'level.max', fast: 'level.fast', store: 'level.store' };

export function mountArchiveTab(host) {
  if (!host || byId('archiveButton')) return;
  const button = (id, key, onClick, cls) =>
    h('button', { type: 'button', id, cls, text: tr(key), dataset: { i18n: key }, on: { click: onClick } });
  const field = (labelKey, control) =>
    h('label', { cls: 'field' }, [h('span', { text: tr(labelKey), dataset: { i18n: labelKey } }), control]);
  const toolbar = h('div', { cls: 'archive-toolbar' }, [
    button(
      'archiveButton',
      'archive.archive',
      () => {
        runArchive();
      },
      'primary icon icon-archive',
    ),
    h('span', {
      id: 'archiveWarningChip',
      cls: 'chip warn',
      tText: 'archive.warning',
      tTitle: 'archive.warningTitle',
      dataset: { i18n: 'archive.warning', i18nTitle: 'archive.warningTitle' },
    }),
    h('span', { id: 'archiveParamsSummary', cls: 'params-summary' }),
    h('label', { cls: 'check' }, [
      h('input', { type: 'checkbox', id: 'archiveVerify' }),
      h('span', { tText: 'storages.verifySha', dataset: { i18n: 'storages.verifySha' } }),
    ]),
    button(
      'historyRefreshButton',
      'archive.copiesRetry',
      () => {
        refreshArchiveHistory();
      },
      'icon icon-history',
    ),
    button('archiveCompareButton', 'archive.copiesState', () => {
      if (projectTabs.compareStorages) projectTabs.compareStorages();
    }),
    button(
      'archiveParamsToggle',
      'archive.params',
      () => setArchiveParamsOpen(!archiveTab.paramsOpen),
      'icon icon-sliders-horizontal',
    ),
  ]);
  const result = h('div', { id: 'archiveResult', cls: 'result-line' });
  const stats = h('div', { id: 'archiveStatsRow', cls: 'stats-row' }, [
    h('div', { id: 'archiveStats', cls: 'chips', hidden: true }),
    button(
      'archiveExcludedButton',
      'archive.excluded',
      () => {
        showExclusions();
      },
      'icon icon-funnel',
    ),
    h('div', { id: 'archiveStatsLines', cls: 'stats-lines' }),
  ]);
  const level = h(
    'select',
    { id: 'archiveLevel', on: { change: onArchiveOptionsChanged } },
    archiveLevels.map((l) => tabOption(l, levelWords[l])),
  );
  const part = h('select', { id: 'partSelect', on: { change: onArchiveOptionsChanged } }, [
    tabOption('0', 'part.one'),
    tabOption('9437184', 'part.mail'),
    tabOption('104857600', 'part.cloud'),
  ]);
  const mode = h(
    'select',
    {
      id: 'archiveNameMode',
      on: {
        change: () => {
          onNameModeChanged();
        },
      },
    },
    [tabOption('folder', 'archive.nameFolder'), tabOption('workspace_folder', 'archive.nameWorkspaceFolder')],
  );
  const params = h('section', { id: 'archiveParams', cls: 'group archive-params', hidden: true }, [
    h('h3', { tText: 'archive.paramsTitle', dataset: { i18n: 'archive.paramsTitle' } }),
    field('archive.level', level),
    field('archive.part', part),
    field('archive.nameMode', mode),
    h('p', { id: 'archiveNameHint', cls: 'hint' }),
    field(
      'archive.note',
      h('textarea', {
        id: 'archiveNote',
        rows: 2,
        tPlaceholder: 'archive.notePlaceholder',
        dataset: { i18nPlaceholder: 'archive.notePlaceholder' },
      }),
    ),
  ]);
  const check = h('section', { id: 'archiveCheck', cls: 'group archive-check', hidden: true }, [
    h('h3', { tText: 'archive.checkTitle', dataset: { i18n: 'archive.checkTitle' } }),
    button('archivePartsButton', 'archive.checkParts', () => {
      checkParts();
    }),
    h('pre', { id: 'archivePartsResult', cls: 'result-line', hidden: true }),
  ]);
  const history = h('div', { id: 'archiveHistoryHost' });
  host.append(toolbar, result, stats, h('div', { cls: 'two-columns' }, [params, check]), history);
  watchResultBox(result, () => tr('journal.sourceArchive'));
  mountArchiveHistory(history);
  renderArchiveSummary();
  renderNameHint();
}

function setArchiveParamsOpen(open) {
  archiveTab.paramsOpen = open;
  if (!byId('archiveParams')) return;
  byId('archiveParams').hidden = !open;
  byId('archiveCheck').hidden = !open;
  const key = open ? 'archive.paramsHide' : 'archive.params';
  byId('archiveParamsToggle').dataset.i18n = key;
  byId('archiveParamsToggle').textContent = tr(key);
}

export function archiveLevel() {
  return byId('archiveLevel') ? byId('archiveLevel').value : 'normal';
}

export function archivePartSize() {
  return byId('partSelect') ? Number(byId('partSelect').value) || 0 : 0;
}

function setSelectValue(select, value, fallback) {
  const has = [...select.options].some((o) => o.value === String(value));
  select.value = has ? String(value) : String(fallback);
}

// Options the catalogue now holds for the selected project, set from outside its tab.
export function showArchiveOptions(level, partSize) {
  if (!byId('archiveButton')) return;
  setSelectValue(byId('archiveLevel'), level, 'normal');
  setSelectValue(byId('partSelect'), partSize, 0);
  renderArchiveSummary();
}

// At each selection (detail: the OpenProject view): level and part size are the project's own,
// else the settings' defaults; the note is emptied and the blocks close.
export function resetArchiveTab(detail) {
  const project = detail && isPlainObject(detail.project) ? detail.project : isPlainObject(detail) ? detail : {};
  if (!byId('archiveButton')) return;
  const own = typeof project.archive_level === 'string' && project.archive_level !== '';
  setSelectValue(byId('archiveLevel'), own ? project.archive_level : pageSettings.default_level, 'normal');
  setSelectValue(byId('partSelect'), own ? project.archive_part_size || 0 : pageSettings.default_part_size, 0);
  const mode = project.archive_name_mode === 'workspace_folder' ? 'workspace_folder' : 'folder';
  archiveTab.nameMode = archiveTab.confirmedNameMode = mode;
  byId('archiveNameMode').value = mode;
  byId('archiveNote').value = '';
  tabResult('archive', '');
  byId('archivePartsResult').textContent = '';
  byId('archivePartsResult').hidden = true;
  byId('archiveStats').hidden = true;
  byId('archiveStatsLines').replaceChildren();
  setArchiveParamsOpen(false);
  resetArchiveHistory();
  renderArchiveSummary();
  renderNameHint();
}

function nameModeLabel(mode) {
  return tr(mode === 'workspace_folder' ? 'archive.nameWorkspaceFolder' : 'archive.nameFolder');
}

export function renderArchiveSummary() {
  const el = byId('archiveParamsSummary');
  if (!el) return;
  const part = archivePartSize();
  let text =
    tr('archive.paramsPrefix') +
    ' ' +
    tr(levelWords[archiveLevel()] || 'level.normal') +
    ' · ' +
    (part > 0 ? tr('archive.partsMB', { mb: Math.round(part / 1048576) }) : tr('archive.oneZip'));
  const masks = appliedIgnoreMasks();
  if (masks.length) text += ' · ' + tr('archive.ignore') + ': ' + masks.length;
  text += ' · ' + nameModeLabel(archiveTab.nameMode);
  el.textContent = text;
}

export function renderNameHint() {
  const el = byId('archiveNameHint');
  if (!el) return;
  let key = 'archive.nameHintFolder';
  if (archiveTab.nameMode === 'workspace_folder') {
    key = workspaceName(projectTabs.workspace) === '' ? 'archive.nameHintWorkspaceNoName' : 'archive.nameHintWorkspace';
  }
  el.textContent = tr(key);
}

async function onArchiveOptionsChanged() {
  renderArchiveSummary();
  const project = selectedProjectId();
  if (!project) return;
  try {
    await bridge.call('SetArchiveOptions', project, archiveLevel(), archivePartSize());
  } catch (e) {
    showError(e);
  }
}

async function onNameModeChanged() {
  const project = selectedProjectId();
  const wanted = byId('archiveNameMode').value;
  if (!project) return;
  try {
    const stored = await bridge.call('SetArchiveNameMode', project, wanted);
    const mode = stored === 'workspace_folder' || stored === 'folder' ? stored : wanted;
    archiveTab.nameMode = archiveTab.confirmedNameMode = mode;
    byId('archiveNameMode').value = mode;
    journalLog(
      'info',
      () => tr('archive.nameChanged', { mode: nameModeLabel(mode) }),
      () => tr('journal.sourceArchive'),
    );
  } catch (e) {
    archiveTab.nameMode = archiveTab.confirmedNameMode;
    byId('archiveNameMode').value = archiveTab.confirmedNameMode;
    showError(e);
  }
  renderArchiveSummary();
  renderNameHint();
}

// The archive request, always with its thirteen keys.
function archiveRequest() {
  const field = projectTabs.outDirField();
  return {
    ref: selectedProjectId(),
    folder_ids: projectTabs.checkedFolderIds().slice(),
    level: archiveLevel(),
    note: byId('archiveNote') ? byId('archiveNote').value : '',
    machine_alias: pageSettings.machine_alias || '',
    trash_patterns: [],
    trash_exclude: [],
    ignore_patterns: appliedIgnoreMasks(),
    part_size: archivePartSize(),
    out_dir: field ? field.value.trim() : '',
    trash_keep: false,
    trash_delete: false,
    trash_delete_confirmed: false,
  };
}

// The checks every run and dry run makes first; false (with the message shown) stops it.
function archiveChecksPass() {
  if (!selectedProjectId()) {
    showError(() => tr('error.selectProject'));
    return false;
  }
  if (projectTabs.checkedFolderIds().length === 0) {
    showError(() => tr('archive.tickFolder'));
    return false;
  }
  return true;
}

// Archive-folder statistics.
export function loadFolderStats() {
  const project = selectedProjectId();
  if (!project) return Promise.resolve();
  return bridge.call('ArchiveFolder', project, { verify: false }).then(
    (v) => {
      if (selectedProjectId() !== project) return;
      drawArchiveStats(isPlainObject(v) ? v : {});
      projectTabs.reloadAttention();
    },
    (e) => {
      if (selectedProjectId() !== project) return;
      if (byId('archiveStats')) {
        archiveTab.stats = null;
        byId('archiveStats').hidden = true;
        byId('archiveStatsLines').replaceChildren();
      }
      if (!/^папка архивов не найдена/i.test(errorText(e))) showError(e);
    },
  );
}

function drawArchiveStats(v) {
  archiveTab.stats = v; // drawn again in a new language
  const field = projectTabs.outDirField();
  if (v.path && field && field.value.trim() === '') field.value = v.path;
  const row = byId('archiveStats');
  if (!row) return;
  const n = (x) => (Number.isFinite(x) ? x : 0);
  const chip = (key, value, warn) => h('span', { cls: 'chip' + (warn ? ' warn' : ''), text: tr(key) + ': ' + value });
  const chips = [
    chip('archive.statOurs', n(v.our_archives)),
    chip('archive.statValid', n(v.valid_archives)),
    chip('archive.statSidecars', n(v.sidecars)),
  ];
  if (n(v.mismatched) > 0) chips.push(chip('archive.statForeign', n(v.mismatched), true));
  if (n(v.unknown) > 0) chips.push(chip('archive.statUnknown', n(v.unknown), true));
  chips.push(
    chip('archive.statMismatch', n(v.foreign_files)),
    chip('archive.statFiles', n(v.total_files)),
    chip('archive.statFree', formatGB(n(v.free_bytes)) + ' / ' + formatGB(n(v.volume_bytes))),
  );
  row.replaceChildren(...chips);
  row.hidden = v.exists !== true;
  const lines = [].concat(Array.isArray(v.problems) ? v.problems : [], Array.isArray(v.warnings) ? v.warnings : []);
  byId('archiveStatsLines').replaceChildren(
    ...(v.exists === true ? lines : []).map((t) => h('div', { cls: 'warn', text: '! ' + programText(t) })),
  );
}

// Step 2 of a run: an archive folder to write into. Resolves false when the run must end.
async function ensureArchiveDestination() {
  const field = projectTabs.outDirField();
  if (field && field.value.trim() !== '') return true;
  const folder = '0_bk_' + (workspaceName(projectTabs.workspace) || 'project');
  const create = await appConfirm(tr('archive.folderMissingCreate', { folder }), {
    kind: 'info',
    title: tr('archive.outDir'),
    okText: tr('archive.folderCreate'),
    cancelText: tr('archive.folderChoose'),
  });
  if (create) {
    try {
      const path = await bridge.call('EnsureProjectArchiveFolder', selectedProjectId());
      projectTabs.setOutDir(typeof path === 'string' ? path : '', false);
      loadFolderStats();
      return true;
    } catch (e) {
      showError(e);
      const other = await appConfirm(tr('archive.folderCreateFailed', { folder, error: errorSummaryOf(e) }), {
        kind: 'warning',
        title: tr('archive.outDir'),
        okText: tr('archive.folderChoose'),
      });
      if (!other) return false;
    }
  }
  let chosen = '';
  try {
    chosen = await bridge.call('PickFolder', field ? field.value.trim() : '');
  } catch (e) {
    showError(e);
    return false;
  }
  if (typeof chosen !== 'string' || chosen === '') {
    tabResult('archive', () => tr('archive.folderCancelled'));
    return false;
  }
  projectTabs.setOutDir(chosen, true);
  return true;
}

function openFilesMessage(files) {
  const lines = files.slice(0, 8).map((f) => '• ' + (f.path || '') + ' — ' + programText(f.reason));
  if (files.length > 8) lines.push(tr('common.more', { count: files.length - 8 }));
  return (
    tr('archive.openFilesConfirm') +
    '\n' +
    lines.join('\n') +
    '\n\n' +
    tr('archive.openFilesHint') +
    '\n' +
    tr('archive.openFilesAsk')
  );
}

// Step 4: files other programs hold open. A failed check counts as none.
async function confirmOpenFiles(ids) {
  stripShow(tr('progress.checkingFiles'));
  let files = [];
  try {
    const v = await bridge.call('CheckOpenFiles', selectedProjectId(), ids);
    files = isPlainObject(v) && Array.isArray(v.files) ? v.files.filter(isPlainObject) : [];
  } catch (e) {
    files = [];
  }
  stripHide();
  if (files.length === 0) return true;
  return appConfirm(openFilesMessage(files), {
    kind: 'warning',
    title: tr('archive.openFilesTitle'),
    okText: tr('archive.continue'),
  });
}

function runSummary(request) {
  const words = { store: 'attrs.store', fast: 'attrs.fast', normal: 'attrs.normal', max: 'attrs.max' };
  const sources = [];
  if (request.ignore_patterns.length) sources.push(tr('attrs.masks', { count: request.ignore_patterns.length }));
  if (cleanup.enabledIgnoreRules > 0) sources.push(tr('attrs.rules', { count: cleanup.enabledIgnoreRules }));
  return [
    tr('attrs.compression', { level: tr(words[request.level] || 'attrs.normal') }),
    request.part_size > 0 ? tr('attrs.partsMB', { mb: Math.round(request.part_size / 1048576) }) : tr('attrs.oneZip'),
    tr('attrs.folders', { count: request.folder_ids.length }),
    tr('attrs.ignore') + (sources.length ? sources.join(' + ') : tr('attrs.none')),
  ].join(' · ');
}

function onArchiveProgress(p) {
  if (!archiveTab.running || !isPlainObject(p)) return;
  const n = (v) => (Number.isFinite(v) ? v : 0);
  const total = n(p.total_files);
  const percent = total > 0 ? Math.min(100, (n(p.files) * 100) / total) : 0;
  let text = tr('report.archiveProgress', { files: n(p.files), total, size: formatSize(n(p.bytes)) });
  if (n(p.parts) > 1) text += ' · ' + tr('report.archivePart', { part: n(p.part) || 1, parts: n(p.parts) });
  stripSet(percent, text);
}

const exclusionReasons = {
  ignore: 'archive.reasonIgnore',
  delete: 'archive.reasonDelete',
  profile: 'archive.reasonProfile',
  unselected: 'archive.reasonUnselected',
};

function exclusionLine(x) {
  const reason = exclusionReasons[x.reason] ? tr(exclusionReasons[x.reason]) : tr('archive.reasonIgnore');
  return (x.folder ? x.folder + '/' : '') + (x.path || '') + ' — ' + reason;
}

const trashWords = {
  none: 'trash.none',
  skipped: 'trash.skipped',
  pending: 'trash.pending',
  recycled: 'trash.recycled',
  recycle_failed: 'trash.recycleFailed',
  kept: 'trash.kept',
  restored: 'trash.restored',
  restore_failed: 'trash.restoreFailed',
  deleted: 'trash.deleted',
  delete_failed: 'trash.deleteFailed',
};

function trashStatusWord(status) {
  return trashWords[status] ? tr(trashWords[status]) : String(status);
}

// The details of a successful run's report, in the documented order.
function archiveReportDetails(results) {
  const lines = [];
  const n = (v) => (Number.isFinite(v) ? v : 0);
  const excluded = results.flatMap((r) => (Array.isArray(r.excluded) ? r.excluded.filter(isPlainObject) : []));
  if (excluded.length) {
    lines.push(tr('report.excluded', { count: excluded.length }));
    for (const x of excluded.slice(0, 100)) lines.push('  ' + exclusionLine(x));
    if (excluded.length > 100) lines.push(tr('common.more', { count: excluded.length - 100 }));
  }
  const warnings = results.length && Array.isArray(results[0].warnings) ? results[0].warnings : [];
  for (const w of warnings) lines.push('  ! ' + programText(w));
  for (const r of results) {
    if (r.trash_error) lines.push(tr('parts.errorLine', { folder: r.folder, error: r.trash_error }));
    else if (r.trash_status || n(r.trash_matched) > 0) {
      lines.push(
        r.folder +
          ': ' +
          trashStatusWord(r.trash_status || 'none') +
          ' (' +
          tr('report.copyFiles', { count: n(r.trash_matched) }) +
          ', ' +
          formatSize(n(r.trash_bytes)) +
          ')',
      );
    }
  }
  for (const r of results) {
    for (const c of Array.isArray(r.copies) ? r.copies.filter(isPlainObject) : []) {
      const head = r.folder + ' → ' + (c.dest || '');
      if (c.error || c.status === 'failed') lines.push(head + ': ' + tr('error.short') + ' — ' + (c.error || ''));
      else if (c.status === 'pending') lines.push(head + ': ' + tr('report.copyPending'));
      else
        lines.push(
          tr('report.copyLine', {
            folder: r.folder,
            dest: c.dest || '',
            files: n(c.files),
            size: formatSize(n(c.size_bytes)),
          }),
        );
    }
  }
  let created = tr('report.archiveCreated', { count: results.length });
  if (results.length) {
    created +=
      ' — ' +
      results
        .map((r) => r.archive + (n(r.parts) > 1 ? ' (' + tr('attrs.partsCount', { count: r.parts }) + ')' : ''))
        .join(', ');
  }
  lines.push(created);
  if (results.length && results[0].dest_dir) lines.push(tr('archive.savedTo', { path: results[0].dest_dir }));
  return lines.join('\n');
}

async function runArchive() {
  if (archiveTab.running) return;
  // 1. A project and a ticked folder.
  if (!archiveChecksPass()) return;
  clearError();
  const project = selectedProjectId();
  // 2. The destination.
  if (!(await ensureArchiveDestination())) return;
  // 3. A typed or picked folder is saved once the run succeeded.
  const field = projectTabs.outDirField();
  const remembered = field && projectTabs.outDirUnsaved() ? field.value.trim() : null;
  const button = byId('archiveButton');
  archiveTab.running = true;
  button.disabled = true;
  let results;
  try {
    // 4. Open files.
    const ids = projectTabs.checkedFolderIds().slice();
    if (!(await confirmOpenFiles(ids))) return;
    // 5. Start.
    const request = archiveRequest();
    stripShow(tr('progress.preparing'), { badge: true, summary: runSummary(request) });
    clearCleanupPreview();
    try {
      results = await bridge.call('ArchiveProject', request);
    } catch (e) {
      tabResult('archive', () => opResult(tr('common.archive'), 'error', errorDetailOf(e)));
      showError(e);
      return;
    }
    results = (Array.isArray(results) ? results : []).filter(isPlainObject);
    // 7. Save the remembered folder, reload, report.
    if (remembered !== null) {
      try {
        const saved = await bridge.call('SetArchiveOutDir', project, remembered);
        const f = projectTabs.outDirField();
        if (f && selectedProjectId() === project && f.value.trim() === remembered) {
          projectTabs.setOutDir(
            isPlainObject(saved) && typeof saved.archive_out_dir === 'string'
              ? saved.archive_out_dir
              : typeof saved === 'string'
                ? saved
                : remembered,
            false,
          );
        }
      } catch (e) {
        showError(e);
      }
    }
    await Promise.resolve(projectTabs.reloadBoard()).catch(showError);
    await Promise.resolve(projectTabs.reselect(project)).catch(showError);
    tabResult('archive', () => opResult(tr('common.archive'), 'success', archiveReportDetails(results)));
    showQuarantineActions(results);
  } finally {
    // 9. In every case.
    archiveTab.running = false;
    stripHide();
    button.disabled = false;
    setJournalFilter('all');
    const filter = byId('journalFilter');
    if (filter) filter.value = 'all';
    setJournalOpen(true);
    // The open journal lies over the bottom of the panel: the run just made is brought out
    // above it.
    if (Array.isArray(results) && results.length) revealHistoryRun(String(results[0].run_id || ''));
  }
}

async function showExclusions() {
  if (!archiveChecksPass()) return;
  let list;
  try {
    list = await bridge.call('PreviewArchiveExclusions', archiveRequest());
  } catch (e) {
    showError(e);
    return;
  }
  const rows = (Array.isArray(list) ? list : []).filter(isPlainObject);
  const options = { kind: 'info', title: tr('archive.excludedTitle'), okText: tr('common.close') };
  if (rows.length === 0) {
    await appAlert(tr('archive.excludedNone'), options);
    return;
  }
  const lines = rows.slice(0, 500).map(exclusionLine);
  if (rows.length > 500) lines.push(tr('archive.excludedMore', { count: rows.length - 500 }));
  const text = tr('archive.excludedIntro', { count: rows.length }) + '\n\n' + lines.join('\n');
  await appAlert(text, Object.assign(options, { copyText: text }));
}

async function checkParts() {
  if (!archiveChecksPass()) return;
  const out = byId('archivePartsResult');
  const show = (text) => {
    drawResult(out, text);
    out.hidden = false;
  };
  const part = archivePartSize();
  if (part === 0) {
    show(() => opResult(tr('common.parts'), 'noChanges', tr('parts.one')));
    return;
  }
  let v;
  try {
    v = await bridge.call(
      'PreviewParts',
      selectedProjectId(),
      projectTabs.checkedFolderIds().slice(),
      archiveLevel(),
      part,
      appliedIgnoreMasks(),
    );
  } catch (e) {
    show(() => opResult(tr('common.parts'), 'error', errorDetailOf(e)));
    showError(e);
    return;
  }
  show(() => partsText(v));
}

function partsText(v) {
  const n = (x) => (Number.isFinite(x) ? x : 0);
  const lines = [];
  const folders = isPlainObject(v) && Array.isArray(v.folders) ? v.folders.filter(isPlainObject) : [];
  for (const f of folders) {
    if (f.error) {
      lines.push(tr('parts.errorLine', { folder: f.folder, error: f.error }));
      continue;
    }
    lines.push(
      tr('parts.head', {
        folder: f.folder,
        parts: n(f.parts),
        files: n(f.files),
        size: formatSize(n(f.total_bytes)),
        largest: formatSize(n(f.largest_part)),
      }),
    );
    for (const p of Array.isArray(f.part_items) ? f.part_items.filter(isPlainObject) : []) {
      let line = tr('parts.partLine', { index: n(p.index), size: formatSize(n(p.size_bytes)), files: n(p.files) });
      const names = Array.isArray(p.names) ? p.names.map(String) : [];
      if (names.length) line += ' — ' + names.join(', ');
      if (n(p.more) > 0) line += tr('parts.more', { count: n(p.more) });
      lines.push(line);
    }
  }
  for (const w of isPlainObject(v) && Array.isArray(v.warnings) ? v.warnings : []) lines.push('  ! ' + programText(w));
  return opResult(tr('common.parts'), 'success', lines.join('\n'));
}

onBoot(4, () => {
  for (const host of document.querySelectorAll('#pane-archive, [data-pane="archive"]')) mountArchiveTab(host);
  bridge.on('archive-progress', onArchiveProgress);
  menuCommands.set('archive-now', () => {
    projectTabs.showTab('archive');
    runArchive();
  });
});
onBoot('language', () => {
  if (!byId('archiveButton')) return;
  setArchiveParamsOpen(archiveTab.paramsOpen);
  renderArchiveSummary();
  renderNameHint();
  if (archiveTab.stats && !byId('archiveStats').hidden) drawArchiveStats(archiveTab.stats);
});
