// The update check with the top bar's button and its dialog, and the about dialog.

import { resultLine, setResult } from './settings_dialog.js';
import { clock } from './clock.js';
import { bridge, tr } from './bridge.js';
import { h } from './dom.js';
import { errorSummaryOf, showError, showErrorText } from './errors.js';
import { pageSettings } from './settings.js';
import { menuCommands, onBoot } from './boot.js';
import { journalLog } from './journal.js';
import { appAlert } from './dialog.js';

export const updateState = { info: null, sweep: null, sweepAt: 0, installFailed: false };
const updateEls = {};
const aboutEls = {};

function buildUpdateButton() {
  const bar = document.querySelector('.topbar');
  if (!bar || updateEls.button) return;
  updateEls.button = h('button', {
    type: 'button',
    id: 'updateButton',
    className: 'update-button',
    hidden: true,
    dataset: { noHint: '' },
    on: { click: openUpdateDialog },
  });
  bar.insertBefore(
    updateEls.button,
    document.getElementById('attentionButton') || document.getElementById('openWindowsButton'),
  );
}

function hideUpdateButton() {
  const b = updateEls.button;
  if (!b) return;
  b.hidden = true;
  if (updateState.sweep !== null) clock.clearInterval(updateState.sweep);
  updateState.sweep = null;
}

// The highlight sweeps 1 % every 45 ms over a 220 % range while the button is visible.
function showUpdateButton(version) {
  const b = updateEls.button;
  b.textContent = tr('update.title', { version });
  b.hidden = false;
  if (updateState.sweep !== null) return;
  updateState.sweepAt = 0;
  updateState.sweep = clock.setInterval(() => {
    if (b.hidden) return;
    updateState.sweepAt = (updateState.sweepAt + 1) % 220;
    b.style.setProperty('--sweep', 100 - updateState.sweepAt + '%');
  }, 45);
}

export async function checkForUpdates(manual) {
  const system = () => tr('journal.sourceSystem');
  let info;
  try {
    info = await bridge.call('CheckUpdate');
  } catch (e) {
    if (manual) showError(e);
    return null;
  }
  info = info || {};
  updateState.info = info;
  if (info.retry_later) {
    hideUpdateButton();
    if (manual) {
      journalLog('info', () => tr('update.rateLimited'), system);
      await appAlert(tr('update.rateLimited'), { title: tr('update.checkTitle'), kind: 'info' });
    }
    return info;
  }
  if (info.error) {
    const error = info.error;
    const text = () => tr('update.checkFailed', { error });
    journalLog('warn', text, system);
    if (manual) showErrorText(text);
    return info;
  }
  if (info.disabled) {
    if (manual) journalLog('info', () => tr('update.disabled'), system);
    return info;
  }
  if (!info.available) {
    if (manual) journalLog('info', () => tr('update.noUpdate'), system);
    return info;
  }
  if (!manual && info.version && info.version === pageSettings.skipped_version) {
    hideUpdateButton();
    return info;
  }
  showUpdateButton(String(info.version || ''));
  if (manual) openUpdateDialog();
  return info;
}

function buildUpdateDialog() {
  const e = updateEls;
  if (e.root) return;
  e.title = h('div', { className: 'dialog-head', id: 'updateTitle' });
  e.text = h('p', { className: 'dialog-text', id: 'updateText' });
  e.result = resultLine('updateResult');
  e.install = h('button', {
    type: 'button',
    id: 'updateInstall',
    className: 'primary',
    dataset: { noHint: '' },
    on: { click: installUpdate },
  });
  e.later = h('button', {
    type: 'button',
    id: 'updateLater',
    dataset: { noHint: '' },
    on: { click: closeUpdateDialog },
  });
  e.skip = h('button', { type: 'button', id: 'updateSkip', dataset: { noHint: '' }, on: { click: skipUpdate } });
  e.card = h(
    'div',
    {
      className: 'dialog-card',
      dataset: { kind: 'info' },
      attrs: { role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'updateTitle' },
    },
    e.title,
    h('div', { className: 'dialog-body' }, e.text, e.result),
    h('div', { className: 'dialog-actions' }, h('span', { className: 'fill' }), e.install, e.later, e.skip),
  );
  e.root = h(
    'div',
    {
      className: 'overlay',
      id: 'updateDialog',
      hidden: true,
      on: {
        click: (ev) => {
          if (ev.target === e.root) closeUpdateDialog();
        },
      },
    },
    e.card,
  );
  document.body.append(e.root);
}

function setUpdateButtons(busy) {
  const e = updateEls;
  const mandatory = !!(updateState.info && updateState.info.mandatory) && !updateState.installFailed;
  e.install.disabled = busy;
  e.later.disabled = busy || mandatory;
  e.skip.disabled = busy || mandatory;
}

export function openUpdateDialog() {
  buildUpdateDialog();
  const e = updateEls;
  const info = updateState.info || {};
  let text = tr('update.body', { current: String(info.current || ''), version: String(info.version || '') });
  if (info.notes) text += '\n\n' + tr('update.notes') + '\n' + String(info.notes);
  if (info.mandatory) text += '\n\n' + tr('update.mandatory');
  e.title.textContent = tr('update.button');
  e.text.textContent = text;
  e.install.textContent = tr('update.install');
  e.later.textContent = tr('update.later');
  e.skip.textContent = tr('update.skip');
  setResult(e.result, '');
  setUpdateButtons(false);
  e.root.hidden = false;
  e.install.focus();
}

