// The page's own modal dialog, its only confirmation, alert and input box. One dialog is
// pending at a time: opening another settles the pending one as refused.

import './progress.js';
import { clock } from './clock.js';
import { bridge, tr } from './bridge.js';
import { byId } from './dom.js';
import { showError } from './errors.js';
import { onBoot } from './boot.js';

const appDialogState = { resolve: null, prompt: false, returnFocus: null, copyText: '' };

function appDialogParts() {
  return {
    root: byId('appDialog'),
    card: byId('appDialogCard'),
    title: byId('appDialogTitle'),
    text: byId('appDialogText'),
    input: byId('appDialogInput'),
    ok: byId('appDialogOk'),
    cancel: byId('appDialogCancel'),
    copy: byId('appDialogCopy'),
  };
}

export function appDialogOpen() {
  const root = document.getElementById('appDialog');
  return !!root && !root.hidden;
}

function closeAppDialog(confirmed) {
  const p = appDialogParts();
  const { resolve, prompt, returnFocus } = appDialogState;
  if (!resolve) return;
  appDialogState.resolve = null;
  p.root.hidden = true;
  const selection = window.getSelection && window.getSelection();
  if (selection) selection.removeAllRanges();
  if (returnFocus && document.contains(returnFocus) && typeof returnFocus.focus === 'function') returnFocus.focus();
  if (prompt) resolve(confirmed ? p.input.value.trim() : undefined);
  else resolve(confirmed);
}

function showAppDialog(options) {
  const o = Object.assign(
    {
      title: tr('common.confirm'),
      message: '',
      okText: tr('common.ok'),
      cancelText: tr('common.cancel'),
      kind: 'warning',
      showCancel: true,
      input: undefined,
      focusCancel: false,
      copyText: '',
    },
    options || {},
  );
  if (appDialogState.resolve) closeAppDialog(false);
  const p = appDialogParts();
  const prompt = o.input !== undefined && o.input !== null;
  appDialogState.prompt = prompt;
  appDialogState.returnFocus = document.activeElement;
  appDialogState.copyText = o.copyText || '';
  p.card.dataset.kind = ['warning', 'danger', 'info'].includes(o.kind) ? o.kind : 'warning';
  p.title.textContent = o.title;
  p.text.textContent = o.message;
  p.input.hidden = !prompt;
  p.input.value = prompt ? String(o.input) : '';
  p.ok.textContent = o.okText;
  p.cancel.textContent = o.cancelText;
  p.cancel.hidden = !o.showCancel;
  const refusalFirst = o.showCancel && o.focusCancel;
  p.ok.classList.toggle('primary', !refusalFirst);
  p.cancel.classList.toggle('primary', refusalFirst);
  p.copy.hidden = !appDialogState.copyText;
  p.copy.textContent = tr('common.copy');
  resetCardOffset(p.card);
  p.root.hidden = false;
  const done = new Promise((resolve) => {
    appDialogState.resolve = resolve;
  });
  clock.setTimeout(() => {
    if (p.root.hidden) return;
    if (prompt) {
      p.input.focus();
      p.input.select();
    } else if (o.showCancel && (o.kind === 'danger' || o.focusCancel)) {
      p.cancel.focus();
    } else {
      p.ok.focus();
    }
  }, 30);
  return done;
}

export function appConfirm(message, options) {
  return showAppDialog(Object.assign({ message }, options || {}, { showCancel: true }));
}

export function appAlert(message, options) {
  return showAppDialog(Object.assign({ message }, options || {}, { showCancel: false }));
}

export function appPrompt(message, value, options) {
  return showAppDialog(
    Object.assign({ title: tr('common.input'), kind: 'info' }, options || {}, {
      message,
      input: value === undefined || value === null ? '' : value,
      showCancel: true,
    }),
  );
}

// Tab and Shift+Tab stay among the dialog's visible input and its two buttons.
export function appDialogKey(e) {
  if (!appDialogOpen()) return false;
  const p = appDialogParts();
  if (e.key === 'Escape') {
    e.preventDefault();
    closeAppDialog(false);
    return true;
  }
  if (e.key === 'Tab') {
    e.preventDefault();
    const ring = [p.input, p.ok, p.cancel].filter((el) => !el.hidden);
    const at = ring.indexOf(document.activeElement);
    const next = at < 0 ? 0 : (at + (e.shiftKey ? ring.length - 1 : 1)) % ring.length;
    ring[next].focus();
    return true;
  }
  if (e.key === 'Enter' && appDialogState.prompt && document.activeElement === p.input) {
    e.preventDefault();
    closeAppDialog(true);
    return true;
  }
  return false;
}

// Dialog cards move by their title and stay inside the window.
function resetCardOffset(card) {
  card.dataset.dx = '0';
  card.dataset.dy = '0';
  card.style.transform = '';
}

export function makeCardDraggable(card, handle) {
  if (handle.dataset.draggable === '1') return;
  handle.dataset.draggable = '1';
  let drag = null;
  handle.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    const r = card.getBoundingClientRect();
    drag = { x: e.clientX, y: e.clientY, dx: Number(card.dataset.dx) || 0, dy: Number(card.dataset.dy) || 0, rect: r };
    try {
      handle.setPointerCapture(e.pointerId);
    } catch (err) {
      /* a synthetic pointer has nothing to capture */
    }
    e.preventDefault();
  });
  handle.addEventListener('pointermove', (e) => {
    if (!drag) return;
    const { rect } = drag;
    const baseLeft = rect.left - drag.dx;
    const baseTop = rect.top - drag.dy;
    const maxDx = Math.max(0, window.innerWidth - rect.width) - baseLeft;
    const maxDy = Math.max(0, window.innerHeight - rect.height) - baseTop;
    const dx = Math.min(maxDx, Math.max(-baseLeft, drag.dx + e.clientX - drag.x));
    const dy = Math.min(maxDy, Math.max(-baseTop, drag.dy + e.clientY - drag.y));
    card.dataset.dx = String(dx);
    card.dataset.dy = String(dy);
    card.style.transform = 'translate(' + dx + 'px, ' + dy + 'px)';
  });
  const end = () => {
    drag = null;
  };
  handle.addEventListener('pointerup', end);
  handle.addEventListener('pointercancel', end);
}

onBoot(4, () => {
  const p = appDialogParts();
  p.ok.addEventListener('click', () => closeAppDialog(true));
  p.cancel.addEventListener('click', () => closeAppDialog(false));
  p.copy.addEventListener('click', () => {
    bridge.call('CopyText', appDialogState.copyText).then(() => {
      p.copy.textContent = tr('common.copied');
    }, showError);
  });
  // Every card is dragged by its head, those the screens build later too, and a card shown
  // again comes back to its place.
  const wire = (root) => {
    for (const head of root.querySelectorAll('.dialog-card .dialog-head'))
      makeCardDraggable(head.closest('.dialog-card'), head);
  };
  wire(document);
  new MutationObserver((changes) => {
    for (const c of changes) {
      if (c.type === 'childList') {
        for (const n of c.addedNodes) if (n instanceof Element) wire(n);
      } else if (!c.target.hidden) {
        for (const card of c.target.querySelectorAll('.dialog-card')) resetCardOffset(card);
      }
    }
  }).observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ['hidden'] });
  window.addEventListener('resize', () => {
    for (const card of document.querySelectorAll('.dialog-card')) resetCardOffset(card);
  });
});
