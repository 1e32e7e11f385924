// The storages tab's left column: the storage list with its flags and menu, the add form,
// "Проверить все", the archive presence and the full synchronisation. Labels, paths, file
// systems, errors and machine names may come from other machines: text only.
const storagesView = { list: [], loadSeq: newSequence() };

const $s = (id) => document.getElementById(id);

function setStoragesResult(text) {
  const e = $s('storagesResult');
  if (!e) return;
  e.textContent = text;
  e.hidden = text === '';
}

function isFat32(fs) {
  return String(fs || '').toLowerCase() === 'fat32';
}

function mountStoragesTab(host) {
  if (!host || $s('storagesList')) return;
  const button = (id, key, onClick, cls) => tabEl('button', { type: 'button', id, cls, text: tr(key), dataset: { i18n: key }, on: { click: onClick } });
  const field = (labelKey, control) => tabEl('label', { cls: 'field' }, [tabEl('span', { text: tr(labelKey), dataset: { i18n: labelKey } }), control]);
  const left = tabEl('section', { cls: 'storages-column' }, [
    tabEl('div', { cls: 'storages-head' }, [
      tabEl('h3', { tText: 'storages.heading', dataset: { i18n: 'storages.heading' } }),
      tabEl('span', { cls: 'help-mark', text: '?', tabIndex: 0, tTitle: 'storages.hint', tAria: 'storages.helpAria' }),
      button('storagesPresence', 'storages.presence', () => { showArchivePresence(); }),
      button('storagesCheckAll', 'storages.checkAll', () => { checkAllStorages(); }, 'icon icon-check'),
      button('storagesSync', 'storages.syncAll', () => { syncAllStorages(); }, 'primary icon icon-upload'),
    ]),
    tabEl('div', { id: 'storagesList', cls: 'storages-list' }),
    tabEl('div', { cls: 'storages-add' }, [
      field('storages.name', tabEl('input', { type: 'text', id: 'storageLabel', tPlaceholder: 'storages.storageLabelPlaceholder' })),
      field('storages.path', tabEl('input', { type: 'text', id: 'storagePath', placeholder: '/mnt/share/archive' })),
      button('storageBrowse', 'storages.browse', () => { browseStoragePath(); }, 'icon icon-folder'),
      button('storageAdd', 'storages.add', () => { addStorage(); }, 'icon icon-plus'),
    ]),
    tabEl('section', { id: 'storagesPresenceBlock', cls: 'presence', hidden: true }, [
      tabEl('h3', { tText: 'storages.presence', dataset: { i18n: 'storages.presence' } }),
      tabEl('div', { id: 'storagesPresenceBody' }),
    ]),
  ]);
  const result = tabEl('pre', { id: 'storagesResult', cls: 'result-line', hidden: true });
  const right = tabEl('section', { id: 'hubColumn', cls: 'hub-column' });
  host.append(result, tabEl('div', { cls: 'two-columns storages-columns' }, [left, right]));
  watchResultBox(result, () => tr('journal.sourceStorage'));
  mountHubBlock(right);
}

function resetStoragesTab(detail) {
  storagesView.loadSeq.next();
  storagesView.list = [];
  if ($s('storagesList')) {
    $s('storagesList').replaceChildren();
    setStoragesResult('');
    $s('storagesPresenceBody').replaceChildren();
    $s('storagesPresenceBlock').hidden = true;
  }
  resetHubBlock(detail);
}

function loadStorages() {
  const project = selectedProjectId();
  if (!project) return Promise.resolve();
  closePopup();
  refreshSyncLabel();
  loadHubStatus();
  const n = storagesView.loadSeq.next();
  return bridge.call('Storages', project).then((v) => {
    if (!storagesView.loadSeq.current(n) || selectedProjectId() !== project) return;
    storagesView.list = listOf(v);
    drawStorages();
  }, (e) => {
    if (storagesView.loadSeq.current(n)) showError(e);
  });
}

