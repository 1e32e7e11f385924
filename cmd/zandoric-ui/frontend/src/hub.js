// The storages tab's right column: the hub path, this machine's snapshot, the other machines'
// snapshots and their target lists, sending one archive to another machine's inbox, receiving
// from this machine's inbox and the inbox retention. Machine names, storage labels, paths and
// errors in hub files come from other machines: text only, in cells, lines and options.

import { refreshSyncLabel } from './storages.js';
import { bridge, tr } from './bridge.js';
import { byId, h } from './dom.js';
import { formatShortTime, formatSize, leveled, newSequence, opResult } from './format.js';
import { errorSummaryOf, journalError, programText, showError } from './errors.js';
import { isPlainObject } from './settings.js';
import { pageInfo } from './boot.js';
import { watchResultBox } from './journal.js';
import { startActivity, stopActivity } from './progress.js';
import { appConfirm } from './dialog.js';
import { attentionHubField, drawAttention } from './attention.js';
import { drawResult, projectTabs, selectedProjectId, tabResult } from './tabhost.js';
import { loadArchiveHistory } from './history.js';
import { loadFolderStats } from './archive.js';
import {
  countOf,
  deliveryView,
  drawDeliveryHealth,
  listOf,
  loadDeliveryTable,
  reloadBoardTiles,
  requireProject,
} from './delivery.js';
import { loadSendQueue } from './queue.js';

const hubView = { machines: [], savedPath: '', busy: false, statusSeq: newSequence() };
export const hubButtonIds = [
  'hubSet',
  'hubClear',
  'hubPublish',
  'hubRead',
  'hubStage',
  'hubPull',
  'hubSavePolicy',
  'hubCleanup',
];

export function mountHubBlock(host) {
  if (!host || byId('hubPath')) return;
  const button = (id, key, onClick, cls) =>
    h('button', { type: 'button', id, cls, text: tr(key), dataset: { i18n: key }, on: { click: onClick } });
  const field = (labelKey, control) =>
    h('label', { cls: 'field' }, [h('span', { text: tr(labelKey), dataset: { i18n: labelKey } }), control]);
  const path = h('input', {
    type: 'text',
    id: 'hubPath',
    cls: 'mono',
    placeholder: '/mnt/share/hub',
    on: { input: onHubPathEdited },
  });
  host.append(
    h('div', { cls: 'storages-head' }, [
      h('h3', { tText: 'storages.hubTitle', dataset: { i18n: 'storages.hubTitle' } }),
      h('span', {
        cls: 'help-mark',
        text: '?',
        tabIndex: 0,
        tTitle: 'storages.hubHint',
        tAria: 'storages.hubHelpAria',
      }),
    ]),
    h('div', { cls: 'hub-row' }, [
      field('storages.hubPath', path),
      button('hubSet', 'storages.set', () => {
        setHubPath();
      }),
      button(
        'hubClear',
        'hub.clear',
        () => {
          clearHubPath();
        },
        'icon icon-unlink',
      ),
    ]),
    h('div', { cls: 'hub-row' }, [
      button('hubPublish', 'storages.publish', () => {
        publishHub();
      }),
      button('hubRead', 'storages.read', () => {
        readHub();
      }),
    ]),
    h('div', { id: 'hubStatus', cls: 'hub-status' }),
    h('div', { id: 'hubProgress', cls: 'hub-progress', hidden: true, tAria: 'storages.hubProgressAria' }, [
      h('div', { cls: 'progress-bar indeterminate' }, h('div', { cls: 'progress-fill' })),
      h('span', { id: 'hubProgressText', cls: 'progress-text' }),
      h('span', { id: 'hubProgressBadge', cls: 'progress-badge' }),
    ]),
    field(
      'storages.hubRunPlaceholder',
      h('input', { type: 'text', id: 'hubRunId', cls: 'mono', tPlaceholder: 'storages.runId' }),
    ),
    field('hub.targetMachine', h('select', { id: 'hubMachine', on: { change: () => fillHubStorages() } })),
    field('hub.targetStorage', h('select', { id: 'hubStorage' })),
    h('p', { cls: 'hint', tText: 'storages.toHubTitle' }),
    h('div', { cls: 'hub-row' }, [
      button(
        'hubStage',
        'storages.toHub',
        () => {
          stageHub();
        },
        'primary',
      ),
      button(
        'hubPull',
        'storages.pullHub',
        () => {
          pullHub();
        },
        'icon icon-download',
      ),
    ]),
    h('section', { cls: 'group hub-retention' }, [
      h('h4', { tText: 'storages.retentionTitle' }),
      h('label', { cls: 'check' }, [
        h('input', { type: 'checkbox', id: 'hubRetEnabled' }),
        h('span', { tText: 'storages.retentionEnable' }),
      ]),
      field('storages.keepLast', h('input', { type: 'text', id: 'hubKeep', inputMode: 'numeric' })),
      field('storages.olderDays', h('input', { type: 'text', id: 'hubDays', inputMode: 'numeric' })),
      button('hubSavePolicy', 'storages.savePolicy', () => {
        saveHubRetention();
      }),
      button(
        'hubCleanup',
        'storages.cleanup',
        () => {
          cleanupHubInbox();
        },
        'icon icon-trash-2',
      ),
      h('p', { cls: 'hint', tText: 'storages.retentionHint' }),
    ]),
    h('pre', { id: 'hubResult', cls: 'result-line', hidden: true }),
  );
  watchResultBox(byId('hubResult'), () => tr('journal.sourceHub'));
  resetHubTargets();
}

