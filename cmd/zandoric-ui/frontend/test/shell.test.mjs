// The frame's shared helpers: tooltips, formatting, activity badges on the page clock.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { skipBrowser, usePageEnv } from './harness.mjs';

const pages = usePageEnv(before, after);

test(
  'controls get their tooltips by language, keep their own and follow a language change',
  { skip: skipBrowser },
  async () => {
    const page = await pages.env.open();
    await page.eval('pageBooted');
    const read = () =>
      page.eval(`(() => {
    const t = (id) => document.getElementById(id).getAttribute('title');
    return { add: t('addFolderButton'), settings: t('settingsButton'), own: t('own'), none: t('nohint'), later: t('later') };
  })()`);
    await page.eval(`(() => {
    const own = document.createElement('button'); own.id = 'own'; own.title = 'свой'; own.textContent = 'x';
    const none = document.createElement('button'); none.id = 'nohint'; none.dataset.noHint = ''; none.textContent = 'y';
    document.body.append(own, none);
    applyTooltips(document);
    const later = document.createElement('button'); later.id = 'later'; later.setAttribute('aria-label', 'Позже');
    document.body.append(later);
  })()`);
    let r = await read();
    assert.equal(r.add, 'Добавить рабочую папку: выбрать в диалоге или перетащить папку в окно');
    assert.equal(r.own, 'свой');
    assert.equal(r.none, null);
    assert.equal(r.later, null);
    await page.eval(
      `document.getElementById('later').dispatchEvent(new PointerEvent('pointerover', { bubbles: true }))`,
    );
    assert.equal((await read()).later, 'Позже');
    await page.eval(`(() => { ZandoricI18n.setLanguage('en'); runBootHooks('language'); })()`);
    r = await read();
    assert.deepEqual(r, { add: 'Add folder', settings: 'Settings', own: 'свой', none: null, later: 'Позже' });
    await page.close();
  },
);

test('sizes, times, masks and result lines', { skip: skipBrowser }, async () => {
  const page = await pages.env.open();
  await page.eval('pageBooted');
  const r = await page.eval(`({
    sizes: [0, 1023, 1024, 1536, 1048575, 1048576, 5 * 1048576 + 1].map(formatSize),
    mb: formatMB(9 * 1048576), gb: formatGB(3 * 1073741824 / 2),
    elapsed: [0, 59999, 61000, 3599000, 3600000, 3725000, 36000000].map(formatElapsed),
    masks: [parseMaskList(' *.bak, ;;*.tmp ;  ,~$* ,'), parseMaskList(''), parseMaskList(null)],
    short: [formatShortTime(''), formatShortTime('not a time'), formatShortTime(new Date(2026, 2, 7, 8, 5).toISOString())],
    last: [formatLastArchive(''), formatLastArchive(new Date(2026, 10, 30, 23, 59).toISOString())],
    results: [opResult('Архивация', 'success'), opResult('Доставка', 'withErrors', 'a\\nb'), opResult('Распаковка', 'cancelled')],
    seq: (() => { const s = newSequence(); const a = s.next(); const b = s.next(); return [s.current(a), s.current(b)]; })(),
  })`);
  assert.deepEqual(r.sizes, ['0 Б', '1023 Б', '1.0 КБ', '1.5 КБ', '1024.0 КБ', '1.0 МБ', '5.0 МБ']);
  assert.equal(r.mb, '9.0 МБ');
  assert.equal(r.gb, '1.5 ГБ');
  assert.deepEqual(r.elapsed, ['00:00', '00:59', '01:01', '59:59', '1:00:00', '1:02:05', '10:00:00']);
  assert.deepEqual(r.masks, [['*.bak', '*.tmp', '~$*'], [], []]);
  assert.deepEqual(r.short, ['', 'not a time', '07.03 08:05']);
  assert.deepEqual(r.last, ['нет архива', 'архив: 30.11 23:59']);
  assert.deepEqual(r.results, ['Архивация: успешно.', 'Доставка: с ошибками.\na\nb', 'Распаковка: отменено.']);
  assert.deepEqual(r.seq, [false, true]);
  await page.close();
});

