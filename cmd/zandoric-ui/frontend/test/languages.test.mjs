// Every text the page shows comes from the tables in the selected language: the page is
// drawn in Russian with every details tab filled, then switched to English and Chinese, and
// no Russian may remain but what the services said; no table cell may be too narrow for two
// characters (a column that wraps each character onto a line of its own).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { recordedReplies, skipBrowser, usePageEnv } from './harness.mjs';
import { settleAll, screenshot } from './tabs_fixture.mjs';
import { openDelivery } from './delivery_fixture.mjs';

const pages = usePageEnv(before, after);

// Said by the services, in Russian: shown as it came (the page maps their messages).
const serviceTexts = ['нет места', 'ошибка', 'успешно'];
const row = (op, key) => ({
  at: '14.01.2026 10:00',
  operation: op,
  op,
  archive: 'PROJ_Line_2026-01-14.zip',
  archive_at: '14.01.2026 09:00',
  direction: '/mnt/nas',
  machines: ['stand-1'],
  storages: ['NAS'],
  result: key === 'ok' ? 'успешно' : 'ошибка',
  result_key: key,
  error: key === 'ok' ? '' : 'нет места',
});
const stats = {
  path: '/home/user/work/PROJ_Line/0_bk_PROJ_Line',
  exists: true,
  our_archives: 2,
  valid_archives: 1,
  sidecars: 2,
  mismatched: 1,
  unknown: 1,
  foreign_files: 0,
  total_files: 4,
  free_bytes: 53687091200,
  volume_bytes: 107374182400,
};
const tabs = ['folders', 'archive', 'trash', 'delivery', 'queue', 'storages', 'reports'];

// What is left in Russian on the visible page, and the table cells narrower than two characters.
const inspect = (services) => `(() => {
  const cyr = /[\\u0400-\\u04FF]/;
  const services = ${JSON.stringify(services)};
  const foreign = (t) => { let s = t; for (const x of services) s = s.split(x).join(''); return cyr.test(s); };
  const shown = (el) => el && !el.closest('[hidden]') && el.getClientRects().length > 0;
  const where = (el) => el.tagName.toLowerCase() + (el.id ? '#' + el.id : '') + (el.className && typeof el.className === 'string' ? '.' + el.className.split(' ')[0] : '');
  const russian = new Set();
  const w = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = w.nextNode(); n; n = w.nextNode()) {
    if (shown(n.parentElement) && foreign(n.textContent)) russian.add(where(n.parentElement) + ': ' + n.textContent.trim().slice(0, 60));
  }
  for (const el of document.querySelectorAll('[placeholder], [title], [aria-label]')) {
    for (const a of ['placeholder', 'title', 'aria-label']) {
      const v = el.getAttribute(a);
      if (v && foreign(v) && !el.closest('[hidden]')) russian.add(where(el) + ' @' + a + ': ' + v.slice(0, 60));
    }
  }
  const narrow = [];
  for (const c of document.querySelectorAll('th, td')) {
    if (!shown(c) || c.textContent.trim() === '') continue;
    const em = parseFloat(getComputedStyle(c).fontSize);
    const inner = c.clientWidth - parseFloat(getComputedStyle(c).paddingLeft) - parseFloat(getComputedStyle(c).paddingRight);
    if (inner < 2 * em) narrow.push(where(c.closest('table')) + ' ' + c.textContent.trim().slice(0, 30) + ' ' + Math.round(inner) + 'px');
  }
  return { russian: [...russian], narrow };
})()`;

test(
  'no Russian is left in English or Chinese, and no table column wraps by the character',
  { skip: skipBrowser },
  async () => {
    const page = await openDelivery(pages.env, {
      ArchiveFolder: { value: stats },
      Report: {
        value: { rows: [row('archive', 'ok'), row('copies', 'error')], machines: ['stand-1'], storages: ['NAS'] },
      },
    });
    // The main window's smallest size: 900 x 520.
    const size = { width: 900, height: 520 };
    await page.send('Emulation.setDeviceMetricsOverride', Object.assign({ deviceScaleFactor: 1, mobile: false }, size));
    const visit = async () => {
      for (const tab of tabs) {
        await page.eval(`showDetailsTab(${JSON.stringify(tab)})`);
        await settleAll(page);
      }
    };
    await visit();
    for (const lang of ['en', 'zh-CN']) {
      await page.eval(`pageSettings.language = ${JSON.stringify(lang)}; applyLanguage()`);
      await settleAll(page);
      // The details panel below the board and, narrower, beside it.
      for (const panel of ['bottom', 'right']) {
        await page.eval(`pageSettings.panel_position = ${JSON.stringify(panel)}; applyPanelPosition()`);
        for (const tab of tabs) {
          await page.eval(`showDetailsTab(${JSON.stringify(tab)})`);
          await settleAll(page);
          const r = await page.eval(inspect(serviceTexts));
          assert.deepEqual(r.russian, [], lang + ' ' + panel + ' ' + tab);
          assert.deepEqual(r.narrow, [], lang + ' ' + panel + ' ' + tab);
          await screenshot(page, 'languages-' + lang + '-' + panel + '-' + tab + '.png', size);
        }
      }
    }
    await page.close();
  },
);

