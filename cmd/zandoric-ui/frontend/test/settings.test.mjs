// The settings dialog, the backups, the orphan clean-up, the update check and the about dialog.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { skipBrowser, usePageEnv } from './harness.mjs';
import { openCatalogue, catalogue, callsOf } from './catalogue.mjs';

const pages = usePageEnv(before, after);

const openPage = (options) => openCatalogue(pages.env, undefined, options);

const openSettings = async (page) => {
  await page.eval(`document.getElementById('settingsButton').click()`);
  await page.flush();
};
const counter = (page) =>
  page.eval(`[document.getElementById('setCounter').textContent, document.getElementById('setApply').disabled]`);
const lastSave = (page) =>
  page.eval(`__mock.calls.filter((c) => c.method === 'SaveSettings').map((c) => c.args[0]).pop()`);
const setValue = (page, id, value) =>
  page.eval(`(() => {
  const el = document.getElementById(${JSON.stringify(id)});
  if (el.type === 'checkbox') el.checked = ${JSON.stringify(value)}; else el.value = ${JSON.stringify(value)};
  el.dispatchEvent(new Event(el.type === 'checkbox' || el.tagName === 'SELECT' ? 'change' : 'input', { bubbles: true }));
})()`);

test(
  'the counter: one tick counts one change and enables "Применить"; the numbers are clamped when saved',
  { skip: skipBrowser },
  async () => {
    const page = await openPage({
      answers: {
        LoadSettings: {
          value: { journal_days: 30, auto_backup_keep: 7, board_view: 'rows', skipped_version: '2.0.0' },
        },
      },
    });
    await openSettings(page);
    assert.deepEqual(await counter(page), ['Нет несохранённых изменений', true]);
    await page.eval('__clock.advance(1)');
    assert.equal(await page.eval(`document.activeElement.id`), 'setPanel', 'focused on the next turn');
    await setValue(page, 'setDebugLogs', true);
    assert.deepEqual(await counter(page), ['Несохранённых изменений: 1', false]);
    const cases = [
      ['5', '0', 10, 7],
      ['99', '31', 60, 30],
      ['', '', 30, 7],
      ['0', '-3', 30, 1],
    ];
    for (const [days, keep, savedDays, savedKeep] of cases) {
      await setValue(page, 'setJournalDays', days);
      await setValue(page, 'setBackupKeep', keep);
      await page.eval(`document.getElementById('setApply').click()`);
      await page.flush();
      const r = await lastSave(page);
      assert.deepEqual([r.journal_days, r.auto_backup_keep], [savedDays, savedKeep], days + ' / ' + keep);
    }
    const r = await lastSave(page);
    assert.deepEqual([r.debug_logs, r.board_view, r.skipped_version, r.active_pinboard], [true, 'rows', '2.0.0', '']);
    assert.equal(await page.eval('pageSettings.journal_days'), 30);
    await page.close();
  },
);