test('the activity badge counts on the page clock and one element keeps one badge', { skip: skipBrowser }, async () => {
  const page = await pages.env.open();
  await page.eval('pageBooted');
  await page.eval(
    `(() => { window.badge = document.createElement('span'); document.body.append(badge); startActivity(badge); })()`,
  );
  const text = () => page.eval('badge.textContent');
  assert.equal(await text(), 'Выполняется: 00:00');
  await page.eval('__clock.advance(3725000)');
  assert.equal(await text(), 'Выполняется: 1:02:05');
  await page.eval('startActivity(badge)');
  assert.equal(await text(), 'Выполняется: 00:00');
  const timers = await page.eval('__clock.pending()');
  await page.eval('__clock.advance(2000)');
  assert.equal(await text(), 'Выполняется: 00:02');
  await page.eval('stopActivity(badge)');
  assert.equal(await text(), '');
  assert.equal(await page.eval('__clock.pending()'), timers - 1);
  await page.close();
});

test(
  'the page journal: duplicates within 2 s, progress texts, 200 entries, levels, the carried message',
  { skip: skipBrowser },
  async () => {
    const page = await pages.env.open({ keepStorage: true });
    await page.eval(
      `(() => { sessionStorage.setItem('zandoric.flash', 'База восстановлена из /b/x.db.'); localStorage.setItem('zandoric.journalRange', 'week'); })()`,
    );
    const reloaded = page.browser.waitFor('Page.loadEventFired', page.sessionId);
    await page.eval('location.reload()');
    await reloaded;
    await page.eval('pageBooted');
    const r = await page.eval(`(() => {
    const boot = pageJournal.entries.map((e) => [e.message, e.source]);
    const flashLeft = sessionStorage.getItem('zandoric.flash');
    const open1 = document.getElementById('journal').dataset.open;
    const kept = [];
    kept.push(!!journalLog('error', 'Ошибка: хранилище «USB» отключено', 'хранилища'));
    __clock.advance(1000);
    kept.push(!!journalLog('info', 'хранилище «USB» отключено.', 'хранилища'));
    __clock.advance(1000);
    kept.push(!!journalLog('info', 'хранилище «USB» отключено.', 'хранилища'));
    kept.push(!!journalLog('info', 'Архивация: подготовка…'), !!journalLog('info', 'Копирование...'), !!journalLog('info', '   '));
    return { boot, flashLeft, open1, kept, range: journalRange(),
             levels: (() => {
               // A result's level is the status the program answered, whatever its words say.
               ZandoricI18n.setLanguage('en');
               const texts = [opResult('Hub', 'success', tr('report.hubPulled', { pulled: 1, existing: 0, failed: 0 })),
                 opResult('Hub', 'withErrors', 'PC2'), opResult('Hub', 'partial', 'PC3'), opResult('Hub', 'error', 'PC4'),
                 opResult('Hub', 'success', 'PC5') + '\\n' + tr('hub.cleanupCancelled'), leveled('errors: 2', 'error') + ' ...',
                 'Failed: archive not found'];
               ZandoricI18n.setLanguage('ru');
               return texts.map(resultLevelOf);
             })() };
  })()`);
    assert.deepEqual(r.boot, [
      ['Приложение запущено', 'система'],
      ['База восстановлена из /b/x.db.', 'база'],
    ]);
    assert.equal(r.flashLeft, null);
    assert.equal(r.open1, '1');
    assert.deepEqual(r.kept, [true, false, true, false, false, false]);
    assert.equal(r.range, 'day');
    assert.deepEqual(r.levels, ['info', 'error', 'warn', 'error', 'info', 'error', 'info']);
    const cap = await page.eval(`(() => {
    for (let i = 0; i < 200; i++) journalLog('info', 'запись ' + i, 'система');
    return { n: pageJournal.entries.length, first: pageJournal.entries[0].message, last: document.getElementById('journalLast').textContent,
             badge: document.getElementById('journalBadge').textContent };
  })()`);
    assert.deepEqual(cap, { n: 200, first: 'запись 0', last: 'система: запись 199', badge: '200' });
    await page.close();
  },
);