// What the page drew before a switch is drawn again in the new language: the summary of a
// report without rows, a result line, the journal's entries made from keys (an error among them) and the
// entries of the journal files.
test('a switch from Russian draws again the lines drawn before it', { skip: skipBrowser }, async () => {
  const history = {
    entries: [
      {
        at: '2026-01-15T08:00:00Z',
        level: 'error',
        action: 'archive',
        project: 'PROJ_Line',
        result: 'error',
        error: 'hub: путь не настроен',
      },
    ],
    summary: { archive_runs: 1, archive_errors: 1 },
  };
  const page = await openDelivery(pages.env, {
    Report: { value: { rows: [], machines: [], storages: [] } },
    JournalHistory: { value: history },
    ArchivePresence: { value: recordedReplies.ArchivePresence },
  });
  await page.eval(`showDetailsTab('reports')`);
  await page.eval(`showError(new Error('hub: путь не настроен'))`);
  await page.eval(`document.getElementById('storagesPresence').click()`);
  await settleAll(page);
  const drawn = () =>
    page.eval(`({ summary: document.getElementById('reportSummary').textContent,
    result: document.getElementById('archiveResult').textContent,
    journal: [...document.querySelectorAll('.journal-row')].map((r) => r.querySelector('.journal-text').textContent + ' | ' + r.querySelector('.journal-source').textContent) })`);
  const ru = await drawn();
  assert.equal(ru.summary, 'Строк: 0 · ошибок: 0');
  assert.equal(ru.result, 'Проверка: успешно.\nСостояние архивов обновлено.');
  assert.ok(ru.journal.includes('Приложение запущено | система'), ru.journal.join('\n'));
  await page.eval(`pageSettings.language = 'en'; applyLanguage()`);
  await settleAll(page);
  const en = await drawn();
  assert.equal(en.summary, 'Rows: 0 · errors: 0');
  assert.equal(en.result, 'Check: succeeded.\nThe archive state is refreshed.');
  for (const line of [
    'Archiving: failed · PROJ_Line · The Hub path is not set. | Archiving',
    'Application started | system',
    'The Hub path is not set. | Error',
  ])
    assert.ok(en.journal.includes(line), line + ' in\n' + en.journal.join('\n'));
  // The send queue's box, drawn again, is the same entry in English, not a second one.
  assert.equal(en.journal.length, ru.journal.length);
  assert.doesNotMatch(en.journal.join('\n'), /[\u0400-\u04FF]/u);
  // A line written over since is not drawn back at the next switch.
  await page.eval(`setArchiveResult('PROJ_Line')`);
  await page.eval(`pageSettings.language = 'zh-CN'; applyLanguage()`);
  await settleAll(page);
  assert.equal((await drawn()).result, 'PROJ_Line');
  await page.close();
});

// The program's own replies (the recording) to every call, every button of the tabs pressed
// (dialogs confirmed, menus closed): drawn in Russian and then switched, or started in
// English and looked at after each button, no Russian is left in English or Chinese but the
// recording's own names and notes and what the services said as it came.
// The recording's own names: a group, its comment, a trash template, an archive's note.
const recordedData = ['Альфа', 'группа', 'Свой', 'заметка'];
const allTabs = ['folders', 'archive', 'trash', 'delivery', 'queue', 'storages', 'reports'];
for (const [name, order, boot] of [
  ['the folders, archive, clean-up, delivery and queue tabs', allTabs.slice(0, 5), 'ru'],
  ['the storages and reports tabs', allTabs.slice(5), 'ru'],
  ['every tab, started in English', allTabs, 'en'],
]) {
  const after = boot === 'ru' ? 'a switch leaves no Russian' : 'no Russian is shown';
  test(`after every button of ${name}, ${after}`, { skip: skipBrowser }, async () => {
    const answers = {};
    for (const [method, value] of Object.entries(recordedReplies))
      if (!method.startsWith('$') && method !== 'ListProjects' && method !== 'OpenProject') answers[method] = { value };
    answers.LoadSettings = { value: Object.assign({}, recordedReplies.LoadSettings, { language: boot }) };
    const page = await openDelivery(pages.env, answers);
    const russian = async (where) =>
      assert.deepEqual((await page.eval(inspect(recordedData.concat(serviceTexts)))).russian, [], where);
    const buttons = (tab) => `[...document.querySelectorAll('#pane-${tab} button')]`;
    let pressed = 0;
    for (const tab of order) {
      await page.eval(`showDetailsTab(${JSON.stringify(tab)})`);
      await settleAll(page);
      const n = await page.eval(`${buttons(tab)}.length`);
      for (let i = 0; i < n; i++) {
        await page.eval(`showDetailsTab(${JSON.stringify(tab)})`);
        await settleAll(page);
        // Row menus, and what removes or resets the project under the test, are left alone.
        const id = await page.eval(`(() => {
          const b = ${buttons(tab)}[${i}];
          if (!b || b.disabled || !b.getClientRects().length || b.textContent === '⋯') return '';
          if (/delete|remove|close|clear|cancel|sync/i.test(b.id)) return '';
          b.click();
          return b.id || b.textContent;
        })()`);
        await settleAll(page);
        if (id !== '') {
          pressed++;
          if (boot !== 'ru') await russian(boot + ' ' + tab + ' after ' + id);
        }
        await page.eval(`document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))`);
        await page.eval(
          `(() => { const d = document.getElementById('appDialog'); if (d && !d.hidden) document.getElementById('appDialogOk').click(); })()`,
        );
        await settleAll(page);
      }
    }
    assert.ok(pressed >= order.length * 2, 'buttons pressed: ' + pressed);
    for (const lang of boot === 'ru' ? ['en', 'zh-CN'] : ['zh-CN']) {
      await page.eval(`pageSettings.language = ${JSON.stringify(lang)}; applyLanguage()`);
      await settleAll(page);
      for (const tab of order) {
        await page.eval(`showDetailsTab(${JSON.stringify(tab)})`);
        await settleAll(page);
        await russian(lang + ' ' + tab);
      }
    }
    await page.close();
  });
}