// Every text of the hub box goes to the archive tab's result line too. A text given as a
// function is drawn again in both at a switch of language.
function setHubResult(text) {
  const e = byId('hubResult');
  const shown = drawResult(e, text);
  if (e) e.hidden = shown === '';
  if (shown !== '') tabResult('archive', text);
}

function hubSetOption(select, items, firstKey, emptyKey) {
  const prev = select.value;
  const opts =
    items.length === 0
      ? [h('option', { value: '', text: tr(emptyKey) })]
      : [h('option', { value: '', text: tr(firstKey) })].concat(
          items.map(([v, t]) => h('option', { value: v, text: t })),
        );
  select.replaceChildren(...opts);
  if (items.some(([v]) => v === prev)) select.value = prev;
  else if (items.length === 1) select.value = items[0][0];
  else select.value = '';
}

function resetHubTargets() {
  if (!byId('hubMachine')) return;
  byId('hubMachine').replaceChildren(h('option', { value: '', tText: 'storages.readFirst' }));
  byId('hubStorage').replaceChildren(h('option', { value: '', tText: 'storages.chooseMachineFirst' }));
}

function thisMachine() {
  return pageInfo.machineName || '';
}

function otherMachines() {
  const me = thisMachine().toLowerCase();
  return hubView.machines.filter(
    (m) => typeof m.machine === 'string' && m.machine !== '' && m.machine.toLowerCase() !== me,
  );
}

function fillHubTargets() {
  if (!byId('hubMachine')) return;
  const items = otherMachines().map((m) => [m.machine, m.machine + ' · ' + formatShortTime(m.checked_at)]);
  hubSetOption(byId('hubMachine'), items, 'storages.chooseMachine', 'storages.noOtherMachines');
  fillHubStorages();
}

function fillHubStorages() {
  const name = byId('hubMachine').value;
  if (!name) {
    byId('hubStorage').replaceChildren(h('option', { value: '', tText: 'storages.chooseMachineFirst' }));
    return;
  }
  const m = otherMachines().find((x) => x.machine === name);
  const items = listOf(m ? m.storages : null)
    .filter((s) => s.enabled !== false && typeof s.label === 'string' && s.label !== '')
    .map((s) => [s.label, s.label + ' → ' + (s.path || '')]);
  hubSetOption(byId('hubStorage'), items, 'storages.chooseStorage', 'storages.noAvailable');
}

