// The queue tab: the send queue above the splitter, the archives found on the storages and the
// receive queue below it with its processing, progress and polling. Names, folders, sources
// and errors come from storages other machines wrote: text only.

import {
  copyProgress,
  copyStatusWord,
  countOf,
  deliveryView,
  endCopyProgress,
  listOf,
  loadDeliveryTable,
  reloadAfterCopies,
  reloadBoardTiles,
  requireProject,
  sendReport,
  startCopyProgress,
  updateDeliverySelection,
} from './delivery.js';
import { clock } from './clock.js';
import { bridge, tr } from './bridge.js';
import { byId, h } from './dom.js';
import { formatMB, formatSize, leveled, newSequence, opResult } from './format.js';
import { errorDetailOf, errorSummaryOf, programText, showError } from './errors.js';
import { isPlainObject } from './settings.js';
import { onBoot } from './boot.js';
import { watchResultBox } from './journal.js';
import { appConfirm } from './dialog.js';
import { drawResult, projectTabs, selectedProjectId, tabResult } from './tabhost.js';
import { loadArchiveHistory } from './history.js';
import { loadStorages, setStoragesResult } from './storages.js';

const queueView = {
  copies: [],
  receives: [],
  candidates: [],
  processing: false,
  pollTimer: null,
  sendSeq: newSequence(),
  receiveSeq: newSequence(),
  sendHeight: 0,
};
const receiveStatusKeys = {
  pending: 'queue.receive.status.pending',
  running: 'queue.receive.status.running',
  done: 'queue.receive.status.done',
  failed: 'queue.receive.status.failed',
  canceled: 'queue.receive.status.canceled',
};
const receivePhaseKeys = {
  start: 'queue.receive.phase.start',
  verify: 'queue.receive.phase.verify',
  lookup: 'queue.receive.phase.lookup',
  copy: 'queue.receive.phase.copy',
  'copy-done': 'queue.receive.phase.copyDone',
  import: 'queue.receive.phase.import',
  done: 'queue.receive.phase.done',
  failed: 'queue.receive.phase.failed',
};

export function mountQueueTab(host) {
  if (!host || byId('queueSendList')) return;
  const button = (id, key, onClick, cls) =>
    h('button', { type: 'button', id, cls, text: tr(key), dataset: { i18n: key }, on: { click: onClick } });
  const send = h('section', { id: 'queueSendBlock', cls: 'group queue-send' }, [
    h('div', { cls: 'queue-head' }, [
      h('h3', { tText: 'queue.send.title', dataset: { i18n: 'queue.send.title' } }),
      button(
        'queueSend',
        'delivery.send',
        () => {
          syncPendingCopies();
        },
        'primary icon icon-upload',
      ),
      button('queueCancel', 'queue.send.cancel', () => {
        cancelPendingCopies();
      }),
    ]),
    h('pre', { id: 'queueSendList', cls: 'queue-list' }),
  ]);
  const splitter = h('div', {
    id: 'queueSplitter',
    cls: 'queue-splitter',
    role: 'separator',
    tabIndex: 0,
    'aria-orientation': 'horizontal',
  });
  wireQueueSplitter(splitter, send);
  const all = h('input', {
    type: 'checkbox',
    id: 'queueCandidatesAll',
    on: { change: (e) => tickAllCandidates(e.target.checked) },
  });
  const candidates = h('section', { id: 'queueCandidates', cls: 'group queue-candidates', hidden: true }, [
    h('div', { cls: 'queue-head' }, [
      h('h3', { tText: 'queue.receive.compareTitle', dataset: { i18n: 'queue.receive.compareTitle' } }),
      h('label', { cls: 'check' }, [
        all,
        h('span', { tText: 'queue.receive.all', dataset: { i18n: 'queue.receive.all' } }),
      ]),
      button(
        'queueEnqueue',
        'queue.receive.enqueueSelected',
        () => {
          enqueueCandidates();
        },
        'primary',
      ),
      button('queueCompareCancel', 'queue.receive.cancelCompare', cancelComparison),
    ]),
    h('p', { id: 'queueCandidatesHint', cls: 'hint' }),
    h('div', { id: 'queueCandidatesList' }),
  ]);
  const receive = h('section', { id: 'queueReceiveBlock', cls: 'group queue-receive' }, [
    h('div', { cls: 'queue-head' }, [
      h('h3', { tText: 'queue.receive.title', dataset: { i18n: 'queue.receive.title' } }),
      button(
        'queueProcess',
        'queue.receive.process',
        () => {
          processReceives();
        },
        'primary',
      ),
      button('queueRetry', 'queue.receive.retry', () => {
        retryReceives();
      }),
      button('queueReceiveCancel', 'queue.receive.cancel', () => {
        cancelReceives();
      }),
      button('queueClear', 'queue.receive.clear', () => {
        clearReceives();
      }),
    ]),
    h('div', { id: 'queueReceiveProgress', cls: 'receive-progress', hidden: true }, [
      h('div', { id: 'queueReceiveBar', cls: 'progress-bar' }, h('div', { cls: 'progress-fill' })),
      h('div', { id: 'queueReceiveText', cls: 'progress-text' }),
    ]),
    h('pre', { id: 'queueReceiveList', cls: 'queue-list' }),
  ]);
  const hint = h('p', { cls: 'hint', tText: 'queue.hint', dataset: { i18n: 'queue.hint' } });
  host.append(send, splitter, candidates, receive, hint);
  watchResultBox(byId('queueSendList'), () => tr('journal.sourceCopies'));
  drawSendQueue();
  drawReceiveQueue();
}

