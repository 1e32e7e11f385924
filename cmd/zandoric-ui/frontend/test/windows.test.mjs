// The open-windows bar, the "Окна" menu and the sessions dialog.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { skipBrowser, usePageEnv } from './harness.mjs';
import { openCatalogue, catalogue, callsOf } from './catalogue.mjs';

const pages = usePageEnv(before, after);

const openPage = (options) => openCatalogue(pages.env, undefined, options);

const windows = [
  { project_id: '1', title: 'Один — Zandoric', path: '/w/one', page_id: 'p1', page_title: 'Основная', pid: 10 },
  {
    project_id: '4',
    title: '<img src=x onerror=window.__xss=1>',
    path: '/w/<b>four</b>',
    page_id: 'p1',
    page_title: 'Основная',
    pid: 11,
  },
  { project_id: '6', title: 'Шесть', path: '', page_id: '', page_title: '', pid: 12 },
];

const sessions = {
  last_startup_session_id: 's2',
  sessions: [
    {
      id: 's1',
      label: 'Утро',
      created_at: '2026-01-14T07:30:00Z',
      window_count: 2,
      missing: 1,
      project_titles: ['Один', '<i>Два</i>'],
      pinned: false,
    },
    {
      id: 's2',
      label: '',
      created_at: '2026-01-15T08:05:00Z',
      window_count: 0,
      missing: 0,
      project_titles: [],
      pinned: false,
    },
    {
      id: 's3',
      label: 'Закреплённая',
      created_at: '2026-01-10T10:00:00Z',
      window_count: 1,
      missing: 0,
      project_titles: ['Три'],
      pinned: true,
    },
  ],
};

test(
  'no open window: "Окна" disabled and the bar shows "—"; windows: chips as text, "Окна" enabled',
  { skip: skipBrowser },
  async () => {
    const page = await openPage({ answers: { OpenWindows: [{ value: [] }, { value: windows }] } });
    const bar = () =>
      page.eval(
        `[document.getElementById('openWindowsButton').disabled, [...document.getElementById('windowsChips').children].map((c) => [c.textContent, c.title || ''])]`,
      );
    assert.deepEqual(await bar(), [true, [['—', '']]]);
    await page.eval(`window.__zandoricEmit('windows-changed', null)`);
    await page.flush();
    assert.deepEqual(await bar(), [
      false,
      [
        ['Один — Zandoric', 'Один — Zandoric\n/w/one'],
        ['<img src=x onerror=window.__xss=1>', '<img src=x onerror=window.__xss=1>\n/w/<b>four</b>'],
        ['Шесть', 'Шесть'],
      ],
    ]);
    assert.equal(
      await page.eval(
        `document.querySelectorAll('#windowsBar img, #windowsBar b').length + (window.__xss === undefined ? 0 : 1)`,
      ),
      0,
    );
    await page.eval(`document.querySelectorAll('.window-chip')[1].click()`);
    await page.flush();
    assert.deepEqual(await callsOf(page, ['OpenWindow']), [['OpenWindow', '4']]);
    await page.close();
  },
);

test('the wheel moves the bar sideways and is consumed only when the bar moved', { skip: skipBrowser }, async () => {
  const many = [...Array(40).keys()].map((i) => ({
    project_id: String(i),
    title: 'Окно проекта номер ' + i,
    path: '/w/' + i,
  }));
  const page = await openPage({ answers: { OpenWindows: { value: many } } });
  const wheel = (init) =>
    page.eval(`(() => {
    const el = document.getElementById('windowsChips');
    const ev = new WheelEvent('wheel', Object.assign({ bubbles: true, cancelable: true }, ${JSON.stringify(init)}));
    el.dispatchEvent(ev);
    return [ev.defaultPrevented, el.scrollLeft];
  })()`);
  assert.deepEqual(await wheel({ deltaY: -100 }), [false, 0], 'at the start, up moves nothing');
  assert.deepEqual(await wheel({ deltaY: 100, deltaX: 10 }), [true, 100]);
  assert.deepEqual(await wheel({ deltaX: -30, deltaY: 5 }), [true, 70], 'the larger delta wins');
  assert.deepEqual(await wheel({ deltaY: 2, deltaMode: 1 }), [true, 102], '16 px a line');
  await page.close();
});