const dist = process.env.ZANDORIC_FRONTEND_DIST;
const iconsCss = dist && existsSync(join(dist, 'icons.css')) ? readFileSync(join(dist, 'icons.css'), 'utf8') : '';
const noIcons =
  skipBrowser || (iconsCss.includes('.icon-') ? false : 'the build has no icons (lucide-static not installed)');

test('the buttons show their Lucide drawing as a mask', { skip: noIcons }, async () => {
  const rules = [
    ...iconsCss.matchAll(
      /^\.icon-([a-z0-9-]+)::before \{ -webkit-mask-image: url\("data:image\/svg\+xml,[^"]+"\); mask-image: url\("data:image\/svg\+xml,[^"]+"\); \}$/gm,
    ),
  ].map((m) => m[1]);
  assert.equal(rules.length, 21);
  const page = await pages.env.open();
  await page.eval('pageBooted');
  const r = await page.eval(`[...document.querySelectorAll('.icon')].map((el) => {
    const s = getComputedStyle(el, '::before');
    return [el.id, [...el.classList].find((c) => c.startsWith('icon-')).slice(5), s.maskImage.slice(0, 30), s.width];
  })`);
  assert.ok(r.length >= 3);
  for (const [id, icon, mask, width] of r) {
    assert.ok(rules.includes(icon), id + ': ' + icon);
    assert.equal(mask, 'url("data:image/svg+xml,%3Csvg', id);
    assert.equal(width, '14px', id);
  }
  assert.deepEqual(page.errors, []);
  await page.close();
});