test(
  '"Отмена" asks only with changes; a refused save keeps the dialog and the record',
  { skip: skipBrowser },
  async () => {
    const page = await openPage();
    await openSettings(page);
    await page.eval(`document.getElementById('setCancel').click()`);
    await page.flush();
    assert.deepEqual(
      await page.eval(
        `[document.getElementById('settingsDialog').hidden, document.getElementById('appDialog').hidden]`,
      ),
      [true, true],
    );
    await openSettings(page);
    await setValue(page, 'setAlias', '  офис  ');
    await page.eval(`document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))`);
    await page.flush();
    assert.deepEqual(
      await page.eval(
        `[document.getElementById('settingsDialog').hidden, document.getElementById('appDialogText').textContent]`,
      ),
      [false, 'Есть несохранённые изменения. Закрыть без сохранения?'],
    );
    await page.eval(`document.getElementById('appDialogCancel').click()`);
    await page.flush();
    assert.equal(await page.eval(`document.getElementById('settingsDialog').hidden`), false);
    await page.eval(`__mock.answer('SaveSettings', { error: 'settings: псевдоним длиннее 64 символов' })`);
    await page.eval(`document.getElementById('setOk').click()`);
    await page.flush();
    assert.deepEqual(
      await page.eval(
        `[document.getElementById('settingsDialog').hidden, pageSettings.machine_alias, document.getElementById('errorLine').textContent]`,
      ),
      [false, '', 'settings: псевдоним длиннее 64 символов'],
    );
    await page.eval(`__mock.answer('SaveSettings', { value: null })`);
    await setValue(page, 'setLanguage', 'en');
    await page.eval(`document.getElementById('setOk').click()`);
    await page.flush();
    assert.deepEqual(
      await page.eval(
        `[document.getElementById('settingsDialog').hidden, pageSettings.machine_alias, document.documentElement.lang, document.getElementById('settingsButton').textContent]`,
      ),
      [true, 'офис', 'en', 'Settings'],
    );
    assert.deepEqual(
      await callsOf(page, ['SetMenuLanguage']),
      [['SetMenuLanguage', 'en']],
      'the refused save changed no menu',
    );
    assert.match(await page.eval(`document.getElementById('footerMachine').textContent`), /офис/);
    await page.close();
  },
);

test('the settings save waits behind a silent board save in the settings queue', { skip: skipBrowser }, async () => {
  const page = await openPage({ answers: { SaveSettings: { hold: true } } });
  // The first reload's remembered choice is in flight.
  await openSettings(page);
  await setValue(page, 'setDebugLogs', true);
  await page.eval(`document.getElementById('setOk').click()`);
  await page.flush();
  const sent = () =>
    page.eval(`__mock.calls.filter((c) => c.method === 'SaveSettings').map((c) => c.args[0].debug_logs)`);
  assert.deepEqual(await sent(), [false]);
  await page.eval(`__mock.release('SaveSettings')`);
  await page.flush();
  assert.deepEqual(await sent(), [false, true]);
  assert.equal(
    await page.eval(`document.getElementById('settingsDialog').hidden`),
    false,
    'open until its own save answers',
  );
  await page.eval(`__mock.release('SaveSettings')`);
  await page.flush();
  assert.equal(await page.eval(`document.getElementById('settingsDialog').hidden`), true);
  await page.close();
});

test(
  '"Применить для всех" saves first, then applies the defaults to every project',
  { skip: skipBrowser },
  async () => {
    const page = await openPage({ answers: { ApplyArchiveOptionsToAll: { value: 12 } } });
    await page.eval(`void selectProject('1')`);
    await page.flush();
    await openSettings(page);
    await setValue(page, 'setLevel', 'max');
    await setValue(page, 'setPart', '9437184');
    await page.eval(`document.getElementById('setApplyAll').click()`);
    await page.flush();
    assert.equal(
      await page.eval(`document.getElementById('appDialogText').textContent`),
      'Применить параметры архивации ко всем проектам?',
    );
    const before = (await callsOf(page, ['SaveSettings'])).length;
    await page.eval(`document.getElementById('appDialogOk').click()`);
    await page.flush();
    const calls = (await callsOf(page, ['SaveSettings', 'ApplyArchiveOptionsToAll'])).slice(before);
    assert.deepEqual(
      calls.map((c) => c[0]),
      ['SaveSettings', 'ApplyArchiveOptionsToAll'],
    );
    assert.deepEqual(calls[1], ['ApplyArchiveOptionsToAll', 'max', 9437184]);
    assert.deepEqual(
      await page.eval(
        `[document.getElementById('setArchiveResult').textContent, pageJournal.entries.at(-1).message, pageJournal.entries.at(-1).source]`,
      ),
      ['Параметры архивации применены к проектам: 12', 'Параметры архивации применены к проектам: 12', 'система'],
    );
    // The selected project is one of them: its tab's lists and summary show the new options.
    const tab = `['archiveLevel', 'partSelect', 'archiveParamsSummary'].map((id) => { const e = document.getElementById(id); return e.value ?? e.textContent; })`;
    assert.deepEqual(await page.eval(tab), ['max', '9437184', 'Параметры: Максимум · части до 9 МБ · Папка проекта']);
    assert.deepEqual(await counter(page), ['Нет несохранённых изменений', true]);
    await page.close();
  },
);