export function resetQueueTab() {
  queueView.sendSeq.next();
  queueView.receiveSeq.next();
  queueView.copies = [];
  queueView.receives = [];
  clearCandidates();
  deliveryView.queueCount = 0;
  if (!byId('queueSendList')) return;
  byId('queueSendList').textContent = '';
  byId('queueReceiveList').textContent = '';
  updateQueueButtons();
}

// Loading the send queue starts loading the receive queue too.
export function loadSendQueue() {
  const project = selectedProjectId();
  if (!project) return Promise.resolve();
  const n = queueView.sendSeq.next();
  const receive = loadReceiveQueue();
  const send = bridge.call('PendingCopies', project).then(
    (v) => {
      if (!queueView.sendSeq.current(n) || selectedProjectId() !== project) return;
      queueView.copies = listOf(v);
      drawSendQueue();
    },
    (e) => {
      if (queueView.sendSeq.current(n)) showError(e);
    },
  );
  return Promise.all([send, receive]);
}

// Without a selected project the lists stay empty: the send queue's list feeds the journal,
// which must not hear of an empty queue nobody loaded (the panes are there from boot on).
export function drawSendQueue() {
  const list = byId('queueSendList');
  deliveryView.queueCount = queueView.copies.length;
  if (list && !selectedProjectId()) list.textContent = '';
  else if (list) {
    const copies = queueView.copies;
    drawResult(list, () => {
      const lines =
        copies.length === 0
          ? [tr('queue.empty')]
          : copies.map((c) => {
              let line = (c.folder || '') + ': ' + (c.dest || '') + ' — ' + copyStatusWord(c.status);
              if (c.error) line += ' (' + errorSummaryOf(c.error) + ')';
              return line;
            });
      lines.push(tr('copies.notSent', { count: copies.length }));
      const failed = copies.some((c) => c.error || c.status === 'failed');
      return leveled(lines.join('\n'), failed ? 'error' : 'info');
    });
  }
  updateQueueButtons();
  updateDeliverySelection();
}

function loadReceiveQueue() {
  const project = selectedProjectId();
  if (!project) return Promise.resolve();
  const n = queueView.receiveSeq.next();
  return bridge.call('PendingReceives', project).then(
    (v) => {
      if (!queueView.receiveSeq.current(n) || selectedProjectId() !== project) return;
      queueView.receives = listOf(v);
      drawReceiveQueue();
    },
    (e) => {
      if (queueView.receiveSeq.current(n)) showError(e);
    },
  );
}

function receiveLine(r) {
  let line = r.name || r.run_id || '';
  if (r.folder) line += ' · ' + r.folder;
  line += ' — ' + (receiveStatusKeys[r.status] ? tr(receiveStatusKeys[r.status]) : String(r.status || ''));
  if (r.sources) line += ' · ' + r.sources;
  if (countOf(r.attempts) > 0) line += ' · ' + tr('queue.receive.attempts', { count: r.attempts });
  if (r.error) line += ' (' + errorSummaryOf(r.error) + ')';
  return line;
}

