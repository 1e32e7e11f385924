// The cleanup tab ("Мусор"): the ignore policy that archiving applies, the mask templates
// applied to it, and the project's rules. The catalogue's policy is what the services use:
// the page keeps only its template choice locally and writes the policy only after the
// user's own actions.

import './runselection.js';
import { storageGet, storageSet } from './storage.js';
import { bridge, errorText, tr } from './bridge.js';
import { byId, h } from './dom.js';
import { leveled, newSequence, parseMaskList } from './format.js';
import { showError } from './errors.js';
import { isPlainObject } from './settings.js';
import { onBoot } from './boot.js';
import { watchResultBox } from './journal.js';
import { appConfirm } from './dialog.js';
import { projectTabs, selectedProjectId, tabOption, tabResult } from './tabhost.js';
import { renderArchiveSummary } from './archive.js';

export const cleanup = {
  projectId: '',
  state: null,
  templates: [],
  templatesSeq: newSequence(),
  rulesSeq: newSequence(),
  templatesLoad: Promise.resolve(),
  rules: [],
  enabledIgnoreRules: 0,
  editingRuleId: '',
};

const templateStateKey = (projectId) => 'zandoric.trashTemplate.' + projectId;

// A mask list as the services clean it: split, trimmed, empty ones dropped, the first of
// masks that differ only in case kept.
function normalizeMasks(value) {
  const text = Array.isArray(value)
    ? value.filter((m) => typeof m === 'string').join(',')
    : typeof value === 'string'
      ? value
      : '';
  const seen = new Set();
  return parseMaskList(text).filter((m) => {
    const key = m.toLowerCase();
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}

// Two mask lists are the same policy when they hold the same masks, ignoring case and order.
function sameMaskSet(a, b) {
  const set = (list) => new Set(list.map((m) => m.toLowerCase()));
  const x = set(a);
  const y = set(b);
  return x.size === y.size && [...x].every((m) => y.has(m));
}

function emptyTemplateState() {
  return { selectedId: '', action: 'ignore', pending: false, applied: {} };
}

function readTemplateState(projectId) {
  const s = emptyTemplateState();
  let raw = null;
  try {
    raw = JSON.parse(storageGet(templateStateKey(projectId)) || 'null');
  } catch (e) {
    raw = null;
  }
  if (!isPlainObject(raw)) return s;
  s.selectedId = typeof raw.selectedId === 'string' ? raw.selectedId : '';
  s.pending = raw.pending === true;
  const ignore = isPlainObject(raw.applied) && isPlainObject(raw.applied.ignore) ? raw.applied.ignore : null;
  if (ignore) {
    s.applied = {
      ignore: {
        id: typeof ignore.id === 'string' ? ignore.id : '',
        name: typeof ignore.name === 'string' ? ignore.name : '',
        patterns: normalizeMasks(ignore.patterns),
        exclude: [],
      },
    };
  }
  return s;
}

function writeTemplateState() {
  if (!cleanup.projectId || !cleanup.state) return;
  storageSet(templateStateKey(cleanup.projectId), JSON.stringify(cleanup.state));
}

function appliedIgnore() {
  return cleanup.state && cleanup.state.applied && cleanup.state.applied.ignore ? cleanup.state.applied.ignore : null;
}

// The masks every archive request, parts check and exclusion list carries.
export function appliedIgnoreMasks() {
  const a = appliedIgnore();
  return a ? a.patterns.slice() : [];
}

function setAppliedIgnore(entry) {
  cleanup.state.applied = entry ? { ignore: Object.assign({ exclude: [] }, entry) } : {};
}

const customMarkers = () => [tr('trash.customSuffix'), ' (свой)', '(свой)', '(custom)', '（自定义）'];

function templateDisplayName(t) {
  let name = String(t.name || '');
  for (let changed = true; changed;) {
    changed = false;
    for (const m of customMarkers()) {
      if (m && name.endsWith(m)) {
        name = name.slice(0, name.length - m.length).trimEnd();
        changed = true;
      }
    }
  }
  return t.builtin ? name : name + tr('trash.customSuffix');
}

function findTemplate(id) {
  return cleanup.templates.find((t) => t.id === id) || null;
}

export function mountCleanupTab(host) {
  if (!host || byId('trashTemplateSelect')) return;
  const field = (labelKey, control) =>
    h('label', { cls: 'field' }, [h('span', { text: tr(labelKey), dataset: { i18n: labelKey } }), control]);
  const policy = h('section', { cls: 'group trash-policy' }, [
    h('h3', {}, [
      h('span', { tText: 'trash.ignorePolicy', dataset: { i18n: 'trash.ignorePolicy' } }),
      h('span', {
        cls: 'help-mark',
        text: '?',
        tTitle: 'trash.ignoreWarning',
        tAria: 'trash.ignoreHelpAria',
        dataset: { i18nTitle: 'trash.ignoreWarning' },
      }),
    ]),
    h('p', { cls: 'hint', tText: 'trash.ignoreHint', dataset: { i18n: 'trash.ignoreHint' } }),
    h('div', { id: 'trashPolicyBox', cls: 'policy-box' }),
    h('button', {
      type: 'button',
      id: 'trashCancelTemplate',
      tText: 'trash.cancelTemplate',
      dataset: { i18n: 'trash.cancelTemplate' },
      on: {
        click: () => {
          cancelTemplate();
        },
      },
    }),
  ]);
  const select = h('select', { id: 'trashTemplateSelect', on: { change: onTemplateChosen } }, [
    tabOption('', 'trash.templatePlaceholder'),
  ]);
  const applyTo = h('select', { id: 'trashApplyTo', on: { change: onTemplateChosen } }, [
    tabOption('ignore', 'trash.toIgnore'),
  ]);
  const templates = h('section', { cls: 'group trash-templates' }, [
    h('h3', { tText: 'trash.templates', dataset: { i18n: 'trash.templates' } }),
    field('trash.set', select),
    field('trash.applyTo', applyTo),
    field('trash.masks', h('input', { type: 'text', id: 'trashMasks', placeholder: '*.bak,*.tmp,*.log' })),
    h('p', { cls: 'hint', tText: 'trash.masksHint', dataset: { i18n: 'trash.masksHint' } }),
    field(
      'trash.templateName',
      h('input', {
        type: 'text',
        id: 'trashTemplateName',
        tPlaceholder: 'trash.templateNamePlaceholder',
        dataset: { i18nPlaceholder: 'trash.templateNamePlaceholder' },
      }),
    ),
    h('div', { cls: 'actions' }, [
      h('button', {
        type: 'button',
        id: 'trashApply',
        cls: 'primary',
        tText: 'trash.apply',
        dataset: { i18n: 'trash.apply' },
        on: {
          click: () => {
            applyTemplate();
          },
        },
      }),
      h('button', {
        type: 'button',
        id: 'trashDeleteTemplate',
        tText: 'trash.deleteTemplate',
        dataset: { i18n: 'trash.deleteTemplate' },
        on: {
          click: () => {
            deleteTemplate();
          },
        },
      }),
      h('button', {
        type: 'button',
        id: 'trashSaveApply',
        tText: 'trash.saveApply',
        dataset: { i18n: 'trash.saveApply' },
        on: {
          click: () => {
            saveAndApplyTemplate();
          },
        },
      }),
      h('button', {
        type: 'button',
        id: 'trashExport',
        tText: 'trash.export',
        dataset: { i18n: 'trash.export' },
        on: {
          click: () => {
            exportTemplates();
          },
        },
      }),
      h('button', {
        type: 'button',
        id: 'trashImport',
        tText: 'trash.import',
        dataset: { i18n: 'trash.import' },
        on: {
          click: () => {
            importTemplates();
          },
        },
      }),
    ]),
  ]);
  const target = h('select', { id: 'ruleTarget' }, [
    tabOption('file', 'trash.file'),
    tabOption('dir', 'trash.dir'),
    tabOption('any', 'trash.any'),
  ]);
  const rules = h('section', { cls: 'group trash-rules' }, [
    h('h3', { tText: 'trash.rules', dataset: { i18n: 'trash.rules' } }),
    h('p', { cls: 'hint', tText: 'trash.rulesHint', dataset: { i18n: 'trash.rulesHint' } }),
    h('div', { id: 'trashRuleList', cls: 'rule-list' }),
    h('div', { cls: 'rule-form' }, [
      field('trash.action', h('select', { id: 'ruleAction' }, [tabOption('ignore', 'trash.ignoreAction')])),
      field('trash.target', target),
      field('trash.mask', h('input', { type: 'text', id: 'ruleMask', placeholder: '*.bak' })),
      field(
        'trash.scope',
        h('input', {
          type: 'text',
          id: 'ruleScope',
          tPlaceholder: 'trash.scopePlaceholder',
          dataset: { i18nPlaceholder: 'trash.scopePlaceholder' },
        }),
      ),
      field(
        'trash.neighbor',
        h('input', {
          type: 'text',
          id: 'ruleNeighbor',
          tPlaceholder: 'trash.neighborPlaceholder',
          dataset: { i18nPlaceholder: 'trash.neighborPlaceholder' },
        }),
      ),
      field('trash.priority', h('input', { type: 'number', id: 'rulePriority', value: '0', step: '1' })),
      h('label', { cls: 'check' }, [
        h('input', { type: 'checkbox', id: 'ruleEnabled', checked: true }),
        h('span', { tText: 'trash.enabled', dataset: { i18n: 'trash.enabled' } }),
      ]),
      h('button', {
        type: 'button',
        id: 'ruleSave',
        cls: 'primary',
        tText: 'trash.addRule',
        on: {
          click: () => {
            saveRule();
          },
        },
      }),
      h('button', {
        type: 'button',
        id: 'ruleClear',
        tText: 'trash.clear',
        dataset: { i18n: 'trash.clear' },
        on: { click: resetRuleForm },
      }),
    ]),
  ]);
  const result = h('div', { id: 'trashResult', cls: 'result-line' });
  const bar = h('div', { id: 'trashQuarantineBar', cls: 'quarantine-bar', hidden: true });
  host.append(h('div', { cls: 'trash-tab two-columns' }, [policy, h('div', {}, [templates, rules])]), result, bar);
  watchResultBox(result, () => tr('journal.sourceTrash'));
  cleanup.state = emptyTemplateState();
  renderPolicyBox();
  renderRules();
}

// At each selection: the editor, choice, box and rule form start empty.
export function resetCleanupTab() {
  cleanup.projectId = selectedProjectId();
  cleanup.state = cleanup.projectId ? readTemplateState(cleanup.projectId) : emptyTemplateState();
  cleanup.templatesSeq.next();
  cleanup.rulesSeq.next();
  cleanup.rules = [];
  cleanup.enabledIgnoreRules = 0;
  if (byId('trashMasks')) byId('trashMasks').value = '';
  if (byId('trashTemplateName')) byId('trashTemplateName').value = '';
  tabResult('trash', '');
  showQuarantineActions([]);
  resetRuleForm();
  renderPolicyBox();
  renderRules();
}

function redrawTemplateList(firstKey) {
  const select = byId('trashTemplateSelect');
  if (!select) return;
  const first = tabOption('', firstKey || 'trash.templatePlaceholder');
  const options = [first];
  if (!firstKey) {
    for (const t of cleanup.templates) {
      options.push(
        h('option', {
          value: t.id,
          text: templateDisplayName(t),
          dataset: { masks: (t.patterns || []).join(','), exclude: (t.exclude || []).join(',') },
        }),
      );
    }
  }
  select.replaceChildren(...options);
}

function normalizeTemplate(t) {
  return {
    id: typeof t.id === 'string' ? t.id : '',
    name: typeof t.name === 'string' ? t.name : '',
    patterns: normalizeMasks(t.patterns),
    exclude: normalizeMasks(t.exclude),
    builtin: t.builtin === true,
  };
}

export function loadCleanupTemplates() {
  const select = byId('trashTemplateSelect');
  const project = selectedProjectId();
  if (cleanup.projectId !== project) resetCleanupTab();
  if (!project) {
    cleanup.templates = [];
    redrawTemplateList();
    renderPolicyBox();
    cleanup.templatesLoad = Promise.resolve();
    return cleanup.templatesLoad;
  }
  const n = cleanup.templatesSeq.next();
  if (select) select.disabled = true;
  redrawTemplateList('trash.templatesLoading');
  cleanup.templatesLoad = bridge
    .call('TrashTemplates', project)
    .then(
      (list) => {
        if (!cleanup.templatesSeq.current(n) || selectedProjectId() !== project) return;
        cleanup.templates = (Array.isArray(list) ? list : []).filter(isPlainObject).map(normalizeTemplate);
        redrawTemplateList();
        const a = appliedIgnore();
        if (a && a.id && !findTemplate(a.id)) {
          setAppliedIgnore(null);
          writeTemplateState();
        }
        restoreTemplateChoice();
      },
      (e) => {
        if (!cleanup.templatesSeq.current(n) || selectedProjectId() !== project) return;
        redrawTemplateList('trash.templatesError');
        showError(e);
      },
    )
    .finally(() => {
      if (cleanup.templatesSeq.current(n) && select) select.disabled = false;
    });
  return cleanup.templatesLoad;
}

function appliedBelongsTo(t) {
  const a = appliedIgnore();
  if (!a || !t) return false;
  if (a.id) return a.id === t.id;
  const bare = (s) => String(s).replace(/\*$/, '').toLowerCase();
  return bare(a.name) === bare(templateDisplayName(t)) || bare(a.name) === bare(t.name);
}

function restoreTemplateChoice() {
  const s = cleanup.state;
  const masks = byId('trashMasks');
  const name = byId('trashTemplateName');
  const select = byId('trashTemplateSelect');
  if (!s.selectedId) {
    if (masks) masks.value = '';
    if (name) name.value = '';
    if (select) select.value = '';
  } else {
    const t = findTemplate(s.selectedId);
    if (!t) {
      s.selectedId = '';
      if (masks) masks.value = '';
      if (name) name.value = '';
      if (select) select.value = '';
    } else {
      if (select) select.value = t.id;
      const shown = appliedBelongsTo(t) ? appliedIgnore().patterns : t.patterns;
      if (masks) masks.value = shown.join(', ');
      if (name) name.value = t.builtin ? '' : t.name;
    }
  }
  const a = appliedIgnore();
  const edited = normalizeMasks(masks ? masks.value : '');
  s.pending = s.selectedId !== '' && (!a || !sameMaskSet(edited, a.patterns));
  writeTemplateState();
  renderPolicyBox();
}

function onTemplateChosen() {
  if (!cleanup.state) return;
  const id = byId('trashTemplateSelect').value;
  cleanup.state.selectedId = id;
  cleanup.state.action = 'ignore';
  cleanup.state.pending = id !== '';
  const t = findTemplate(id);
  byId('trashMasks').value = t ? t.patterns.join(', ') : '';
  byId('trashTemplateName').value = t && !t.builtin ? t.name : '';
  writeTemplateState();
  renderPolicyBox();
}

function renderPolicyBox() {
  const box = byId('trashPolicyBox');
  if (box && cleanup.state) {
    const a = appliedIgnore();
    const s = cleanup.state;
    if (!a) {
      box.replaceChildren(h('span', { cls: 'dim', tText: 'trash.notApplied' }));
    } else {
      box.replaceChildren(
        h('div', { text: tr('trash.templatePrefix') + ' ' + a.name }),
        h('div', { cls: 'masks', text: a.patterns.join(', ') }),
      );
    }
    const pending = s.selectedId !== '' && (s.pending || !a || a.id !== s.selectedId);
    box.classList.toggle('pending', pending);
    const cancel = byId('trashCancelTemplate');
    if (cancel) cancel.disabled = !a;
  }
  if (typeof renderArchiveSummary === 'function') renderArchiveSummary();
}

// The project's stored policy: the applied ignore masks, nothing else. A failed store is shown:
// the user must know that the services go on with the old masks.
function storeProjectPolicy() {
  const project = cleanup.projectId;
  if (!project) return Promise.resolve();
  return bridge
    .call('SetProjectPolicy', project, { trash_patterns: [], trash_exclude: [], ignore_patterns: appliedIgnoreMasks() })
    .then(() => {}, showError);
}

// At every selection: the catalogue's ignore masks win over the page's remembered ones (they
// may be older than a catalogue restore or another front end's change). Nothing is written.
export async function loadCleanupPolicy() {
  const project = selectedProjectId();
  if (!project) return;
  if (cleanup.projectId !== project) resetCleanupTab();
  let policy;
  try {
    policy = await bridge.call('ProjectPolicy', project);
  } catch (e) {
    console.error('project policy: ' + errorText(e));
    return;
  }
  await cleanup.templatesLoad.catch(() => {});
  if (selectedProjectId() !== project || cleanup.projectId !== project) return;
  const stored = normalizeMasks(isPlainObject(policy) ? policy.ignore_patterns : []);
  const a = appliedIgnore();
  if (stored.length === 0) {
    if (!a) return;
    setAppliedIgnore(null);
  } else {
    if (a && sameMaskSet(stored, a.patterns)) return;
    const named = [a && a.id ? findTemplate(a.id) : null, findTemplate(cleanup.state.selectedId)].find(
      (t) => t && sameMaskSet(t.patterns, stored),
    );
    setAppliedIgnore(
      named
        ? { id: named.id, name: templateDisplayName(named), patterns: stored }
        : { id: '', name: tr('trash.customMasks'), patterns: stored },
    );
  }
  const edited = normalizeMasks(byId('trashMasks') ? byId('trashMasks').value : '');
  const now = appliedIgnore();
  cleanup.state.pending = cleanup.state.selectedId !== '' && (!now || !sameMaskSet(edited, now.patterns));
  writeTemplateState();
  renderPolicyBox();
  renderRules();
}

export function clearCleanupPreview() {
  const p = byId('trashPreview');
  if (p) p.replaceChildren();
}

async function applyTemplate() {
  if (!cleanup.state || !cleanup.projectId) {
    showError(() => tr('error.selectProject'));
    return;
  }
  const masks = normalizeMasks(byId('trashMasks').value);
  if (masks.length === 0) {
    showError(() => tr('trash.noMasks'));
    return;
  }
  try {
    await bridge.call('ValidateTrashMasks', masks, []);
  } catch (e) {
    showError(e);
    return;
  }
  const t = findTemplate(cleanup.state.selectedId);
  const entry = t
    ? { id: t.id, name: templateDisplayName(t), patterns: masks }
    : { id: '', name: tr('trash.customMasks'), patterns: masks };
  setAppliedIgnore(entry);
  cleanup.state.pending = false;
  writeTemplateState();
  renderPolicyBox();
  await storeProjectPolicy();
  renderRules();
  clearCleanupPreview();
  tabResult('archive', () => tr('trash.templateApplied') + ' ' + entry.name);
}

async function cancelTemplate() {
  if (!cleanup.state || !appliedIgnore()) return;
  setAppliedIgnore(null);
  if (cleanup.state.action === 'ignore') {
    cleanup.state.selectedId = '';
    cleanup.state.pending = false;
    byId('trashTemplateSelect').value = '';
    byId('trashMasks').value = '';
    byId('trashTemplateName').value = '';
  }
  writeTemplateState();
  renderPolicyBox();
  await storeProjectPolicy();
  renderRules();
  tabResult('trash', () => tr('trash.ignoreCanceled'));
}

async function saveAndApplyTemplate() {
  if (!cleanup.projectId) {
    showError(() => tr('error.selectProject'));
    return;
  }
  const masks = normalizeMasks(byId('trashMasks').value);
  if (masks.length === 0) {
    showError(() => tr('trash.noMasks'));
    return;
  }
  const name = byId('trashTemplateName').value.trim();
  if (!name) {
    showError(() => tr('trash.nameRequired'));
    return;
  }
  let saved;
  try {
    saved = normalizeTemplate((await bridge.call('SaveTrashTemplate', cleanup.projectId, name, masks, [])) || {});
  } catch (e) {
    showError(e);
    return;
  }
  byId('trashTemplateName').value = '';
  const shown = templateDisplayName(Object.assign({}, saved, { name: saved.name || name, builtin: false }));
  cleanup.state.selectedId = saved.id;
  setAppliedIgnore({ id: saved.id, name: shown, patterns: saved.patterns.length ? saved.patterns : masks });
  cleanup.state.pending = false;
  writeTemplateState();
  await storeProjectPolicy();
  await loadCleanupTemplates();
  renderPolicyBox();
  renderRules();
  clearCleanupPreview();
  tabResult('archive', () => tr('trash.savedApplied', { name: shown }));
}

async function deleteTemplate() {
  const t = cleanup.state ? findTemplate(cleanup.state.selectedId) : null;
  if (!t) {
    showError(() => tr('trash.selectCustomDelete'));
    return;
  }
  if (t.builtin) {
    showError(() => tr('trash.builtinDelete'));
    return;
  }
  const ok = await appConfirm(tr('trash.confirmDeleteTemplate', { name: templateDisplayName(t) }), {
    kind: 'danger',
    title: tr('trash.removeTitle'),
    okText: tr('common.delete'),
  });
  if (!ok) return;
  try {
    await bridge.call('DeleteTrashTemplate', cleanup.projectId, t.id);
  } catch (e) {
    showError(e);
    return;
  }
  cleanup.state.selectedId = '';
  cleanup.state.pending = false;
  const a = appliedIgnore();
  if (a && a.id === t.id) setAppliedIgnore(null);
  writeTemplateState();
  await storeProjectPolicy();
  await loadCleanupTemplates();
  tabResult('archive', () => tr('trash.templateDeleted'));
}

async function exportTemplates() {
  if (!selectedProjectId()) {
    showError(() => tr('error.selectProject'));
    return;
  }
  try {
    const path = await bridge.call('ExportTrashTemplates', selectedProjectId());
    if (typeof path === 'string' && path !== '') tabResult('trash', () => tr('trash.exported', { path }));
  } catch (e) {
    showError(e);
  }
}

async function importTemplates() {
  if (!selectedProjectId()) {
    showError(() => tr('error.selectProject'));
    return;
  }
  let r;
  try {
    r = await bridge.call('ImportTrashTemplates', selectedProjectId());
  } catch (e) {
    showError(e);
    return;
  }
  if (!isPlainObject(r) || r.canceled === true) return;
  const names = (list) => (Array.isArray(list) ? list.map(String) : []);
  const skipped = names(r.skipped);
  await loadCleanupTemplates();
  tabResult('trash', () => {
    let text = tr('trash.imported', { imported: names(r.imported).length, skipped: skipped.length });
    if (skipped.length) text += ' (' + skipped.join(', ') + ')';
    return leveled(text, skipped.length ? 'warn' : 'info');
  });
}

// Rules.
function ruleText(r) {
  let text = tr(r.action === 'ignore' ? 'trash.ruleIgnore' : 'trash.ruleDelete');
  text += ' ' + tr(r.target === 'file' ? 'trash.ruleFile' : r.target === 'dir' ? 'trash.ruleDir' : 'trash.ruleAny');
  text += ' ' + r.pattern;
  if (r.scope) text += tr('trash.ruleInScope', { scope: r.scope });
  if (r.neighbor) text += tr('trash.ruleNear', { neighbor: r.neighbor });
  if (!r.enabled) text += tr('trash.ruleDisabled');
  return text;
}

// A delete rule of priority 0 or less loses against an applied ignore mask of the same text.
function ruleOverlapped(r) {
  if (r.action !== 'delete' || r.priority > 0) return false;
  const masks = appliedIgnoreMasks().map((m) => m.toLowerCase());
  return masks.includes(String(r.pattern).toLowerCase());
}

function normalizeRule(r) {
  const s = (v) => (typeof v === 'string' ? v : '');
  return {
    id: s(r.id),
    action: s(r.action),
    target: s(r.target),
    pattern: s(r.pattern),
    scope: s(r.scope),
    neighbor: s(r.neighbor),
    priority: Number.isFinite(r.priority) ? r.priority : 0,
    enabled: r.enabled !== false,
  };
}

export function loadCleanupRules() {
  const project = selectedProjectId();
  const list = byId('trashRuleList');
  if (!project) return Promise.resolve();
  const n = cleanup.rulesSeq.next();
  if (list) list.replaceChildren(h('div', { cls: 'dim', tText: 'trash.rulesLoading' }));
  return bridge.call('TrashRules', project).then(
    (rules) => {
      if (!cleanup.rulesSeq.current(n) || selectedProjectId() !== project) return;
      cleanup.rules = (Array.isArray(rules) ? rules : []).filter(isPlainObject).map(normalizeRule);
      cleanup.enabledIgnoreRules = cleanup.rules.filter((r) => r.enabled && r.action === 'ignore').length;
      renderRules();
      if (typeof renderArchiveSummary === 'function') renderArchiveSummary();
    },
    (e) => {
      if (!cleanup.rulesSeq.current(n) || selectedProjectId() !== project) return;
      if (list) list.replaceChildren(h('div', { cls: 'dim', tText: 'trash.rulesLoadFailed' }));
      showError(e);
    },
  );
}

function renderRules() {
  const list = byId('trashRuleList');
  if (!list) return;
  if (cleanup.rules.length === 0) {
    list.replaceChildren(h('div', { cls: 'dim', tText: 'trash.noRules' }));
    return;
  }
  list.replaceChildren(
    ...cleanup.rules.map((r) => {
      const meta = h('span', { cls: 'rule-meta', text: tr('trash.rulePriority', { priority: r.priority }) });
      if (ruleOverlapped(r)) {
        meta.append(
          ' · ',
          h('span', { cls: 'rule-overlap warn', tText: 'trash.ruleOverlap', tTitle: 'trash.ruleConflictTitle' }),
        );
      }
      return h('div', { cls: 'rule-row' + (r.enabled ? '' : ' disabled'), dataset: { ruleId: r.id } }, [
        h('span', { cls: 'rule-text', text: ruleText(r) }),
        meta,
        h('button', {
          type: 'button',
          cls: 'rule-edit',
          tText: 'trash.edit',
          tTitle: 'trash.editTitle',
          tAria: 'trash.editAria',
          on: { click: () => editRule(r) },
        }),
        h('button', {
          type: 'button',
          cls: 'rule-remove',
          tText: 'trash.remove',
          tTitle: 'trash.removeTitle',
          tAria: 'trash.removeAria',
          on: {
            click: () => {
              removeRule(r);
            },
          },
        }),
      ]);
    }),
  );
}

function editRule(r) {
  cleanup.editingRuleId = r.id;
  byId('ruleAction').value = 'ignore';
  byId('ruleTarget').value = ['file', 'dir', 'any'].includes(r.target) ? r.target : 'any';
  byId('ruleMask').value = r.pattern;
  byId('ruleScope').value = r.scope;
  byId('ruleNeighbor').value = r.neighbor;
  byId('rulePriority').value = String(r.priority);
  byId('ruleEnabled').checked = r.enabled;
  byId('ruleSave').textContent = tr('trash.ruleSave');
  byId('ruleMask').focus();
}

function resetRuleForm() {
  cleanup.editingRuleId = '';
  if (!byId('ruleSave')) return;
  byId('ruleAction').value = 'ignore';
  byId('ruleTarget').value = 'file';
  for (const id of ['ruleMask', 'ruleScope', 'ruleNeighbor']) byId(id).value = '';
  byId('rulePriority').value = '0';
  byId('ruleEnabled').checked = true;
  byId('ruleSave').textContent = tr('trash.addRule');
}

async function saveRule() {
  const project = selectedProjectId();
  if (!project) {
    showError(() => tr('error.selectProject'));
    return;
  }
  const pattern = byId('ruleMask').value.trim();
  if (!pattern) {
    showError(() => tr('trash.ruleMaskRequired'));
    return;
  }
  const priority = parseInt(byId('rulePriority').value, 10);
  const rule = {
    id: cleanup.editingRuleId,
    action: 'ignore',
    target: byId('ruleTarget').value,
    pattern,
    scope: byId('ruleScope').value.trim(),
    neighbor: byId('ruleNeighbor').value.trim(),
    priority: Number.isFinite(priority) ? priority : 0,
    enabled: byId('ruleEnabled').checked,
  };
  const button = byId('ruleSave');
  button.disabled = true;
  try {
    await bridge.call('SaveTrashRule', project, rule);
  } catch (e) {
    showError(e);
    return;
  } finally {
    button.disabled = false;
  }
  resetRuleForm();
  await loadCleanupRules();
  clearCleanupPreview();
  tabResult('trash', () => tr('trash.ruleSaved'));
}

async function removeRule(r) {
  const ok = await appConfirm(tr('trash.confirmDeleteRule', { rule: ruleText(r) }), {
    kind: 'danger',
    title: tr('trash.removeTitle'),
    okText: tr('common.delete'),
  });
  if (!ok) return;
  try {
    await bridge.call('DeleteTrashRule', selectedProjectId(), r.id);
  } catch (e) {
    showError(e);
    return;
  }
  if (cleanup.editingRuleId === r.id) resetRuleForm();
  await loadCleanupRules();
  clearCleanupPreview();
  tabResult('trash', () => tr('trash.ruleDeleted'));
}

// The quarantine bar: the results of the last run whose quarantine waits for a decision.
export function showQuarantineActions(results) {
  const bar = byId('trashQuarantineBar');
  if (!bar) return;
  const waiting = (Array.isArray(results) ? results : []).filter(
    (r) => r && r.run_id && (r.trash_status === 'recycle_failed' || r.trash_status === 'kept'),
  );
  bar.replaceChildren(
    ...waiting.map((r) =>
      h('div', { cls: 'quarantine-row', dataset: { runId: r.run_id } }, [
        h('span', { text: r.folder + ':' }),
        h('button', {
          type: 'button',
          tText: 'trash.retry',
          on: {
            click: () => {
              quarantineAction('RetryTrash', r.run_id);
            },
          },
        }),
        h('button', {
          type: 'button',
          tText: 'trash.keep',
          on: {
            click: () => {
              quarantineAction('KeepTrash', r.run_id);
            },
          },
        }),
        h('button', {
          type: 'button',
          tText: 'trash.restore',
          on: {
            click: () => {
              quarantineAction('RestoreTrash', r.run_id);
            },
          },
        }),
      ]),
    ),
  );
  bar.hidden = waiting.length === 0;
}

async function quarantineAction(method, runId) {
  try {
    await bridge.call(method, runId);
  } catch (e) {
    showError(e);
    return;
  }
  await Promise.resolve(projectTabs.reloadBoard()).catch(showError);
  if (method === 'KeepTrash') {
    tabResult('archive', () => tr('archive.quarantineKept'));
  } else {
    showQuarantineActions([]);
    tabResult('archive', () => tr('archive.quarantineDone'));
  }
}

onBoot(4, () => {
  for (const host of document.querySelectorAll('#pane-trash, [data-pane="trash"]')) mountCleanupTab(host);
});
onBoot('language', () => {
  if (!byId('trashTemplateSelect')) return;
  const chosen = byId('trashTemplateSelect').value;
  if (cleanup.templates.length) {
    redrawTemplateList();
    byId('trashTemplateSelect').value = chosen;
  }
  renderPolicyBox();
  renderRules();
});
