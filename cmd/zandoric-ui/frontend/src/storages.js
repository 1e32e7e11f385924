// The storages tab's left column: the storage list with its flags and menu, the add form,
// "Проверить все", the archive presence and the full synchronisation. Labels, paths, file
// systems, errors and machine names may come from other machines: text only.

import { loadSendQueue } from './queue.js';
import { bridge, tr } from './bridge.js';
import { byId, h } from './dom.js';
import { formatShortTime, formatSize, leveled, newSequence, opResult } from './format.js';
import { errorDetailOf, errorSummaryOf, programText, showError } from './errors.js';
import { isPlainObject } from './settings.js';
import { menuCommands, onBoot } from './boot.js';
import { watchResultBox } from './journal.js';
import { closePopup, openPopup, popupState } from './popup.js';
import { copyWithJournal, drawResult, projectTabs, selectedProjectId, tabResult } from './tabhost.js';
import { loadArchiveHistory } from './history.js';
import {
  countOf,
  endCopyProgress,
  listOf,
  loadDeliveryTable,
  reloadAfterCopies,
  requireProject,
  setDeliveryResult,
  startCopyProgress,
} from './delivery.js';
import { loadHubStatus, mountHubBlock, resetHubBlock } from './hub.js';

export const storagesView = { list: [], loadSeq: newSequence() };

export function setStoragesResult(text) {
  const e = byId('storagesResult');
  if (!e) return;
  e.hidden = drawResult(e, text) === '';
}

function isFat32(fs) {
  return String(fs || '').toLowerCase() === 'fat32';
}

export function mountStoragesTab(host) {
  if (!host || byId('storagesList')) return;
  const button = (id, key, onClick, cls) =>
    h('button', { type: 'button', id, cls, text: tr(key), dataset: { i18n: key }, on: { click: onClick } });
  const field = (labelKey, control) =>
    h('label', { cls: 'field' }, [h('span', { text: tr(labelKey), dataset: { i18n: labelKey } }), control]);
  const left = h('section', { cls: 'storages-column' }, [
    h('div', { cls: 'storages-head' }, [
      h('h3', { tText: 'storages.heading', dataset: { i18n: 'storages.heading' } }),
      h('span', { cls: 'help-mark', text: '?', tabIndex: 0, tTitle: 'storages.hint', tAria: 'storages.helpAria' }),
      button('storagesPresence', 'storages.presence', () => {
        showArchivePresence();
      }),
      button(
        'storagesCheckAll',
        'storages.checkAll',
        () => {
          checkAllStorages();
        },
        'icon icon-check',
      ),
      button(
        'storagesSync',
        'storages.syncAll',
        () => {
          syncAllStorages();
        },
        'primary icon icon-upload',
      ),
    ]),
    h('div', { id: 'storagesList', cls: 'storages-list' }),
    h('div', { cls: 'storages-add' }, [
      field(
        'storages.name',
        h('input', { type: 'text', id: 'storageLabel', tPlaceholder: 'storages.storageLabelPlaceholder' }),
      ),
      field('storages.path', h('input', { type: 'text', id: 'storagePath', placeholder: '/mnt/share/archive' })),
      button(
        'storageBrowse',
        'storages.browse',
        () => {
          browseStoragePath();
        },
        'icon icon-folder',
      ),
      button(
        'storageAdd',
        'storages.add',
        () => {
          addStorage();
        },
        'icon icon-plus',
      ),
    ]),
    h('section', { id: 'storagesPresenceBlock', cls: 'presence', hidden: true }, [
      h('h3', { tText: 'storages.presence', dataset: { i18n: 'storages.presence' } }),
      h('div', { id: 'storagesPresenceBody' }),
    ]),
  ]);
  const result = h('pre', { id: 'storagesResult', cls: 'result-line', hidden: true });
  const right = h('section', { id: 'hubColumn', cls: 'hub-column' });
  host.append(result, h('div', { cls: 'two-columns storages-columns' }, [left, right]));
  watchResultBox(result, () => tr('journal.sourceStorage'));
  mountHubBlock(right);
}

export function resetStoragesTab(detail) {
  storagesView.loadSeq.next();
  storagesView.list = [];
  if (byId('storagesList')) {
    byId('storagesList').replaceChildren();
    setStoragesResult('');
    byId('storagesPresenceBody').replaceChildren();
    byId('storagesPresenceBlock').hidden = true;
  }
  resetHubBlock(detail);
}

