// The settings dialog ("Общие настройки"): the members of ui.json it edits, its change counter
// against the values it opened with, the default archive options applied to all projects,
// the configuration backups and restore, and the clean-up of orphan records.

import './attention.js';
import { clock } from './clock.js';
import { storageSet } from './storage.js';
import { bridge, tr } from './bridge.js';
import { drawLine, h, redrawLines } from './dom.js';
import { formatMB, formatShortTime, formatSize, opResult } from './format.js';
import { errorDetailOf, errorSummaryOf, showError } from './errors.js';
import { pageSettings, saveSettings } from './settings.js';
import { applyLanguage, applyPanelPosition, menuCommands, onBoot, renderFooter } from './boot.js';
import { journalLog } from './journal.js';
import { appAlert, appConfirm, makeCardDraggable } from './dialog.js';
import { pageKeys, registerEscapeCloser } from './keyboard.js';
import { asList, boardState, giveFocusBack, projectSelection } from './board.js';
import { details } from './details.js';
import { showArchiveOptions } from './archive.js';
import { checkForUpdates } from './update.js';

export const settingsDialog = { open: false, baseline: null, returnFocus: null, tab: 'general' };
const settingsEls = {};
const settingsTabs = ['general', 'archive', 'data', 'cleanup'];
// The page reloads itself after a restore or a clean-up; tests replace run.
export const pageReload = { run: () => window.location.reload() };

function clampCount(text, lo, hi, dflt) {
  const n = Math.round(Number(String(text).trim()));
  if (!Number.isFinite(n) || n === 0) return dflt;
  return Math.min(hi, Math.max(lo, n));
}

function settingsField(label, control, hint) {
  return h(
    'div',
    { className: 'settings-field' },
    h('label', { className: 'settings-label', htmlFor: control.id, textContent: label }),
    control,
    hint ? h('div', { className: 'settings-hint', textContent: hint }) : null,
  );
}

function settingsCheck(label, box, hint) {
  return h(
    'div',
    { className: 'settings-field' },
    h('label', { className: 'settings-check' }, box, h('span', { textContent: label })),
    hint ? h('div', { className: 'settings-hint', textContent: hint }) : null,
  );
}

export function options(select, list) {
  select.replaceChildren(...list.map(([value, label]) => h('option', { value: String(value), textContent: label })));
  return select;
}

export function resultLine(id) {
  return h('div', { className: 'result-line', id, attrs: { role: 'status' } });
}

// A dialog's result line, in the error look or not; a text given as a function is drawn
// again in the new language, into the dialog built anew (drawLine).
export function setResult(line, text, isError) {
  drawLine(line, text, !!isError);
}

