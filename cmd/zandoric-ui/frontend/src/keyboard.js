// Keys for the whole document, in this order: the page's dialog first (its ring of focus);
// then, while the settings dialog is closed, Ctrl+PageUp and Ctrl+PageDown step the board's
// pages (auto-repeat ignored); then Escape closes the first open one of the screens that
// registered a closer, in their order (attention, sessions, the journal menu, settings).

import { closePopup, popupState } from './popup.js';
import { onBoot } from './boot.js';
import { appDialogKey, appDialogOpen } from './dialog.js';

export const pageKeys = {
  settingsOpen: () => false,
  stepPage: null,
  escapeClosers: [],
};

// Escape's order: attention 1, sessions 2, the journal strip's menu 3, settings 4.
export function registerEscapeCloser(order, isOpen, close) {
  pageKeys.escapeClosers.push({ order, isOpen, close });
  pageKeys.escapeClosers.sort((a, b) => a.order - b.order);
}

function onPageKey(e) {
  if (appDialogKey(e)) return;
  if (appDialogOpen()) return;
  if (e.ctrlKey && !e.altKey && !e.shiftKey && (e.key === 'PageUp' || e.key === 'PageDown')) {
    if (pageKeys.settingsOpen()) return;
    e.preventDefault();
    if (e.repeat || !pageKeys.stepPage) return;
    pageKeys.stepPage(e.key === 'PageUp' ? -1 : 1);
    return;
  }
  if (e.key === 'Escape') {
    for (const closer of pageKeys.escapeClosers) {
      if (closer.isOpen()) {
        e.preventDefault();
        closer.close();
        return;
      }
    }
  }
}

onBoot(4, () => {
  document.addEventListener('keydown', onPageKey);
  registerEscapeCloser(
    3,
    () => popupState.el !== null && popupState.anchor === document.getElementById('journalMenu'),
    closePopup,
  );
});