export function loadStorages() {
  const project = selectedProjectId();
  if (!project) return Promise.resolve();
  closePopup();
  refreshSyncLabel();
  loadHubStatus();
  const n = storagesView.loadSeq.next();
  return bridge.call('Storages', project).then(
    (v) => {
      if (!storagesView.loadSeq.current(n) || selectedProjectId() !== project) return;
      storagesView.list = listOf(v);
      drawStorages();
    },
    (e) => {
      if (storagesView.loadSeq.current(n)) showError(e);
    },
  );
}

export function drawStorages() {
  const list = byId('storagesList');
  if (!list) return;
  if (storagesView.list.length === 0) {
    list.replaceChildren(h('p', { cls: 'hint', tText: 'storages.none' }));
    return;
  }
  const th = (key, titleKey) => h('th', { text: tr(key), title: titleKey ? tr(titleKey) : undefined });
  const head = h('tr', {}, [
    th('storages.colName'),
    th('storages.colPath'),
    th('storages.colCopy', 'storages.colCopyTitle'),
    th('storages.colCheck', 'storages.colCheckTitle'),
    th('storages.colArchives', 'storages.colArchivesTitle'),
    th('storages.colActions'),
  ]);
  const rows = storagesView.list.map((s) => {
    const label = s.label || '';
    const name = h('td', { cls: 'storage-label' }, [h('span', { text: label })]);
    if (s.kind === 'removable')
      name.append(
        h('span', {
          cls: 'drive-icon',
          text: '⏏',
          tTitle: 'storages.kindRemovableTitle',
          tAria: 'storages.kindRemovable',
          role: 'img',
        }),
      );
    if (s.filesystem) {
      const fat = isFat32(s.filesystem);
      name.append(
        h('span', {
          cls: 'chip fs' + (fat ? ' warn' : ''),
          text: s.filesystem,
          title: fat ? tr('storages.fat32Title') : undefined,
        }),
      );
    }
    const locked = !!s.copy_locked;
    const copy = h('input', {
      type: 'checkbox',
      cls: 'storage-copy',
      checked: !locked && s.copy_enabled !== false,
      disabled: locked,
      title: locked ? tr('storages.copyLockedTitle') : tr('storages.copyTitle', { label }),
    });
    const check = h('input', {
      type: 'checkbox',
      cls: 'storage-check',
      checked: s.enabled !== false,
      title: tr('storages.checkTitle', { label }),
    });
    const flags = () => {
      setStorageFlags(s, copy.checked, check.checked);
    };
    copy.addEventListener('change', flags);
    check.addEventListener('change', flags);
    const when = s.last_checked_at ? formatShortTime(s.last_checked_at) : tr('storages.notChecked');
    const count = h('td', { cls: 'storage-count' }, [h('span', { text: countOf(s.last_our_archives) + ' · ' + when })]);
    if (s.last_error)
      count.append(
        h('span', { cls: 'storage-error', text: ' · ' + tr('storages.rowError'), title: programText(s.last_error) }),
      );
    const more = h('button', {
      type: 'button',
      cls: 'storage-more',
      text: '⋯',
      title: tr('storages.actions', { label }),
      dataset: { noHint: '' },
      on: {
        click: (e) => {
          if (popupState.el && popupState.anchor === e.currentTarget) {
            closePopup();
            return;
          }
          openPopup(storageMenuItems(s), e.currentTarget);
        },
      },
    });
    return h('tr', { cls: 'storage-row', dataset: { storageId: s.id || '' } }, [
      name,
      h('td', { cls: 'mono', text: s.path || '' }),
      h('td', {}, copy),
      h('td', {}, check),
      count,
      h('td', {}, more),
    ]);
  });
  list.replaceChildren(
    h('table', { cls: 'storages-table', tAria: 'storages.syncTableAria' }, [
      h('thead', {}, head),
      h('tbody', {}, rows),
    ]),
  );
}

function storageMenuItems(s) {
  const items = [
    { label: tr('storages.copyPath'), action: () => copyWithJournal(s.path || '', tr('storages.colPath')) },
  ];
  if (s.kind === 'removable')
    items.push({
      label: tr('storages.safeEject'),
      action: () => {
        ejectStorage(s);
      },
    });
  items.push({ divider: true });
  items.push({
    label: tr('storages.removeMenu'),
    danger: true,
    action: () => {
      removeStorage(s);
    },
  });
  return items;
}

