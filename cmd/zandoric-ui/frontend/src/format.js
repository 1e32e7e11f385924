// Formatting helpers every screen shares.

import './dom.js';
import { tr } from './bridge.js';

function fixed1(n) {
  return (Math.round(n * 10) / 10).toFixed(1);
}

export function formatMB(bytes) {
  return fixed1(Number(bytes) / 1024 / 1024) + tr('unit.mb');
}

export function formatSize(bytes) {
  const n = Number(bytes) || 0;
  if (n < 1024) return String(n) + tr('unit.b');
  if (n < 1024 * 1024) return fixed1(n / 1024) + tr('unit.kb');
  return fixed1(n / 1024 / 1024) + tr('unit.mb');
}

export function formatGB(bytes) {
  return fixed1(Number(bytes) / 1024 / 1024 / 1024) + tr('common.gb');
}

export const pad2 = (n) => String(n).padStart(2, '0');

// "dd.mm hh:mm" in local time; nothing for an empty value, an unreadable one unchanged.
export function formatShortTime(value) {
  if (value === undefined || value === null || value === '') return '';
  const d = new Date(value);
  if (Number.isNaN(d.getTime())) return String(value);
  return pad2(d.getDate()) + '.' + pad2(d.getMonth() + 1) + ' ' + pad2(d.getHours()) + ':' + pad2(d.getMinutes());
}

export function formatLastArchive(value) {
  if (!value) return tr('format.noArchive');
  return tr('format.archivePrefix') + ' ' + formatShortTime(value);
}

// Elapsed time as m:ss with two-digit minutes and seconds, hours in front from one hour on.
export function formatElapsed(ms) {
  const total = Math.max(0, Math.floor(ms / 1000));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  return (h > 0 ? h + ':' : '') + pad2(m) + ':' + pad2(s);
}

export function parseMaskList(text) {
  return String(text || '')
    .split(/[,;]+/)
    .map((s) => s.trim())
    .filter((s) => s !== '');
}

// An operation's result line: title, ": ", the status word, "." and the details below.
export function opResult(title, status, details) {
  const words = {
    success: 'common.success',
    withErrors: 'common.withErrors',
    error: 'common.error',
    cancelled: 'common.cancelled',
    partial: 'common.partial',
    noChanges: 'common.noChanges',
  };
  const head = title + ': ' + tr(words[status] || status) + '.';
  return leveled(details ? head + '\n' + details : head, statusLevels[status] || 'info');
}

// The journal level of each result text made from what the program reported (the status of
// its envelope, its counts), kept for the few texts last shown: the journal takes a result
// box's level from here, never from the words of a translated text.
const statusLevels = { error: 'error', withErrors: 'error', partial: 'warn' };
const resultLevels = new Map();

export function leveled(text, level) {
  resultLevels.delete(text);
  resultLevels.set(text, level);
  while (resultLevels.size > 64) resultLevels.delete(resultLevels.keys().next().value);
  return text;
}

// A box may show a result with a line added below it: the longest known text it begins with
// gives the level; a text of no result is information.
export function resultLevelOf(text) {
  let best = '';
  let level = 'info';
  for (const [known, l] of resultLevels) {
    if (
      known.length > best.length &&
      (text === known || text.startsWith(known + '\n') || text.startsWith(known + ' '))
    ) {
      best = known;
      level = l;
    }
  }
  return level;
}

// Loads whose answers may overtake each other take a number; an answer is used only while its
// number is still the newest.
export function newSequence() {
  let last = 0;
  return {
    next: () => ++last,
    current: (n) => n === last,
  };
}
