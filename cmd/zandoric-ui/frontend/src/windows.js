// The project windows as the page shows them: the open-windows bar above the group tabs, the
// top bar's "Окна" menu and the sessions dialog ("Сессии окон").

import './update.js';
import { ZandoricI18n } from './i18n/translator.js';
import { bridge, tr } from './bridge.js';
import { h, redrawLines } from './dom.js';
import { clearError, errorSummaryOf, showError } from './errors.js';
import { menuCommands, onBoot } from './boot.js';
import { journalLog } from './journal.js';
import { appConfirm, appPrompt } from './dialog.js';
import { openPopup } from './popup.js';
import { registerEscapeCloser } from './keyboard.js';
import { asList, giveFocusBack } from './board.js';
import { setResult } from './settings_dialog.js';

const openWindowsState = { list: [] };
const windowsEls = {};
export const sessionsState = {
  open: false,
  tab: 'sessions',
  list: 'saved',
  answer: null,
  lastStartup: '',
  windows: [],
  busy: false,
  returnFocus: null,
};
const sessionsEls = {};

function buildWindowsBar() {
  const bar = document.getElementById('windowsBar');
  if (!bar || windowsEls.bar) return;
  const e = windowsEls;
  e.bar = bar;
  e.chips = h('div', { className: 'windows-chips', id: 'windowsChips' });
  e.back = document.getElementById('backButton') || h('button', { type: 'button', id: 'backButton', hidden: true });
  e.sessions = h('button', {
    type: 'button',
    id: 'sessionsButton',
    dataset: { noHint: '' },
    on: { click: openSessionsDialog },
  });
  bar.append(e.chips, e.back, e.sessions);
  e.back.addEventListener('click', () => {
    bridge.call('GoBack').catch(() => {});
  });
  e.chips.addEventListener('wheel', windowsBarWheel, { passive: false });
  e.menuButton = document.getElementById('openWindowsButton');
  if (e.menuButton) {
    e.menuButton.disabled = true;
    e.menuButton.addEventListener('click', openArrangeMenu);
  }
  drawWindowsTexts();
}

function drawWindowsTexts() {
  const e = windowsEls;
  if (!e.bar) return;
  e.sessions.textContent = tr('board.sessions');
  e.sessions.title = tr('sessions.title');
  if (e.menuButton) e.menuButton.title = tr('details.arrangeTitle');
  drawWindowChips();
}

// The bar scrolls sideways with the wheel; the event is consumed only when the bar moved.
function windowsBarWheel(ev) {
  const el = windowsEls.chips;
  let d = Math.abs(ev.deltaX) > Math.abs(ev.deltaY) ? ev.deltaX : ev.deltaY;
  if (ev.deltaMode === 1) d *= 16;
  else if (ev.deltaMode === 2) d *= el.clientWidth;
  const before = el.scrollLeft;
  el.scrollLeft = before + d;
  if (el.scrollLeft !== before) ev.preventDefault();
}

function windowTooltip(w) {
  return String(w.title || '') + (w.path ? '\n' + String(w.path) : '');
}

function drawWindowChips() {
  const e = windowsEls;
  const list = openWindowsState.list;
  if (list.length === 0) {
    e.chips.replaceChildren(h('span', { className: 'windows-none', textContent: '—' }));
  } else {
    e.chips.replaceChildren(
      ...list.map((w) =>
        h('button', {
          type: 'button',
          className: 'window-chip',
          textContent: String(w.title || ''),
          title: windowTooltip(w),
          dataset: { noHint: '', id: String(w.project_id || '') },
          on: {
            click: () => {
              bridge.call('OpenWindow', w.project_id).catch(showError);
            },
          },
        }),
      ),
    );
  }
  e.chips.scrollLeft = 0;
}

function refreshBackButton() {
  return bridge.call('CanGoBack').then(
    (can) => {
      windowsEls.back.hidden = !can;
    },
    () => {
      windowsEls.back.hidden = true;
    },
  );
}

