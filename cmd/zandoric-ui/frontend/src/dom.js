// The page's document helpers: the one element builder and the one lookup by id.

import { tr } from './bridge.js';

// An element with properties and children; texts always go in as text.
// Props: "dataset" and "attrs" objects, "on" with event handlers, "text" (the text content),
// "cls" (the class name), and tText, tTitle, tAria and tPlaceholder naming a key of the message
// tables: the text, title, accessible name or placeholder in the current language, marked so
// that a change of language translates it again. Any other prop is set as the element's
// property when it has one (className, textContent, title, hidden, …), else as an attribute
// (true as an empty one). A prop that is undefined, null or false is left out.
// Children are nodes, texts, or lists of them, one level deep.
const textProps = {
  tText: [
    'i18n',
    (e, t) => {
      e.textContent = t;
    },
  ],
  tTitle: ['i18nTitle', (e, t) => e.setAttribute('title', t)],
  tAria: ['i18nAriaLabel', (e, t) => e.setAttribute('aria-label', t)],
  tPlaceholder: ['i18nPlaceholder', (e, t) => e.setAttribute('placeholder', t)],
};

export function h(tag, props, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(props || {})) {
    if (v === undefined || v === null || v === false) continue;
    if (Object.hasOwn(textProps, k)) {
      const [marker, set] = textProps[k];
      e.dataset[marker] = v;
      set(e, tr(v));
    } else if (k === 'text') e.textContent = String(v);
    else if (k === 'cls') e.className = v;
    else if (k === 'dataset') Object.assign(e.dataset, v);
    else if (k === 'attrs') for (const [a, av] of Object.entries(v)) e.setAttribute(a, String(av));
    else if (k === 'on') for (const [ev, fn] of Object.entries(v)) e.addEventListener(ev, fn);
    else if (k in e && typeof e[k] !== 'function' && k !== 'list') e[k] = v;
    else e.setAttribute(k, v === true ? '' : String(v));
  }
  for (const c of children.flat()) {
    if (c === undefined || c === null || c === false) continue;
    e.append(c instanceof Node ? c : document.createTextNode(String(c)));
  }
  return e;
}

// The page's element of that id, or null.
export function byId(id) {
  return document.getElementById(id);
}

// The page's result lines. A text given as a function makes its text in the current language
// and is drawn again at a switch of language (redrawLines), into the line itself or into the
// line of the same id in a dialog built anew, unless something else has written the line
// since; a text given as text stays as it is. isError, when given, sets the line's error look.
const drawnLines = new Map();

export function drawLine(line, text, isError) {
  const shown = typeof text === 'function' ? text() : text;
  line.textContent = shown;
  if (isError !== undefined) line.classList.toggle('error', !!isError);
  const key = line.id || line;
  if (typeof text === 'function') drawnLines.set(key, { draw: text, isError, line, shown: line.textContent });
  else drawnLines.delete(key);
  return shown;
}

// The function a line's text was drawn from, while the line shows it (for its journal entry).
export function lineDrawing(line) {
  const r = drawnLines.get(line.id || line);
  return r && r.line === line && r.shown === line.textContent ? r.draw : null;
}

// Every screen that builds itself anew at a switch of language calls this once it has.
export function redrawLines() {
  for (const [key, r] of drawnLines) {
    const line = typeof key === 'string' ? document.getElementById(key) : key;
    if (!line || !line.isConnected || r.line.textContent !== r.shown) {
      drawnLines.delete(key);
      continue;
    }
    drawLine(line, r.draw, r.isError);
  }
}