function drawStorages() {
  const list = $s('storagesList');
  if (!list) return;
  if (storagesView.list.length === 0) {
    list.replaceChildren(tabEl('p', { cls: 'hint', tText: 'storages.none' }));
    return;
  }
  const th = (key, titleKey) => tabEl('th', { text: tr(key), title: titleKey ? tr(titleKey) : undefined });
  const head = tabEl('tr', {}, [th('storages.colName'), th('storages.colPath'), th('storages.colCopy', 'storages.colCopyTitle'),
    th('storages.colCheck', 'storages.colCheckTitle'), th('storages.colArchives', 'storages.colArchivesTitle'), th('storages.colActions')]);
  const rows = storagesView.list.map((s) => {
    const label = s.label || '';
    const name = tabEl('td', { cls: 'storage-label' }, [tabEl('span', { text: label })]);
    if (s.kind === 'removable') name.append(tabEl('span', { cls: 'drive-icon', text: '⏏', tTitle: 'storages.kindRemovableTitle', tAria: 'storages.kindRemovable', role: 'img' }));
    if (s.filesystem) {
      const fat = isFat32(s.filesystem);
      name.append(tabEl('span', { cls: 'chip fs' + (fat ? ' warn' : ''), text: s.filesystem, title: fat ? tr('storages.fat32Title') : undefined }));
    }
    const locked = !!s.copy_locked;
    const copy = tabEl('input', { type: 'checkbox', cls: 'storage-copy', checked: !locked && s.copy_enabled !== false, disabled: locked,
      title: locked ? tr('storages.copyLockedTitle') : tr('storages.copyTitle', { label }) });
    const check = tabEl('input', { type: 'checkbox', cls: 'storage-check', checked: s.enabled !== false, title: tr('storages.checkTitle', { label }) });
    const flags = () => { setStorageFlags(s, copy.checked, check.checked); };
    copy.addEventListener('change', flags);
    check.addEventListener('change', flags);
    const when = s.last_checked_at ? formatShortTime(s.last_checked_at) : tr('storages.notChecked');
    const count = tabEl('td', { cls: 'storage-count' }, [tabEl('span', { text: countOf(s.last_our_archives) + ' · ' + when })]);
    if (s.last_error) count.append(tabEl('span', { cls: 'storage-error', text: ' · ' + tr('storages.rowError'), title: s.last_error }));
    const more = tabEl('button', { type: 'button', cls: 'storage-more', text: '⋯', title: tr('storages.actions', { label }), dataset: { noHint: '' }, on: { click: (e) => {
      if (popupState.el && popupState.anchor === e.currentTarget) { closePopup(); return; }
      openPopup(storageMenuItems(s), e.currentTarget);
    } } });
    return tabEl('tr', { cls: 'storage-row', dataset: { storageId: s.id || '' } }, [name, tabEl('td', { cls: 'mono', text: s.path || '' }),
      tabEl('td', {}, copy), tabEl('td', {}, check), count, tabEl('td', {}, more)]);
  });
  list.replaceChildren(tabEl('table', { cls: 'storages-table', tAria: 'storages.syncTableAria' }, [tabEl('thead', {}, head), tabEl('tbody', {}, rows)]));
}

function storageMenuItems(s) {
  const items = [{ label: tr('storages.copyPath'), action: () => copyWithJournal(s.path || '', tr('storages.colPath')) }];
  if (s.kind === 'removable') items.push({ label: tr('storages.safeEject'), action: () => { ejectStorage(s); } });
  items.push({ divider: true });
  items.push({ label: tr('storages.removeMenu'), danger: true, action: () => { removeStorage(s); } });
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
  setStoragesResult(tr('storages.flags', {
    label: s.label || '', copy: tr(copyOn ? 'storages.copyOn' : 'storages.copyOff'), check: tr(checkOn ? 'storages.checkOn' : 'storages.checkOff'),
    cancelled: wasOn && !copyOn ? tr('storages.copiesCancelled') : '',
  }));
  await Promise.all([loadSendQueue(), loadArchiveHistory(), loadDeliveryTable()]);
}

async function addStorage() {
  const project = requireProject();
  if (!project) return;
  const label = $s('storageLabel').value.trim();
  const path = $s('storagePath').value.trim();
  if (!label || !path) {
    showError(tr('storages.needNamePath'));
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
  $s('storageLabel').value = '';
  $s('storagePath').value = '';
  const shown = s.label || label;
  let text = tr('storages.added', { label: shown, path: s.path || path, copy: tr(s.copy_enabled === false ? 'storages.copyOff' : 'storages.copyOn') });
  if (isFat32(s.filesystem)) text += '\n  ! ' + tr('storages.fat32Warning', { label: shown });
  setStoragesResult(text);
  // The delivery tab's storage chips name the storages too.
  await Promise.all([loadStorages(), loadDeliveryTable()]);
}

async function browseStoragePath() {
  try {
    const p = await bridge.call('PickFolder', $s('storagePath').value.trim());
    if (typeof p === 'string' && p !== '') $s('storagePath').value = p;
  } catch (e) {
    showError(e);
  }
}

async function ejectStorage(s) {
  try {
    await bridge.call('EjectStorage', s.path || '');
  } catch (e) {
    setStoragesResult(opResult(tr('storages.safeEject'), 'error', errorDetailOf(e)));
    showError(e);
    return;
  }
  setStoragesResult(tr('storages.safeEjectOpened', { label: s.label || '' }));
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
  setStoragesResult(tr('storages.removed', { count: countOf(n) }));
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
      lines.push(indent + tr('report.storageLine', { label, path, matched: countOf(c.matched), mismatched: countOf(c.mismatched),
        unknown: countOf(c.unknown), foreign: countOf(c.foreign_files) }));
    }
    if (isFat32(c.filesystem)) lines.push('  ! ' + tr('storages.fat32Warning', { label: c.label || '' }));
  }
  return lines;
}