// The dialog is built anew for each language; its values live in the record and the baseline.
function buildSettingsDialog() {
  const e = settingsEls;
  if (e.root) e.root.remove();
  const input = (id, type, extra) => h('input', Object.assign({ id, type, dataset: { noHint: '' } }, extra || {}));
  e.panel = options(h('select', { id: 'setPanel' }), [
    ['bottom', tr('settings.bottom')],
    ['right', tr('settings.right')],
  ]);
  e.language = options(h('select', { id: 'setLanguage' }), [
    ['ru', 'Русский'],
    ['en', 'English'],
    ['zh-CN', '简体中文'],
  ]);
  e.alias = input('setAlias', 'text', { placeholder: tr('settings.aliasPlaceholder') });
  e.checkUpdates = input('setCheckUpdates', 'checkbox');
  e.debugLogs = input('setDebugLogs', 'checkbox');
  e.journalDays = input('setJournalDays', 'number', { min: 10, max: 60 });
  e.level = options(
    h('select', { id: 'setLevel' }),
    ['normal', 'max', 'fast', 'store'].map((l) => [l, tr(['level', l].join('.'))]),
  );
  e.part = options(h('select', { id: 'setPart' }), [
    [0, tr('part.one')],
    [9437184, tr('part.mail')],
    [104857600, tr('part.cloud')],
  ]);
  e.autoBackup = input('setAutoBackup', 'checkbox');
  e.backupKeep = input('setBackupKeep', 'number', { min: 1, max: 30 });
  e.applyAll = h('button', {
    type: 'button',
    id: 'setApplyAll',
    textContent: tr('settings.applyArchiveAll'),
    on: { click: applyArchiveToAll },
  });
  e.archiveResult = resultLine('setArchiveResult');
  e.backupFolder = h('div', { className: 'settings-hint mono', id: 'setBackupFolder' });
  e.backupCreate = h('button', {
    type: 'button',
    id: 'setBackupCreate',
    textContent: tr('settings.backupCreate'),
    on: { click: createBackup },
  });
  e.backupRestore = h('button', {
    type: 'button',
    id: 'setBackupRestore',
    textContent: tr('settings.backupRestore'),
    on: { click: restoreBackup },
  });
  e.backupOpen = h('button', {
    type: 'button',
    id: 'setBackupOpen',
    textContent: tr('settings.backupOpen'),
    on: { click: () => bridge.call('OpenBackupsFolder').catch(showError) },
  });
  e.backupResult = resultLine('setBackupResult');
  e.lastPath = input('setLastBackupPath', 'text', { readOnly: true, className: 'mono' });
  e.lastPathField = settingsField(tr('settings.lastBackupPathLabel'), e.lastPath);
  e.lastLine = h('div', { className: 'settings-hint', id: 'setLastBackup' });
  e.copyPath = h('button', {
    type: 'button',
    id: 'setCopyBackupPath',
    textContent: tr('settings.backupCopyPath'),
    on: { click: copyBackupPath },
  });
  e.cleanup = h('button', {
    type: 'button',
    id: 'setCleanup',
    textContent: tr('settings.cleanupButton'),
    on: { click: cleanupOrphans },
  });
  e.cleanupResult = resultLine('setCleanupResult');
  e.panes = {
    general: h(
      'div',
      { className: 'settings-pane' },
      settingsField(tr('settings.panel'), e.panel),
      settingsField(tr('settings.language'), e.language, tr('settings.languageHint')),
      settingsField(tr('settings.alias'), e.alias),
      settingsCheck(tr('settings.checkUpdates'), e.checkUpdates, tr('settings.checkUpdatesHint')),
      settingsCheck(tr('settings.debugLogs'), e.debugLogs, tr('settings.debugLogsHint')),
      settingsField(tr('settings.journalDays'), e.journalDays, tr('settings.journalDaysHint')),
    ),
    archive: h(
      'div',
      { className: 'settings-pane' },
      h('h3', { textContent: tr('settings.archiveTitle') }),
      h('p', { className: 'settings-hint', textContent: tr('settings.archiveHint') }),
      settingsField(tr('settings.level'), e.level),
      settingsField(tr('settings.part'), e.part),
      h('div', { className: 'settings-actions' }, e.applyAll),
      e.archiveResult,
    ),
    data: h(
      'div',
      { className: 'settings-pane' },
      h('h3', { textContent: tr('settings.backupTitle') }),
      h('p', { className: 'settings-hint', textContent: tr('settings.backupHint') }),
      e.backupFolder,
      settingsCheck(tr('settings.autoBackup'), e.autoBackup),
      settingsField(tr('settings.autoBackupKeep'), e.backupKeep),
      h('div', { className: 'settings-actions' }, e.backupCreate, e.backupRestore, e.backupOpen),
      e.backupResult,
      e.lastPathField,
      h('div', { className: 'settings-actions' }, e.lastLine, e.copyPath),
    ),
    cleanup: h(
      'div',
      { className: 'settings-pane' },
      h('h3', { textContent: tr('settings.cleanupTitle') }),
      h('p', { className: 'settings-hint', textContent: tr('settings.cleanupHint') }),
      h('div', { className: 'settings-actions' }, e.cleanup),
      e.cleanupResult,
    ),
  };
  const tabWords = {
    general: 'settings.tabGeneral',
    archive: 'common.archive',
    data: 'settings.tabData',
    cleanup: 'settings.tabCleanup',
  };
  e.tabs = {};
  for (const t of settingsTabs) {
    e.tabs[t] = h('button', {
      type: 'button',
      className: 'settings-tab',
      id: 'setTab-' + t,
      textContent: tr(tabWords[t]),
      dataset: { noHint: '' },
      attrs: { role: 'tab' },
      on: { click: () => showSettingsTab(t) },
    });
  }
  e.counter = h('span', { className: 'settings-counter', id: 'setCounter' });
  e.apply = h('button', {
    type: 'button',
    id: 'setApply',
    textContent: tr('settings.apply'),
    on: { click: () => saveSettingsDialog(false) },
  });
  e.ok = h('button', {
    type: 'button',
    id: 'setOk',
    className: 'primary',
    textContent: tr('settings.ok'),
    on: { click: () => saveSettingsDialog(true) },
  });
  e.cancel = h('button', {
    type: 'button',
    id: 'setCancel',
    textContent: tr('settings.cancel'),
    on: { click: cancelSettingsDialog },
  });
  e.card = h(
    'div',
    {
      className: 'dialog-card settings-card',
      dataset: { kind: 'info' },
      attrs: { role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'settingsTitle' },
    },
    h('div', { className: 'dialog-head', id: 'settingsTitle', textContent: tr('settings.dialogTitle') }),
    h(
      'div',
      { className: 'settings-tabs', attrs: { role: 'tablist', 'aria-label': tr('settings.tabsAria') } },
      ...settingsTabs.map((t) => e.tabs[t]),
    ),
    h('div', { className: 'dialog-body' }, ...settingsTabs.map((t) => e.panes[t])),
    h('div', { className: 'dialog-actions' }, e.counter, h('span', { className: 'fill' }), e.apply, e.ok, e.cancel),
  );
  e.root = h('div', { className: 'overlay', id: 'settingsDialog', hidden: !settingsDialog.open }, e.card);
  e.card.addEventListener('input', updateSettingsCounter);
  e.card.addEventListener('change', updateSettingsCounter);
  // A selection dragged out of the read-only path field is dropped while the pointer is outside.
  e.card.addEventListener('pointermove', (ev) => {
    if (
      ev.buttons &&
      document.activeElement === e.lastPath &&
      !e.lastPath.contains(ev.target) &&
      ev.target !== e.lastPath
    ) {
      e.lastPath.setSelectionRange(0, 0);
    }
  });
  document.body.append(e.root);
  if (typeof makeCardDraggable === 'function') makeCardDraggable(e.card, e.card.querySelector('.dialog-head'));
  showSettingsTab(settingsDialog.tab);
}