async function setStorageFlags(s, copyOn, checkOn) {
  const project = selectedProjectId();
  if (!project) return;
  try {
    await bridge.call('SetStorageFlags', project, s.id, { enabled: checkOn, copy_enabled: copyOn });
  } catch (e) {
    showError(e);
    await loadStorages();
    return;
  }
  const wasOn = !s.copy_locked && s.copy_enabled !== false;
  s.copy_enabled = copyOn;
  s.enabled = checkOn;
  setStoragesResult(() =>
    tr('storages.flags', {
      label: s.label || '',
      copy: tr(copyOn ? 'storages.copyOn' : 'storages.copyOff'),
      check: tr(checkOn ? 'storages.checkOn' : 'storages.checkOff'),
      cancelled: wasOn && !copyOn ? tr('storages.copiesCancelled') : '',
    }),
  );
  await Promise.all([loadSendQueue(), loadArchiveHistory(), loadDeliveryTable()]);
}

async function addStorage() {
  const project = requireProject();
  if (!project) return;
  const label = byId('storageLabel').value.trim();
  const path = byId('storagePath').value.trim();
  if (!label || !path) {
    showError(() => tr('storages.needNamePath'));
    return;
  }
  let v;
  try {
    v = await bridge.call('AddStorage', project, label, path);
  } catch (e) {
    showError(e);
    return;
  }
  const s = isPlainObject(v) ? v : {};
  byId('storageLabel').value = '';
  byId('storagePath').value = '';
  const shown = s.label || label;
  setStoragesResult(() => {
    let text = tr('storages.added', {
      label: shown,
      path: s.path || path,
      copy: tr(s.copy_enabled === false ? 'storages.copyOff' : 'storages.copyOn'),
    });
    if (isFat32(s.filesystem)) text += '\n  ! ' + tr('storages.fat32Warning', { label: shown });
    return leveled(text, isFat32(s.filesystem) ? 'warn' : 'info');
  });
  // The delivery tab's storage chips name the storages too.
  await Promise.all([loadStorages(), loadDeliveryTable()]);
}

async function browseStoragePath() {
  try {
    const p = await bridge.call('PickFolder', byId('storagePath').value.trim());
    if (typeof p === 'string' && p !== '') byId('storagePath').value = p;
  } catch (e) {
    showError(e);
  }
}

async function ejectStorage(s) {
  try {
    await bridge.call('EjectStorage', s.path || '');
  } catch (e) {
    setStoragesResult(() => opResult(tr('storages.safeEject'), 'error', errorDetailOf(e)));
    showError(e);
    return;
  }
  setStoragesResult(() => tr('storages.safeEjectOpened', { label: s.label || '' }));
}

// Removal asks nothing: the registry entry goes, the files stay.
async function removeStorage(s) {
  const project = selectedProjectId();
  if (!project) return;
  let n;
  try {
    n = await bridge.call('RemoveStorage', project, s.id);
  } catch (e) {
    showError(e);
    return;
  }
  setStoragesResult(() => tr('storages.removed', { count: countOf(n) }));
  await Promise.all([loadStorages(), loadSendQueue(), loadDeliveryTable()]);
}

// One line per checked storage, its FAT32 line after it.
function storageCheckLines(items, indent) {
  const lines = [];
  for (const c of listOf(items)) {
    const label = c.label || '';
    const path = c.path || '';
    if (c.error) lines.push(indent + label + ' → ' + path + ': ' + errorSummaryOf(c.error));
    else {
      lines.push(
        indent +
          tr('report.storageLine', {
            label,
            path,
            matched: countOf(c.matched),
            mismatched: countOf(c.mismatched),
            unknown: countOf(c.unknown),
            foreign: countOf(c.foreign_files),
          }),
      );
    }
    if (isFat32(c.filesystem)) lines.push('  ! ' + tr('storages.fat32Warning', { label: c.label || '' }));
  }
  return lines;
}

async function checkAllStorages() {
  const project = requireProject();
  if (!project) return;
  setStoragesResult(() => tr('storages.checking'));
  let v;
  try {
    v = await bridge.call('CheckStorages', project, { verify: false });
  } catch (e) {
    setStoragesResult(() => opResult(tr('storages.main'), 'error', errorDetailOf(e)));
    showError(e);
    return;
  }
  const r = isPlainObject(v) ? v : {};
  const items = listOf(r.storages);
  setStoragesResult(() => {
    const lines = storageCheckLines(items, '');
    for (const w of Array.isArray(r.warnings) ? r.warnings : []) lines.push('  ! ' + programText(w));
    return lines.length === 0
      ? tr('storages.none')
      : opResult(tr('storages.main'), items.some((c) => c.error) ? 'withErrors' : 'success', lines.join('\n'));
  });
  await Promise.all([loadStorages(), loadArchiveHistory(), loadDeliveryTable(), loadSendQueue()]);
  projectTabs.reloadAttention();
}

