// The details panel's size beside the board: bottom (a share of the work area's height) or
// right (a width in pixels), compact, expanded or a custom size the user dragged or keyed,
// remembered in local storage per layout.

import './program_events.js';
import { storageGet, storageRemove, storageSet } from './storage.js';
import { onBoot, runBootHooks } from './boot.js';

const panelKeys = {
  size: 'zandoric-details-size',
  width: 'zandoric-details-width',
  expanded: 'zandoric-details-expanded',
};
const panelLayout = { selected: false };

const clampTo = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

function storedNumber(key) {
  const raw = storageGet(key);
  if (raw === null || raw === '') return null;
  const n = Number(raw);
  return Number.isFinite(n) ? n : null;
}

// Bottom layout: the panel's height in percent of the work area (expanded is drawn as 64 %
// minus 10 px, returned here as 64).
export function bottomPanelPercent(stored, expanded) {
  if (stored !== null) return clampTo(stored, 30, 75);
  return expanded ? 64 : 50;
}

function rightCompactWidth(area) {
  return Math.max(320, Math.min(475, area - 340));
}

function rightWidthBounds(area) {
  const lo = Math.min(320, rightCompactWidth(area));
  const hi = Math.max(lo, Math.min(0.75 * area, area - 340));
  return [lo, hi];
}

// Right layout: the panel's width in pixels for a work area that wide.
export function rightPanelWidth(area, stored, expanded) {
  if (stored !== null) {
    const [lo, hi] = rightWidthBounds(area);
    return Math.round(clampTo(stored, lo, hi));
  }
  if (expanded) return Math.round(Math.min(Math.max(475, area / 2), area - 340));
  return rightCompactWidth(area);
}

function panelIsRight() {
  return document.body.dataset.panel === 'right';
}

function workArea() {
  const work = document.getElementById('work');
  return { width: work.clientWidth, height: work.clientHeight };
}

function panelExpandedStored() {
  return storageGet(panelKeys.expanded) === '1';
}

// Draws the panel from what is stored for the current layout.
export function applyPanelSize() {
  const details = document.getElementById('details');
  const splitter = document.getElementById('splitter');
  if (!details || !splitter) return;
  splitter.hidden = !panelLayout.selected;
  const area = workArea();
  const expanded = panelExpandedStored();
  if (!panelLayout.selected) {
    details.style.height = '';
    details.style.width = '';
    return;
  }
  let share;
  if (panelIsRight()) {
    const w = rightPanelWidth(area.width, storedNumber(panelKeys.width), expanded);
    details.style.height = '';
    details.style.width = w + 'px';
    share = area.width > 0 ? (100 * w) / area.width : 0;
    splitter.setAttribute('aria-orientation', 'vertical');
  } else {
    const stored = storedNumber(panelKeys.size);
    const pct = bottomPanelPercent(stored, expanded);
    details.style.width = '';
    details.style.height = stored === null && expanded ? 'calc(64% - 10px)' : pct + '%';
    share = pct;
    splitter.setAttribute('aria-orientation', 'horizontal');
  }
  const rounded = Math.round(share);
  splitter.setAttribute('aria-valuenow', String(rounded));
  splitter.setAttribute('aria-valuemin', '0');
  splitter.setAttribute('aria-valuemax', '100');
  splitter.setAttribute('aria-valuetext', rounded + '%');
  runBootHooks('panelSize');
}

// Whether the expand button should read "Свернуть": expanded, or a custom size beyond compact.
export function panelLooksExpanded() {
  if (panelExpandedStored()) return true;
  if (panelIsRight()) {
    const stored = storedNumber(panelKeys.width);
    return stored !== null && stored > rightCompactWidth(workArea().width) + 1;
  }
  const stored = storedNumber(panelKeys.size);
  return stored !== null && stored > 50.5;
}

function forgetCustomPanelSize() {
  storageRemove(panelIsRight() ? panelKeys.width : panelKeys.size);
}