export async function reloadOpenWindows() {
  if (!windowsEls.bar) return;
  try {
    openWindowsState.list = asList(await bridge.call('OpenWindows'));
    if (windowsEls.menuButton) windowsEls.menuButton.disabled = openWindowsState.list.length === 0;
    drawWindowChips();
  } catch (e) {
    // The bar keeps what it showed.
  }
  await refreshBackButton();
}

export function openArrangeMenu() {
  const system = () => tr('journal.sourceSystem');
  const arrange = (mode) =>
    bridge.call('ArrangeWindows', mode).then((r) => {
      const count = Number(r && r.count) || 0;
      const fallback = !!(r && r.fallback);
      journalLog(
        'info',
        () => tr('journal.windowsArranged', { count }) + (fallback ? ' · ' + tr('arrange.fallback') : ''),
        system,
      );
    }, showError);
  const all = (method, key) =>
    bridge.call(method).then((n) => {
      const count = Number(n && typeof n === 'object' ? n.count : n) || 0;
      journalLog('info', () => tr(key, { count }), system);
    }, showError);
  return openPopup(
    [
      { label: tr('arrange.cascade'), action: () => arrange('cascade') },
      { label: tr('arrange.pages'), action: () => arrange('pages') },
      { label: tr('arrange.stack'), action: () => arrange('stack') },
      { label: tr('arrange.side'), action: () => arrange('side') },
      { label: tr('arrange.grid'), action: () => arrange('grid') },
      { divider: true },
      { label: tr('arrange.minimizeAll'), action: () => all('MinimizeAllWindows', 'journal.windowsMinimized') },
      { label: tr('arrange.closeAll'), action: () => all('CloseAllWindows', 'journal.windowsClosed'), danger: true },
    ],
    windowsEls.menuButton,
  );
}

// The sessions dialog.
function buildSessionsDialog() {
  const e = sessionsEls;
  if (e.root) e.root.remove();
  const tabButton = (id, onClick) =>
    h('button', {
      type: 'button',
      className: 'settings-tab',
      id,
      dataset: { noHint: '' },
      attrs: { role: 'tab' },
      on: { click: onClick },
    });
  e.tabSessions = tabButton('sessTabSessions', () => {
    sessionsState.tab = 'sessions';
    drawSessions();
  });
  e.tabWindows = tabButton('sessTabWindows', () => {
    sessionsState.tab = 'windows';
    drawSessions();
  });
  e.listSaved = tabButton('sessListSaved', () => {
    sessionsState.list = 'saved';
    drawSessions();
  });
  e.listPinned = tabButton('sessListPinned', () => {
    sessionsState.list = 'pinned';
    drawSessions();
  });
  e.hint = h('p', { className: 'dialog-hint', textContent: tr('sessions.hint') });
  e.lastAlongside = h('button', {
    type: 'button',
    id: 'sessLastAlongside',
    textContent: tr('sessions.restoreLastAlongside'),
    on: { click: () => restoreSession(null, 'alongside') },
  });
  e.lastOwn = h('button', {
    type: 'button',
    id: 'sessLastOwn',
    textContent: tr('sessions.restoreLastOwn'),
    on: { click: () => restoreSession(null, 'own') },
  });
  e.rows = h('div', { className: 'session-list', id: 'sessionList' });
  e.sessionsPane = h(
    'div',
    { className: 'sessions-pane' },
    h(
      'div',
      { className: 'settings-tabs', attrs: { role: 'tablist', 'aria-label': tr('sessions.filtersAria') } },
      e.listSaved,
      e.listPinned,
    ),
    e.hint,
    h('div', { className: 'settings-actions' }, e.lastAlongside, e.lastOwn),
    e.rows,
  );
  e.windowsPane = h('div', { className: 'sessions-pane', id: 'sessionWindows' });
  e.result = h('div', { className: 'result-line', id: 'sessionsResult', attrs: { role: 'status' } });
  e.refresh = h('button', {
    type: 'button',
    id: 'sessRefresh',
    textContent: tr('sessions.refresh'),
    on: { click: loadSessions },
  });
  e.close = h('button', {
    type: 'button',
    id: 'sessClose',
    className: 'primary',
    textContent: tr('common.close'),
    on: { click: closeSessionsDialog },
  });
  e.root = h(
    'div',
    { className: 'overlay', id: 'sessionsDialog', hidden: !sessionsState.open },
    h(
      'div',
      {
        className: 'dialog-card sessions-card',
        dataset: { kind: 'info' },
        attrs: { role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'sessionsTitle' },
      },
      h('div', { className: 'dialog-head', id: 'sessionsTitle', textContent: tr('sessions.title') }),
      h(
        'div',
        { className: 'settings-tabs', attrs: { role: 'tablist', 'aria-label': tr('sessions.tabsAria') } },
        e.tabSessions,
        e.tabWindows,
      ),
      h('div', { className: 'dialog-body' }, e.sessionsPane, e.windowsPane, e.result),
      h('div', { className: 'dialog-actions' }, e.refresh, h('span', { className: 'fill' }), e.close),
    ),
  );
  document.body.append(e.root);
  if (sessionsState.open) drawSessions();
}