function presenceState(s) {
  if (s.error) return tr('report.errorParen', { error: errorSummaryOf(s.error) });
  if (s.snapshot) return tr(s.reachable ? 'report.presenceSnapshotOnline' : 'report.presenceSnapshotOffline');
  return tr(s.reachable ? 'report.presenceOnline' : 'report.presenceOffline');
}

function presenceLine(s) {
  return h('div', { cls: 'presence-line', text: (s.label || '') + ' → ' + (s.path || '') + ': ' + presenceState(s) });
}

function presenceView(r) {
  const out = [];
  const storages = listOf(r.storages);
  const live = storages.filter((s) => !s.remote);
  const remote = storages.filter((s) => s.remote);
  if (live.length)
    out.push(
      h('div', { cls: 'presence-group' }, [h('h4', { tText: 'report.presenceLive' }), ...live.map(presenceLine)]),
    );
  if (remote.length) {
    const byMachine = new Map();
    for (const s of remote) {
      const m = s.machine || '—';
      if (!byMachine.has(m)) byMachine.set(m, []);
      byMachine.get(m).push(s);
    }
    const groups = [...byMachine].map(([m, list], i) =>
      h('div', { cls: 'presence-machine' + (i % 2 ? ' shaded' : '') }, [
        h('div', { cls: 'machine', text: m }),
        ...list.map(presenceLine),
      ]),
    );
    out.push(
      h('div', { cls: 'presence-group' }, [
        h('h4', { tText: 'report.presenceSnapshots' }),
        ...groups,
        h('p', { cls: 'hint', tText: 'report.presenceSnapshotHint' }),
      ]),
    );
  }
  const runs = listOf(r.runs);
  let unknown = false;
  runs.forEach((run) => {
    const head = [h('span', { cls: 'presence-name', text: run.archive || run.folder || '' })];
    if (run.newest) head.push(h('span', { cls: 'chip', tText: 'report.newest' }));
    const meta = [
      formatShortTime(run.created_at),
      tr('report.storageFiles', { count: countOf(run.files) }),
      formatSize(run.size_bytes || 0),
    ].join(' · ');
    const kids = [h('div', { cls: 'presence-title' }, head), h('div', { cls: 'meta', text: meta })];
    const locs = listOf(run.locations);
    if (locs.length === 0) kids.push(h('p', { cls: 'hint', tText: 'report.presenceNoLocations' }));
    else {
      const sorted = locs.slice().sort((a, b) => String(a.machine || '').localeCompare(String(b.machine || '')));
      let last = null;
      let shade = -1;
      const rows = sorted.map((l) => {
        if (l.machine !== last) {
          shade++;
          last = l.machine;
        }
        let state;
        const cell = h('td');
        if (l.state === 'present') state = tr('report.present');
        else if (l.state === 'missing') state = tr('report.missing');
        else {
          unknown = true;
          state = tr('report.presenceUnknown');
          cell.title = tr('report.presenceUnknownHintFor', { machine: l.machine || '—', label: l.label || '—' });
        }
        cell.textContent = state;
        if (state === tr('report.presenceUnknown') && String(l.storage_id || '').startsWith('hub:'))
          cell.append(h('span', { cls: 'meta', text: ' ' + tr('report.presenceUnknownHubNote') }));
        return h('tr', { cls: shade % 2 ? 'shaded' : '' }, [
          h('td', { text: l.label || '—' }),
          h('td', { text: l.machine || '—' }),
          cell,
        ]);
      });
      kids.push(
        h('table', { cls: 'presence-table' }, [
          h(
            'thead',
            {},
            h(
              'tr',
              {},
              ['report.presenceStorage', 'report.presenceMachine', 'report.presenceState'].map((k) =>
                h('th', { text: tr(k) }),
              ),
            ),
          ),
          h('tbody', {}, rows),
        ]),
      );
    }
    out.push(h('div', { cls: 'presence-card' }, kids));
  });
  if (runs.length === 0) out.push(h('p', { cls: 'hint', tText: 'history.none' }));
  if (unknown) out.push(h('p', { cls: 'hint presence-unknown', tText: 'report.presenceUnknownHint' }));
  for (const w of Array.isArray(r.warnings) ? r.warnings : [])
    out.push(h('p', { cls: 'warn', text: '! ' + programText(w) }));
  return out;
}

