// The top bar's "Внимание": tasks gathered from the program's attention report (and the
// selected project's unsaved hub path), a badge with the count of the tasks that are not
// deferred, and the dialog that lists them and leads to the tab where each needs the user.

import { details, selectProject, showDetailsTab } from './details.js';
import { bridge, errorText, tr } from './bridge.js';
import { h } from './dom.js';
import { newSequence } from './format.js';
import { onBoot } from './boot.js';
import { registerEscapeCloser } from './keyboard.js';
import { asList, boardState, findById, giveFocusBack, projectById, projectSelection, refreshBoard } from './board.js';

export const attention = { report: null, open: false, returnFocus: null, seq: newSequence() };
const attentionEls = {};

const attentionKinds = {
  copies: { severity: 'warning', title: 'attention.copiesTitle', detail: 'attention.copiesDetail' },
  failed: { severity: 'error', title: 'attention.failedTitle', detail: 'attention.failedDetail' },
  storage: { severity: 'warning', title: 'attention.storageTitle', detail: 'attention.storageDetail' },
  names: { severity: 'error', title: 'attention.namesTitle', detail: 'attention.namesDetail' },
  receives: {
    severity: 'warning',
    title: 'attention.receivesTitle',
    detail: 'attention.receivesDetail',
    pane: 'queue',
  },
};

// The hub screen reports its field here: fn() -> {text, saved} of the selected project.
export const attentionHubField = { read: null };

function attentionTasks() {
  const tasks = [];
  const report = attention.report;
  for (const item of asList(report && report.items)) {
    const kind = attentionKinds[item.kind];
    if (!kind) continue;
    const count = Number(item.count) || 0;
    const name = String(item.project_title || '');
    tasks.push({
      projectId: String(item.project_id || ''),
      severity: kind.severity,
      count,
      title: name + ': ' + tr(kind.title, { count }),
      detail: tr(kind.detail, { workspace: item.workspace || '?', project: name }),
      pane: kind.pane || String(item.pane || ''),
      deferred: item.kind !== 'receives' && item.deferred === true,
    });
  }
  const hub = attentionHubField.read && projectSelection.id ? attentionHubField.read() : null;
  if (hub && String(hub.text || '').trim() !== '' && String(hub.text).trim() !== String(hub.saved || '')) {
    const title = details.project ? String(details.project.title || '') : '';
    tasks.push({
      projectId: projectSelection.id,
      severity: 'warning',
      count: 1,
      title: title + ': ' + tr('attention.hubUnsavedTitle'),
      detail: tr('attention.hubUnsavedDetail'),
      pane: 'storages',
      deferred: false,
    });
  }
  return tasks;
}

function buildAttention() {
  const bar = document.querySelector('.topbar');
  if (!bar || attentionEls.button) return;
  const e = attentionEls;
  e.badge = h('span', { className: 'attention-badge', hidden: true });
  e.dot = h('span', { className: 'attention-dot', hidden: true });
  e.label = h('span', { className: 'attention-label' });
  e.button = h(
    'button',
    {
      type: 'button',
      id: 'attentionButton',
      className: 'wide attention',
      dataset: { noHint: '' },
      on: { click: openAttention },
    },
    h('span', { className: 'attention-mark', textContent: '!' }),
    e.label,
    e.badge,
    e.dot,
  );
  const before = document.getElementById('openWindowsButton');
  bar.insertBefore(e.button, before || null);
  e.title = h('div', { className: 'dialog-head', id: 'attentionTitle' });
  e.hint = h('p', { className: 'dialog-hint' });
  e.list = h('div', { className: 'attention-list', id: 'attentionList' });
  e.close = h('button', {
    type: 'button',
    id: 'attentionClose',
    dataset: { noHint: '' },
    on: { click: closeAttention },
  });
  e.card = h(
    'div',
    {
      className: 'dialog-card',
      dataset: { kind: 'info' },
      attrs: { role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'attentionTitle' },
    },
    e.title,
    h('div', { className: 'dialog-body' }, e.hint, e.list),
    h('div', { className: 'dialog-actions' }, h('span', { className: 'fill' }), e.close),
  );
  e.root = h('div', { className: 'overlay', id: 'attentionDialog', hidden: true }, e.card);
  document.body.append(e.root);
  registerEscapeCloser(1, () => attention.open, closeAttention);
  drawAttention();
}