function showSettingsTab(tab) {
  settingsDialog.tab = tab;
  for (const t of settingsTabs) {
    settingsEls.tabs[t].classList.toggle('active', t === tab);
    settingsEls.tabs[t].setAttribute('aria-selected', t === tab ? 'true' : 'false');
    settingsEls.panes[t].hidden = t !== tab;
  }
}

function fillSettingsDialog(r) {
  const e = settingsEls;
  e.panel.value = r.panel_position === 'right' ? 'right' : 'bottom';
  e.language.value = ['ru', 'en', 'zh-CN'].includes(r.language) ? r.language : 'ru';
  e.alias.value = r.machine_alias || '';
  e.checkUpdates.checked = r.check_updates !== false;
  e.debugLogs.checked = r.debug_logs === true;
  e.journalDays.value = String(r.journal_days || 30);
  e.level.value = ['normal', 'max', 'fast', 'store'].includes(r.default_level) ? r.default_level : 'normal';
  e.part.value = String([0, 9437184, 104857600].includes(r.default_part_size) ? r.default_part_size : 0);
  e.autoBackup.checked = r.auto_backup_enabled === true;
  e.backupKeep.value = String(r.auto_backup_keep || 7);
}

function settingsDialogValues() {
  const e = settingsEls;
  return {
    panel_position: e.panel.value === 'right' ? 'right' : 'bottom',
    language: e.language.value,
    machine_alias: e.alias.value.trim(),
    check_updates: e.checkUpdates.checked,
    debug_logs: e.debugLogs.checked,
    journal_days: clampCount(e.journalDays.value, 10, 60, 30),
    default_level: e.level.value,
    default_part_size: Number(e.part.value) || 0,
    auto_backup_enabled: e.autoBackup.checked,
    auto_backup_keep: clampCount(e.backupKeep.value, 1, 30, 7),
  };
}

