// ZandoricI18n: the page's message tables, the translator and the mapping of the services'
// Russian messages onto the tables' keys. It needs nothing of the rest of the page.

import { zandoricMessageForms } from './forms.js';
import { zandoricTableRows } from './tables.js';

export const ZandoricI18n = (() => {
  const languages = ['ru', 'en', 'zh-CN'];
  const hasOwn = (o, k) => Object.prototype.hasOwnProperty.call(o, k);

  const tables = {};
  languages.forEach((lang, column) => {
    const table = {};
    for (const row of zandoricTableRows) {
      const text = row[column + 1];
      if (typeof text === 'string') table[row[0]] = text;
    }
    tables[lang] = Object.freeze(table);
  });
  Object.freeze(tables);

  let current = 'ru';

  function fill(text, values) {
    if (!values) return text;
    return text.replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name) =>
      hasOwn(values, name) && values[name] !== undefined ? String(values[name]) : whole,
    );
  }

  function t(key, values) {
    const table = tables[current];
    let text;
    if (hasOwn(table, key)) text = table[key];
    else if (hasOwn(tables.ru, key)) text = tables.ru[key];
    else text = key;
    return fill(text, values);
  }

  const markers = [
    [
      'data-i18n',
      (el, text) => {
        el.textContent = text;
      },
    ],
    ['data-i18n-placeholder', (el, text) => el.setAttribute('placeholder', text)],
    ['data-i18n-title', (el, text) => el.setAttribute('title', text)],
    ['data-i18n-aria-label', (el, text) => el.setAttribute('aria-label', text)],
  ];

  function apply(root) {
    const scope = root || document;
    for (const [attr, set] of markers) {
      const found = Array.from(scope.querySelectorAll('[' + attr + ']'));
      if (scope.nodeType === 1 && scope.hasAttribute(attr)) found.unshift(scope);
      for (const el of found) set(el, t(el.getAttribute(attr)));
    }
  }

  function setLanguage(value) {
    current = languages.includes(value) ? value : 'ru';
    document.documentElement.setAttribute('lang', current);
    apply(document);
  }

  // Step 1: the operating system's own phrases inside a message, in every language. Windows
  // gives its English sentences; Linux the C-locale strerror texts.
  const osPhrases = [
    ['the process cannot access the file because it is being used by another process', 'error.osSharing'],
    ['the process cannot access the file because another process has locked a portion of the file', 'error.osLocked'],
    ['access is denied', 'error.osAccess'],
    ['the system cannot find the file specified', 'error.osNotFound'],
    ['the system cannot find the path specified', 'error.osPathNotFound'],
    ['there is not enough space on the disk', 'error.osDiskFull'],
    ['the device is not ready', 'error.osNotReady'],
    ['the network path was not found', 'error.osNetwork'],
    ['the network name cannot be found', 'error.osNetwork'],
    ['the parameter is incorrect', 'error.osInvalid'],
    ['the media is write protected', 'error.osWriteProtected'],
    ['Device or resource busy', 'error.osSharing'],
    ['Text file busy', 'error.osSharing'],
    ['Resource temporarily unavailable', 'error.osLocked'],
    ['Permission denied', 'error.osAccess'],
    ['Operation not permitted', 'error.osAccess'],
    ['No such file or directory', 'error.osNotFound'],
    ['Not a directory', 'error.osPathNotFound'],
    ['No space left on device', 'error.osDiskFull'],
    ['Disk quota exceeded', 'error.osDiskFull'],
    ['No medium found', 'error.osNotReady'],
    ['Host is down', 'error.osNetwork'],
    ['No route to host', 'error.osNetwork'],
    ['Network is unreachable', 'error.osNetwork'],
    ['Stale file handle', 'error.osNetwork'],
    ['Invalid argument', 'error.osInvalid'],
    ['Read-only file system', 'error.osWriteProtected'],
  ];
  const escapeRe = (s) => s.replace(/[\\^$.*+?()[\]{}|\/]/g, '\\$&');
  const osPattern = new RegExp('(' + osPhrases.map(([p]) => escapeRe(p)).join('|') + ')\\.?', 'giu');
  const osKeyOf = new Map(osPhrases.map(([p, k]) => [p.toLowerCase(), k]));

  function localizeOsPhrases(message) {
    return String(message).replace(osPattern, (whole, phrase) => t(osKeyOf.get(phrase.toLowerCase())));
  }

  // Step 3: the message forms, compiled once.
  const any = '[\\s\\S]';

  function compileForm(form) {
    const names = [];
    function seq(src, atEnd) {
      let out = '';
      for (let i = 0; i < src.length;) {
        const last = (end) => atEnd && end >= src.length;
        if (src.startsWith('«{', i)) {
          const close = src.indexOf('}»', i);
          const name = src.slice(i + 2, close);
          const n = name === '…' ? null : name;
          names.push(n, n, n);
          out += last(close + 2)
            ? '(?:«(' + any + '+?)»\\.?|"(' + any + '+?)"\\.?|(' + any + '+))'
            : '(?:«(' + any + '+?)»|"(' + any + '+?)"|(' + any + '+?))';
          i = close + 2;
        } else if (src[i] === '{') {
          const close = src.indexOf('}', i);
          const name = src.slice(i + 1, close);
          names.push(name === '…' ? null : name);
          out += last(close + 1) ? '(' + any + '+)' : '(' + any + '+?)';
          i = close + 1;
        } else if (src[i] === '…') {
          // The blank before "…" is part of the further text, which may be empty.
          if (out.endsWith(' ')) out = out.slice(0, -1);
          names.push(null);
          out += last(i + 1) ? '(?:\\s*(' + any + '*))' : '(?:\\s*(' + any + '*?))';
          i += 1;
        } else if (src[i] === '[') {
          const close = src.indexOf(']', i);
          const inner = src.slice(i + 1, close);
          const alternatives = inner.split(' / ');
          const parts = alternatives.map((a) => seq(a, last(close + 1)));
          out += alternatives.length > 1 ? '(?:' + parts.join('|') + ')' : '(?:' + parts[0] + ')?';
          i = close + 1;
        } else {
          out += escapeRe(src[i]);
          i += 1;
        }
      }
      return out;
    }
    const trimmed = form.trim();
    const takesRest = /(\}|…|\}»)$/.test(trimmed);
    const body = seq(trimmed, true);
    const re = new RegExp('^(?:' + body + ')' + (takesRest ? '' : '\\.?') + '$', 'iu');
    return { re, names, named: names.some((n) => n !== null) };
  }

  // The letters (lower-cased) a message of the form can start with, or null for any: most
  // messages need then be tried against a few dozen forms instead of all of them.
  function firstLetters(src) {
    if (src === '' || src[0] === '{' || src.startsWith('«{') || src[0] === '…')
      return src === '' ? new Set(['']) : null;
    if (src[0] === '[') {
      const close = src.indexOf(']');
      const alternatives = src.slice(1, close).split(' / ');
      if (alternatives.length === 1) alternatives.push(src.slice(close + 1));
      else
        alternatives.forEach((a, i) => {
          alternatives[i] = a + src.slice(close + 1);
        });
      const out = new Set();
      for (const a of alternatives) {
        const f = firstLetters(a);
        if (f === null) return null;
        f.forEach((c) => out.add(c));
      }
      return out;
    }
    return new Set([src[0].toLowerCase()]);
  }

  // The longest piece of fixed text every matching message holds (lower-cased): a quick
  // substring test spares the regular expression for most messages.
  function requiredText(src) {
    let best = '';
    let run = '';
    const end = (dropBlank) => {
      const r = dropBlank && run.endsWith(' ') ? run.slice(0, -1) : run;
      if (r.length > best.length) best = r;
      run = '';
    };
    for (let i = 0; i < src.length;) {
      if (src.startsWith('«{', i)) {
        end(false);
        i = src.indexOf('}»', i) + 2;
      } else if (src[i] === '{') {
        end(false);
        i = src.indexOf('}', i) + 1;
      } else if (src[i] === '[') {
        end(false);
        i = src.indexOf(']', i) + 1;
      } else if (src[i] === '…') {
        end(true);
        i += 1;
      } else {
        run += src[i];
        i += 1;
      }
    }
    end(false);
    return best.toLowerCase();
  }

  // "[hub: ] путь" reads as an optional "hub: " before "путь": the blank written after the
  // bracket only sets the part apart and is not a second blank of the message.
  const written = (form) =>
    form.trim().replace(/\[([^\]]* )\] /gu, (whole, inner) => (inner.includes(' / ') ? whole : '[' + inner + ']'));

  const forms = zandoricMessageForms.map(([form, key]) => {
    const w = written(form);
    return Object.assign({ form, key, written: w, needs: requiredText(w) }, compileForm(w));
  });
  const anyStart = [];
  const byLetter = new Map();
  forms.forEach((f, i) => {
    const letters = firstLetters(f.written);
    if (letters === null) anyStart.push(i);
    else
      letters.forEach((c) => {
        if (!byLetter.has(c)) byLetter.set(c, []);
        byLetter.get(c).push(i);
      });
  });
  const candidates = new Map();
  for (const [c, list] of byLetter) {
    candidates.set(
      c,
      [...new Set(list.concat(anyStart))].sort((a, b) => a - b).map((i) => forms[i]),
    );
  }
  const anyCandidates = anyStart.map((i) => forms[i]);
  const maxMatched = 8 * 1024;

  function tooLong(message) {
    if (message.length > maxMatched) return true;
    if (message.length * 3 <= maxMatched) return false;
    return new TextEncoder().encode(message).length > maxMatched;
  }

  function match(message) {
    if (tooLong(message)) return null;
    const list = candidates.get(message.slice(0, 1).toLowerCase()) || anyCandidates;
    const lower = message.toLowerCase();
    for (const f of list) {
      if (!lower.includes(f.needs)) continue;
      const m = f.re.exec(message);
      if (!m) continue;
      const values = {};
      let first;
      for (let g = 0; g < f.names.length; g++) {
        const v = m[g + 1];
        if (v === undefined) continue;
        const name = f.names[g];
        if (name === null) {
          if (first === undefined) first = v;
        } else if (!hasOwn(values, name)) {
          values[name] = v;
        }
      }
      if (!f.named && first !== undefined) values.name = first;
      return { key: f.key, values };
    }
    return null;
  }

  const stripEnd = (s) => s.replace(/[.!?]+$/u, '');

  function mapped(message, depth) {
    const found = match(message);
    if (!found) return null;
    if (hasOwn(found.values, 'error')) {
      const inner = found.values.error;
      const innerText = depth > 0 ? null : mapped(inner, depth + 1);
      found.values.error = stripEnd(innerText === null ? inner : innerText);
    }
    return t(found.key, found.values);
  }

  // Steps 1 and 3: the message in the current language where the page knows it, else as it
  // came (after step 1). Russian is shown as it is.
  function localizeError(message) {
    const text = localizeOsPhrases(message == null ? '' : message);
    if (current === 'ru') return text;
    const m = mapped(text, 0);
    return m === null ? text : m;
  }

  // Step 4: what the error line shows.
  function errorSummary(message) {
    const text = localizeOsPhrases(message == null ? '' : message);
    if (current === 'ru') return text;
    const m = mapped(text, 0);
    return m === null ? t('error.operationFailed') : m;
  }

  return Object.freeze({
    t,
    apply,
    setLanguage,
    get language() {
      return current;
    },
    languages: Object.freeze(languages.slice()),
    tables,
    forms: Object.freeze(forms.map((f) => Object.freeze({ form: f.form, key: f.key }))),
    localizeOsPhrases,
    localizeError,
    errorSummary,
  });
})();