export function drawAttention() {
  const e = attentionEls;
  if (!e.button) return;
  const tasks = attentionTasks();
  const active = tasks.filter((t) => !t.deferred);
  const deferred = tasks.filter((t) => t.deferred);
  const count = active.reduce((sum, t) => sum + t.count, 0);
  const deferredCount = deferred.reduce((sum, t) => sum + t.count, 0);
  e.label.textContent = tr('attention.button');
  e.badge.textContent = String(count);
  e.badge.hidden = count === 0;
  e.dot.hidden = deferred.length === 0;
  e.button.classList.toggle('alarm', count > 0);
  let label = tr('attention.title');
  if (count > 0) label = tr('attention.titleWithCount', { count });
  else if (deferred.length > 0) label = tr('attention.titleDeferred', { count: deferredCount });
  e.button.setAttribute('aria-label', label);
  e.button.title = label;
  if (attention.open) drawAttentionDialog(active, deferred, deferredCount);
}

function taskRow(task) {
  return h(
    'div',
    { className: 'attention-task severity-' + task.severity },
    h(
      'div',
      { className: 'task-text' },
      h('div', { className: 'task-title', textContent: task.title }),
      h('div', { className: 'task-detail', textContent: task.detail }),
    ),
    h('button', {
      type: 'button',
      className: 'task-go',
      textContent: tr('attention.go'),
      dataset: { noHint: '' },
      on: { click: () => goToTask(task) },
    }),
  );
}

function drawAttentionDialog(active, deferred, deferredCount) {
  const e = attentionEls;
  e.title.textContent = tr('attention.title');
  e.hint.textContent = tr('attention.subtitle');
  e.close.textContent = tr('attention.close');
  const nodes = active.map(taskRow);
  if (deferred.length > 0) {
    nodes.push(
      h('h3', {
        className: 'attention-deferred',
        textContent: tr('attention.deferredTitle', { count: deferredCount }),
      }),
      h('p', { className: 'dialog-hint', textContent: tr('attention.deferredHint') }),
      ...deferred.map(taskRow),
    );
  }
  if (nodes.length === 0) nodes.push(h('p', { className: 'pane-empty', textContent: tr('attention.empty') }));
  e.list.replaceChildren(...nodes);
}

export async function reloadAttention() {
  const n = attention.seq.next();
  try {
    const report = await bridge.call('Attention');
    if (attention.seq.current(n)) attention.report = report;
  } catch (e) {
    console.error('attention: ' + errorText(e));
  }
  drawAttention();
}

export async function openAttention() {
  attention.returnFocus = document.activeElement;
  await reloadAttention();
  attention.open = true;
  attentionEls.root.hidden = false;
  drawAttention();
  attentionEls.close.focus();
}

export function closeAttention() {
  if (!attention.open) return;
  attention.open = false;
  attentionEls.root.hidden = true;
  giveFocusBack(attention.returnFocus);
}

// "Перейти": another project's page, binder and group become active first.
async function goToTask(task) {
  closeAttention();
  if (!task.projectId) return;
  if (task.projectId !== projectSelection.id) {
    const p = projectById(task.projectId);
    if (p) {
      const pg = findById(boardState.allPages, p.pintable_id);
      if (pg && pg.binder_id) boardState.binder = pg.binder_id;
      boardState.page = p.pintable_id || '';
      boardState.group = p.pinboard_id || '';
      await refreshBoard();
    }
    await selectProject(task.projectId);
  }
  if (task.pane) showDetailsTab(task.pane);
}

onBoot(4, buildAttention);
onBoot('language', drawAttention);