export function resetHubBlock(detail) {
  hubView.machines = [];
  hubView.statusSeq.next();
  if (!byId('hubPath')) return;
  const d = isPlainObject(detail) ? detail : {};
  const p = isPlainObject(d.project) ? d.project : d;
  hubView.savedPath = typeof p.hub_path === 'string' ? p.hub_path : '';
  byId('hubPath').value = hubView.savedPath;
  fillRetention({
    enabled: p.hub_retention_enabled === true,
    keep: Number.isInteger(p.hub_retention_keep) ? p.hub_retention_keep : 10,
    days: Number.isInteger(p.hub_retention_days) ? p.hub_retention_days : 90,
  });
  byId('hubRunId').value = '';
  byId('hubStatus').textContent = '';
  setHubResult('');
  resetHubTargets();
  markHubUnsaved();
  refreshSyncLabel();
}

function fillRetention(r) {
  byId('hubRetEnabled').checked = r.enabled === true;
  byId('hubKeep').value = String(countOf(r.keep));
  byId('hubDays').value = String(countOf(r.days));
}

// Paths are compared byte for byte: "/mnt/Hub" and "/mnt/hub" are two folders here.
function hubPathUnsaved() {
  if (!byId('hubPath') || !selectedProjectId()) return false;
  const text = byId('hubPath').value.trim();
  return text !== '' && text !== hubView.savedPath;
}

function markHubUnsaved() {
  const f = byId('hubPath');
  const unsaved = hubPathUnsaved();
  f.classList.toggle('unsaved', unsaved);
  f.dataset.unsaved = unsaved ? '1' : '0';
  f.title = unsaved ? tr('attention.hubUnsavedField') : '';
  if (typeof drawAttention === 'function') drawAttention();
}

function onHubPathEdited() {
  markHubUnsaved();
  refreshSyncLabel();
}

function applySavedHubPath(path) {
  hubView.savedPath = path;
  byId('hubPath').value = path;
  // The delivery tab's hub chip follows the saved path.
  if (deliveryView.data) {
    deliveryView.data.hub_path = path;
    drawDeliveryHealth();
  }
  markHubUnsaved();
  refreshSyncLabel();
}

// Publishing, reading and sending first store a typed path that was not saved.
async function saveTypedHubPath(project) {
  if (!hubPathUnsaved()) return;
  const text = byId('hubPath').value.trim();
  applySavedHubPath(storedHubPath(await bridge.call('SetHub', project, text), text));
}

// SetHub answers the stored folder (as text, or as an object's hub_path); else the text sent.
function storedHubPath(v, text) {
  const p = isPlainObject(v) ? v.hub_path : v;
  return typeof p === 'string' && p !== '' ? p : text;
}

function setHubBusy(text) {
  hubView.busy = text !== null;
  for (const id of hubButtonIds) if (byId(id)) byId(id).disabled = hubView.busy;
  byId('hubProgress').hidden = !hubView.busy;
  if (hubView.busy) {
    byId('hubProgressText').textContent = text;
    startActivity(byId('hubProgressBadge'));
  } else {
    stopActivity(byId('hubProgressBadge'));
  }
}

// One hub operation: a project, the progress and the buttons held, a failure shown.
// A hub action's failure shows beside its buttons, where the next result replaces it, and goes
// to the journal; the banner at the top of the window is far from them on a large screen and
// stayed after a later success.
function hubFailed(e) {
  journalError(e);
  setHubResult(() => opResult(tr('storages.hubTitle'), 'error', errorSummaryOf(e)));
}

async function hubOperation(progressText, fn) {
  const project = requireProject();
  if (!project) return;
  if (hubView.busy) return;
  setHubBusy(progressText);
  try {
    await fn(project);
  } catch (e) {
    hubFailed(e);
  } finally {
    setHubBusy(null);
  }
}

function hubStatusFrom(machines) {
  const me = machines.find((m) => m.machine === thisMachine());
  if (!me) return tr('hub.statusMissing');
  return tr('hub.statusPublished', { when: formatShortTime(me.checked_at), count: listOf(me.storages).length });
}