function sessionLabel(s) {
  if (s.label) return String(s.label);
  const d = new Date(s.created_at);
  if (Number.isNaN(d.getTime())) return String(s.created_at || '');
  return d.toLocaleString(ZandoricI18n.language);
}

function sessionRow(s) {
  const pinned = s.pinned === true;
  const startup = s.startup === true || (sessionsState.lastStartup !== '' && s.id === sessionsState.lastStartup);
  const titles = asList(s.project_titles).map(String);
  const icon = (id, text, title, onClick, extra) =>
    h('button', {
      type: 'button',
      className: 'session-icon' + (extra || ''),
      textContent: text,
      title,
      dataset: { noHint: '', action: id },
      on: { click: onClick },
    });
  return h(
    'div',
    { className: 'session-row', dataset: { id: String(s.id) } },
    h(
      'div',
      { className: 'session-main' },
      h(
        'div',
        { className: 'session-head' },
        h('span', { className: 'session-label', textContent: sessionLabel(s) }),
        h('span', { className: 'chip', textContent: tr('sessions.windows', { count: Number(s.window_count) || 0 }) }),
        startup ? h('span', { className: 'chip', textContent: tr('sessions.startup') }) : null,
        pinned ? h('span', { className: 'chip', textContent: tr('sessions.pinnedChip') }) : null,
        Number(s.missing) > 0
          ? h('span', {
              className: 'chip missing',
              textContent: tr('sessions.missingCount', { count: Number(s.missing) }),
            })
          : null,
      ),
      h('div', {
        className: 'session-titles',
        textContent: titles.length ? titles.join(', ') : tr('sessions.noProjects'),
      }),
    ),
    icon(
      'pin',
      pinned ? '★' : '☆',
      tr(pinned ? 'sessions.unpinTitle' : 'sessions.pinTitle'),
      () => pinSession(s),
      pinned ? ' filled' : '',
    ),
    icon('own', tr('sessions.ownLetter'), tr('sessions.openOwnTitle'), () => restoreSession(s, 'own')),
    icon('alongside', tr('sessions.alongsideLetter'), tr('sessions.openAlongsideTitle'), () =>
      restoreSession(s, 'alongside'),
    ),
    icon('rename', '✎', tr('common.rename'), () => renameSession(s)),
    icon('delete', '✕', tr('common.delete'), () => deleteSession(s), ' danger'),
  );
}