test(
  'the journal strip: ranges, filters, the history merged and its stale answers dropped, saving',
  { skip: skipBrowser },
  async () => {
    const history = {
      entries: [
        {
          at: '2026-01-15T08:00:00Z',
          level: 'info',
          action: 'archive',
          project: 'PROJ_Line',
          result: 'ok',
          duration_ms: 1200,
        },
        {
          at: '2026-01-15T08:30:00Z',
          level: 'error',
          action: 'hub_pull',
          result: 'error',
          error: 'hub: путь не настроен',
        },
        { at: 'garbage', action: 'copies_send', result: 'ok' },
      ],
      summary: {
        archive_runs: 3,
        archive_errors: 1,
        archive_folders: 4,
        archive_files: 120,
        archive_bytes: 2048,
        copy_runs: 0,
        hub_ops: 2,
        hub_errors: 1,
        sync_runs: 0,
      },
    };
    const page = await pages.env.open({
      answers: {
        JournalHistory: { hold: true },
        SaveJournal: { value: { path: '/home/user/journal.zip', files: 3, bytes: 812 } },
      },
    });
    await page.eval('pageBooted');
    const view = () =>
      page.eval(`({
    rows: [...document.querySelectorAll('.journal-row')].map((r) => [r.querySelector('.journal-level').textContent,
      r.querySelector('.journal-text').textContent, r.querySelector('.journal-source').textContent]),
    empty: (document.querySelector('.journal-empty') || {}).textContent || null,
    summary: document.getElementById('journalSummary').hidden ? null : document.getElementById('journalSummary').textContent,
    badge: document.getElementById('journalBadge').textContent,
    red: document.getElementById('journalBadge').classList.contains('has-errors'),
  })`);
    // An archive result written by the page carries no category: under "Архивация" it shows only
    // once the journal files' entries are loaded.
    await page.eval(`(() => { journalLog('info', 'Архивация: успешно.', 'архив'); setJournalFilter('archive'); })()`);
    assert.equal((await view()).empty, 'Сообщений пока нет.');
    // Two history loads overlap: the older answer arrives last and is dropped.
    await page.eval(`void setJournalRange('7d')`);
    assert.deepEqual(
      await page.eval(`__mock.calls.filter((c) => c.method === 'JournalHistory').map((c) => c.args[0])`),
      ['24h', '7d'],
    );
    await page.eval(`__mock.release('JournalHistory', { value: ${JSON.stringify(history)} })`);
    await page.settle();
    let v = await view();
    assert.equal(v.empty, 'Сообщений пока нет.', 'the answer for 24h came after 7d was asked');
    await page.eval(`__mock.release('JournalHistory', { value: ${JSON.stringify(history)} })`);
    await page.settle();
    v = await view();
    assert.deepEqual(v.rows, [['Инфо', 'Архивация: успешно · PROJ_Line · 1200 ms', 'Архивация']]);
    assert.equal(
      v.summary,
      'Сводка за период:\nАрхивация: 2 успешно, 1 ошибок, 4 папок, 120 файлов, 2.0 КБ\nHub: 2 операций, 1 ошибок',
    );
    assert.deepEqual([v.badge, v.red], ['5', true]);
    await page.eval(`setJournalFilter('errors')`);
    assert.deepEqual((await view()).rows, [
      ['Ошибка', 'Hub: получение архивов: ошибка · hub: путь не настроен', 'Hub: получение архивов'],
    ]);
    await page.eval(`setJournalFilter('all')`);
    assert.equal((await view()).rows.length, 5);
    assert.equal(await page.eval(`localStorage.getItem('zandoric.journalRange')`), '7d');
    // The current session: the history is dropped, the page entries stay.
    await page.eval(`void setJournalRange('session')`);
    await page.settle();
    v = await view();
    assert.deepEqual(
      v.rows.map((r) => r[1]),
      ['Приложение запущено', 'Архивация: успешно.'],
    );
    assert.equal(v.summary, null);
    // Saving sends the visible entries and notes where they went.
    await page.eval(
      `(() => { document.getElementById('journalIncludeConfig').checked = true; return saveJournal(); })()`,
    );
    const call = await page.eval(`__mock.calls.find((c) => c.method === 'SaveJournal').args`);
    assert.equal(call[0], 'session');
    assert.equal(call[1], true);
    assert.deepEqual(
      call[2].map((e) => [e.level, e.text, e.source]),
      [
        ['info', 'Приложение запущено', 'система'],
        ['info', 'Архивация: успешно.', 'архив'],
      ],
    );
    assert.match(call[2][0].at, /^2026-01-15T09:00:00Z$/);
    assert.equal((await view()).rows.at(-1)[1], 'Журнал сохранён: /home/user/journal.zip');
    assert.equal(await page.eval(`document.getElementById('journal').dataset.open`), '1');
    // A cancelled save comes back with an empty view and adds nothing.
    const before = (await view()).rows.length;
    await page.eval(
      `(() => { __mock.answer('SaveJournal', { value: { path: '', files: 0, bytes: 0 } }); return saveJournal(); })()`,
    );
    assert.equal((await view()).rows.length, before);
    // A watched result box writes each new text once, at the level of the status it was made with.
    await page.eval(
      `(() => { window.box = document.createElement('div'); document.body.append(box); watchResultBox(box, 'хранилища'); })()`,
    );
    const ok = `opResult('Проверка', 'success', 'ошибок 0')`;
    for (const t of [ok, ok, `''`, ok, `opResult('Проверка', 'withErrors', 'ошибок 2')`]) {
      await page.eval(`box.textContent = ${t}`);
      await page.settle();
      await page.eval('__clock.advance(2500)');
    }
    assert.deepEqual(
      (await view()).rows.slice(-2).map((r) => [r[0], r[1]]),
      [
        ['Инфо', 'Проверка: успешно.\nошибок 0'],
        ['Ошибка', 'Проверка: с ошибками.\nошибок 2'],
      ],
    );
    // Clearing empties the list.
    await page.eval('clearJournal()');
    assert.deepEqual([(await view()).rows.length, (await view()).empty], [0, 'Сообщений пока нет.']);
    await page.close();
  },
);