function settingsChangeCount() {
  if (!settingsDialog.baseline) return 0;
  const now = settingsDialogValues();
  return Object.keys(now).filter((k) => now[k] !== settingsDialog.baseline[k]).length;
}

function updateSettingsCounter() {
  const e = settingsEls;
  if (!e.counter) return;
  const count = settingsChangeCount();
  e.counter.textContent = count > 0 ? tr('settings.dirty', { count }) : tr('settings.dirtyNone');
  e.counter.classList.toggle('dirty', count > 0);
  e.apply.disabled = count === 0;
}

export function openSettingsDialog() {
  if (!settingsEls.root) buildSettingsDialog();
  settingsDialog.returnFocus = document.activeElement;
  showSettingsTab('general');
  fillSettingsDialog(pageSettings);
  const selection = window.getSelection && window.getSelection();
  if (selection) selection.removeAllRanges();
  settingsDialog.baseline = settingsDialogValues();
  settingsDialog.open = true;
  settingsEls.root.hidden = false;
  updateSettingsCounter();
  loadBackupLines();
  clock.setTimeout(() => {
    if (settingsDialog.open) settingsEls.panel.focus();
  }, 0);
}

export function closeSettingsDialog() {
  settingsDialog.open = false;
  settingsDialog.baseline = null;
  if (settingsEls.root) settingsEls.root.hidden = true;
  const selection = window.getSelection && window.getSelection();
  if (selection) selection.removeAllRanges();
  giveFocusBack(settingsDialog.returnFocus);
}

async function cancelSettingsDialog() {
  if (settingsChangeCount() > 0) {
    const ok = await appConfirm(tr('settings.discardConfirm'), { title: tr('settings.dialogTitle'), kind: 'warning' });
    if (!ok) return;
  }
  closeSettingsDialog();
}

// Saves the dialog's values through the settings queue; the record takes them only on success.
async function saveSettingsValues() {
  const values = settingsDialogValues();
  await saveSettings(Object.assign({}, values, { active_pinboard: boardState.group }));
  applyLanguage();
  // The native menu follows where the program offers it; a program without it refuses.
  bridge.call('SetMenuLanguage', values.language).catch(() => {});
  applyPanelPosition();
  renderFooter();
  if (values.check_updates && typeof checkForUpdates === 'function') checkForUpdates(false);
  settingsDialog.baseline = settingsDialogValues();
  updateSettingsCounter();
  return values;
}

async function saveSettingsDialog(close) {
  try {
    await saveSettingsValues();
  } catch (e) {
    showError(e);
    return;
  }
  if (close) closeSettingsDialog();
}

async function applyArchiveToAll() {
  const ok = await appConfirm(tr('settings.archiveApplyConfirm'), {
    title: tr('settings.dialogTitle'),
    kind: 'warning',
  });
  if (!ok) return;
  try {
    const values = await saveSettingsValues();
    const count = await bridge.call('ApplyArchiveOptionsToAll', values.default_level, values.default_part_size);
    const text = () => tr('settings.archiveAppliedAll', { count: Number(count) || 0 });
    setResult(settingsEls.archiveResult, text);
    journalLog('info', text, () => tr('journal.sourceSystem'));
    // The selected project is one of them: its lists and summary show what it now holds, and
    // so does its tab when the selection is drawn again from the record.
    if (projectSelection.id) {
      if (details.project) {
        details.project.archive_level = values.default_level;
        details.project.archive_part_size = values.default_part_size;
      }
      showArchiveOptions(values.default_level, values.default_part_size);
    }
  } catch (e) {
    showError(e);
  }
}

