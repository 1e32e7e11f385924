// What the program asks of the page beyond a screen's own events: closing while operations
// run, and folders dropped on the window. Adding a workspace is the details panel's
// operation; until that screen registers its own, the bare bound call stands in.

import { appConfirm } from './dialog.js';
import { bridge, tr } from './bridge.js';
import { programText, showError } from './errors.js';
import { onBoot } from './boot.js';

export const pageOps = {
  addWorkspace: (path) => bridge.call('AddWorkspace', path),
};

async function onCloseBusy(reasons) {
  const list = (Array.isArray(reasons) ? reasons : []).map((r) => '• ' + programText(r)).join('\n');
  const confirmed = await appConfirm(tr('close.busyMessage', { reasons: list }), {
    title: tr('close.title'),
    kind: 'warning',
    okText: tr('close.cancel'),
    cancelText: tr('close.wait'),
    focusCancel: true,
  });
  if (!confirmed) return;
  try {
    await bridge.call('ApproveCloseBusy');
  } catch (e) {
    showError(e);
  }
}

async function onFilesDropped(paths) {
  const list = (Array.isArray(paths) ? paths : []).filter((p) => typeof p === 'string' && p !== '');
  if (list.length === 0) return;
  const lines = list.slice(0, 8).map((p) => '• ' + p);
  if (list.length > 8) lines.push(tr('common.more', { count: list.length - 8 }));
  const confirmed = await appConfirm(tr('folder.addConfirm', { list: lines.join('\n') }), {
    title: tr('folder.addTitle'),
    kind: 'warning',
    okText: tr('folder.addOk'),
  });
  if (!confirmed) return;
  for (const path of list) {
    try {
      await pageOps.addWorkspace(path);
    } catch (e) {
      showError(e);
      return;
    }
  }
}

onBoot(4, () => {
  bridge.on('close-busy', (reasons) => {
    onCloseBusy(reasons);
  });
  bridge.on('files-dropped', (paths) => {
    onFilesDropped(paths);
  });
});