export function loadHubStatus() {
  const project = selectedProjectId();
  if (!project || !byId('hubStatus')) return Promise.resolve();
  if (byId('hubPath').value.trim() === '') {
    byId('hubStatus').textContent = tr('hub.statusNoPath');
    return Promise.resolve();
  }
  const n = hubView.statusSeq.next();
  return bridge.call('ReadHub', project).then(
    (v) => {
      if (!hubView.statusSeq.current(n) || selectedProjectId() !== project) return;
      byId('hubStatus').textContent = hubStatusFrom(listOf(isPlainObject(v) ? v.machines : null));
    },
    (e) => {
      if (hubView.statusSeq.current(n))
        byId('hubStatus').textContent = tr('hub.statusError', { error: errorSummaryOf(e) });
    },
  );
}

async function readHubMachines(project) {
  const v = await bridge.call('ReadHub', project);
  const r = isPlainObject(v) ? v : {};
  hubView.machines = listOf(r.machines);
  byId('hubStatus').textContent = hubStatusFrom(hubView.machines);
  fillHubTargets();
  return r;
}

async function setHubPath() {
  const project = requireProject();
  if (!project) return;
  const text = byId('hubPath').value.trim();
  if (!text) {
    setHubResult(() => tr('storages.needHubPath'));
    return;
  }
  let stored;
  try {
    stored = await bridge.call('SetHub', project, text);
  } catch (e) {
    hubFailed(e);
    return;
  }
  const path = storedHubPath(stored, text);
  applySavedHubPath(path);
  const head = () => tr('hub.set', { path });
  setHubResult(head);
  try {
    await readHubMachines(project);
    const count = hubView.machines.length;
    setHubResult(() => head() + ' ' + tr('hub.snapshots', { count }));
  } catch (e) {
    byId('hubStatus').textContent = tr('hub.statusError', { error: errorSummaryOf(e) });
    setHubResult(() => leveled(head() + ' ' + tr('hub.readFailed', { error: errorSummaryOf(e) }), 'error'));
  }
}

// The web view's own confirmation box, not the page's dialog.
function clearHubPath() {
  if (!selectedProjectId()) {
    showError(() => tr('error.selectProject'));
    return Promise.resolve();
  }
  if (!window.confirm(tr('hub.clearConfirm'))) return Promise.resolve();
  return hubOperation(tr('hub.clearing'), async (project) => {
    await bridge.call('SetHub', project, '');
    hubView.machines = [];
    applySavedHubPath('');
    resetHubTargets();
    byId('hubStatus').textContent = tr('hub.statusNoPath');
    setHubResult(() => opResult(tr('hub.clearOp'), 'success', tr('hub.cleared')));
  });
}

function publishHub() {
  const machine = thisMachine() || 'Zandoric';
  return hubOperation(tr('hub.publishing', { machine }), async (project) => {
    await saveTypedHubPath(project);
    const v = await bridge.call('PublishHub', project);
    const m = isPlainObject(v) ? v : {};
    const count = listOf(m.storages).length;
    byId('hubStatus').textContent = tr('hub.statusPublished', { when: formatShortTime(m.checked_at), count });
    setHubResult(() =>
      opResult(tr('hub.publishOp'), 'success', tr('hub.published', { machine: m.machine || machine, count })),
    );
  });
}

function readHub() {
  return hubOperation(tr('hub.reading'), async (project) => {
    await saveTypedHubPath(project);
    const r = await readHubMachines(project);
    const machines = hubView.machines;
    setHubResult(() => hubReadText(machines, r));
  });
}

function hubReadText(machines, r) {
  const lines = [];
  for (const m of machines) {
    lines.push((m.machine || '') + ' · ' + formatShortTime(m.checked_at));
    for (const s of listOf(m.storages))
      lines.push(
        '  ' + (s.label || '') + ' → ' + (s.path || '') + ': ' + tr('hub.archiveCount', { count: countOf(s.archives) }),
      );
  }
  if (machines.length === 0) lines.push(tr('hub.noMachines'));
  for (const w of Array.isArray(r.warnings) ? r.warnings : []) lines.push('! ' + programText(w));
  return opResult(tr('hub.readOp'), 'success', lines.join('\n'));
}