function baseName(path) {
  const p = String(path || '');
  return p.slice(p.lastIndexOf('/') + 1);
}

async function loadBackupLines() {
  const e = settingsEls;
  bridge.call('BackupFolder').then(
    (path) => {
      e.backupFolder.textContent = path ? tr('settings.backupFolder', { path }) : '';
    },
    () => {
      e.backupFolder.textContent = '';
    },
  );
  try {
    const last = await bridge.call('LastBackup');
    const has = !!(last && last.path);
    e.lastPathField.hidden = !has;
    e.copyPath.hidden = !has;
    e.lastPath.value = has ? last.path : '';
    e.lastLine.textContent = has
      ? tr('settings.lastBackup', {
          name: baseName(last.path),
          size: formatMB(last.size_bytes),
          when: formatShortTime(last.created_at),
        })
      : tr('settings.noBackup');
  } catch (err) {
    e.lastLine.textContent = errorSummaryOf(err);
  }
}

async function createBackup() {
  const e = settingsEls;
  try {
    const b = await bridge.call('CreateBackup');
    setResult(e.backupResult, () => opResult(tr('common.backup'), 'success', b.path + ' · ' + formatMB(b.size_bytes)));
    journalLog(
      'info',
      () => tr('journal.backupCreated', { path: b.path }),
      () => tr('journal.sourceBackup'),
    );
    await loadBackupLines();
  } catch (err) {
    setResult(e.backupResult, () => opResult(tr('common.backup'), 'error', errorDetailOf(err)), true);
    showError(err);
  }
}

async function restoreBackup() {
  const e = settingsEls;
  let path;
  try {
    path = await bridge.call('PickBackupFile');
  } catch (err) {
    showError(err);
    return;
  }
  if (!path) return;
  const ok = await appConfirm(tr('archive.restoreDBConfirm') + '\n' + path + '\n\n' + tr('settings.restoreNote'), {
    title: tr('archive.restoreDBTitle'),
    kind: 'danger',
    okText: tr('settings.restoreOk'),
  });
  if (!ok) return;
  try {
    const r = await bridge.call('RestoreBackup', path);
    const backup = r && r.backup_path ? r.backup_path : '';
    setResult(e.backupResult, () =>
      opResult(tr('archive.restoreDBTitle'), 'success', tr('archive.restoreDBFlash', { backup })),
    );
    storageSet('zandoric.flash', tr('archive.restoreDBDone', { path: r && r.path ? r.path : path, backup }), 'session');
    clock.setTimeout(() => pageReload.run(), 1200);
  } catch (err) {
    setResult(e.backupResult, () => opResult(tr('archive.restoreDBTitle'), 'error', errorDetailOf(err)), true);
    showError(err);
  }
}

function copyBackupPath() {
  const path = settingsEls.lastPath.value;
  if (!path) return null;
  return bridge.call('CopyText', path).then(() => {
    const text = () => tr('settings.backupPathCopied', { path });
    setResult(settingsEls.backupResult, text);
    journalLog('info', text, () => tr('journal.sourceCopy'));
  }, showError);
}

