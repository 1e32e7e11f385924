// The selected archive run, shared by the archive history and the delivery table: both mark
// the same run, and a screen that draws rows listens for changes. The row context menu is
// shared too: a row is an ArchiveRunView (or a delivery row's run, which has its keys).

import { copyWithJournal, selectedProjectId } from './tabhost.js';
import { bridge, errorText, tr } from './bridge.js';
import { showError } from './errors.js';
import { journalLog } from './journal.js';
import { appConfirm } from './dialog.js';
import { openPopup } from './popup.js';

const runSelection = { runId: '', listeners: [] };

export function selectedRunId() {
  return runSelection.runId;
}

// Returns whether the selection changed; listeners hear only changes.
export function setSelectedRun(id) {
  const next = typeof id === 'string' ? id : '';
  if (next === runSelection.runId) return false;
  runSelection.runId = next;
  for (const fn of runSelection.listeners.slice()) {
    try {
      fn(next);
    } catch (e) {
      console.error('run selection: ' + errorText(e));
    }
  }
  return true;
}

export function onRunSelection(fn) {
  runSelection.listeners.push(fn);
}

export function archiveRowName(row) {
  return (row && (row.archive || row.folder)) || '';
}

// The folder part of an archive path: everything before its last "/" ("\" is part of a name).
function archiveFolderOf(path) {
  const p = String(path || '');
  const i = p.lastIndexOf('/');
  return i < 0 ? '' : p.slice(0, i);
}

// The context menu's items for one row; onDeleted runs after a record was deleted.
function archiveRowMenuItems(row, { onDeleted } = {}) {
  const name = archiveRowName(row);
  const path = row.archive_path || '';
  const gone = row.file_exists === false;
  const items = [
    { label: tr('archive.copyName'), action: () => copyWithJournal(name, tr('archive.labelName')) },
    {
      label: tr('archive.copyPathMenu'),
      action: () => copyWithJournal(archiveFolderOf(path), tr('archive.labelPath')),
    },
    { label: tr('archive.copyPathName'), action: () => copyWithJournal(path, tr('archive.labelPathName')) },
  ];
  if (path) {
    items.push({ divider: true });
    items.push({
      label: tr('archive.openFolderMenu'),
      action: () => bridge.call('OpenArchiveFolder', path).catch(showError),
    });
    if (!gone) {
      items.push({
        label: tr('archive.showInFolderMenu'),
        action: () => bridge.call('ShowArchiveInFolder', path).catch(showError),
      });
    }
  }
  if (gone) {
    items.push({ divider: true });
    items.push({
      label: tr('archive.deleteRecordMenu'),
      danger: true,
      action: () => {
        deleteArchiveRecord(row, onDeleted);
      },
    });
  }
  return items;
}

export function openArchiveRowMenu(row, at, options) {
  return openPopup(archiveRowMenuItems(row, options), at);
}

async function deleteArchiveRecord(row, onDeleted) {
  const name = archiveRowName(row) || row.run_id;
  const ok = await appConfirm(
    tr('archive.deleteRecordTitle') + '\n\n' + name + '\n\n' + tr('archive.deleteRecordConfirm'),
    {
      kind: 'danger',
      title: tr('archive.deleteRecordHead'),
      okText: tr('common.delete'),
    },
  );
  if (!ok) return;
  const project = selectedProjectId();
  try {
    await bridge.call('DeleteArchiveRecord', project, row.run_id);
  } catch (e) {
    showError(e);
    return;
  }
  journalLog(
    'info',
    () => tr('archive.deletedRecord', { name }),
    () => tr('journal.sourceArchive'),
  );
  if (onDeleted) onDeleted(row);
}