// From the delivery tab: the run goes into the field, the storages tab opens.
export async function pickArchiveForHub(runId) {
  byId('hubRunId').value = runId;
  projectTabs.showTab('storages');
  const project = selectedProjectId();
  if (project && hubView.machines.length === 0) {
    let ok = false;
    await hubOperation(tr('hub.reading'), async (p) => {
      await readHubMachines(p);
      ok = true;
    });
    if (!ok) return;
  }
  byId('hubMachine').focus();
  const machine = byId('hubMachine').value;
  const storage = byId('hubStorage').value;
  setHubResult(() => {
    let text = tr('hub.runInserted', { run: runId });
    if (machine)
      text += tr('hub.choiceMachine', { machine }) + (storage ? tr('hub.choiceStorage', { storage }) : '') + '.';
    else text += tr('hub.choiceSelect');
    return text + tr('hub.thenStage');
  });
}

function stageHub() {
  const run = byId('hubRunId').value.trim();
  return hubOperation(tr('hub.reading'), async (project) => {
    await saveTypedHubPath(project);
    if (hubView.machines.length === 0) await readHubMachines(project);
    const target = byId('hubMachine').value;
    const storage = byId('hubStorage').value;
    if (!run || !target || !storage) {
      // A machine that published no storage offers none to choose: that is the reason, not a
      // field left empty.
      const none = run && target && ![...byId('hubStorage').options].some((o) => o.value !== '');
      setHubResult(() => (none ? tr('hub.targetNoStorage', { machine: target }) : tr('hub.needFields')));
      return;
    }
    byId('hubProgressText').textContent = tr('hub.staging', { run, target, storage });
    const v = await bridge.call('StageHub', project, run, target, storage);
    const r = isPlainObject(v) ? v : {};
    const values = {
      machine: r.target_machine || target,
      storage: r.storage_label || storage,
      path: r.inbox_dir || '',
    };
    setHubResult(() =>
      r.existing
        ? opResult(tr('hub.stageOp'), 'noChanges', tr('hub.stageExisting', values))
        : opResult(tr('hub.stageOp'), 'success', tr('hub.stageDone', values)),
    );
    await loadDeliveryTable();
  });
}

function cleanupSummaryLine(c) {
  return tr('report.hubCleanup', {
    removed: countOf(c.removed),
    failed: countOf(c.failed),
    freed: formatSize(countOf(c.freed_bytes)),
  });
}

function pullHub() {
  if (!selectedProjectId()) {
    showError(() => tr('error.selectProject'));
    return Promise.resolve();
  }
  setHubResult(() => tr('hub.receiving'));
  return hubOperation(tr('hub.receivingInbox'), async (project) => {
    const v = await bridge.call('PullHub', project);
    const r = isPlainObject(v) ? v : {};
    setHubResult(() => hubPullText(r));
    await Promise.all([
      loadSendQueue(),
      loadArchiveHistory(),
      loadDeliveryTable(),
      loadFolderStats(),
      reloadBoardTiles(),
    ]);
  });
}

function hubPullText(r) {
  const items = listOf(r.items);
  const lines = [
    tr('report.hubPulled', { pulled: countOf(r.pulled), existing: countOf(r.existing), failed: countOf(r.failed) }),
  ];
  for (const i of items) {
    if (i.error) lines.push(tr('report.hubItemError', { run: i.run_id || '', error: errorSummaryOf(i.error) }));
    else lines.push((i.run_id || '') + ': ' + (i.status || '') + ' → ' + (i.dest || ''));
    if (i.archive) lines.push('  ' + i.archive);
  }
  if (isPlainObject(r.cleanup)) lines.push(cleanupSummaryLine(r.cleanup));
  const failed = countOf(r.failed) > 0 || items.some((i) => i.error);
  return opResult(tr('hub.pullOp'), failed ? 'withErrors' : 'success', lines.join('\n'));
}

// The retention fields, checked before any call: whole numbers within their bounds.
function retentionFromFields() {
  const whole = (text, max) => (/^\d+$/.test(text.trim()) && Number(text.trim()) <= max ? Number(text.trim()) : null);
  const keep = whole(byId('hubKeep').value, 1000);
  if (keep === null) return { error: tr('hub.keepInvalid') };
  const days = whole(byId('hubDays').value, 3650);
  if (days === null) return { error: tr('hub.daysInvalid') };
  return { policy: { enabled: byId('hubRetEnabled').checked, keep, days } };
}