test(
  'backups: the lines, a restore that stores the flash and reloads 1200 ms later',
  { skip: skipBrowser },
  async () => {
    const page = await openPage({
      answers: {
        BackupFolder: { value: '/home/u/.local/share/Zandoric/backups' },
        LastBackup: [
          { value: null },
          { value: { path: '/b/zandoric-20260115.db', size_bytes: 3 * 1048576, created_at: '2026-01-15T09:00:00Z' } },
        ],
        CreateBackup: {
          value: { path: '/b/zandoric-20260115.db', size_bytes: 3 * 1048576, created_at: '2026-01-15T09:00:00Z' },
        },
        PickBackupFile: { value: '/b/old.db' },
        RestoreBackup: { value: { path: '/b/old.db', backup_path: '/d/zandoric.db.bak', schema_version: 9 } },
      },
    });
    await page.eval(`window.__reloads = 0; pageReload.run = () => { window.__reloads++; }`);
    await openSettings(page);
    const lines = () =>
      page.eval(`[document.getElementById('setBackupFolder').textContent, document.getElementById('setLastBackup').textContent,
    document.getElementById('setLastBackupPath').closest('.settings-field').hidden, document.getElementById('setCopyBackupPath').hidden]`);
    assert.deepEqual(await lines(), [
      'Бэкапы сохраняются в: /home/u/.local/share/Zandoric/backups',
      'Бэкапов пока нет.',
      true,
      true,
    ]);
    await page.eval(`document.getElementById('setBackupCreate').click()`);
    await page.flush();
    const when = await page.eval(`formatShortTime('2026-01-15T09:00:00Z')`);
    assert.deepEqual(await lines(), [
      'Бэкапы сохраняются в: /home/u/.local/share/Zandoric/backups',
      'Последний бэкап: zandoric-20260115.db · 3.0 МБ · ' + when,
      false,
      false,
    ]);
    assert.equal(
      await page.eval(`document.getElementById('setBackupResult').textContent`),
      'Бэкап: успешно.\n/b/zandoric-20260115.db · 3.0 МБ',
    );
    assert.deepEqual(await page.eval(`[pageJournal.entries.at(-1).message, pageJournal.entries.at(-1).source]`), [
      'Бэкап создан: /b/zandoric-20260115.db',
      'бэкап',
    ]);
    await page.eval(`document.getElementById('setBackupRestore').click()`);
    await page.flush();
    assert.deepEqual(
      await page.eval(
        `[document.getElementById('appDialogText').textContent, document.getElementById('appDialogCard').dataset.kind, document.getElementById('appDialogOk').textContent]`,
      ),
      [
        'Восстановить базу из файла?\n/b/old.db\n\nТекущая база будет сохранена как .bak. Окна проектов должны быть закрыты.',
        'danger',
        'Восстановление',
      ],
    );
    await page.eval(`document.getElementById('appDialogOk').click()`);
    await page.flush();
    assert.deepEqual(
      await page.eval(
        `[sessionStorage.getItem('zandoric.flash'), document.getElementById('setBackupResult').textContent, __reloads]`,
      ),
      [
        'База восстановлена из /b/old.db. Резервная копия: /d/zandoric.db.bak.',
        'Восстановление базы: успешно.\nРезервная копия текущей базы: /d/zandoric.db.bak. Интерфейс будет обновлён.',
        0,
      ],
    );
    await page.eval('__clock.advance(1199)');
    assert.equal(await page.eval('__reloads'), 0);
    await page.eval('__clock.advance(1)');
    assert.equal(await page.eval('__reloads'), 1);
    await page.close();
  },
);