export function closeUpdateDialog() {
  if (updateEls.later && updateEls.later.disabled) return;
  if (updateEls.root) updateEls.root.hidden = true;
}

async function installUpdate() {
  const e = updateEls;
  setUpdateButtons(true);
  setResult(e.result, tr('update.installing'));
  try {
    await bridge.call('InstallUpdate');
  } catch (err) {
    updateState.installFailed = true;
    setResult(e.result, errorSummaryOf(err), true);
    setUpdateButtons(false);
  }
}

async function skipUpdate() {
  const version = String((updateState.info && updateState.info.version) || '');
  try {
    await bridge.call('SkipUpdate', version);
    pageSettings.skipped_version = version;
  } catch (err) {
    setResult(updateEls.result, errorSummaryOf(err), true);
    return;
  }
  hideUpdateButton();
  updateEls.root.hidden = true;
}

// The about dialog: the program's data shown literally, "—" for an empty value.
function aboutRows(a) {
  const v = (x) => (x === undefined || x === null ? '' : String(x));
  const joined = [v(a.developer), v(a.developer_latin)].filter((x) => x !== '').join(' / ');
  const machine = v(a.machine) + (v(a.environment_id) ? ' (' + v(a.environment_id) + ')' : '');
  return [
    [tr('about.version'), v(a.title) || v(a.version), false],
    [tr('about.developer'), joined, false],
    [tr('about.email'), v(a.email), false],
    [tr('about.machine'), machine.trim(), false],
    [tr('about.os'), v(a.os), false],
    [tr('settings.tabData'), v(a.data_dir), true],
    [tr('about.log'), v(a.log_path), true],
    [tr('about.journal'), v(a.journal_dir), true],
    [tr('about.rights'), v(a.rights), false],
  ];
}

function aboutText(a) {
  const rows = aboutRows(a);
  const lines = [rows[0][1] || '—'];
  for (const [label, value] of rows.slice(1, -1)) lines.push(label + ': ' + (value || '—'));
  lines.push(rows[rows.length - 1][1] || '—');
  return lines.join('\n');
}

export async function openAboutDialog() {
  let a;
  try {
    a = (await bridge.call('AboutInfo')) || {};
  } catch (err) {
    showError(err);
    return;
  }
  const e = aboutEls;
  if (e.root) e.root.remove();
  e.result = resultLine('aboutResult');
  const list = h(
    'dl',
    { className: 'about-list' },
    ...aboutRows(a).flatMap(([label, value, mono]) => [
      h('dt', { textContent: label }),
      h('dd', { className: mono ? 'mono' : '', textContent: value || '—' }),
    ]),
  );
  const say = (text, isError) => setResult(e.result, text, isError);
  const fail = (err) => say(errorSummaryOf(err), true);
  e.copy = h('button', {
    type: 'button',
    id: 'aboutCopy',
    textContent: tr('about.copy'),
    on: {
      click: () =>
        bridge.call('CopyText', aboutText(a)).then(() => {
          say(tr('about.copied'));
          journalLog(
            'info',
            () => tr('about.copied'),
            () => tr('journal.sourceCopy'),
          );
        }, fail),
    },
  });
  e.data = h('button', {
    type: 'button',
    id: 'aboutData',
    textContent: tr('about.dataDir'),
    on: { click: () => bridge.call('OpenDataFolder').catch(fail) },
  });
  e.notices = h('button', {
    type: 'button',
    id: 'aboutNotices',
    textContent: tr('about.notices'),
    disabled: !a.notices_path,
    on: { click: () => bridge.call('OpenNotices').catch(fail) },
  });
  e.close = h('button', {
    type: 'button',
    id: 'aboutClose',
    className: 'primary',
    textContent: tr('common.close'),
    on: {
      click: () => {
        e.root.hidden = true;
      },
    },
  });
  e.root = h(
    'div',
    {
      className: 'overlay',
      id: 'aboutDialog',
      on: {
        click: (ev) => {
          if (ev.target === e.root) e.root.hidden = true;
        },
      },
    },
    h(
      'div',
      {
        className: 'dialog-card',
        dataset: { kind: 'info' },
        attrs: { role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'aboutTitle' },
      },
      h('div', { className: 'dialog-head', id: 'aboutTitle', textContent: tr('about.title') }),
      h(
        'div',
        { className: 'dialog-body' },
        list,
        h('p', { className: 'settings-hint', textContent: tr('about.privacy') }),
        e.result,
      ),
      h('div', { className: 'dialog-actions' }, e.copy, e.data, e.notices, h('span', { className: 'fill' }), e.close),
    ),
  );
  document.body.append(e.root);
  e.close.focus();
}

onBoot(4, () => {
  buildUpdateButton();
  menuCommands.set('check-updates', () => {
    checkForUpdates(true);
  });
  menuCommands.set('about', () => {
    openAboutDialog();
  });
});
onBoot(6, () => {
  if (pageSettings.check_updates !== false) checkForUpdates(false);
});
onBoot('language', () => {
  if (updateEls.button && !updateEls.button.hidden && updateState.info)
    updateEls.button.textContent = tr('update.title', { version: String(updateState.info.version || '') });
});