async function checkAllStorages() {
  const project = requireProject();
  if (!project) return;
  setStoragesResult(tr('storages.checking'));
  let v;
  try {
    v = await bridge.call('CheckStorages', project, { verify: false });
  } catch (e) {
    setStoragesResult(opResult(tr('storages.main'), 'error', errorDetailOf(e)));
    showError(e);
    return;
  }
  const r = isPlainObject(v) ? v : {};
  const items = listOf(r.storages);
  const lines = storageCheckLines(items, '');
  for (const w of Array.isArray(r.warnings) ? r.warnings : []) lines.push('  ! ' + errorSummaryOf(String(w)));
  setStoragesResult(lines.length === 0 ? tr('storages.none')
    : opResult(tr('storages.main'), items.some((c) => c.error) ? 'withErrors' : 'success', lines.join('\n')));
  await Promise.all([loadStorages(), loadArchiveHistory(), loadDeliveryTable(), loadSendQueue()]);
  projectTabs.reloadAttention();
}

function presenceState(s) {
  if (s.error) return tr('report.errorParen', { error: errorSummaryOf(s.error) });
  if (s.snapshot) return tr(s.reachable ? 'report.presenceSnapshotOnline' : 'report.presenceSnapshotOffline');
  return tr(s.reachable ? 'report.presenceOnline' : 'report.presenceOffline');
}

function presenceLine(s) {
  return tabEl('div', { cls: 'presence-line', text: (s.label || '') + ' → ' + (s.path || '') + ': ' + presenceState(s) });
}

function presenceView(r) {
  const out = [];
  const storages = listOf(r.storages);
  const live = storages.filter((s) => !s.remote);
  const remote = storages.filter((s) => s.remote);
  if (live.length) out.push(tabEl('div', { cls: 'presence-group' }, [tabEl('h4', { tText: 'report.presenceLive' }), ...live.map(presenceLine)]));
  if (remote.length) {
    const byMachine = new Map();
    for (const s of remote) {
      const m = s.machine || '—';
      if (!byMachine.has(m)) byMachine.set(m, []);
      byMachine.get(m).push(s);
    }
    const groups = [...byMachine].map(([m, list], i) => tabEl('div', { cls: 'presence-machine' + (i % 2 ? ' shaded' : '') }, [tabEl('div', { cls: 'machine', text: m }), ...list.map(presenceLine)]));
    out.push(tabEl('div', { cls: 'presence-group' }, [tabEl('h4', { tText: 'report.presenceSnapshots' }), ...groups,
      tabEl('p', { cls: 'hint', tText: 'report.presenceSnapshotHint' })]));
  }
  const runs = listOf(r.runs);
  let unknown = false;
  runs.forEach((run) => {
    const head = [tabEl('span', { cls: 'presence-name', text: run.archive || run.folder || '' })];
    if (run.newest) head.push(tabEl('span', { cls: 'chip', tText: 'report.newest' }));
    const meta = [formatShortTime(run.created_at), tr('report.storageFiles', { count: countOf(run.files) }), formatSize(run.size_bytes || 0)].join(' · ');
    const kids = [tabEl('div', { cls: 'presence-title' }, head), tabEl('div', { cls: 'meta', text: meta })];
    const locs = listOf(run.locations);
    if (locs.length === 0) kids.push(tabEl('p', { cls: 'hint', tText: 'report.presenceNoLocations' }));
    else {
      const sorted = locs.slice().sort((a, b) => String(a.machine || '').localeCompare(String(b.machine || '')));
      let last = null;
      let shade = -1;
      const rows = sorted.map((l) => {
        if (l.machine !== last) { shade++; last = l.machine; }
        let state;
        const cell = tabEl('td');
        if (l.state === 'present') state = tr('report.present');
        else if (l.state === 'missing') state = tr('report.missing');
        else {
          unknown = true;
          state = tr('report.presenceUnknown');
          cell.title = tr('report.presenceUnknownHintFor', { machine: l.machine || '—', label: l.label || '—' });
        }
        cell.textContent = state;
        if (state === tr('report.presenceUnknown') && String(l.storage_id || '').startsWith('hub:')) cell.append(tabEl('span', { cls: 'meta', text: ' ' + tr('report.presenceUnknownHubNote') }));
        return tabEl('tr', { cls: shade % 2 ? 'shaded' : '' }, [tabEl('td', { text: l.label || '—' }), tabEl('td', { text: l.machine || '—' }), cell]);
      });
      kids.push(tabEl('table', { cls: 'presence-table' }, [tabEl('thead', {}, tabEl('tr', {}, ['report.presenceStorage', 'report.presenceMachine', 'report.presenceState'].map((k) => tabEl('th', { text: tr(k) })))),
        tabEl('tbody', {}, rows)]));
    }
    out.push(tabEl('div', { cls: 'presence-card' }, kids));
  });
  if (runs.length === 0) out.push(tabEl('p', { cls: 'hint', tText: 'history.none' }));
  if (unknown) out.push(tabEl('p', { cls: 'hint presence-unknown', tText: 'report.presenceUnknownHint' }));
  for (const w of Array.isArray(r.warnings) ? r.warnings : []) out.push(tabEl('p', { cls: 'warn', text: '! ' + String(w) }));
  return out;
}

