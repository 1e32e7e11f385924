// The page journal: what the user did and saw during this run of the page, shown in the
// journal strip. The strip's history, filters and export build on journalLog and the entries.

import { menuCommands, onBoot } from './boot.js';
import { ZandoricI18n } from './i18n/translator.js';
import { clock } from './clock.js';
import { storageGet, storageRemove, storageSet } from './storage.js';
import { bridge, errorText, tr } from './bridge.js';
import { byId, lineDrawing } from './dom.js';
import { formatSize, newSequence, resultLevelOf } from './format.js';
import { showError } from './errors.js';
import { openPopup } from './popup.js';

export const pageJournal = { entries: [], listeners: [], max: 200, dedupeMs: 2000, lastByKey: new Map() };
const journalRanges = ['session', 'day', '7d', '30d'];

// Texts that differ only by an area prefix ("ошибка: ", "hub: ") or a final point count as
// the same message.
function journalDedupeKey(text) {
  let key = text.toLowerCase().trim();
  const prefix = /^(?:ошибка|error|错误|hub|архив|хранилища|копии|мусор|части|журнал)\s*[:：]\s*/u;
  while (prefix.test(key)) key = key.replace(prefix, '');
  return key.replace(/[\s.!…]+$/u, '');
}

// text and source may each be a function that makes the text in the current language: an
// entry made from a message key and values reads in the language the page switches to.
const textOf = (v) => (typeof v === 'function' ? v() : v);

export function journalLog(level, text, source) {
  const given = textOf(text);
  const message = String(given === undefined || given === null ? '' : given).trim();
  // Progress texts ("Архивация: подготовка…") are passing states, not results.
  if (message === '' || message.endsWith('...') || message.endsWith('…')) return null;
  const now = clock.now();
  const key = journalDedupeKey(message);
  if (key !== '') {
    const last = pageJournal.lastByKey.get(key);
    if (last !== undefined && now - last < pageJournal.dedupeMs) return null;
    pageJournal.lastByKey.set(key, now);
  }
  const entry = { time: now, level: level || 'info', message, key, source: textOf(source) || '' };
  if (typeof text === 'function') entry.draw = text;
  if (typeof source === 'function') entry.drawSource = source;
  pageJournal.entries.push(entry);
  while (pageJournal.entries.length > pageJournal.max) pageJournal.entries.shift();
  if (entry.level === 'error') setJournalOpen(true);
  renderJournal();
  scheduleJournalReload();
  for (const fn of pageJournal.listeners.slice()) {
    try {
      fn(entry);
    } catch (e) {
      console.error('journal listener: ' + errorText(e));
    }
  }
  return entry;
}

export function journalRange() {
  const stored = storageGet('zandoric.journalRange');
  return journalRanges.includes(stored) ? stored : 'day';
}

// The strip's state: the range and filter chosen, the journal files' entries of the range
// (null while none are loaded) with their summary, the last text taken from each watched box.
export const journalStrip = {
  range: 'day',
  filter: 'all',
  history: null,
  summary: null,
  seq: newSequence(),
  reloadTimer: null,
  watched: new Map(),
  boxes: [],
  boxEntries: new Map(),
};

export function setJournalOpen(open) {
  const strip = document.getElementById('journal');
  if (strip) strip.dataset.open = open ? '1' : '0';
  const body = document.getElementById('journalBody');
  if (body) {
    body.hidden = !open;
    if (open) body.scrollTop = body.scrollHeight;
  }
}

const journalActionKeys = {
  session: 'journal.action.session',
  archive: 'journal.action.archive',
  copies_send: 'journal.action.copiesSend',
  copies_enqueue: 'journal.action.copiesEnqueue',
  sync_all: 'journal.action.sync',
  restore: 'journal.action.restore',
  hub_publish: 'journal.action.hubPublish',
  hub_read: 'journal.action.hubRead',
  hub_stage: 'journal.action.hubStage',
  hub_pull: 'journal.action.hubPull',
  hub_clean: 'journal.action.hubClean',
};

