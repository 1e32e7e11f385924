// The page journal: what the user did and saw during this run of the page, shown in the
// journal strip. The strip's history, filters and export build on journalLog and the entries.
const pageJournal = { entries: [], listeners: [], max: 200, dedupeMs: 2000, lastByKey: new Map() };
const journalRanges = ['session', 'day', '7d', '30d'];

// Texts that differ only by an area prefix ("ошибка: ", "hub: ") or a final point count as
// the same message.
function journalDedupeKey(text) {
  let key = text.toLowerCase().trim();
  const prefix = /^(?:ошибка|error|错误|hub|архив|хранилища|копии|мусор|части|журнал)\s*[:：]\s*/u;
  while (prefix.test(key)) key = key.replace(prefix, '');
  return key.replace(/[\s.!…]+$/u, '');
}

function journalLog(level, text, source) {
  const message = String(text === undefined || text === null ? '' : text).trim();
  // Progress texts ("Архивация: подготовка…") are passing states, not results.
  if (message === '' || message.endsWith('...') || message.endsWith('…')) return null;
  const now = clock.now();
  const key = journalDedupeKey(message);
  if (key !== '') {
    const last = pageJournal.lastByKey.get(key);
    if (last !== undefined && now - last < pageJournal.dedupeMs) return null;
    pageJournal.lastByKey.set(key, now);
  }
  const entry = { time: now, level: level || 'info', message, key, source: source || '' };
  pageJournal.entries.push(entry);
  while (pageJournal.entries.length > pageJournal.max) pageJournal.entries.shift();
  if (entry.level === 'error') setJournalOpen(true);
  renderJournalHead();
  for (const fn of pageJournal.listeners.slice()) {
    try {
      fn(entry);
    } catch (e) {
      console.error('journal listener: ' + errorText(e));
    }
  }
  return entry;
}

// The level of a result text, judged from its words; a counter that says zero does not count.
function journalLevelOf(text) {
  const t = String(text).toLowerCase()
    .replace(/(?:\S*(?:ошиб|предупр|пропущ)\S*|\berrors?\b|\bfailed\b|错误)\s*[:=]?\s*0(?!\d)/gu, '');
  if (/ошиб|не удалось|опас|error|failed|错误|失败/u.test(t)) return 'error';
  if (/предупр|пропущ|warning|警告/u.test(t)) return 'warn';
  return 'info';
}

function journalRange() {
  const stored = storageGet('zandoric.journalRange');
  return journalRanges.includes(stored) ? stored : 'day';
}

function setJournalOpen(open) {
  const strip = document.getElementById('journal');
  if (strip) strip.dataset.open = open ? '1' : '0';
}

function renderJournalHead() {
  const badge = document.getElementById('journalBadge');
  const last = document.getElementById('journalLast');
  const entries = pageJournal.entries;
  if (badge) {
    badge.textContent = String(entries.length);
    badge.classList.toggle('has-errors', entries.some((e) => e.level === 'error'));
  }
  if (last) {
    const newest = entries[entries.length - 1];
    last.textContent = newest ? newest.source + ': ' + newest.message.split('\n')[0] : tr('journal.empty');
  }
}

onBoot(5, () => setJournalOpen(false));
onBoot('language', renderJournalHead);
// A message carried over a reload (after a database restore) is written once.
onBoot(7, () => {
  const flash = storageGet('zandoric.flash', 'session');
  if (flash === null) return;
  storageRemove('zandoric.flash', 'session');
  journalLog('info', flash, tr('journal.sourceBase'));
  setJournalOpen(true);
});