const run = (i, missing) => ({
  project_id: 'p',
  project_title: 'Проект ' + i,
  run_id: 'r' + i,
  archive: 'A' + i + '.zip',
  size_bytes: i === 1 ? 2048 : 0,
  missing,
});

test(
  'the orphan report text: caps of 8 and 6, the more-lines, the kept lines; kept records alone only an alert',
  { skip: skipBrowser },
  async () => {
    const page = await openPage();
    const report = {
      runs: [...Array(9).keys()].map((i) => run(i + 1, false)).concat([run(20, true)]),
      projects: [...Array(7).keys()].map((i) => ({ project_id: 'x' + i, title: 'П' + i, path: '/gone/' + i })),
      folders: [{ project_id: 'p', project_title: 'Один', folder_id: 1, rel_path: 'src/old' }],
      tabs: [{ project_id: 'p', project_title: 'Два', paths: ['/a', '/b'] }],
      kept_projects: 2,
      kept_folders: 1,
      kept_runs: 3,
    };
    const text = await page.eval(`orphanReportText(${JSON.stringify(report)}, false)`);
    assert.equal(
      text,
      [
        'неудачные архивы: 9',
        '• A1.zip — Проект 1 · 2.0 КБ',
        ...[2, 3, 4, 5, 6, 7, 8].map((i) => `• A${i}.zip — Проект ${i}`),
        '… ещё 1',
        '',
        'записи без файла: 1',
        '• A20.zip — Проект 20',
        '',
        'Проекты без папки: 7',
        ...[0, 1, 2, 3, 4, 5].map((i) => `• П${i} — /gone/${i}`),
        '… ещё 1',
        '',
        'Папки без истории: 1',
        '• Один: src/old',
        '',
        'Вкладки без папок: 2',
        '• Два: /a, /b',
        '',
        'Оставлено записей с историей: проектов 2, папок 1.',
        '',
        'Записи с неопределённым состоянием оставлены: 3.',
      ].join('\n'),
    );
    const removed = await page.eval(
      `orphanReportText(${JSON.stringify({ runs: [run(1, false)], projects: [{ title: 'П', path: '/p' }] })}, true)`,
    );
    assert.equal(removed, 'Удалены неудачные архивы: 1\n• A1.zip — Проект 1 · 2.0 КБ\n\nУдалены проекты: 1\n• П — /p');
    await page.eval(
      `__mock.answer('ScanOrphans', { value: { projects: [], folders: [], runs: [], tabs: [], kept_projects: 1, kept_folders: 0, kept_runs: 0 } })`,
    );
    await openSettings(page);
    await page.eval(`document.getElementById('setCleanup').click()`);
    await page.flush();
    assert.deepEqual(
      await page.eval(
        `[document.getElementById('appDialogTitle').textContent, document.getElementById('appDialogText').textContent, document.getElementById('appDialogCancel').hidden]`,
      ),
      ['Очистка записей', 'Оставлено записей с историей: проектов 1, папок 0.', true],
    );
    await page.eval(`document.getElementById('appDialogOk').click()`);
    await page.flush();
    assert.deepEqual(await callsOf(page, ['CleanupOrphans']), []);
    await page.close();
  },
);