// An entry of the program's journal files as the strip shows it.
function convertJournalEntry(e) {
  const action = typeof e.action === 'string' ? e.action : '';
  const key = journalActionKeys[action] || (action.startsWith('hub_') ? 'journal.action.hub' : 'journal.action.other');
  const label = tr(key);
  let text = label + ': ' + tr(e.result === 'error' ? 'journal.resultError' : 'journal.resultOk');
  if (e.project) text += ' · ' + e.project;
  if (e.duration_ms) text += ' · ' + e.duration_ms + ' ms';
  if (e.error) text += ' · ' + ZandoricI18n.localizeError(e.error);
  let category = 'other';
  if (action === 'archive') category = 'archive';
  else if (action.startsWith('copies_')) category = 'copies';
  else if (action.startsWith('hub_')) category = 'hub';
  else if (action === 'sync_all') category = 'sync';
  const time = Date.parse(e.at);
  return {
    time: Number.isNaN(time) ? clock.now() : time,
    level: e.level || 'info',
    message: text,
    source: label,
    category,
  };
}

// The entries of the range before the filter.
function journalRangeEntries() {
  if (journalStrip.range === 'session' || journalStrip.history === null) return pageJournal.entries.slice();
  return journalStrip.history.concat(pageJournal.entries).sort((a, b) => a.time - b.time);
}

function journalVisibleEntries() {
  const f = journalStrip.filter;
  return journalRangeEntries().filter((e) => f === 'all' || (f === 'errors' ? e.level === 'error' : e.category === f));
}

function loadJournalHistory() {
  const n = journalStrip.seq.next();
  if (journalStrip.range === 'session') {
    journalStrip.history = null;
    journalStrip.summary = null;
    renderJournal();
    return Promise.resolve();
  }
  const range = journalStrip.range === 'day' ? '24h' : journalStrip.range;
  return bridge.call('JournalHistory', range).then(
    (v) => {
      if (!journalStrip.seq.current(n)) return;
      journalStrip.raw = v && Array.isArray(v.entries) ? v.entries : [];
      journalStrip.history = journalStrip.raw.map(convertJournalEntry);
      journalStrip.summary = v && v.summary ? v.summary : null;
      renderJournal();
    },
    (e) => {
      if (!journalStrip.seq.current(n)) return;
      journalStrip.history = null;
      journalStrip.summary = null;
      console.error('journal history: ' + errorText(e));
      renderJournal();
    },
  );
}

// New entries reach the journal files too: the history is read again once they stop coming.
function scheduleJournalReload() {
  if (journalStrip.range === 'session') return;
  if (journalStrip.reloadTimer !== null) clock.clearTimeout(journalStrip.reloadTimer);
  journalStrip.reloadTimer = clock.setTimeout(() => {
    journalStrip.reloadTimer = null;
    loadJournalHistory();
  }, 500);
}

export function setJournalRange(range) {
  journalStrip.range = journalRanges.includes(range) ? range : 'day';
  storageSet('zandoric.journalRange', journalStrip.range);
  return loadJournalHistory();
}

export function setJournalFilter(filter) {
  journalStrip.filter = filter;
  renderJournal();
}

function journalTime(ms) {
  try {
    return new Date(ms).toLocaleString(ZandoricI18n.language, {
      day: '2-digit',
      month: '2-digit',
      year: 'numeric',
      hour: '2-digit',
      minute: '2-digit',
      second: '2-digit',
      hour12: false,
    });
  } catch (e) {
    return new Date(ms).toISOString();
  }
}

const journalLevelKeys = { error: 'journal.error', warn: 'journal.warn', info: 'journal.info' };

function journalSummaryLines() {
  const s = journalStrip.summary;
  if (journalStrip.range === 'session' || !s) return [];
  const n = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
  const lines = [];
  if (n(s.archive_runs) > 0) {
    lines.push(
      tr('journal.summaryArchive', {
        ok: n(s.archive_runs) - n(s.archive_errors),
        failed: n(s.archive_errors),
        folders: n(s.archive_folders),
        files: n(s.archive_files),
        size: formatSize(n(s.archive_bytes)),
      }),
    );
  }
  if (n(s.copy_runs) > 0)
    lines.push(
      tr('journal.summaryCopies', { runs: n(s.copy_runs), sent: n(s.copies_sent), failed: n(s.copies_failed) }),
    );
  if (n(s.hub_ops) > 0) lines.push(tr('journal.summaryHub', { ops: n(s.hub_ops), failed: n(s.hub_errors) }));
  if (n(s.sync_runs) > 0) lines.push(tr('journal.summarySync', { runs: n(s.sync_runs), failed: n(s.sync_errors) }));
  return [tr('journal.summaryTitle') + ':'].concat(lines.length ? lines : [tr('journal.summaryEmpty')]);
}