function drawSessionWindows() {
  const list = sessionsState.windows;
  const e = sessionsEls;
  if (list.length === 0) {
    e.windowsPane.replaceChildren(h('p', { className: 'pane-empty', textContent: tr('sessions.currentEmpty') }));
    return;
  }
  const groups = new Map();
  for (const w of list) {
    const key = w.page_id ? String(w.page_id) : '';
    if (!groups.has(key))
      groups.set(key, { title: key ? String(w.page_title || '') : tr('sessions.noPage'), items: [] });
    groups.get(key).items.push(w);
  }
  const nodes = [h('h3', { textContent: tr('sessions.currentCount', { count: list.length }) })];
  for (const g of groups.values()) {
    nodes.push(h('div', { className: 'session-page', textContent: g.title }));
    for (const w of g.items) {
      nodes.push(
        h(
          'button',
          {
            type: 'button',
            className: 'session-window',
            title: String(w.path || w.title || ''),
            dataset: { noHint: '', id: String(w.project_id || '') },
            on: {
              click: () => {
                bridge
                  .call('OpenWindow', w.project_id)
                  .catch((err) => setResult(e.result, () => errorSummaryOf(err), true));
                closeSessionsDialog();
              },
            },
          },
          h('span', { className: 'session-window-title', textContent: String(w.title || '') }),
          h('span', { className: 'mono', textContent: String(w.path || '') }),
        ),
      );
    }
  }
  e.windowsPane.replaceChildren(...nodes);
}

function drawSessions() {
  const e = sessionsEls;
  const st = sessionsState;
  const all = asList(st.answer && st.answer.sessions);
  const saved = all.filter((s) => s.pinned !== true);
  const pinned = all.filter((s) => s.pinned === true);
  e.tabSessions.textContent = tr('sessions.tabSessions');
  e.tabWindows.textContent = tr('sessions.tabWindows') + ' (' + st.windows.length + ')';
  e.listSaved.textContent = tr('sessions.filterSaved') + ' (' + saved.length + ')';
  e.listPinned.textContent = tr('sessions.filterPinned') + ' (' + pinned.length + ')';
  for (const [btn, on] of [
    [e.tabSessions, st.tab === 'sessions'],
    [e.tabWindows, st.tab === 'windows'],
    [e.listSaved, st.list === 'saved'],
    [e.listPinned, st.list === 'pinned'],
  ]) {
    btn.classList.toggle('active', on);
    btn.setAttribute('aria-selected', on ? 'true' : 'false');
  }
  e.sessionsPane.hidden = st.tab !== 'sessions';
  e.windowsPane.hidden = st.tab !== 'windows';
  e.lastAlongside.disabled = st.lastStartup === '';
  e.lastOwn.disabled = st.lastStartup === '';
  const shown = st.list === 'pinned' ? pinned : saved;
  if (shown.length === 0) {
    e.rows.replaceChildren(
      h('p', {
        className: 'pane-empty',
        textContent: tr(st.list === 'pinned' ? 'sessions.pinnedEmpty' : 'sessions.savedEmpty'),
      }),
    );
  } else {
    e.rows.replaceChildren(...shown.map(sessionRow));
  }
  drawSessionWindows();
}

async function loadSessions() {
  const st = sessionsState;
  const [sessions, windows] = await Promise.allSettled([bridge.call('Sessions'), bridge.call('OpenWindows')]);
  st.windows = windows.status === 'fulfilled' ? asList(windows.value) : [];
  if (sessions.status === 'rejected') {
    setResult(sessionsEls.result, () => errorSummaryOf(sessions.reason), true);
    drawSessionWindows();
    return;
  }
  st.answer = sessions.value || {};
  st.lastStartup = String(st.answer.last_startup_session_id || '');
  drawSessions();
}

export function openSessionsDialog() {
  const st = sessionsState;
  st.returnFocus = document.activeElement;
  st.tab = 'sessions';
  st.list = 'saved';
  st.open = true;
  setResult(sessionsEls.result, '');
  sessionsEls.root.hidden = false;
  drawSessions();
  sessionsEls.close.focus();
  return loadSessions();
}

