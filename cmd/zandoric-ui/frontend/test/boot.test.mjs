// Boot, the settings record and its saves, and texts from outside shown as text.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { skipBrowser, usePageEnv } from './harness.mjs';

const pages = usePageEnv(before, after);

const footer = `({
  title: document.title,
  version: document.getElementById('appVersion').textContent,
  db: document.getElementById('footerDb').textContent,
  machine: document.getElementById('footerMachine').textContent,
  error: document.getElementById('errorLine').hidden ? null : document.getElementById('errorLine').textContent,
  methods: __mock.methods().slice(0, 7),
})`;

test('boot calls the program in order and fills the frame', { skip: skipBrowser }, async () => {
  const page = await pages.env.open({
    answers: { LoadSettings: { value: { machine_alias: 'офис-ПК-1' } }, CanGoBack: { value: true } },
  });
  await page.eval('pageBooted');
  const r = await page.eval(footer);
  assert.deepEqual(r, {
    title: 'Zandoric 1.0.76',
    version: '1.0.76',
    db: 'БД: /home/user/.local/share/Zandoric/zandoric.db',
    machine: 'машина: stand-1 (офис-ПК-1)',
    error: null,
    methods: [
      'AppVersion',
      'Info',
      'LoadSettings',
      'CheckUpdate',
      'JournalHistory',
      'MainWindowActivated',
      'CanGoBack',
    ],
  });
  // Then the board's first reload (step 10).
  assert.equal((await page.eval('__mock.methods()'))[7], 'ListProjects');
  assert.equal(await page.eval(`document.getElementById('backButton').hidden`), false);
  assert.deepEqual(await page.eval(`pageJournal.entries.map((e) => [e.level, e.message, e.source])`), [
    ['info', 'Приложение запущено', 'система'],
  ]);
  // The window gaining focus reports the activation again.
  for (let i = 0; i < 4; i++) await page.settle();
  const before = (await page.eval('__mock.methods()')).length;
  await page.eval(`window.dispatchEvent(new Event('focus'))`);
  await page.settle();
  assert.deepEqual((await page.eval('__mock.methods()')).slice(before), ['MainWindowActivated', 'CanGoBack']);
  await page.close();
});

test('a failing AppVersion is ignored, a failing Info is shown and boot goes on', { skip: skipBrowser }, async () => {
  const page = await pages.env.open({
    answers: {
      AppVersion: { error: 'неизвестный метод "AppVersion"' },
      Info: { error: 'UI ещё не готова' },
      LoadSettings: { error: 'settings: неизвестный язык интерфейса «fr»' },
      MainWindowActivated: { error: 'UI ещё не готова' },
    },
  });
  await page.eval('pageBooted');
  const r = await page.eval(footer);
  assert.equal(r.title, 'Zandoric');
  assert.equal(r.version, '');
  assert.equal(r.db, '');
  assert.equal(r.error, 'settings: неизвестный язык интерфейса «fr»');
  assert.deepEqual(r.methods, [
    'AppVersion',
    'Info',
    'LoadSettings',
    'CheckUpdate',
    'JournalHistory',
    'MainWindowActivated',
    'CanGoBack',
  ]);
  assert.deepEqual(await page.eval(`pageJournal.entries.map((e) => [e.level, e.message, e.source])`), [
    ['error', 'UI ещё не готова', 'Ошибка'],
    ['error', 'settings: неизвестный язык интерфейса «fr»', 'Ошибка'],
    ['info', 'Приложение запущено', 'система'],
  ]);
  await page.close();
});

test('ui.json members of a wrong type are normalised', { skip: skipBrowser }, async () => {
  const page = await pages.env.open();
  await page.eval('pageBooted');
  const cases = [
    [{ journal_days: 0 }, 'journal_days', 30],
    [{ journal_days: 70 }, 'journal_days', 60],
    [{ journal_days: 5 }, 'journal_days', 10],
    [{ journal_days: '20' }, 'journal_days', 30],
    [{ journal_days: 45 }, 'journal_days', 45],
    [{ auto_backup_keep: 0 }, 'auto_backup_keep', 7],
    [{ auto_backup_keep: 12 }, 'auto_backup_keep', 12],
    [{ board_view: 'x' }, 'board_view', 'tiles'],
    [{ board_view: 'rows' }, 'board_view', 'rows'],
    [{ active_pages: [1] }, 'active_pages', {}],
    [{ active_pages: 'b1' }, 'active_pages', {}],
    [{ active_pages: { b1: 'p2' } }, 'active_pages', { b1: 'p2' }],
    [{ active_binder: 5 }, 'active_binder', ''],
    [{ skipped_version: null }, 'skipped_version', ''],
    [{ auto_backup_enabled: 'true' }, 'auto_backup_enabled', false],
    [{ auto_backup_enabled: true }, 'auto_backup_enabled', true],
    [{}, 'check_updates', true],
    [{ check_updates: false }, 'check_updates', false],
    [{ check_updates: 0 }, 'check_updates', true],
    [{ debug_logs: 1 }, 'debug_logs', false],
    [{ panel_position: 'right' }, 'panel_position', 'right'],
    [{ panel_position: 7 }, 'panel_position', 'bottom'],
    [{ language: 'en' }, 'language', 'en'],
  ];
  const got = await page.eval(`(${JSON.stringify(cases)}).map(([raw, member]) => normalizeSettings(raw)[member])`);
  cases.forEach(([raw, member, want], i) => assert.deepEqual(got[i], want, JSON.stringify(raw)));
  assert.deepEqual(
    await page.eval(`[normalizeSettings(null).journal_days, normalizeSettings([1]).board_view,
    'window_width' in normalizeSettings({ window_width: 1200, window_x: 3 })]`),
    [30, 'tiles', false],
  );
  await page.close();
});

