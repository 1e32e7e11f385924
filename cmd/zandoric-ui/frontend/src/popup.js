// One popup menu at a time, below a button or at a pointer position (context menus), kept at
// least 4 px inside the window. Items are {label, action, danger, cls (classes of its own)} or
// {divider: true}.
// A scroll or a resize of the window closes the popup: it would stay where it was while its
// button moved away.

import './layout.js';
import { clock } from './clock.js';

export const popupState = { el: null, anchor: null, outside: null, timer: null, moved: null };

export function closePopup() {
  if (!popupState.el) return;
  popupState.el.remove();
  if (popupState.anchor) popupState.anchor.setAttribute('aria-expanded', 'false');
  if (popupState.outside) document.removeEventListener('click', popupState.outside, true);
  if (popupState.timer !== null) clock.clearTimeout(popupState.timer);
  if (popupState.moved) {
    window.removeEventListener('scroll', popupState.moved, true);
    window.removeEventListener('resize', popupState.moved);
  }
  popupState.moved = null;
  popupState.el = null;
  popupState.anchor = null;
  popupState.outside = null;
  popupState.timer = null;
}

export function openPopup(items, at) {
  closePopup();
  const menu = document.createElement('div');
  menu.className = 'popup';
  menu.setAttribute('role', 'menu');
  for (const item of items) {
    if (item.divider) {
      const hr = document.createElement('div');
      hr.className = 'popup-divider';
      hr.setAttribute('role', 'separator');
      menu.append(hr);
      continue;
    }
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'popup-item' + (item.danger ? ' danger' : '') + (item.cls ? ' ' + item.cls : '');
    b.setAttribute('role', 'menuitem');
    b.dataset.noHint = '';
    b.textContent = item.label;
    b.addEventListener('click', (e) => {
      e.stopPropagation();
      closePopup();
      if (item.action) item.action();
    });
    menu.append(b);
  }
  document.body.append(menu);
  const anchor = at instanceof Element ? at : null;
  let left;
  let top;
  if (anchor) {
    const r = anchor.getBoundingClientRect();
    left = r.right - menu.offsetWidth;
    top = r.bottom + 2;
    // Above the button when the room below is short, so that the menu does not cover it.
    if (top + menu.offsetHeight > window.innerHeight - 4 && r.top - 2 - menu.offsetHeight >= 4)
      top = r.top - 2 - menu.offsetHeight;
    anchor.setAttribute('aria-expanded', 'true');
  } else {
    left = at.x;
    top = at.y;
  }
  left = Math.max(4, Math.min(left, window.innerWidth - menu.offsetWidth - 4));
  top = Math.max(4, Math.min(top, window.innerHeight - menu.offsetHeight - 4));
  menu.style.left = left + 'px';
  menu.style.top = top + 'px';
  popupState.el = menu;
  popupState.anchor = anchor;
  popupState.moved = (e) => {
    if (popupState.el && !(e.target instanceof Node && popupState.el.contains(e.target))) closePopup();
  };
  window.addEventListener('scroll', popupState.moved, true);
  window.addEventListener('resize', popupState.moved);
  // The click that opened the popup is still on its way: listen from the next turn on.
  popupState.timer = clock.setTimeout(() => {
    popupState.timer = null;
    popupState.outside = (e) => {
      if (popupState.el && !popupState.el.contains(e.target)) closePopup();
    };
    document.addEventListener('click', popupState.outside, true);
  }, 0);
  return menu;
}