export function closeSessionsDialog() {
  if (!sessionsState.open) return;
  sessionsState.open = false;
  sessionsEls.root.hidden = true;
  giveFocusBack(sessionsState.returnFocus);
}

function sessionReportText(r) {
  const lines = [];
  if (r.mode === 'own') lines.push(tr('sessions.closedBefore', { count: Number(r.closed) || 0 }));
  lines.push(
    tr('sessions.summary', {
      opened: Number(r.opened) || 0,
      already: Number(r.already_open) || 0,
      missing: Number(r.missing) || 0,
      failed: Number(r.failed) || 0,
    }),
  );
  for (const item of asList(r.items)) {
    if (item.status === 'opened') continue;
    const words = {
      already_open: 'sessions.status.already_open',
      missing: 'sessions.status.missing',
      failed: 'sessions.status.failed',
    };
    let line = '• ' + String(item.title || '') + ' — ' + tr(words[item.status] || 'sessions.status.failed');
    if (item.error) line += ': ' + errorSummaryOf(item.error);
    lines.push(line);
  }
  return lines.join('\n');
}

// One restore at a time: a second press while one runs does nothing.
async function restoreSession(s, mode) {
  const st = sessionsState;
  if (st.busy) return;
  st.busy = true;
  clearError();
  setResult(sessionsEls.result, () => tr('sessions.restoring'));
  try {
    const r = s
      ? await bridge.call('OpenSessionWithMode', s.id, mode)
      : await bridge.call('RestoreLastSessionWithMode', mode);
    setResult(sessionsEls.result, () => sessionReportText(Object.assign({ mode }, r || {})));
  } catch (err) {
    setResult(sessionsEls.result, () => errorSummaryOf(err), true);
  } finally {
    st.busy = false;
  }
  await reloadOpenWindows();
  await loadSessions();
}

async function pinSession(s) {
  const pin = s.pinned !== true;
  try {
    await bridge.call('SetSessionPinned', s.id, pin);
  } catch (err) {
    setResult(sessionsEls.result, () => errorSummaryOf(err), true);
    return;
  }
  setResult(sessionsEls.result, () => tr(pin ? 'sessions.pinDone' : 'sessions.unpinDone'));
  sessionsState.list = pin ? 'pinned' : 'saved';
  await loadSessions();
}

async function renameSession(s) {
  const name = await appPrompt(tr('sessions.renamePrompt'), sessionLabel(s), {
    title: tr('sessions.renameTitle'),
    kind: 'info',
    okText: tr('common.rename'),
  });
  if (typeof name !== 'string') return;
  try {
    await bridge.call('RenameSession', s.id, name.trim());
  } catch (err) {
    setResult(sessionsEls.result, () => errorSummaryOf(err), true);
    return;
  }
  setResult(sessionsEls.result, '');
  await loadSessions();
}

async function deleteSession(s) {
  const ok = await appConfirm(tr('sessions.deleteConfirm', { label: sessionLabel(s) }), {
    title: tr('sessions.deleteTitle'),
    kind: 'danger',
    okText: tr('common.delete'),
  });
  if (!ok) return;
  try {
    await bridge.call('DeleteSession', s.id);
  } catch (err) {
    setResult(sessionsEls.result, () => errorSummaryOf(err), true);
    return;
  }
  setResult(sessionsEls.result, '');
  await loadSessions();
}

onBoot(4, () => {
  buildWindowsBar();
  buildSessionsDialog();
  menuCommands.set('sessions', () => {
    openSessionsDialog();
  });
  registerEscapeCloser(2, () => sessionsState.open, closeSessionsDialog);
  bridge.on('windows-changed', () => {
    reloadOpenWindows();
    if (sessionsState.open) loadSessions();
  });
  bridge.on('sessions-changed', () => {
    if (sessionsState.open) loadSessions();
  });
});
onBoot('language', () => {
  drawWindowsTexts();
  buildSessionsDialog();
  redrawLines();
});