test(
  'settings saves run one after another and a dialog value joins only on success',
  { skip: skipBrowser },
  async () => {
    const page = await pages.env.open({ answers: { SaveSettings: { hold: true } } });
    await page.eval('pageBooted');
    // A silent save (the board remembering its binder) is in flight when the settings dialog
    // saves a new language; a second silent save follows.
    await page.eval(`(() => {
    window.saves = [];
    pageSettings.active_binder = 'b2';
    saveSettings().then(() => saves.push('board'));
    saveSettings({ language: 'en' }).then(() => saves.push('dialog'), (e) => saves.push('dialog: ' + e.message));
    saveSettings().then(() => saves.push('later'));
  })()`);
    await page.settle();
    const sent = () => page.eval(`__mock.calls.filter((c) => c.method === 'SaveSettings').map((c) => c.args[0])`);
    assert.equal((await sent()).length, 1, 'one save at a time');
    assert.equal((await sent())[0].language, 'ru');
    assert.equal((await sent())[0].active_binder, 'b2');
    await page.eval(`__mock.release('SaveSettings')`);
    await page.settle();
    assert.equal((await sent()).length, 2);
    assert.equal((await sent())[1].language, 'en');
    assert.equal(await page.eval('pageSettings.language'), 'ru', 'not before its save succeeded');
    await page.eval(`__mock.release('SaveSettings')`);
    await page.settle();
    assert.equal(await page.eval('pageSettings.language'), 'en');
    assert.equal((await sent())[2].language, 'en', 'the later save carries the new language');
    await page.eval(`__mock.release('SaveSettings')`);
    await page.settle();
    assert.deepEqual(await page.eval('saves'), ['board', 'dialog', 'later']);
    for (const record of await sent()) {
      assert.equal(
        Object.keys(record).some((k) => k.startsWith('window_')),
        false,
      );
    }

    // A refused save leaves the record as it was, and the queue goes on.
    await page.eval(`(() => {
    __mock.answer('SaveSettings', { error: 'settings: неизвестный язык интерфейса «fr»' });
    saveSettings({ language: 'fr' }).catch((e) => saves.push('refused: ' + e.message));
    saveSettings().then(() => saves.push('after'), (e) => saves.push('after: ' + e.message));
  })()`);
    await page.settle();
    assert.equal(await page.eval('pageSettings.language'), 'en');
    assert.deepEqual((await page.eval('saves')).slice(3), [
      'refused: settings: неизвестный язык интерфейса «fr»',
      'after: settings: неизвестный язык интерфейса «fr»',
    ]);
    assert.equal((await sent()).at(-1).language, 'en');
    await page.close();
  },
);

test('outside texts are shown literally and run nothing', { skip: skipBrowser }, async () => {
  const evil = '<img src=x onerror="window.__xss=1"><script>window.__xss=2</script>';
  for (const lang of ['ru', 'en']) {
    const page = await pages.env.open({
      answers: {
        LoadSettings: { value: { language: lang, machine_alias: evil } },
        Info: { value: { db: evil, machine: '<b>m</b>' } },
        Broken: { error: 'раздел «' + evil + '» не найден' },
      },
    });
    await page.eval('pageBooted');
    const r = await page.eval(`(async () => {
      try { await bridge.call('Broken'); } catch (e) { showError(e); }
      journalLog('info', ${JSON.stringify(evil)}, 'worker');
      await __settle();
      return {
        line: document.getElementById('errorLine').textContent,
        db: document.getElementById('footerDb').textContent,
        machine: document.getElementById('footerMachine').textContent,
        images: document.querySelectorAll('img').length, bold: document.querySelectorAll('b').length,
        scripts: document.querySelectorAll('script').length, xss: window.__xss === undefined ? null : window.__xss,
      };
    })()`);
    await page.eval(`__clock.advance(1000)`);
    assert.equal(r.line, lang === 'ru' ? 'раздел «' + evil + '» не найден' : 'Section “' + evil + '” was not found.');
    assert.equal(r.db, (lang === 'ru' ? 'БД: ' : 'DB: ') + evil);
    assert.equal(r.machine, (lang === 'ru' ? 'машина: ' : 'machine: ') + '<b>m</b> (' + evil + ')');
    assert.deepEqual([r.images, r.bold, r.scripts, r.xss], [0, 0, 2, null]);
    assert.equal(await page.eval('window.__xss === undefined'), true);
    assert.deepEqual(page.errors, []);
    await page.close();
  }
});

test(
  'an exception the page leaves uncaught fails the test that closes the page, unless the test takes it',
  { skip: skipBrowser },
  async () => {
    const provoke = `(() => {
    const c = new MessageChannel();
    c.port1.onmessage = () => { throw new Error('thrown in a task'); };
    c.port2.postMessage(0);
    Promise.reject(new Error('never handled'));
    const late = Promise.reject(new Error('handled later'));
    return __settle().then(__settle).then(() => { late.catch(() => {}); }).then(__settle);
  })()`;
    const page = await pages.env.open();
    await page.eval('pageBooted');
    await page.eval(provoke);
    const failed = await page.close().then(
      () => '',
      (e) => e.message,
    );
    assert.match(failed, /^uncaught in the page:/);
    assert.match(failed, /thrown in a task/);
    assert.match(failed, /never handled/);
    assert.doesNotMatch(failed, /handled later/);

    const taken = await pages.env.open();
    await taken.eval('pageBooted');
    await taken.eval(provoke);
    await taken.eval('0');
    assert.equal(taken.takeErrors().length, 2);
    await taken.close();
  },
);