export function drawReceiveQueue() {
  const list = byId('queueReceiveList');
  if (list && !selectedProjectId()) list.textContent = '';
  else if (list)
    list.textContent =
      queueView.receives.length === 0 ? tr('queue.receive.empty') : queueView.receives.map(receiveLine).join('\n');
  updateQueueButtons();
}

// A processing that stops early leaves its entry "running" for the next one to take: such an
// entry enables "Обработать" as a waiting one does, while no processing is in flight.
export function updateQueueButtons() {
  if (!byId('queueSend')) return;
  const n = queueView.copies.length;
  byId('queueSend').disabled = n === 0 || copyProgress.active;
  byId('queueCancel').disabled = n === 0;
  const has = (...s) => queueView.receives.some((r) => s.includes(r.status));
  byId('queueProcess').disabled = queueView.processing || !has('pending', 'running');
  byId('queueRetry').disabled = queueView.processing || !has('failed');
  byId('queueReceiveCancel').disabled = queueView.processing || !has('pending', 'failed');
  byId('queueClear').disabled = queueView.processing || !has('done', 'canceled');
}

async function syncPendingCopies() {
  const project = requireProject();
  if (!project) return;
  tabResult('archive', () => tr('copies.syncing'));
  startCopyProgress(tr('copies.syncQueue'));
  try {
    const v = await bridge.call('SyncPendingCopies', project);
    const r = isPlainObject(v) ? v : {};
    tabResult('archive', () => sendReport(tr('common.copies'), r));
    setStoragesResult(() =>
      opResult(
        tr('common.copies'),
        listOf(r.items).some((i) => i.status === 'failed' || i.error) ? 'withErrors' : 'success',
        tr('copies.synced', { synced: countOf(r.synced), failed: countOf(r.failed) }),
      ),
    );
    await reloadAfterCopies({ stats: true });
  } catch (e) {
    tabResult('archive', () => opResult(tr('common.copies'), 'error', errorDetailOf(e)));
    showError(e);
    await loadSendQueue();
  } finally {
    endCopyProgress();
  }
}

async function cancelPendingCopies() {
  const project = requireProject();
  if (!project) return;
  const ok = await appConfirm(tr('copies.cancelConfirm'), {
    kind: 'warning',
    title: tr('copies.queueTitle'),
    okText: tr('copies.cancelAction'),
  });
  if (!ok) return;
  try {
    const n = await bridge.call('CancelPendingCopies', project);
    setStoragesResult(() => tr('copies.cancelled', { count: countOf(n) }));
  } catch (e) {
    showError(e);
  }
  await Promise.all([loadSendQueue(), loadArchiveHistory(), loadDeliveryTable(), loadStorages()]);
}

// The border between the send queue and the receive block.
function setQueueSendHeight(block, h) {
  const host = block.parentElement;
  const total = host ? host.clientHeight : 0;
  const max = total > 0 ? Math.max(90, total - 120) : Infinity;
  queueView.sendHeight = Math.max(90, Math.min(max, h));
  block.style.height = queueView.sendHeight + 'px';
  block.style.flex = '0 0 auto';
}

function wireQueueSplitter(splitter, block) {
  splitter.addEventListener('pointerdown', (e) => {
    e.preventDefault();
    const startY = e.clientY;
    const startH = block.getBoundingClientRect().height;
    const move = (m) => setQueueSendHeight(block, startH + m.clientY - startY);
    const up = () => {
      document.removeEventListener('pointermove', move);
      document.removeEventListener('pointerup', up);
    };
    document.addEventListener('pointermove', move);
    document.addEventListener('pointerup', up);
  });
  splitter.addEventListener('keydown', (e) => {
    if (e.key !== 'ArrowUp' && e.key !== 'ArrowDown') return;
    e.preventDefault();
    setQueueSendHeight(block, block.getBoundingClientRect().height + (e.key === 'ArrowUp' ? -20 : 20));
  });
}

function setReceiveProgress(fraction, text) {
  const bar = byId('queueReceiveBar');
  if (!bar) return;
  byId('queueReceiveProgress').hidden = false;
  if (fraction === null) {
    bar.classList.add('indeterminate');
    delete bar.dataset.value;
    bar.firstChild.style.width = '';
  } else {
    const v = Math.round(Math.max(0, Math.min(1, fraction)) * 100);
    bar.classList.remove('indeterminate');
    bar.dataset.value = String(v);
    bar.firstChild.style.width = v + '%';
  }
  byId('queueReceiveText').textContent = text;
}