function renderJournal() {
  const inRange = journalRangeEntries();
  const badge = document.getElementById('journalBadge');
  if (badge) {
    badge.textContent = String(inRange.length);
    badge.classList.toggle(
      'has-errors',
      inRange.some((e) => e.level === 'error'),
    );
  }
  const last = document.getElementById('journalLast');
  if (last) {
    const newest = inRange[inRange.length - 1];
    last.textContent = newest ? newest.source + ': ' + newest.message.split('\n')[0] : tr('journal.empty');
  }
  const summary = document.getElementById('journalSummary');
  if (summary) {
    const lines = journalSummaryLines();
    summary.textContent = lines.join('\n');
    summary.hidden = lines.length === 0;
  }
  const list = document.getElementById('journalList');
  if (!list) return;
  const rows = journalVisibleEntries();
  list.replaceChildren();
  if (rows.length === 0) {
    const empty = document.createElement('div');
    empty.className = 'journal-empty';
    empty.textContent = tr(journalStrip.filter === 'errors' ? 'journal.emptyErrors' : 'journal.empty');
    list.append(empty);
  }
  for (const e of rows) {
    const row = document.createElement('div');
    row.className = 'journal-row level-' + e.level;
    for (const [cls, text] of [
      ['time', journalTime(e.time)],
      ['level', tr(journalLevelKeys[e.level] || 'journal.info')],
      ['text', e.message],
      ['source', e.source],
    ]) {
      const cell = document.createElement('span');
      cell.className = 'journal-' + cls;
      cell.textContent = text;
      row.append(cell);
    }
    list.append(row);
  }
  const body = document.getElementById('journalBody');
  if (body && !body.hidden) body.scrollTop = body.scrollHeight;
}

export function clearJournal() {
  pageJournal.entries.length = 0;
  pageJournal.lastByKey.clear();
  journalStrip.history = null;
  journalStrip.summary = null;
  journalStrip.watched.clear();
  journalStrip.boxEntries.clear();
  renderJournal();
}

export async function saveJournal() {
  const include = document.getElementById('journalIncludeConfig');
  const entries = journalVisibleEntries().map((e) => ({
    at: new Date(e.time).toISOString().replace(/\.\d{3}Z$/, 'Z'),
    level: e.level,
    text: e.message,
    source: e.source,
  }));
  try {
    // The program answers with the export's view: the file written, empty when cancelled.
    const view = await bridge.call('SaveJournal', journalStrip.range, !!(include && include.checked), entries);
    const path = view && typeof view.path === 'string' ? view.path : '';
    if (path !== '') {
      journalLog(
        'info',
        () => tr('journal.saved', { path }),
        () => tr('journal.title'),
      );
      setJournalOpen(true);
    }
  } catch (e) {
    showError(e);
  }
}

// A result box the journal watches: each new text it shows is written once, at the level the
// program's answer gave it (resultLevelOf); an emptied box is forgotten.
// `source` may be a function, so a box wired at start names itself in the language current
// when its text arrives. A box its screen draws again at a switch of language is no new
// result: its entry takes the text in the new language.
export function watchResultBox(el, source) {
  const take = () => {
    const text = el.textContent.trim();
    if (text === '') {
      journalStrip.watched.delete(el);
      return;
    }
    if (journalStrip.watched.get(el) === text) return;
    journalStrip.watched.set(el, text);
    // A text drawn from a function (drawLine) gives its entry that function, so that the entry
    // follows a switch of language after the box has moved on to another result.
    const draw = lineDrawing(el);
    const given = draw ? () => String(draw()).trim() : text;
    const entry = journalLog(resultLevelOf(text), given, source);
    if (entry) journalStrip.boxEntries.set(el, entry);
  };
  const observer = new MutationObserver(take);
  observer.observe(el, { childList: true, characterData: true, subtree: true });
  journalStrip.boxes.push({ el, observer });
}