async function showArchivePresence() {
  const project = requireProject();
  if (!project) return;
  tabResult('archive', () => tr('storages.checkingArchives'));
  let v;
  try {
    v = await bridge.call('ArchivePresence', project, { verify: false, limit: 50 });
  } catch (e) {
    tabResult('archive', () => opResult(tr('common.check'), 'error', errorDetailOf(e)));
    showError(e);
    return;
  }
  byId('storagesPresenceBody').replaceChildren(...presenceView(isPlainObject(v) ? v : {}));
  byId('storagesPresenceBlock').hidden = false;
  tabResult('archive', () => opResult(tr('common.check'), 'success', tr('archive.stateUpdated')));
  await Promise.all([loadArchiveHistory(), loadDeliveryTable()]);
}

export function refreshSyncLabel() {
  const b = byId('storagesSync');
  if (!b) return;
  const hub = byId('hubPath') && byId('hubPath').value.trim() !== '';
  const key = hub ? 'storages.syncAllHub' : 'storages.syncAll';
  b.dataset.i18n = key;
  b.textContent = tr(key);
  b.title = tr(hub ? 'storages.syncAllHubTitle' : 'storages.syncAllTitle');
}

function syncAllReport(v, scope) {
  const n = countOf;
  const lines = [tr('report.syncScope', { scope })];
  if (n(v.pulled) + n(v.pulled_existing) + n(v.pulled_failed) > 0) {
    lines.push(
      tr('report.hubPulled', { pulled: n(v.pulled), existing: n(v.pulled_existing), failed: n(v.pulled_failed) }),
    );
  }
  if (n(v.pulled_cleaned) + n(v.pulled_clean_failed) > 0) {
    lines.push(
      tr('report.hubCleanup', {
        removed: n(v.pulled_cleaned),
        failed: n(v.pulled_clean_failed),
        freed: formatSize(n(v.pulled_freed_bytes)),
      }),
    );
  }
  lines.push(
    tr('report.hubBackfill', {
      queued: n(v.backfill_queued),
      existing: n(v.backfill_existing),
      skipped: n(v.backfill_skipped),
    }),
  );
  lines.push(tr('report.copiesNew', { synced: n(v.copies_synced), failed: n(v.copies_failed) }));
  if (n(v.copies_failed) === 0) lines.push(tr('report.queueEmpty'));
  lines.push(
    tr('report.storagesChecked', { count: n(v.storages) }) + (v.published ? tr('report.hubPublishedSuffix') : ''),
  );
  const items = listOf(v.storage_items);
  lines.push(...storageCheckLines(items, '  '));
  for (const c of listOf(v.copies)) {
    if (c.status === 'failed' || c.error)
      lines.push(
        tr('report.copyErrorLine', {
          folder: c.folder || '',
          dest: c.dest || '',
          error: errorSummaryOf(c.error || ''),
        }),
      );
  }
  for (const w of Array.isArray(v.warnings) ? v.warnings : []) lines.push('  ! ' + programText(w));
  const failures =
    n(v.pulled_failed) + n(v.pulled_clean_failed) + n(v.copies_failed) + items.filter((c) => c.error).length;
  return opResult(tr('journal.action.sync'), failures > 0 ? 'withErrors' : 'success', lines.join('\n'));
}

async function syncAllStorages() {
  const project = requireProject();
  if (!project) return;
  const start = () => tr('delivery.syncPrefix', { scope: tr('delivery.scopeAll') });
  startCopyProgress(start());
  const both = (text) => {
    setStoragesResult(text);
    setDeliveryResult(text);
  };
  both(() => start() + ' ' + tr('delivery.dontTurnOff'));
  try {
    const v = await bridge.call('SyncAll', project, { verify: false, run_ids: [], storage_ids: [] });
    both(() => syncAllReport(isPlainObject(v) ? v : {}, tr('delivery.scopeAll')));
    await reloadAfterCopies({ storages: true, stats: true, board: true });
  } catch (e) {
    both(() => opResult(tr('journal.action.sync'), 'error', errorDetailOf(e)));
    showError(e);
  } finally {
    endCopyProgress();
  }
}

onBoot(4, () => {
  menuCommands.set('check-all', () => {
    checkAllStorages();
  });
  menuCommands.set('sync-all', () => {
    syncAllStorages();
  });
});