// The orphan report as text, one block per list that is not empty.
export function orphanReportText(report, removed) {
  const r = report || {};
  const runs = asList(r.runs);
  const blocks = [];
  const block = (head, list, cap, line) => {
    if (list.length === 0) return;
    const lines = [head + ': ' + list.length];
    for (const item of list.slice(0, cap)) lines.push('• ' + line(item));
    if (list.length > cap) lines.push(tr('common.more', { count: list.length - cap }));
    blocks.push(lines.join('\n'));
  };
  const runLine = (x) =>
    String(x.archive || '') +
    ' — ' +
    String(x.project_title || '') +
    (Number(x.size_bytes) > 0 ? ' · ' + formatSize(x.size_bytes) : '');
  const prefix = removed ? tr('orphan.deletedPrefix') : '';
  block(
    prefix + tr('orphan.failedArchives'),
    runs.filter((x) => !x.missing),
    8,
    runLine,
  );
  block(
    prefix + tr('orphan.missingFiles'),
    runs.filter((x) => x.missing),
    8,
    runLine,
  );
  block(
    tr(removed ? 'orphan.deletedProjects' : 'orphan.projectsNoFolder'),
    asList(r.projects),
    6,
    (x) => String(x.title || '') + ' — ' + String(x.path || ''),
  );
  block(
    tr(removed ? 'orphan.deletedFolders' : 'orphan.foldersNoHistory'),
    asList(r.folders),
    8,
    (x) => String(x.project_title || '') + ': ' + String(x.rel_path || ''),
  );
  const tabs = asList(r.tabs);
  const tabPaths = tabs.reduce((n, x) => n + asList(x.paths).length, 0);
  if (tabs.length > 0) {
    const lines = [tr(removed ? 'orphan.clearedTabs' : 'orphan.tabsNoFolders') + ': ' + tabPaths];
    for (const x of tabs.slice(0, 6))
      lines.push('• ' + String(x.project_title || '') + ': ' + asList(x.paths).join(', '));
    if (tabs.length > 6) lines.push(tr('common.more', { count: tabs.length - 6 }));
    blocks.push(lines.join('\n'));
  }
  const keptP = Number(r.kept_projects) || 0;
  const keptF = Number(r.kept_folders) || 0;
  const keptR = Number(r.kept_runs) || 0;
  if (keptP > 0 || keptF > 0) blocks.push(tr('orphan.kept', { projects: keptP, folders: keptF }));
  if (keptR > 0) blocks.push(tr('orphan.keptRuns', { count: keptR }));
  return blocks.join('\n\n');
}

function orphanTotal(r) {
  const tabPaths = asList(r && r.tabs).reduce((n, x) => n + asList(x.paths).length, 0);
  return asList(r && r.projects).length + asList(r && r.folders).length + asList(r && r.runs).length + tabPaths;
}

async function cleanupOrphans() {
  const e = settingsEls;
  const title = tr('archive.orphanTitle');
  try {
    const report = await bridge.call('ScanOrphans');
    const text = orphanReportText(report, false);
    if (orphanTotal(report) === 0) {
      await appAlert(text || tr('archive.orphanNone'), { title, kind: 'info' });
      return;
    }
    const ok = await appConfirm(tr('archive.orphanFound') + '\n\n' + text + '\n\n' + tr('archive.orphanClean'), {
      title,
      kind: 'warning',
      okText: tr('settings.cleanupOk'),
    });
    if (!ok) return;
    const done = await bridge.call('CleanupOrphans');
    setResult(e.cleanupResult, () => opResult(tr('archive.orphanTitle'), 'success', orphanReportText(done, true)));
    const count = asList(done && done.projects).length + asList(done && done.folders).length;
    journalLog(
      'info',
      () => tr('archive.orphanRemoved', { count }),
      () => tr('journal.sourceSystem'),
    );
    clock.setTimeout(() => pageReload.run(), 1500);
  } catch (err) {
    setResult(e.cleanupResult, () => opResult(tr('archive.orphanTitle'), 'error', errorDetailOf(err)), true);
    showError(err);
  }
}

onBoot(4, () => {
  buildSettingsDialog();
  const button = document.getElementById('settingsButton');
  if (button) button.addEventListener('click', openSettingsDialog);
  menuCommands.set('settings', openSettingsDialog);
  pageKeys.settingsOpen = () => settingsDialog.open;
  registerEscapeCloser(4, () => settingsDialog.open, cancelSettingsDialog);
});
// The dialog's texts follow the language; an open dialog keeps what was typed.
onBoot('language', () => {
  const keep = settingsDialog.open ? settingsDialogValues() : null;
  buildSettingsDialog();
  redrawLines();
  if (keep) {
    fillSettingsDialog(keep);
    updateSettingsCounter();
    loadBackupLines();
  }
});