function redrawnBoxes() {
  for (const { el, observer } of journalStrip.boxes) {
    observer.takeRecords();
    const text = el.textContent.trim();
    const entry = journalStrip.boxEntries.get(el);
    if (text === '' || journalStrip.watched.get(el) === undefined || journalStrip.watched.get(el) === text) continue;
    journalStrip.watched.set(el, text);
    if (entry && pageJournal.entries.includes(entry)) entry.message = text;
  }
}

function wireJournalStrip() {
  const toggle = byId('journalToggle');
  if (toggle) toggle.addEventListener('click', () => setJournalOpen(byId('journal').dataset.open !== '1'));
  const filter = byId('journalFilter');
  if (filter) filter.addEventListener('change', () => setJournalFilter(filter.value));
  const range = byId('journalRange');
  if (range)
    range.addEventListener('change', () => {
      setJournalRange(range.value);
    });
  const menu = byId('journalMenu');
  if (menu) {
    menu.addEventListener('click', (e) => {
      e.stopPropagation();
      openPopup(
        [
          {
            label: tr('journal.save'),
            action: () => {
              saveJournal();
            },
          },
          { label: tr('journal.clear'), action: clearJournal },
        ],
        menu,
      );
    });
  }
}

// The tip beside "ui.json/worker.json": shown for 7 s when the box is ticked, below it or,
// when it would not fit, above it, kept 8 px inside the window.
const journalTip = { el: null, timer: null };

function hideJournalTip() {
  if (journalTip.timer !== null) clock.clearTimeout(journalTip.timer);
  journalTip.timer = null;
  if (journalTip.el) journalTip.el.remove();
  journalTip.el = null;
}

function showJournalTip(anchor) {
  hideJournalTip();
  const tip = document.createElement('div');
  tip.className = 'journal-tip';
  tip.setAttribute('role', 'tooltip');
  tip.textContent = tr('journal.includeConfigHint');
  document.body.append(tip);
  const r = anchor.getBoundingClientRect();
  const w = tip.offsetWidth;
  const h = tip.offsetHeight;
  const left = Math.max(8, Math.min(r.left, window.innerWidth - w - 8));
  const below = r.bottom + 4;
  const top = below + h + 8 <= window.innerHeight ? below : Math.max(8, r.top - 4 - h);
  tip.style.left = left + 'px';
  tip.style.top = top + 'px';
  journalTip.el = tip;
  journalTip.timer = clock.setTimeout(hideJournalTip, 7000);
}

onBoot(4, () => {
  wireJournalStrip();
  const include = document.getElementById('journalIncludeConfig');
  if (include) {
    include.addEventListener('change', () => {
      if (include.checked) showJournalTip(include.closest('label') || include);
      else hideJournalTip();
    });
  }
  menuCommands.set('journal', () => setJournalOpen(true));
});
onBoot(5, () => setJournalOpen(false));
// A switch of language draws again what the strip holds: the entries made from keys, those
// of the result boxes drawn again, and the journal files' entries, which are converted anew.
function retranslateJournal() {
  redrawnBoxes();
  for (const e of pageJournal.entries) {
    if (e.draw) e.message = String(e.draw()).trim();
    if (e.drawSource) e.source = textOf(e.drawSource) || '';
  }
  if (journalStrip.history !== null && journalStrip.raw)
    journalStrip.history = journalStrip.raw.map(convertJournalEntry);
  renderJournal();
}

onBoot('language-drawn', retranslateJournal);
onBoot(7, () => {
  journalStrip.range = journalRange();
  const range = document.getElementById('journalRange');
  if (range) range.value = journalStrip.range;
  loadJournalHistory();
});
// A message carried over a reload (after a database restore) is written once.
onBoot(7, () => {
  const flash = storageGet('zandoric.flash', 'session');
  if (flash === null) return;
  storageRemove('zandoric.flash', 'session');
  journalLog('info', flash, () => tr('journal.sourceBase'));
  setJournalOpen(true);
});