function hideReceiveProgress() {
  if (byId('queueReceiveProgress')) byId('queueReceiveProgress').hidden = true;
}

function onReceiveProgress(p) {
  if (!queueView.processing) return;
  if (!isPlainObject(p)) {
    hideReceiveProgress();
    return;
  }
  const total = countOf(p.total);
  if (p.phase === 'done-all') {
    setReceiveProgress(1, tr('queue.receive.finished', { total }));
    return;
  }
  const bt = countOf(p.bytes_total);
  const share = bt > 0 ? Math.min(1, countOf(p.bytes_done) / bt) : 0;
  const fraction = total > 0 ? Math.min(1, (countOf(p.done) + share) / total) : null;
  const at = Math.min(total, countOf(p.index) || countOf(p.done));
  const parts = [tr('queue.receive.counter', { done: at, total })];
  if (p.name) parts.push(String(p.name));
  if (p.phase) parts.push(receivePhaseKeys[p.phase] ? tr(receivePhaseKeys[p.phase]) : String(p.phase));
  if (p.phase === 'copy' && bt > 0) {
    parts.push(Math.min(100, Math.floor((countOf(p.bytes_done) * 100) / bt)) + '%');
    parts.push(tr('queue.receive.bytes', { done: formatSize(countOf(p.bytes_done)), total: formatSize(bt) }));
  }
  if (p.source) parts.push(tr('queue.receive.source', { label: String(p.source) }));
  if (p.error) parts.push(errorSummaryOf(String(p.error)));
  setReceiveProgress(fraction, parts.join(' · '));
}

function stopReceivePolling() {
  if (queueView.pollTimer !== null) clock.clearInterval(queueView.pollTimer);
  queueView.pollTimer = null;
}

async function processReceives() {
  const project = requireProject();
  if (!project) return;
  if (queueView.processing) return;
  queueView.processing = true;
  updateQueueButtons();
  setReceiveProgress(null, tr('queue.receive.processing'));
  tabResult('archive', () => tr('queue.receive.processing'));
  queueView.pollTimer = clock.setInterval(() => {
    loadReceiveQueue();
  }, 700);
  let done = false;
  try {
    const v = await bridge.call('ProcessStorageReceivesWithProgress', project);
    const r = isPlainObject(v) ? v : {};
    const warnings = Array.isArray(r.warnings) ? r.warnings : [];
    tabResult('archive', () => {
      const lines = [
        tr('queue.receive.result', {
          processed: countOf(r.processed),
          ok: countOf(r.succeeded),
          failed: countOf(r.failed),
        }),
      ];
      for (const w of warnings) lines.push('  ! ' + programText(w));
      return leveled(lines.join('\n'), countOf(r.failed) > 0 ? 'error' : warnings.length ? 'warn' : 'info');
    });
    done = true;
  } catch (e) {
    showError(e);
    tabResult('archive', () => leveled(tr('queue.receive.error', { error: errorSummaryOf(e) }), 'error'));
  } finally {
    stopReceivePolling();
    queueView.processing = false;
    hideReceiveProgress();
    updateQueueButtons();
  }
  if (done) {
    await Promise.all([
      loadReceiveQueue(),
      loadArchiveHistory(),
      loadStorages(),
      loadDeliveryTable(),
      loadSendQueue(),
      reloadBoardTiles(),
    ]);
    projectTabs.reloadAttention();
  } else {
    await loadReceiveQueue();
  }
}

async function receiveAction(method, key, { attention = false } = {}) {
  const project = requireProject();
  if (!project) return;
  try {
    const n = await bridge.call(method, project);
    tabResult('archive', () => tr(key, { count: countOf(n) }));
  } catch (e) {
    showError(e);
  }
  await loadReceiveQueue();
  if (attention) projectTabs.reloadAttention();
}

function retryReceives() {
  return receiveAction('RetryStorageReceives', 'queue.receive.retried');
}

async function cancelReceives() {
  const ok = await appConfirm(tr('queue.receive.cancelConfirm'), {
    kind: 'warning',
    title: tr('queue.receive.cancelTitle'),
    okText: tr('queue.receive.cancelAction'),
  });
  if (ok) await receiveAction('CancelStorageReceives', 'queue.receive.cancelled', { attention: true });
}

function clearReceives() {
  return receiveAction('ClearFinishedStorageReceives', 'queue.receive.cleared');
}