function retentionText(r) {
  if (!r.enabled) return tr('hub.retentionOff');
  const limits = [];
  if (countOf(r.keep) > 0) limits.push(tr('hub.retentionKeep', { count: r.keep }));
  if (countOf(r.days) > 0) limits.push(tr('hub.retentionDays', { days: r.days }));
  return tr('hub.retentionOn') + (limits.length ? ' (' + limits.join(', ') + ')' : '');
}

async function storeRetention(project, policy) {
  const v = await bridge.call('SetHubRetention', project, policy);
  const r = isPlainObject(v) ? v : policy;
  fillRetention(r);
  return r;
}

function saveHubRetention() {
  const { error, policy } = retentionFromFields();
  if (error) {
    showError(error);
    return Promise.resolve();
  }
  return hubOperation(tr('hub.savingPolicy'), async (project) => {
    const r = await storeRetention(project, policy);
    setHubResult(() => tr('hub.policySaved', { text: retentionText(r) }));
  });
}

function inboxDescription(c, cleaned) {
  const lines = [
    cleaned
      ? cleanupSummaryLine(c)
      : tr('hub.inboxSummary', {
          delivered: countOf(c.delivered),
          eligible: countOf(c.eligible),
          bytes: formatSize(countOf(c.eligible_bytes)),
          kept: countOf(c.kept),
        }),
  ];
  lines.push(
    tr('hub.inboxScanned', {
      scanned: countOf(c.scanned),
      pending: countOf(c.pending),
      partial: countOf(c.partial),
      skipped: countOf(c.skipped),
    }),
  );
  for (const i of listOf(c.items)) {
    let status;
    if (i.error) status = tr('hub.itemError', { error: errorSummaryOf(i.error) });
    else
      status = tr(
        cleaned || i.status === 'removed' || i.status === 'deleted' ? 'hub.itemDeleted' : 'hub.itemWillDelete',
      );
    lines.push(
      tr('hub.itemLine', {
        run: i.run_id || '',
        days: countOf(i.age_days),
        size: formatSize(countOf(i.size_bytes)),
        status,
      }),
    );
  }
  const warnings = Array.isArray(c.warnings) ? c.warnings : [];
  for (const w of warnings) lines.push('! ' + programText(w));
  const failed = listOf(c.items).some((i) => i.error);
  return leveled(lines.join('\n'), failed ? 'error' : warnings.length ? 'warn' : 'info');
}

function cleanupHubInbox() {
  const { error, policy } = retentionFromFields();
  if (error) {
    showError(error);
    return Promise.resolve();
  }
  if (!policy.enabled) {
    showError(() => tr('hub.enableCleanup'));
    return Promise.resolve();
  }
  return hubOperation(tr('hub.checkingInbox'), async (project) => {
    await storeRetention(project, policy);
    const v = await bridge.call('InspectHubInbox', project);
    const c = isPlainObject(v) ? v : {};
    if (countOf(c.eligible) === 0) {
      setHubResult(() => inboxDescription(c, false));
      return;
    }
    const ok = await appConfirm(
      tr('hub.cleanupConfirm', { eligible: countOf(c.eligible), bytes: formatSize(countOf(c.eligible_bytes)) }),
      { kind: 'danger', title: tr('hub.cleanupTitle'), okText: tr('common.delete') },
    );
    if (!ok) {
      setHubResult(() => inboxDescription(c, false) + '\n' + tr('hub.cleanupCancelled'));
      return;
    }
    const done = await bridge.call('CleanupHubInbox', project);
    const cleaned = isPlainObject(done) ? done : {};
    setHubResult(() => inboxDescription(cleaned, true));
  });
}

// The attention button's unsaved-hub task reads the field through here.
if (typeof attentionHubField !== 'undefined') {
  attentionHubField.read = () => (byId('hubPath') ? { text: byId('hubPath').value, saved: hubView.savedPath } : null);
}
