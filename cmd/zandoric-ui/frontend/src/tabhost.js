// What the project tabs (archive, history, cleanup, delivery) take from the details panel.
// The panel owns the selection, the folder ticks, the archive-folder field and the progress
// strip under its header; it fills projectTabs at each selection and replaces the stand-ins
// below with its own operations. Until it does, the tabs work with the stand-ins, which is
// also how they are tested on their own.
//
// What the panel calls, by name, at a selection: after setting projectId and workspace,
// resetArchiveTab(detail) (detail: the OpenProject view; level, part size, name variant) and
// resetCleanupTab(); then the loaders loadArchiveHistory() ("archive"),
// loadFolderStats() ("folders", which also fills an empty archive-folder field),
// loadCleanupTemplates() followed by loadCleanupRules(), and loadCleanupPolicy() (each takes
// the project id and works on projectTabs.projectId). The tabs mount themselves at boot into
// #pane-archive and #pane-trash (or [data-pane="archive"], [data-pane="trash"]), or through
// mountArchiveTab(el) and mountCleanupTab(el).

import './windows.js';
import { bridge, tr } from './bridge.js';
import { drawLine, h, redrawLines } from './dom.js';
import { showError } from './errors.js';
import { onBoot } from './boot.js';
import { journalLog } from './journal.js';
import { startActivity, stopActivity } from './progress.js';
import { refreshBoard } from './board.js';
import { details, drawOutDirMarks, projectOpenedHooks, selectProject, showDetailsTab } from './details.js';
import { reloadAttention } from './attention.js';
import { mountCleanupTab, resetCleanupTab } from './cleanup.js';
import { mountArchiveTab, resetArchiveTab } from './archive.js';
import { loadDeliveryTable } from './delivery.js';

export const projectTabs = {
  // The selected project's id and its workspace path on this machine ('' for none).
  projectId: '',
  workspace: '',
  // The ids of the ticked folders of the project-folders tab, in list order.
  checkedFolderIds: () =>
    [...document.querySelectorAll('input[type="checkbox"][data-folder]:checked')].map((b) => b.dataset.folder),
  // The archive-folder field, and whether its text was typed or picked but not saved yet.
  outDirField: () => document.getElementById('archiveOutDir'),
  outDirUnsaved: () => {
    const f = projectTabs.outDirField();
    return !!f && f.dataset.unsaved === '1';
  },
  setOutDir: (value, unsaved) => {
    const f = projectTabs.outDirField();
    if (!f) return;
    f.value = value;
    f.dataset.unsaved = unsaved ? '1' : '0';
  },
  // The shared progress strip's element.
  stripElement: () => document.getElementById('progressStrip'),
  reloadBoard: () => Promise.resolve(),
  // Selects the project again, which reloads every tab.
  reselect: () => Promise.resolve(),
  reloadAttention: () => {},
  reloadDelivery: () => {},
  showTab: (name) => {
    const tab = document.querySelector('[data-tab="' + name + '"]');
    if (tab) tab.click();
  },
};

export function tabOption(value, key) {
  return h('option', { value, text: tr(key), dataset: { i18n: key } });
}

export function selectedProjectId() {
  return typeof projectTabs.projectId === 'string' ? projectTabs.projectId : '';
}

// The last element of a workspace path ('' for "/" or none).
export function workspaceName(path) {
  const p = String(path || '').replace(/\/+$/, '');
  const i = p.lastIndexOf('/');
  return i < 0 ? p : p.slice(i + 1);
}

// The shared progress strip: a bar, a text, the activity badge and a summary line.
function progressStripParts() {
  const root = projectTabs.stripElement();
  if (!root) return null;
  const part = (cls, tag) => {
    let e = root.querySelector('.' + cls);
    if (!e) {
      e = h(tag || 'div', { cls });
      if (cls === 'progress-bar') e.append(h('div', { cls: 'progress-fill' }));
      root.append(e);
    }
    return e;
  };
  return {
    root,
    bar: part('progress-bar'),
    text: part('progress-text'),
    badge: part('progress-badge', 'span'),
    summary: part('progress-summary'),
  };
}

export function stripShow(text, { badge = false, summary = '' } = {}) {
  const p = progressStripParts();
  if (!p) return;
  p.root.hidden = false;
  stripSet(0, text);
  p.summary.textContent = summary;
  p.summary.hidden = summary === '';
  if (badge) startActivity(p.badge);
}

export function stripSet(percent, text) {
  const p = progressStripParts();
  if (!p) return;
  const v = Math.max(0, Math.min(100, Math.round(Number(percent) || 0)));
  p.bar.dataset.value = String(v);
  p.bar.firstChild.style.width = v + '%';
  if (text !== undefined) p.text.textContent = text;
}

export function stripHide() {
  const p = progressStripParts();
  if (!p) return;
  stopActivity(p.badge);
  p.root.hidden = true;
}

// Copies a text and notes it in the page journal; an empty text does nothing.
export function copyWithJournal(text, label) {
  if (!text) return Promise.resolve();
  return bridge.call('CopyText', text).then(() => {
    journalLog('info', label + ': ' + text, () => tr('journal.sourceCopy'));
  }, showError);
}

// The result lines: the archive tab's, shared by many actions, and the cleanup tab's.
// An empty line is not drawn (the style sheet's :empty), so others may write into it too.
// A text given as a function is drawn again at a switch of language (drawLine).
export function drawResult(el, text) {
  if (!el) return typeof text === 'function' ? text() : text;
  return drawLine(el, text);
}

onBoot('language', redrawLines);

// The result line of the archive tab or of the clean-up tab ('trash').
export function tabResult(which, text) {
  const e = document.getElementById(which === 'trash' ? 'trashResult' : 'archiveResult');
  if (e) drawResult(e, text);
}

// Beside the details panel: its selection reaches the tabs through its opened-project hooks,
// and its own operations replace the stand-ins. Without the panel nothing here applies.
onBoot(4, () => {
  if (typeof projectOpenedHooks === 'undefined' || !Array.isArray(projectOpenedHooks)) return;
  projectOpenedHooks.push((project, view) => {
    mountArchiveTab(document.getElementById('pane-archive'));
    mountCleanupTab(document.getElementById('pane-trash'));
    projectTabs.projectId = project && typeof project.id === 'string' ? project.id : '';
    projectTabs.workspace = view && typeof view.path === 'string' ? view.path : '';
    resetArchiveTab(view);
    resetCleanupTab();
  });
  if (typeof details === 'object' && details) {
    projectTabs.outDirUnsaved = () => details.outDirDirty === true;
    projectTabs.setOutDir = (value, unsaved) => {
      const f = projectTabs.outDirField();
      if (f) f.value = value;
      details.outDirDirty = !!unsaved;
      if (!unsaved) details.outDirSaved = value;
      if (typeof drawOutDirMarks === 'function') drawOutDirMarks();
    };
  }
  if (typeof selectProject === 'function') projectTabs.reselect = (id) => selectProject(id);
  if (typeof refreshBoard === 'function') projectTabs.reloadBoard = () => refreshBoard();
  if (typeof reloadAttention === 'function')
    projectTabs.reloadAttention = () => {
      reloadAttention();
    };
  if (typeof showDetailsTab === 'function') projectTabs.showTab = (name) => showDetailsTab(name);
  if (typeof loadDeliveryTable === 'function')
    projectTabs.reloadDelivery = () => loadDeliveryTable(projectTabs.projectId);
});