test(
  'the "Окна" menu: five arrangements, minimise and close all, each written to the journal',
  { skip: skipBrowser },
  async () => {
    const page = await openPage({
      answers: {
        OpenWindows: { value: windows },
        ArrangeWindows: [{ value: { count: 3, fallback: false } }, { value: { count: 3, fallback: true } }],
        MinimizeAllWindows: { value: { count: 3, fallback: false } },
        CloseAllWindows: { value: { count: 2, fallback: false } },
      },
    });
    const items = await page.eval(
      `(() => { const m = openArrangeMenu(); const r = [...m.children].map((c) => c.textContent || '—'); closePopup(); return r; })()`,
    );
    assert.deepEqual(items, [
      'Каскадом',
      'Каскадом по страницам',
      'Стопкой',
      'Рядом',
      'Сеткой',
      '—',
      'Свернуть все',
      'Закрыть все',
    ]);
    const choose = async (i) => {
      await page.eval(`(() => { openArrangeMenu(); document.querySelectorAll('.popup-item')[${i}].click(); })()`);
      await page.flush();
      return page.eval('pageJournal.entries.at(-1).message');
    };
    assert.equal(await choose(4), 'Окна проектов расположены: 3');
    assert.equal(
      await choose(1),
      'Окна проектов расположены: 3 · Окна не помещаются с читаемым размером — разложены каскадом.',
    );
    assert.equal(await choose(5), 'Окна проектов свёрнуты: 3');
    assert.equal(await choose(6), 'Окна проектов закрыты: 2');
    assert.deepEqual(
      (await callsOf(page, ['ArrangeWindows'])).map((c) => c[1]),
      ['grid', 'pages'],
    );
    await page.close();
  },
);

test(
  'the sessions dialog: lists, a label-less session by its time, pinning moves it to "Избранные"',
  { skip: skipBrowser },
  async () => {
    const page = await openPage({ answers: { OpenWindows: { value: windows }, Sessions: { value: sessions } } });
    await page.eval(`document.getElementById('sessionsButton').click()`);
    await page.flush();
    const rows = () =>
      page.eval(`[...document.querySelectorAll('#sessionList .session-row')].map((r) => [r.querySelector('.session-label').textContent,
    [...r.querySelectorAll('.chip')].map((c) => c.textContent), r.querySelector('.session-titles').textContent])`);
    const created = await page.eval(`new Date('2026-01-15T08:05:00Z').toLocaleString('ru')`);
    assert.deepEqual(await rows(), [
      ['Утро', ['окон: 2', 'нет: 1'], 'Один, <i>Два</i>'],
      [created, ['окон: 0', 'перед запуском'], 'проекты отсутствуют'],
    ]);
    assert.deepEqual(
      await page.eval(`[document.getElementById('sessListSaved').textContent, document.getElementById('sessListPinned').textContent, document.getElementById('sessTabWindows').textContent,
    document.getElementById('sessLastOwn').disabled, [...document.querySelectorAll('.session-row')[0].querySelectorAll('.session-icon')].map((b) => [b.textContent, b.title])]`),
      [
        'Сохранённые (2)',
        'Избранные (1)',
        'Открытые окна (3)',
        false,
        [
          ['☆', 'Перенести сессию в «Избранные»'],
          ['С', 'Закрыть текущие окна и открыть только окна сессии'],
          ['Р', 'Открыть окна сессии рядом с текущими'],
          ['✎', 'Переименовать'],
          ['✕', 'Удалить'],
        ],
      ],
    );
    // Rename pre-fills the creation time for a session without a label; the trimmed text is sent.
    await page.eval(`document.querySelectorAll('.session-row')[1].querySelector('[data-action="rename"]').click()`);
    await page.settle();
    assert.equal(await page.eval(`document.getElementById('appDialogInput').value`), created);
    await page.eval(
      `document.getElementById('appDialogInput').value = '  Вечер  '; document.getElementById('appDialogOk').click()`,
    );
    await page.flush();
    assert.deepEqual(await callsOf(page, ['RenameSession']), [['RenameSession', 's2', 'Вечер']]);
    // Pinning: the dialog moves to "Избранные" where the session now is.
    const pinnedNow = JSON.parse(JSON.stringify(sessions));
    pinnedNow.sessions[0].pinned = true;
    await page.eval(`__mock.answer('Sessions', { value: ${JSON.stringify(pinnedNow)} })`);
    await page.eval(`document.querySelectorAll('.session-row')[0].querySelector('[data-action="pin"]').click()`);
    await page.flush();
    assert.deepEqual(await callsOf(page, ['SetSessionPinned']), [['SetSessionPinned', 's1', true]]);
    assert.deepEqual(
      await page.eval(
        `[sessionsState.list, document.getElementById('sessionsResult').textContent, [...document.querySelectorAll('.session-label')].map((l) => l.textContent)]`,
      ),
      ['pinned', 'Сессия закреплена.', ['Утро', 'Закреплённая']],
    );
    assert.equal(
      await page.eval(`document.querySelectorAll('.session-row')[0].querySelector('[data-action="pin"]').textContent`),
      '★',
    );
    // The open windows grouped by page, the page-less under "Без страницы".
    await page.eval(`document.getElementById('sessTabWindows').click()`);
    assert.deepEqual(
      await page.eval(`[...document.getElementById('sessionWindows').children].map((n) => n.textContent)`),
      [
        'Сейчас открыты: 3',
        'Основная',
        'Один — Zandoric/w/one',
        '<img src=x onerror=window.__xss=1>/w/<b>four</b>',
        'Без страницы',
        'Шесть',
      ],
    );
    await page.close();
  },
);