test(
  'a clean-up that removes records reports them, journals the count and reloads the page 1500 ms later',
  { skip: skipBrowser },
  async () => {
    const found = {
      runs: [run(1, true)],
      projects: [{ project_id: 'x', title: 'П', path: '/gone' }],
      folders: [],
      tabs: [],
    };
    const page = await openPage({ answers: { ScanOrphans: { value: found }, CleanupOrphans: { value: found } } });
    await page.eval(`window.__reloads = 0; pageReload.run = () => { window.__reloads++; }`);
    await openSettings(page);
    await page.eval(`document.getElementById('setCleanup').click()`);
    await page.flush();
    assert.equal(
      await page.eval(`document.getElementById('appDialogText').textContent`),
      [
        'Найдены записи, которых нет на диске:',
        '',
        'записи без файла: 1',
        '• A1.zip — Проект 1 · 2.0 КБ',
        '',
        'Проекты без папки: 1',
        '• П — /gone',
        '',
        'Удалить только эти записи? Файлы не будут изменены. Записи, состояние которых проверить нельзя, не затрагиваются.',
      ].join('\n'),
    );
    await page.eval(`document.getElementById('appDialogOk').click()`);
    await page.flush();
    assert.deepEqual(
      await page.eval(
        `[document.getElementById('setCleanupResult').textContent, pageJournal.entries.at(-1).message, __reloads]`,
      ),
      [
        'Очистка записей: успешно.\nУдалены записи без файла: 1\n• A1.zip — Проект 1 · 2.0 КБ\n\nУдалены проекты: 1\n• П — /gone',
        'Очистка записей: 1 удалено',
        0,
      ],
    );
    await page.eval('__clock.advance(1500)');
    assert.equal(await page.eval('__reloads'), 1);
    await page.close();
  },
);

test(
  'the update check: retry later, an error, not set up, none; a skipped version; a mandatory update',
  { skip: skipBrowser },
  async () => {
    const page = await openPage({
      answers: {
        CheckUpdate: {
          value: { available: true, current: '1.0.76', version: '1.1.0', skipped: false, notes: 'Быстрее <b>всё</b>' },
        },
        LoadSettings: { value: { skipped_version: '1.1.0' } },
      },
    });
    const button = () =>
      page.eval(
        `document.getElementById('updateButton').hidden ? null : document.getElementById('updateButton').textContent`,
      );
    assert.equal(await button(), null, 'the automatic check hides the skipped version');
    const journal = () => page.eval(`pageJournal.entries.at(-1).message`);
    const cases = [
      [
        { retry_later: true },
        null,
        'Служба, где размещены обновления, временно ограничила проверки обновлений; повторите позже.',
      ],
      [{ error: 'timeout' }, null, 'Не удалось проверить обновления: timeout'],
      [{ disabled: true }, null, 'Обновления не настроены.'],
      [{ available: false }, null, 'Обновлений нет.'],
    ];
    for (const [info, shown, text] of cases) {
      await page.eval(`__mock.answer('CheckUpdate', { value: ${JSON.stringify(info)} })`);
      await page.eval(`void runMenuCommand('check-updates')`);
      await page.flush();
      if (info.retry_later) {
        assert.deepEqual(
          await page.eval(
            `[document.getElementById('appDialogTitle').textContent, document.getElementById('appDialogText').textContent]`,
          ),
          ['Проверка обновлений', text],
        );
        await page.eval(`document.getElementById('appDialogOk').click()`);
      }
      assert.equal(await journal(), text, JSON.stringify(info));
      assert.equal(await button(), shown);
    }
    // Manually the skipped version shows and opens the dialog.
    await page.eval(
      `__mock.answer('CheckUpdate', { value: { available: true, current: '1.0.76', version: '1.1.0', notes: 'Быстрее <b>всё</b>' } })`,
    );
    await page.eval(`void runMenuCommand('check-updates')`);
    await page.flush();
    assert.equal(await button(), 'Доступно обновление 1.1.0');
    assert.deepEqual(
      await page.eval(
        `[document.getElementById('updateDialog').hidden, document.getElementById('updateText').textContent, document.activeElement.id, document.querySelectorAll('#updateDialog b').length]`,
      ),
      [false, 'Текущая версия: 1.0.76\nНовая версия: 1.1.0\n\nЧто нового:\nБыстрее <b>всё</b>', 'updateInstall', 0],
    );
    // The sweep moves while the button shows.
    const sweep = () => page.eval(`document.getElementById('updateButton').style.getPropertyValue('--sweep')`);
    await page.eval('__clock.advance(450)');
    assert.equal(await sweep(), '90%');
    await page.eval(`document.getElementById('updateSkip').click()`);
    await page.flush();
    assert.deepEqual(await callsOf(page, ['SkipUpdate']), [['SkipUpdate', '1.1.0']]);
    assert.deepEqual([await button(), await page.eval(`document.getElementById('updateDialog').hidden`)], [null, true]);
    // A mandatory update: "Позже" and "Пропустить версию" stay disabled until an install fails.
    await page.eval(
      `__mock.answer('CheckUpdate', { value: { available: true, current: '1.0.76', version: '1.2.0', mandatory: true } })`,
    );
    await page.eval(`__mock.answer('InstallUpdate', { error: 'update: подпись не совпадает' })`);
    await page.eval(`void runMenuCommand('check-updates')`);
    await page.flush();
    const buttons = () =>
      page.eval(`['updateInstall', 'updateLater', 'updateSkip'].map((id) => document.getElementById(id).disabled)`);
    assert.deepEqual(await buttons(), [false, true, true]);
    assert.match(await page.eval(`document.getElementById('updateText').textContent`), /\n\nОбновление обязательно\.$/);
    await page.eval(`document.getElementById('updateDialog').click()`);
    assert.equal(
      await page.eval(`document.getElementById('updateDialog').hidden`),
      false,
      'the backdrop does not postpone a mandatory update',
    );
    await page.eval(`document.getElementById('updateInstall').click()`);
    await page.flush();
    assert.deepEqual(
      [await buttons(), await page.eval(`document.getElementById('updateResult').textContent`)],
      [[false, false, false], 'update: подпись не совпадает'],
    );
    await page.close();
  },
);

