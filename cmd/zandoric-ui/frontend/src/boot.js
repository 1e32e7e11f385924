// The boot sequence, run once when the document has loaded. Screens register what they add to
// a step with onBoot(step, fn) and their native menu commands with menuCommands.set(id, fn).

import { applyLoadedSettings, pageSettings } from './settings.js';
import { ZandoricI18n } from './i18n/translator.js';
import { bridge, tr } from './bridge.js';
import { redrawErrorLine, showError, showErrorText } from './errors.js';
import { journalLog } from './journal.js';
import { applyPanelSize } from './layout.js';

const bootHooks = new Map();
export const menuCommands = new Map();
export const pageInfo = { dbPath: '', machineName: '', version: '' };

export function onBoot(step, fn) {
  if (!bootHooks.has(step)) bootHooks.set(step, []);
  bootHooks.get(step).push(fn);
}

export function runBootHooks(step) {
  for (const fn of bootHooks.get(step) || []) {
    try {
      fn();
    } catch (e) {
      showError(e);
    }
  }
}

export function renderFooter() {
  const db = document.getElementById('footerDb');
  if (db) {
    db.textContent = pageInfo.dbPath ? tr('app.db', { path: pageInfo.dbPath }) : '';
    db.title = pageInfo.dbPath;
  }
  const machine = document.getElementById('footerMachine');
  if (machine) {
    const name = pageInfo.machineName;
    const alias = pageSettings.machine_alias;
    let who = '';
    if (name && alias) who = name + ' (' + alias + ')';
    else who = name || alias || '';
    machine.textContent = who ? tr('machine.prefix') + ' ' + who : '';
  }
}

export function applyLanguage() {
  ZandoricI18n.setLanguage(pageSettings.language || 'ru');
  renderFooter();
  redrawErrorLine();
  runBootHooks('language');
  // After every screen has drawn itself in the new language.
  runBootHooks('language-drawn');
}

export function applyPanelPosition() {
  document.body.dataset.panel = pageSettings.panel_position === 'right' ? 'right' : 'bottom';
  if (typeof applyPanelSize === 'function') applyPanelSize();
}

function activateMainWindow() {
  const activated = bridge.call('MainWindowActivated').catch(() => {});
  // The back button only hides when the program cannot say; nothing reaches the error line.
  const back = (can) => {
    const b = document.getElementById('backButton');
    if (b) b.hidden = !can;
  };
  return activated.then(() => bridge.call('CanGoBack')).then(back, () => back(false));
}

function wireFooter() {
  const link = (id, fn) => {
    const el = document.getElementById(id);
    if (el)
      el.addEventListener('click', (e) => {
        e.preventDefault();
        fn();
      });
  };
  link('footerLog', () => bridge.call('OpenLog').catch(showError));
  link('footerDocs', () => bridge.call('OpenDoc', 'index').catch(showError));
  link('footerAbout', () => runMenuCommand('about'));
  menuCommands.set('open-log', () => bridge.call('OpenLog').catch(showError));
}

export function runMenuCommand(id) {
  const fn = menuCommands.get(String(id));
  if (fn) fn();
}

async function bootPage() {
  // 1. Without the program nothing works: say so and stop.
  if (!bridge.available) {
    showErrorText(() => tr('app.bridgeMissing'));
    return;
  }
  // 2. The version; its failure is ignored.
  try {
    const version = await bridge.call('AppVersion');
    if (typeof version === 'string' && version !== '') {
      pageInfo.version = version;
      document.title = 'Zandoric ' + version;
      const v = document.getElementById('appVersion');
      if (v) v.textContent = version;
    }
  } catch (e) {
    /* the brand simply shows no version */
  }
  // 3. The catalogue path and the machine.
  try {
    const info = await bridge.call('Info');
    if (info && typeof info === 'object') {
      pageInfo.dbPath = typeof info.db === 'string' ? info.db : '';
      pageInfo.machineName = typeof info.machine === 'string' ? info.machine : '';
    }
  } catch (e) {
    showError(e);
  }
  renderFooter();
  // 4. Controls, tooltips, drop target and events.
  bridge.on('menu', runMenuCommand);
  wireFooter();
  runBootHooks(4);
  window.addEventListener('focus', () => {
    activateMainWindow();
  });
  // 5. The journal strip's watched boxes.
  runBootHooks(5);
  // 6. Settings, language, panel position, the automatic update check.
  try {
    applyLoadedSettings(await bridge.call('LoadSettings'));
  } catch (e) {
    showError(e);
  }
  applyLanguage();
  applyPanelPosition();
  runBootHooks(6);
  // 7. Journal range and history, the start entry.
  journalLog(
    'info',
    () => tr('journal.appStarted'),
    () => tr('journal.sourceSystem'),
  );
  runBootHooks(7);
  // 8. The machine line and the remembered view choices.
  renderFooter();
  runBootHooks(8);
  // 9. The main window is active: the back button follows.
  await activateMainWindow();
  // 10. The board.
  runBootHooks(10);
}

export let pageBooted = null;
document.addEventListener('DOMContentLoaded', () => {
  pageBooted = bootPage().catch((e) => showError(e));
});