export function setPanelExpanded(expanded) {
  storageSet(panelKeys.expanded, expanded ? '1' : '0');
  forgetCustomPanelSize();
  applyPanelSize();
}

// Sizes the panel when a selection opens or closes it; a selection that follows another keeps
// it as it is (applying the size again would force a layout of the whole board).
export function setPanelSelected(selected) {
  if (panelLayout.selected === !!selected) return;
  panelLayout.selected = !!selected;
  applyPanelSize();
}

function storeBottomPercent(pct) {
  storageSet(panelKeys.size, (Math.round(clampTo(pct, 30, 75) * 10) / 10).toFixed(1));
}

function currentRightWidth() {
  return rightPanelWidth(workArea().width, storedNumber(panelKeys.width), panelExpandedStored());
}

function currentBottomPercent() {
  return bottomPanelPercent(storedNumber(panelKeys.size), panelExpandedStored());
}

function splitterKey(e) {
  if (!panelLayout.selected) return;
  let handled = true;
  if (panelIsRight()) {
    const [lo, hi] = rightWidthBounds(workArea().width);
    const step = e.shiftKey ? 80 : 24;
    const w = currentRightWidth();
    let next = null;
    if (e.key === 'ArrowLeft') next = w + step;
    else if (e.key === 'ArrowRight') next = w - step;
    else if (e.key === 'Home') next = lo;
    else if (e.key === 'End') next = hi;
    else if (e.key === 'Enter') next = 475;
    else handled = false;
    if (next !== null) storageSet(panelKeys.width, String(Math.round(clampTo(next, lo, hi))));
  } else {
    const step = e.shiftKey ? 10 : 2;
    const p = currentBottomPercent();
    let next = null;
    if (e.key === 'ArrowUp') next = p + step;
    else if (e.key === 'ArrowDown') next = p - step;
    else if (e.key === 'Home') next = 30;
    else if (e.key === 'End') next = 75;
    else if (e.key === 'Enter') next = 50;
    else handled = false;
    if (next !== null) storeBottomPercent(next);
  }
  if (handled) {
    e.preventDefault();
    applyPanelSize();
  }
}

function wireSplitter() {
  const splitter = document.getElementById('splitter');
  const details = document.getElementById('details');
  if (!splitter || !details) return;
  let drag = null;
  splitter.addEventListener('pointerdown', (e) => {
    if (!panelLayout.selected || e.button !== 0) return;
    const work = document.getElementById('work').getBoundingClientRect();
    drag = { work, right: panelIsRight(), value: null };
    try {
      splitter.setPointerCapture(e.pointerId);
    } catch (err) {
      /* nothing to capture */
    }
    e.preventDefault();
  });
  splitter.addEventListener('pointermove', (e) => {
    if (!drag) return;
    if (drag.right) {
      const [lo, hi] = rightWidthBounds(drag.work.width);
      drag.value = Math.round(clampTo(drag.work.right - e.clientX, Math.max(lo, 320), hi));
      details.style.width = drag.value + 'px';
    } else {
      const h = drag.work.height;
      const lo = Math.max(150, 0.3 * h);
      const hi = Math.max(lo, Math.min(0.75 * h, h - 117));
      const px = clampTo(drag.work.bottom - e.clientY, lo, hi);
      drag.value = (100 * px) / h;
      details.style.height = drag.value + '%';
    }
  });
  const end = () => {
    if (!drag) return;
    if (drag.value !== null) {
      if (drag.right) storageSet(panelKeys.width, String(drag.value));
      else storeBottomPercent(drag.value);
    }
    drag = null;
    applyPanelSize();
  };
  splitter.addEventListener('pointerup', end);
  splitter.addEventListener('pointercancel', end);
  splitter.addEventListener('dblclick', () => {
    storageSet(panelKeys.expanded, '0');
    forgetCustomPanelSize();
    applyPanelSize();
  });
  splitter.addEventListener('keydown', splitterKey);
  window.addEventListener('resize', applyPanelSize);
}

onBoot(4, wireSplitter);
onBoot(6, applyPanelSize);