test('about: the program\'s data as text, "—" for empty values, copied as lines', { skip: skipBrowser }, async () => {
  const about = {
    title: 'Zandoric 1.0.76',
    version: '1.0.76',
    developer: 'Иван <i>Петров</i>',
    developer_latin: 'Ivan Petrov',
    email: '',
    machine: 'stand-1',
    environment_id: 'env-7',
    os: 'Debian 12',
    data_dir: '/home/u/.local/share/Zandoric',
    log_path: '/home/u/.local/share/Zandoric/zandoric.log',
    journal_dir: '',
    rights: '© 2026',
    notices_path: '',
  };
  const page = await openPage({ answers: { AboutInfo: { value: about } } });
  await page.eval(`document.getElementById('footerAbout').click()`);
  await page.flush();
  const r =
    await page.eval(`({ rows: [...document.querySelectorAll('#aboutDialog dd')].map((d) => [d.previousElementSibling.textContent, d.textContent, d.classList.contains('mono')]),
    notices: document.getElementById('aboutNotices').disabled, focus: document.activeElement.id, italics: document.querySelectorAll('#aboutDialog i').length })`);
  assert.deepEqual(r, {
    rows: [
      ['Версия', 'Zandoric 1.0.76', false],
      ['Разработчик', 'Иван <i>Петров</i> / Ivan Petrov', false],
      ['Почта поддержки', '—', false],
      ['Машина', 'stand-1 (env-7)', false],
      ['Среда', 'Debian 12', false],
      ['Данные', '/home/u/.local/share/Zandoric', true],
      ['Журнал приложения', '/home/u/.local/share/Zandoric/zandoric.log', true],
      ['Журнал действий', '—', true],
      ['Права', '© 2026', false],
    ],
    notices: true,
    focus: 'aboutClose',
    italics: 0,
  });
  await page.eval(`document.getElementById('aboutCopy').click()`);
  await page.flush();
  const [[, copied]] = await callsOf(page, ['CopyText']);
  assert.equal(
    copied,
    [
      'Zandoric 1.0.76',
      'Разработчик: Иван <i>Петров</i> / Ivan Petrov',
      'Почта поддержки: —',
      'Машина: stand-1 (env-7)',
      'Среда: Debian 12',
      'Данные: /home/u/.local/share/Zandoric',
      'Журнал приложения: /home/u/.local/share/Zandoric/zandoric.log',
      'Журнал действий: —',
      '© 2026',
    ].join('\n'),
  );
  assert.equal(await page.eval(`document.getElementById('aboutResult').textContent`), 'Сведения скопированы.');
  await page.close();
});