// "Сверить с хранилищами" in the archive tab.
async function compareStorages() {
  const project = requireProject();
  if (!project) return;
  tabResult('archive', () => tr('queue.receive.comparing'));
  let v;
  try {
    v = await bridge.call('CompareStorageArchives', project);
  } catch (e) {
    showError(e);
    tabResult('archive', () => leveled(tr('queue.receive.compareFailed', { error: errorSummaryOf(e) }), 'error'));
    return;
  }
  if (selectedProjectId() !== project) return;
  const found = listOf(isPlainObject(v) ? v.candidates : null).filter(
    (c) => typeof c.run_id === 'string' && c.run_id !== '',
  );
  if (found.length === 0) {
    clearCandidates();
    tabResult('archive', () => tr('queue.receive.nothingFound'));
    return;
  }
  try {
    await bridge.call('ClearFinishedStorageReceives', project);
  } catch (e) {
    showError(e);
  }
  await loadReceiveQueue();
  projectTabs.showTab('queue');
  showCandidates(found);
  tabResult('archive', () => tr('queue.receive.foundPrompt', { count: found.length }));
}

function showCandidates(found) {
  queueView.candidates = found;
  const block = byId('queueCandidates');
  if (!block) return;
  byId('queueCandidatesList').replaceChildren(
    ...found.map((c) => {
      const labels = listOf(c.sources)
        .map((s) => String(s.label || ''))
        .join(', ');
      const meta = [c.folder || '', formatMB(c.size_bytes || 0), tr('queue.receive.sources', { labels })].join(' · ');
      const box = h('input', {
        type: 'checkbox',
        cls: 'candidate-tick',
        checked: true,
        dataset: { runId: c.run_id },
        on: { change: updateCandidatesAll },
      });
      return h('label', { cls: 'candidate' }, [
        box,
        h('span', {}, [h('div', { text: c.name || c.run_id }), h('div', { cls: 'meta', text: meta })]),
      ]);
    }),
  );
  byId('queueCandidatesHint').textContent = tr('queue.receive.foundPrompt', { count: found.length });
  block.hidden = false;
  updateCandidatesAll();
}

// At a switch of language the list is drawn again with the ticks it had.
function redrawCandidates() {
  const block = byId('queueCandidates');
  if (!block || block.hidden || queueView.candidates.length === 0) return;
  const ticked = new Set(
    candidateBoxes()
      .filter((b) => b.checked)
      .map((b) => b.dataset.runId),
  );
  showCandidates(queueView.candidates);
  for (const b of candidateBoxes()) b.checked = ticked.has(b.dataset.runId);
  updateCandidatesAll();
}
onBoot('language', redrawCandidates);

function candidateBoxes() {
  return [...document.querySelectorAll('#queueCandidatesList input.candidate-tick')];
}

function updateCandidatesAll() {
  const boxes = candidateBoxes();
  const ticked = boxes.filter((b) => b.checked).length;
  const all = byId('queueCandidatesAll');
  all.checked = boxes.length > 0 && ticked === boxes.length;
  all.indeterminate = ticked > 0 && ticked < boxes.length;
}

function tickAllCandidates(on) {
  for (const b of candidateBoxes()) b.checked = on;
  updateCandidatesAll();
}

function clearCandidates() {
  queueView.candidates = [];
  if (!byId('queueCandidates')) return;
  byId('queueCandidatesList').replaceChildren();
  byId('queueCandidatesHint').textContent = '';
  byId('queueCandidates').hidden = true;
}

async function enqueueCandidates() {
  const ids = candidateBoxes()
    .filter((b) => b.checked)
    .map((b) => b.dataset.runId);
  if (ids.length === 0) {
    showError(() => tr('queue.receive.noneSelected'));
    return;
  }
  const project = requireProject();
  if (!project) return;
  let n;
  try {
    n = await bridge.call('EnqueueStorageArchives', project, ids);
  } catch (e) {
    showError(e);
    return;
  }
  tabResult('archive', () => tr('queue.receive.enqueued', { count: countOf(n) }));
  clearCandidates();
  await loadSendQueue();
}

function cancelComparison() {
  clearCandidates();
  tabResult('archive', () => tr('queue.receive.compareCancelled'));
}

projectTabs.compareStorages = () => compareStorages();
onBoot(4, () => {
  bridge.on('receive-progress', onReceiveProgress);
});