test(
  'the result boxes wired at start name their source in the language current when a text arrives',
  { skip: skipBrowser },
  async () => {
    const page = await pages.env.open({});
    await page.eval('pageBooted');
    const last = () =>
      page.eval(`(() => { const r = [...document.querySelectorAll('.journal-row')].at(-1);
    return [r.querySelector('.journal-text').textContent, r.querySelector('.journal-source').textContent, document.getElementById('journalLast').textContent]; })()`);
    await page.eval(`document.getElementById('queueSendList').textContent = 'Очередь пуста.'`);
    await page.settle();
    assert.deepEqual((await last()).slice(0, 2), ['Очередь пуста.', 'копии']);
    await page.eval(`(() => { ZandoricI18n.setLanguage('en'); runBootHooks('language'); })()`);
    await page.eval('__clock.advance(2500)');
    await page.eval(`document.getElementById('queueSendList').textContent = 'The queue is empty.'`);
    await page.settle();
    assert.deepEqual(await last(), ['The queue is empty.', 'copies', 'copies: The queue is empty.']);
    await page.close();
  },
);

test(
  'the strip menu closes on Escape, the settings tip stays 7 s, footer links and menu commands call the program',
  { skip: skipBrowser },
  async () => {
    const page = await pages.env.open({
      answers: { OpenLog: { value: null }, OpenDoc: { error: 'встроенные руководства не найдены' } },
    });
    await page.eval('pageBooted');
    await page.eval(`document.getElementById('journalMenu').click()`);
    assert.deepEqual(await page.eval(`[...document.querySelectorAll('.popup-item')].map((b) => b.textContent)`), [
      'Сохранить журнал…',
      'Очистить',
    ]);
    await page.send('Input.dispatchKeyEvent', {
      type: 'rawKeyDown',
      key: 'Escape',
      code: 'Escape',
      windowsVirtualKeyCode: 27,
    });
    assert.equal(await page.eval(`document.querySelectorAll('.popup').length`), 0);
    const tip = () =>
      page.eval(`(() => { const t = document.querySelector('.journal-tip'); if (!t) return null;
    const r = t.getBoundingClientRect(); return { text: t.textContent, inside: r.left >= 8 && r.right <= innerWidth - 8 && r.top >= 8 && r.bottom <= innerHeight - 8 }; })()`);
    await page.eval(`document.getElementById('journalIncludeConfig').click()`);
    const shown = await tip();
    assert.equal(shown.text.startsWith('В ZIP журнала будут добавлены ui.json и worker.json'), true);
    assert.equal(shown.inside, true);
    await page.eval('__clock.advance(6999)');
    assert.notEqual(await tip(), null);
    await page.eval('__clock.advance(1)');
    assert.equal(await tip(), null);
    await page.eval(`document.getElementById('journalIncludeConfig').click()`); // cleared
    await page.eval(`document.getElementById('journalIncludeConfig').click()`); // ticked again
    assert.notEqual(await tip(), null);
    await page.eval(`document.getElementById('journalIncludeConfig').click()`);
    assert.equal(await tip(), null, 'clearing the box hides it');
    await page.eval(`(() => { document.getElementById('footerLog').click(); document.getElementById('footerDocs').click();
    window.__zandoricEmit('menu', 'open-log'); window.__zandoricEmit('menu', 'journal'); })()`);
    await page.settle();
    const calls = await page.eval(`__mock.calls.filter((c) => ['OpenLog', 'OpenDoc'].includes(c.method))`);
    assert.deepEqual(calls, [
      { method: 'OpenLog', args: [] },
      { method: 'OpenDoc', args: ['index'] },
      { method: 'OpenLog', args: [] },
    ]);
    assert.equal(
      await page.eval(`document.getElementById('errorLine').textContent`),
      'встроенные руководства не найдены',
    );
    assert.equal(await page.eval(`document.getElementById('journal').dataset.open`), '1');
    await page.close();
  },
);