test('about: every button shows its whole text in each language', { skip: skipBrowser }, async () => {
  for (const language of ['ru', 'en', 'zh-CN']) {
    const page = await openPage({
      answers: {
        LoadSettings: { value: { language } },
        AboutInfo: { value: { title: 'Zandoric 1.0.76', notices_path: '/x' } },
      },
    });
    await page.eval(`document.getElementById('footerAbout').click()`);
    await page.flush();
    const cut = await page.eval(`[...document.querySelectorAll('#aboutDialog button')]
      .filter((b) => b.scrollWidth > b.clientWidth || b.scrollHeight > b.clientHeight).map((b) => b.id + ': ' + b.textContent)`);
    assert.deepEqual(cut, [], language);
    await page.close();
  }
});

test(
  'the settings and about cards are dragged by their heads and reopen at their place',
  { skip: skipBrowser },
  async () => {
    const page = await openPage({ answers: { AboutInfo: { value: { title: 'Zandoric 1.0.76' } } } });
    const mouse = (type, x, y) =>
      page.send('Input.dispatchMouseEvent', {
        type,
        x,
        y,
        button: 'left',
        buttons: type === 'mouseReleased' ? 0 : 1,
        clickCount: 1,
      });
    const where = (id) =>
      page.eval(
        `(() => { const r = document.getElementById('${id}').closest('.dialog-card').getBoundingClientRect(); return { x: Math.round(r.left), y: Math.round(r.top) }; })()`,
      );
    const seen = {};
    for (const [open, head, close] of [
      ['settingsButton', 'settingsTitle', 'setCancel'],
      ['footerAbout', 'aboutTitle', 'aboutClose'],
    ]) {
      await page.eval(`document.getElementById('${open}').click()`);
      await page.flush();
      const at = await where(head);
      const h = await page.eval(
        `(() => { const r = document.getElementById('${head}').getBoundingClientRect(); return { x: r.x + 20, y: r.y + 8 }; })()`,
      );
      await mouse('mousePressed', h.x, h.y);
      await mouse('mouseMoved', h.x - 40, h.y);
      await mouse('mouseReleased', h.x - 40, h.y);
      const moved = await where(head);
      await page.eval(`document.getElementById('${close}').click()`);
      await page.flush();
      await page.eval(`document.getElementById('${open}').click()`);
      await page.flush();
      seen[head] = { moved: [moved.x - at.x, moved.y - at.y], again: await where(head), at };
    }
    for (const [head, s] of Object.entries(seen)) {
      assert.deepEqual(s.moved, [-40, 0], head + ' is dragged by its head');
      assert.deepEqual(s.again, s.at, head + ' reopens at its place');
    }
    await page.close();
  },
);

test("a backup's result line is drawn again in the language switched to", { skip: skipBrowser }, async () => {
  const page = await openPage({
    answers: {
      CreateBackup: {
        value: { path: '/b/zandoric-20260115.db', size_bytes: 3 * 1048576, created_at: '2026-01-15T09:00:00Z' },
      },
    },
  });
  await openSettings(page);
  await page.eval(`document.getElementById('setBackupCreate').click()`);
  await page.flush();
  const line = () => page.eval(`document.getElementById('setBackupResult').textContent`);
  assert.equal(await line(), 'Бэкап: успешно.\n/b/zandoric-20260115.db · 3.0 МБ');
  await page.eval(`pageSettings.language = 'en'; applyLanguage()`);
  await page.flush();
  assert.equal(await line(), 'Backup: succeeded.\n/b/zandoric-20260115.db · 3.0 MB');
  await page.close();
});