async function showArchivePresence() {
  const project = requireProject();
  if (!project) return;
  tabResult('archive', tr('storages.checkingArchives'));
  let v;
  try {
    v = await bridge.call('ArchivePresence', project, { verify: false, limit: 50 });
  } catch (e) {
    tabResult('archive', opResult(tr('common.check'), 'error', errorDetailOf(e)));
    showError(e);
    return;
  }
  $s('storagesPresenceBody').replaceChildren(...presenceView(isPlainObject(v) ? v : {}));
  $s('storagesPresenceBlock').hidden = false;
  tabResult('archive', opResult(tr('common.check'), 'success', tr('archive.stateUpdated')));
  await Promise.all([loadArchiveHistory(), loadDeliveryTable()]);
}

function refreshSyncLabel() {
  const b = $s('storagesSync');
  if (!b) return;
  const hub = $s('hubPath') && $s('hubPath').value.trim() !== '';
  const key = hub ? 'storages.syncAllHub' : 'storages.syncAll';
  b.dataset.i18n = key;
  b.textContent = tr(key);
  b.title = tr(hub ? 'storages.syncAllHubTitle' : 'storages.syncAllTitle');
}

function syncAllReport(v, scope) {
  const n = countOf;
  const lines = [tr('report.syncScope', { scope })];
  if (n(v.pulled) + n(v.pulled_existing) + n(v.pulled_failed) > 0) {
    lines.push(tr('report.hubPulled', { pulled: n(v.pulled), existing: n(v.pulled_existing), failed: n(v.pulled_failed) }));
  }
  if (n(v.pulled_cleaned) + n(v.pulled_clean_failed) > 0) {
    lines.push(tr('report.hubCleanup', { removed: n(v.pulled_cleaned), failed: n(v.pulled_clean_failed), freed: formatSize(n(v.pulled_freed_bytes)) }));
  }
  lines.push(tr('report.hubBackfill', { queued: n(v.backfill_queued), existing: n(v.backfill_existing), skipped: n(v.backfill_skipped) }));
  lines.push(tr('report.copiesNew', { synced: n(v.copies_synced), failed: n(v.copies_failed) }));
  if (n(v.copies_failed) === 0) lines.push(tr('report.queueEmpty'));
  lines.push(tr('report.storagesChecked', { count: n(v.storages) }) + (v.published ? tr('report.hubPublishedSuffix') : ''));
  const items = listOf(v.storage_items);
  lines.push(...storageCheckLines(items, '  '));
  for (const c of listOf(v.copies)) {
    if (c.status === 'failed' || c.error) lines.push(tr('report.copyErrorLine', { folder: c.folder || '', dest: c.dest || '', error: errorSummaryOf(c.error || '') }));
  }
  for (const w of Array.isArray(v.warnings) ? v.warnings : []) lines.push('  ! ' + errorSummaryOf(String(w)));
  const failures = n(v.pulled_failed) + n(v.pulled_clean_failed) + n(v.copies_failed) + items.filter((c) => c.error).length;
  return opResult(tr('journal.action.sync'), failures > 0 ? 'withErrors' : 'success', lines.join('\n'));
}

async function syncAllStorages() {
  const project = requireProject();
  if (!project) return;
  const scope = tr('delivery.scopeAll');
  const start = tr('delivery.syncPrefix', { scope });
  startCopyProgress(start);
  const both = (text) => { setStoragesResult(text); setDeliveryResult(text); };
  both(start + ' ' + tr('delivery.dontTurnOff'));
  try {
    const v = await bridge.call('SyncAll', project, { verify: false, run_ids: [], storage_ids: [] });
    both(syncAllReport(isPlainObject(v) ? v : {}, scope));
    await reloadAfterCopies({ storages: true, stats: true, board: true });
  } catch (e) {
    both(opResult(tr('journal.action.sync'), 'error', errorDetailOf(e)));
    showError(e);
  } finally {
    endCopyProgress();
  }
}

onBoot(4, () => {
  menuCommands.set('check-all', () => { checkAllStorages(); });
  menuCommands.set('sync-all', () => { syncAllStorages(); });
});
