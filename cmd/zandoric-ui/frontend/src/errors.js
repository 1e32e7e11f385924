// The error line. A text the page composed itself is shown as it is; a failure of a bound
// call is shown as its summary in the current language and goes to the page journal
// (journal.js). Texts always go in as text, never as markup.

import './format.js';
import { ZandoricI18n } from './i18n/translator.js';
import { errorText, tr } from './bridge.js';
import { journalLog } from './journal.js';

export function errorLine() {
  return document.getElementById('errorLine');
}

// A text given as a function is drawn again in the language switched to while the line
// still shows it.
let errorDrawn = null;

export function showErrorText(text) {
  const line = errorLine();
  if (!line) return;
  const shown = typeof text === 'function' ? text() : text;
  line.textContent = shown;
  line.hidden = shown === '';
  errorDrawn = typeof text === 'function' && shown !== '' ? { draw: text, shown } : null;
}

export function redrawErrorLine() {
  const line = errorLine();
  if (errorDrawn && line && line.textContent === errorDrawn.shown) showErrorText(errorDrawn.draw);
}

export function clearError() {
  showErrorText('');
}

// The summary of a failed call: the text itself in Russian; in English or Chinese the mapped
// message or the generic text.
export function errorSummaryOf(err) {
  const text = errorText(err);
  return typeof ZandoricI18n !== 'undefined' ? ZandoricI18n.errorSummary(text) : text;
}

// The full message after the operating-system phrases only, for result boxes.
export function errorDetailOf(err) {
  const text = errorText(err);
  return typeof ZandoricI18n !== 'undefined' ? ZandoricI18n.localizeOsPhrases(text) : text;
}

// A text of the program's shown as it is (a warning, a reason, an error column): in the
// current language where the page knows its form, else as it came.
export function programText(text) {
  const s = text == null ? '' : String(text);
  return typeof ZandoricI18n !== 'undefined' ? ZandoricI18n.localizeError(s) : s;
}

export function showError(err) {
  if (typeof err === 'string' || typeof err === 'function') {
    showErrorText(err);
    return;
  }
  showErrorText(() => errorSummaryOf(err));
  journalError(err);
}

// A failed call's entry in the page journal, in the language of the moment.
export function journalError(err) {
  journalLog(
    'error',
    () => errorSummaryOf(err),
    () => tr('journal.error'),
  );
}