test(
  "the sessions dialog's result line is drawn again in the language switched to",
  { skip: skipBrowser },
  async () => {
    const page = await openPage({
      answers: {
        OpenWindows: { value: windows },
        Sessions: { value: sessions },
        OpenSessionWithMode: {
          value: {
            session_id: 's1',
            label: 'Утро',
            mode: 'own',
            closed: 1,
            opened: 1,
            already_open: 0,
            missing: 1,
            failed: 0,
            items: [
              { project_id: '1', title: 'Один', status: 'opened' },
              { project_id: '7', title: 'Семь', status: 'missing' },
            ],
          },
        },
      },
    });
    await page.eval(`document.getElementById('sessionsButton').click()`);
    await page.flush();
    await page.eval(`document.querySelectorAll('.session-row')[0].querySelector('[data-action="own"]').click()`);
    await page.flush();
    const line = () => page.eval(`document.getElementById('sessionsResult').textContent`);
    assert.equal(
      await line(),
      'Закрыто текущих окон: 1\nОткрыто: 1, уже открыто: 0, пропущено: 1, ошибок: 0.\n• Семь — проект недоступен',
    );
    await page.eval(`pageSettings.language = 'en'; applyLanguage()`);
    await page.flush();
    assert.equal(
      await line(),
      'Current windows closed: 1\nOpened: 1, already open: 0, skipped: 1, errors: 0.\n• Семь — project unavailable',
    );
    assert.equal(await page.eval(`document.getElementById('sessionsDialog').hidden`), false);
    await page.eval(`pageSettings.language = 'zh-CN'; applyLanguage()`);
    await page.flush();
    assert.equal(
      await line(),
      '已关闭当前窗口：1\n已打开：1，已处于打开状态：0，已跳过：1，错误：0。\n• Семь — 项目不可用',
    );
    // A line written since by something else is not drawn over.
    await page.eval(
      `document.getElementById('sessionsResult').textContent = 'x'; pageSettings.language = 'en'; applyLanguage()`,
    );
    await page.flush();
    assert.equal(await line(), '');
    await page.close();
  },
);

test('one restore at a time; an "own" report starts with the windows it closed', { skip: skipBrowser }, async () => {
  const page = await openPage({ answers: { OpenWindows: { value: windows }, Sessions: { value: sessions } } });
  await page.eval(`document.getElementById('sessionsButton').click()`);
  await page.flush();
  await page.eval(`window.__routes.OpenSessionWithMode = () => new Promise((r) => { window.__restore = r; })`);
  await page.eval(
    `(() => { const row = document.querySelectorAll('.session-row')[0]; row.querySelector('[data-action="own"]').click(); row.querySelector('[data-action="alongside"]').click(); document.getElementById('sessLastOwn').click(); })()`,
  );
  await page.flush();
  assert.deepEqual(await callsOf(page, ['OpenSessionWithMode', 'RestoreLastSessionWithMode']), [
    ['OpenSessionWithMode', 's1', 'own'],
  ]);
  assert.equal(await page.eval(`document.getElementById('sessionsResult').textContent`), 'Восстанавливаю окна…');
  await page.eval(`window.__restore({ session_id: 's1', label: 'Утро', mode: 'own', closed: 3, opened: 1, already_open: 1, missing: 1, failed: 1, items: [
    { project_id: '1', title: 'Один', status: 'opened' }, { project_id: '2', title: '<i>Два</i>', status: 'already_open' },
    { project_id: '7', title: 'Семь', status: 'missing' }, { project_id: '3', title: 'Три', status: 'failed', error: 'window: процесс не запустился' }] })`);
  await page.flush();
  assert.equal(
    await page.eval(`document.getElementById('sessionsResult').textContent`),
    [
      'Закрыто текущих окон: 3',
      'Открыто: 1, уже открыто: 1, пропущено: 1, ошибок: 1.',
      '• <i>Два</i> — уже открыто',
      '• Семь — проект недоступен',
      '• Три — ошибка: window: процесс не запустился',
    ].join('\n'),
  );
  // Done: the next restore runs.
  await page.eval(
    `__mock.answer('RestoreLastSessionWithMode', { value: { mode: 'alongside', closed: 0, opened: 2, already_open: 0, missing: 0, failed: 0, items: [] } })`,
  );
  await page.eval(`document.getElementById('sessLastAlongside').click()`);
  await page.flush();
  assert.deepEqual(await callsOf(page, ['RestoreLastSessionWithMode']), [['RestoreLastSessionWithMode', 'alongside']]);
  assert.equal(
    await page.eval(`document.getElementById('sessionsResult').textContent`),
    'Открыто: 2, уже открыто: 0, пропущено: 0, ошибок: 0.',
  );
  // A failed Sessions goes to the result line; Escape closes.
  await page.eval(`__mock.answer('Sessions', { error: 'сессии: каталог занят' })`);
  await page.eval(`document.getElementById('sessRefresh').click()`);
  await page.flush();
  assert.equal(await page.eval(`document.getElementById('sessionsResult').textContent`), 'сессии: каталог занят');
  assert.equal(await page.eval(`document.getElementById('errorLine').hidden`), true);
  await page.eval(`document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))`);
  assert.equal(await page.eval(`document.getElementById('sessionsDialog').hidden`), true);
  await page.close();
});
