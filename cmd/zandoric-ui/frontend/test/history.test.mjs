// The archive history through the mock host: period, foreign switch and grouping, row texts,
// the shared selection and context menu, the manifest view, the restore and the refresh.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { skipBrowser, usePageEnv } from './harness.mjs';
import { openTabs, settleAll, text, calls, click, dialog, answerDialog, screenshot } from './tabs_fixture.mjs';

const pages = usePageEnv(before, after);

// The fake clock stands at 2026-01-15 12:00 in Moscow.
const run = (over) =>
  Object.assign(
    {
      run_id: 'r1',
      folder: 'PROJ_Line',
      foreign: false,
      created_at: '2026-01-14T10:00:00+03:00',
      status: 'ok',
      level: 'normal',
      parts: 1,
      files: 12,
      size_bytes: 3145728,
      archive: 'PROJ_Line_r1.zip',
      archive_path: '/home/user/work/PROJ_Line/0_bk_PROJ_Line/PROJ_Line_r1.zip',
      file_exists: true,
      file_checked_at: '2026-01-15T12:00:00+03:00',
      note: '',
      copies: 0,
      pending_copies: 0,
    },
    over,
  );
const foreign = (over) =>
  run(
    Object.assign(
      {
        run_id: 'foreign:old/readme.txt',
        folder: 'readme.txt',
        foreign: true,
        status: 'foreign',
        level: '',
        parts: 0,
        files: 0,
        size_bytes: 2048,
        archive: 'readme.txt',
        created_at: '2025-03-01T09:00:00+03:00',
        note: 'внешний файл',
      },
      over,
    ),
  );

const rowsShown = (page) =>
  page.eval(`[...document.querySelectorAll('#historyBody tr')].map((r) => r.classList.contains('history-group') ? '# ' + r.textContent
  : (r.classList.contains('history-empty') ? '= ' + r.textContent : (r.classList.contains('selected') ? '* ' : '  ') + r.firstChild.firstChild.textContent))`);
const choose = (page, id, value) =>
  page.eval(
    `(() => { const s = document.getElementById('${id}'); s.value = '${value}'; s.dispatchEvent(new Event('change')); })()`,
  );
const tick = (page, id, on) =>
  page.eval(
    `(() => { const s = document.getElementById('${id}'); s.checked = ${on}; s.dispatchEvent(new Event('change')); })()`,
  );

test(
  'period, foreign switch and grouping: "week" keeps foreign rows, choices are stored and restored',
  { skip: skipBrowser },
  async () => {
    const rows = [
      run({ run_id: 'r3', archive: 'new.zip', created_at: '2026-01-14T10:00:00+03:00' }),
      run({ run_id: 'r2', archive: 'older.zip', created_at: '2025-12-20T10:00:00+03:00' }),
      foreign(),
    ];
    const page = await openTabs(pages.env, { Archives: { value: rows } });
    assert.deepEqual(await rowsShown(page), ['# Январь 2026 г.', '* new.zip', '# Декабрь 2025 г.', '  older.zip']);
    await choose(page, 'historyPeriod', 'week');
    await tick(page, 'historyShowForeign', true);
    await choose(page, 'historyGroup', 'none');
    assert.deepEqual(await rowsShown(page), ['* new.zip', '  readme.txt']);
    assert.deepEqual(
      await page.eval(
        `['zandoric.archiveGroup', 'zandoric.archivePeriod', 'zandoric.archiveShowForeign'].map((k) => localStorage.getItem(k))`,
      ),
      ['none', 'week', '1'],
    );
    assert.equal((await calls(page, 'Archives')).length, 1, 'a choice redraws without reloading');
    await page.close();
    const again = await openTabs(
      pages.env,
      { Archives: { value: rows } },
      {
        storage: {
          'zandoric.archiveGroup': 'week',
          'zandoric.archivePeriod': 'month',
          'zandoric.archiveShowForeign': '1',
        },
      },
    );
    assert.deepEqual(
      await again.eval(
        `['historyGroup', 'historyPeriod'].map((id) => document.getElementById(id).value).concat(document.getElementById('historyShowForeign').checked)`,
      ),
      ['week', 'month', true],
    );
    await again.close();
  },
);

test(
  'grouping by week puts 31 December and 1 January of one week under one heading',
  { skip: skipBrowser },
  async () => {
    const rows = [
      run({ run_id: 'r3', archive: 'jan1.zip', created_at: '2026-01-01T10:00:00+03:00' }),
      run({ run_id: 'r2', archive: 'dec31.zip', created_at: '2025-12-31T23:30:00+03:00' }),
      run({ run_id: 'r1', archive: 'dec28.zip', created_at: '2025-12-28T10:00:00+03:00' }),
      run({ run_id: 'r0', archive: 'nodate.zip', created_at: 'когда-то' }),
    ];
    const page = await openTabs(
      pages.env,
      { Archives: { value: rows } },
      { storage: { 'zandoric.archiveGroup': 'week' } },
    );
    assert.deepEqual(await rowsShown(page), [
      '# Неделя 1: 29 дек. — 4 янв. 2026',
      '* jan1.zip',
      '  dec31.zip',
      '# Неделя 52: 22 дек. — 28 дек. 2025',
      '  dec28.zip',
      '# Без даты',
      '  nodate.zip',
    ]);
    await page.close();
  },
);

test('empty texts and the selection line', { skip: skipBrowser }, async () => {
  const page = await openTabs(pages.env, {
    Archives: [{ value: [] }, { value: [run({ created_at: '2025-01-01T10:00:00+03:00' }), foreign()] }],
  });
  assert.deepEqual(await rowsShown(page), ['= Архивов пока нет. Выберите папки проекта и нажмите «Архивировать».']);
  assert.equal(await text(page, 'historySelection'), 'Выберите архив в списке');
  assert.equal(await page.eval(`document.getElementById('historyHint').hidden`), true);
  await page.eval('loadArchiveHistory()');
  await settleAll(page);
  await choose(page, 'historyPeriod', 'month');
  assert.deepEqual(await rowsShown(page), ['= За выбранный период архивов нет.']);
  assert.equal(await page.eval('selectedRunId()'), '');
  await choose(page, 'historyPeriod', 'all');
  assert.equal(await page.eval('selectedRunId()'), 'r1');
  assert.equal(await text(page, 'historySelection'), 'PROJ_Line_r1.zip · 01.01 10:00 · успешно · файлов: 12 · 3.0 МБ');
  await page.close();
});

test(
  'row texts: note mark, chips, tooltip and description; a failed run disables manifest and restore',
  { skip: skipBrowser },
  async () => {
    const rows = [
      run({
        run_id: 'r2',
        archive: 'set_r2',
        parts: 3,
        copies: 2,
        pending_copies: 1,
        note: '<img src=x onerror=alert(1)>',
      }),
      run({
        run_id: 'r1',
        archive: '',
        folder: 'Docs',
        status: 'failed',
        file_exists: false,
        created_at: '2026-01-13T10:00:00+03:00',
      }),
      foreign(),
    ];
    const page = await openTabs(
      pages.env,
      { Archives: { value: rows } },
      { storage: { 'zandoric.archiveShowForeign': '1', 'zandoric.archiveGroup': 'none' } },
    );
    const info =
      await page.eval(`[...document.querySelectorAll('#historyBody tr.history-row')].map((r) => (r.dispatchEvent(new PointerEvent('pointerover', { bubbles: true })), {
    note: r.querySelector('.note-mark') ? r.querySelector('.note-mark').title : '', chips: [...r.querySelectorAll('.chip')].map((c) => c.textContent),
    title: r.title, imgs: r.querySelectorAll('img').length }))`);
    assert.deepEqual(info[0], {
      note: 'Примечание к архиву: <img src=x onerror=alert(1)>',
      chips: [],
      imgs: 0,
      title:
        'set_r2\n14.01 10:00 · успешно · файлов: 12 · 3.0 МБ · частей: 3 · копий: 2 (в очереди: 1)\nПКМ — копировать имя или путь',
    });
    assert.deepEqual(info[1].chips, ['файл не найден']);
    assert.equal(
      info[1].title,
      'Docs\n13.01 10:00 · ошибка · файлов: 12 · 3.0 МБ\nФайл архива не найден на диске: запись устарела, архив удалён или перемещён.\nПКМ — копировать имя или путь',
    );
    assert.deepEqual([info[2].note, info[2].chips], ['', ['чужой']]);
    assert.equal(info[2].title.split('\n')[1], '01.03 09:00 · чужой · 0.0 МБ');
    assert.deepEqual(
      await page.eval(
        `[document.getElementById('historyManifest').disabled, document.getElementById('historyRestore').disabled]`,
      ),
      [false, false],
    );
    await page.eval(`document.querySelector('#historyBody tr[data-run-id="r1"]').click()`);
    assert.equal(await page.eval('selectedRunId()'), 'r1');
    assert.deepEqual(
      await page.eval(
        `[document.getElementById('historyManifest').disabled, document.getElementById('historyRestore').disabled]`,
      ),
      [true, true],
    );
    // Enter on a row selects it too, and another screen's selection marks the row here.
    await page.eval(
      `document.querySelector('#historyBody tr[data-run-id="r2"]').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))`,
    );
    assert.equal(await page.eval(`document.querySelector('#historyBody tr.selected').dataset.runId`), 'r2');
    await page.eval(`setSelectedRun('foreign:old/readme.txt')`);
    assert.equal(
      await page.eval(`document.querySelector('#historyBody tr.selected').dataset.runId`),
      'foreign:old/readme.txt',
    );
    await page.close();
  },
);

test(
  'the context menu: copies, the folder by the last "/", a gone file offers deletion, a refusal keeps the row',
  { skip: skipBrowser },
  async () => {
    const rows = [
      run({ run_id: 'r2', archive_path: '/srv/out/a\\b/PROJ_Line_r2.zip', archive: 'PROJ_Line_r2.zip' }),
      run({ run_id: 'r1', archive: 'gone.zip', archive_path: '/srv/out/gone.zip', file_exists: false }),
    ];
    const page = await openTabs(
      pages.env,
      {
        Archives: { value: rows },
        DeleteArchiveRecord: { error: 'файл архива есть на диске: /srv/out/gone.zip; запись не удалена' },
      },
      { storage: { 'zandoric.archiveGroup': 'none' } },
    );
    const menu = (id) =>
      page.eval(`(() => { const r = document.querySelector('#historyBody tr[data-run-id="${id}"]').getBoundingClientRect();
    document.querySelector('#historyBody tr[data-run-id="${id}"]').dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: r.left + 5, clientY: r.top + 5 }));
    return [...document.querySelectorAll('.popup > *')].map((e) => e.classList.contains('popup-divider') ? '—' : e.textContent); })()`);
    const pick = async (label) => {
      await page.eval(
        `[...document.querySelectorAll('.popup-item')].find((b) => b.textContent === ${JSON.stringify(label)}).click()`,
      );
      await settleAll(page);
    };
    assert.deepEqual(await menu('r2'), [
      'Копировать имя',
      'Копировать путь',
      'Копировать путь и имя',
      '—',
      'Открыть папку',
      'Показать в папке',
    ]);
    await pick('Копировать путь');
    await menu('r2');
    await pick('Копировать путь и имя');
    await menu('r2');
    await pick('Показать в папке');
    assert.deepEqual(await calls(page, 'CopyText'), [['/srv/out/a\\b'], ['/srv/out/a\\b/PROJ_Line_r2.zip']]);
    assert.deepEqual(await calls(page, 'ShowArchiveInFolder'), [['/srv/out/a\\b/PROJ_Line_r2.zip']]);
    assert.equal(
      await page.eval(`document.getElementById('journalLast').textContent`),
      'копия: Путь и имя: /srv/out/a\\b/PROJ_Line_r2.zip',
    );
    assert.deepEqual(await menu('r1'), [
      'Копировать имя',
      'Копировать путь',
      'Копировать путь и имя',
      '—',
      'Открыть папку',
      '—',
      'Удалить запись без файла…',
    ]);
    await pick('Удалить запись без файла…');
    const d = await dialog(page);
    assert.deepEqual(
      [d.kind, d.title, d.ok, d.text],
      [
        'danger',
        'Удалить запись',
        'Удалить',
        'Удалить запись об архиве?\n\ngone.zip\n\nФайла на диске нет; запись и её копии будут удалены.',
      ],
    );
    await answerDialog(page, true);
    assert.deepEqual(await calls(page, 'DeleteArchiveRecord'), [['p1', 'r1']]);
    assert.equal(await text(page, 'errorLine'), 'файл архива есть на диске: /srv/out/gone.zip; запись не удалена');
    assert.deepEqual(await rowsShown(page), ['* PROJ_Line_r2.zip', '  gone.zip']);
    assert.equal((await calls(page, 'Archives')).length, 1, 'a refused deletion reloads nothing');
    // Accepted: the history and the delivery table reload.
    await page.eval(
      `__mock.answer('DeleteArchiveRecord', { value: null }); __mock.answer('Archives', { value: ${JSON.stringify(rows.slice(0, 1))} }); window.__deliveryReloads = 0; projectTabs.reloadDelivery = () => { window.__deliveryReloads++; }`,
    );
    await menu('r1');
    await pick('Удалить запись без файла…');
    await answerDialog(page, true);
    assert.deepEqual(await rowsShown(page), ['* PROJ_Line_r2.zip']);
    assert.equal(await page.eval('__deliveryReloads'), 1);
    assert.equal(
      await page.eval(`document.getElementById('journalLast').textContent`),
      'архив: Удалена запись без файла: gone.zip',
    );
    await page.close();
  },
);

const single = {
  kind: 'single',
  run_id: 'r1',
  workspace: 'PROJ_Line',
  project_folder: 'PROJ_Line',
  machine: 'stand-1',
  created_at: '2026-01-14T07:00:00Z',
  archive: 'PROJ_Line_r1.zip',
  size_bytes: 3145728,
  sha256: 'ab'.repeat(32),
  files: 2,
  parts: 1,
  note_file: 'PROJ_Line_r1.note.txt',
  file_list: [
    { path: 'main.ap17', size_bytes: 2048 },
    { path: 'IM/<b>x</b>.txt', size_bytes: 10 },
  ],
};
const partset = {
  kind: 'partset',
  run_id: 'r2',
  workspace: 'WS',
  project_folder: 'PROJ_Line',
  machine: '',
  machine_alias: 'стенд',
  created_at: '2026-01-14T07:00:00Z',
  archive: 'PROJ_Line_r2',
  size_bytes: 20 * 1048576,
  sha256: '',
  files: 3,
  parts: 2,
  part_list: [
    { index: 1, name: 'PROJ_Line_r2.part01.zip', size_bytes: 9437184, sha256: 'cd'.repeat(32), files: 2 },
    { index: 2, name: 'PROJ_Line_r2.part02.zip', size_bytes: 1048576, sha256: '', files: 1 },
  ],
  file_list: [
    { path: 'a.bin', size_bytes: 5000000, part: 1 },
    { path: 'b.bin', size_bytes: 1048576, part: 2 },
  ],
  warnings: ['часть 2: размер не сверен'],
};

test(
  'manifest lines for a single archive and a part set; a stale answer is dropped',
  { skip: skipBrowser },
  async () => {
    const rows = [run({ run_id: 'r2', archive: 'PROJ_Line_r2', parts: 2 }), run({ run_id: 'r1' })];
    const page = await openTabs(
      pages.env,
      { Archives: { value: rows }, ArchiveManifest: [{ value: partset }, { hold: true }] },
      { storage: { 'zandoric.archiveGroup': 'none' } },
    );
    await click(page, 'historyManifest');
    await settleAll(page);
    assert.equal(
      await text(page, 'archiveManifest'),
      [
        'Архив: PROJ_Line_r2 (комплект)',
        'Запуск: r2',
        'Проект: WS / PROJ_Line',
        'Машина: — (стенд)',
        'Создан: 14.01 10:00',
        'Файлов: 3, размер: 20.0 МБ, частей: 2',
        'SHA-256: по частям (см. ниже)',
        '  часть 1: PROJ_Line_r2.part01.zip, 9.0 МБ, файлов 2',
        '    SHA-256: ' + 'cd'.repeat(32),
        '  часть 2: PROJ_Line_r2.part02.zip, 1.0 МБ, файлов 1',
        '',
        'Файлы:',
        '  a.bin — 4.8 МБ (часть 1)',
        '  b.bin — 1.0 МБ (часть 2)',
        '  ! часть 2: размер не сверен',
      ].join('\n'),
    );
    // Another row hides the manifest; its answer arriving after the selection moved on is dropped.
    await page.eval(`document.querySelector('#historyBody tr[data-run-id="r1"]').click()`);
    assert.equal(await page.eval(`document.getElementById('archiveManifest').hidden`), true);
    await click(page, 'historyManifest');
    await settleAll(page);
    await page.eval(`document.querySelector('#historyBody tr[data-run-id="r2"]').click()`);
    await page.eval(`__mock.release('ArchiveManifest', { value: ${JSON.stringify(single)} })`);
    await settleAll(page);
    assert.equal(await page.eval(`document.getElementById('archiveManifest').hidden`), true);
    await page.eval(
      `document.querySelector('#historyBody tr[data-run-id="r1"]').click(); __mock.answer('ArchiveManifest', { value: ${JSON.stringify(single)} })`,
    );
    await click(page, 'historyManifest');
    await settleAll(page);
    assert.equal(
      await text(page, 'archiveManifest'),
      [
        'Архив: PROJ_Line_r1.zip (один ZIP)',
        'Запуск: r1',
        'Проект: PROJ_Line / PROJ_Line',
        'Машина: stand-1',
        'Создан: 14.01 10:00',
        'Файлов: 2, размер: 3.0 МБ',
        'SHA-256: ' + 'ab'.repeat(32),
        'Примечание: PROJ_Line_r1.note.txt',
        '',
        'Файлы:',
        '  main.ap17 — 2.0 КБ',
        '  IM/<b>x</b>.txt — 10 Б',
      ].join('\n'),
    );
    await screenshot(page, 'archive-manifest.png');
    await page.close();
  },
);

// Below a long history the manifest opens in sight: the panel scrolls down to it.
test("the manifest opens within the panel's visible part under a long history", { skip: skipBrowser }, async () => {
  const rows = Array.from({ length: 40 }, (_, i) =>
    run({ run_id: 'r' + (i + 1), archive: 'PROJ_Line_r' + (i + 1) + '.zip' }),
  );
  const page = await openTabs(
    pages.env,
    { Archives: { value: rows }, ArchiveManifest: { value: single } },
    { storage: { 'zandoric.archiveGroup': 'none' } },
  );
  await page.send('Emulation.setDeviceMetricsOverride', {
    width: 1000,
    height: 700,
    deviceScaleFactor: 1,
    mobile: false,
  });
  await page.eval(`document.querySelector('#historyBody tr[data-run-id="r1"]').click()`);
  await click(page, 'historyManifest');
  await settleAll(page);
  const seen = await page.eval(`(() => {
    const v = document.getElementById('archiveManifest').getBoundingClientRect();
    const p = document.getElementById('details').getBoundingClientRect();
    return [v.height > 0, v.top >= p.top, v.bottom <= p.bottom + 1, document.getElementById('details').scrollTop > 0];
  })()`);
  assert.deepEqual(seen, [true, true, true, true]);
  await page.close();
});

async function startRestore(page) {
  await click(page, 'historyRestore');
  await settleAll(page);
  const d = await dialog(page);
  await answerDialog(page, true);
  return d;
}

test(
  'restore: the confirmation, percentage from bytes else files, "частей 2 из 3" and "SHA-256 проверен."',
  { skip: skipBrowser },
  async () => {
    const page = await openTabs(pages.env, {
      Archives: { value: [run({ parts: 3, archive: 'PROJ_Line_r1' })] },
      PickRestoreFolder: [{ value: '' }, { value: '/home/user/restore' }],
      RestoreArchiveRun: { hold: true },
    });
    await click(page, 'historyRestore');
    await settleAll(page);
    assert.equal((await dialog(page)).open, false, 'no folder ends it');
    const d = await startRestore(page);
    assert.deepEqual(
      [d.kind, d.title, d.ok, d.text],
      [
        'warning',
        'Распаковка архива',
        'Распаковать',
        'Распаковать архив?\n\nАрхив: PROJ_Line_r1\nКуда: /home/user/restore\n\nВнутри будет создана папка с именем архива.',
      ],
    );
    assert.deepEqual(await calls(page, 'RestoreArchiveRun'), [['r1', '/home/user/restore', { partial: false }]]);
    assert.deepEqual(
      await page.eval(
        `[document.getElementById('historyManifest').disabled, document.getElementById('historyRestore').disabled]`,
      ),
      [true, true],
    );
    const progress = async (p) => {
      await page.eval(`window.__zandoricEmit('restore-progress', ${JSON.stringify(p)})`);
      return page.eval(
        `[document.querySelector('#progressStrip .progress-bar').dataset.value, document.querySelector('#progressStrip .progress-text').textContent]`,
      );
    };
    assert.deepEqual(
      await progress({ files: 1, total_files: 10, bytes: 3 * 1048576, total_bytes: 4 * 1048576, part: 2, parts: 3 }),
      ['75', 'Распаковка: 1 из 10 · 3.0 МБ · часть 2 из 3'],
    );
    assert.deepEqual(await progress({ files: 4, total_files: 10, bytes: 100, total_bytes: 0, part: 0, parts: 1 }), [
      '40',
      'Распаковка: 4 из 10 · 100 Б',
    ]);
    assert.deepEqual(await progress({ files: 4, total_files: 0, bytes: 100, total_bytes: 0 }), [
      '0',
      'Распаковка: 4 из 0 · 100 Б',
    ]);
    await page.eval(
      `__mock.release('RestoreArchiveRun', { value: { target: '/home/user/restore/PROJ_Line_r1', files: 10, size_bytes: 5242880, parts: 2, total_parts: 3, missing_parts: [], warnings: ['x'] } })`,
    );
    await settleAll(page);
    assert.equal(
      await text(page, 'archiveResult'),
      'Распаковка архива: успешно.\nРаспаковано: 10 файлов, 5.0 МБ, частей 2 из 3\n  папка: /home/user/restore/PROJ_Line_r1\nSHA-256 проверен.\n  ! x',
    );
    assert.equal(await page.eval(`document.getElementById('progressStrip').hidden`), true);
    assert.deepEqual(
      await page.eval(
        `[document.getElementById('historyManifest').disabled, document.getElementById('historyRestore').disabled]`,
      ),
      [false, false],
    );
    await page.close();
  },
);

test('restore: only the "missing_part" code offers the partial restore', { skip: skipBrowser }, async () => {
  const cases = [
    {
      name: 'code missing_part',
      first: { error: 'restore: пропущена часть 2: PROJ_Line_r1.part02.zip', code: 'missing_part' },
      offer: true,
    },
    { name: 'the words without the code', first: { error: 'restore: пропущена часть 2' }, offer: false },
    { name: 'an occupied target', first: { error: 'restore: папка назначения: file exists' }, offer: false },
  ];
  for (const c of cases) {
    const page = await openTabs(pages.env, {
      Archives: { value: [run({ parts: 3, archive: 'PROJ_Line_r1' })] },
      PickRestoreFolder: { value: '/home/user/restore' },
      RestoreArchiveRun: [
        c.first,
        {
          value: {
            target: '/home/user/restore/PROJ_Line_r1',
            files: 6,
            size_bytes: 1048576,
            parts: 2,
            total_parts: 3,
            missing_parts: [2],
            warnings: ['часть 2 отсутствует'],
          },
        },
      ],
    });
    await startRestore(page);
    const d = await dialog(page);
    assert.equal(d.open, c.offer, c.name);
    if (c.offer) {
      assert.deepEqual(
        [d.title, d.ok, d.text],
        [
          'Распаковка',
          'Распаковать части',
          'Полная распаковка не удалась:\n' + c.first.error + '\n\nРаспаковать доступные части?',
        ],
      );
      await page.send('Emulation.setDeviceMetricsOverride', {
        width: 1200,
        height: 900,
        deviceScaleFactor: 1,
        mobile: false,
      });
      await screenshot(page, 'archive-partial-dialog.png');
      await answerDialog(page, true);
      assert.deepEqual(
        (await calls(page, 'RestoreArchiveRun')).map((a) => a[2]),
        [{ partial: false }, { partial: true }],
      );
      assert.equal(
        await text(page, 'archiveResult'),
        'Распаковка архива: частично.\nРаспаковано: 6 файлов, 1.0 МБ, частей 2 из 3\n  папка: /home/user/restore/PROJ_Line_r1\nSHA-256 проверен.\n  ! часть 2 отсутствует',
      );
    } else {
      assert.equal(
        await text(page, 'archiveResult'),
        'Распаковка архива: отменено.\nПолная распаковка не удалась; части не распакованы.',
        c.name,
      );
      assert.equal(await text(page, 'errorLine'), c.first.error.replace('file exists', 'file exists'));
      assert.equal((await calls(page, 'RestoreArchiveRun')).length, 1);
    }
    assert.equal(await page.eval(`document.getElementById('progressStrip').hidden`), true, c.name);
    await page.close();
  }
});

test('the history refresh: texts, warnings to the journal, reloads; a failure', { skip: skipBrowser }, async () => {
  const page = await openTabs(pages.env, {
    ImportArchives: [
      { value: { imported: 0, existing: 4, skipped: 1, warnings: ['old.zip: нет project_id/workspace, пропущен'] } },
      { value: { imported: 2, existing: 4, skipped: 0 } },
      { error: 'папка архивов недоступна: /srv/out' },
    ],
  });
  await tick(page, 'archiveVerify', true);
  await click(page, 'historyRefreshButton');
  await settleAll(page);
  assert.deepEqual(await calls(page, 'ImportArchives'), [['p1', { verify: true }]]);
  assert.equal(
    await text(page, 'archiveResult'),
    'История обновлена: новых архивов нет, в истории уже 4\nПропущено: 1\n  ! old.zip: нет project_id/workspace, пропущен',
  );
  assert.equal(
    await page.eval(
      `pageJournal.entries.some((e) => e.level === 'warn' && e.message === 'old.zip: нет project_id/workspace, пропущен')`,
    ),
    true,
  );
  assert.equal(await page.eval(`document.getElementById('journal').dataset.open`), '1');
  assert.equal((await calls(page, 'Archives')).length, 2);
  assert.equal((await calls(page, 'ArchiveFolder')).length, 2);
  await click(page, 'historyRefreshButton');
  await settleAll(page);
  assert.equal(await text(page, 'archiveResult'), 'История обновлена: добавлено 2, уже было 4, пропущено 0');
  await click(page, 'historyRefreshButton');
  await settleAll(page);
  assert.equal(await text(page, 'archiveResult'), 'Обновить историю: ошибка.\nпапка архивов недоступна: /srv/out');
  await page.close();
});

test('in English the tabs, the summary and the month headings follow the language', { skip: skipBrowser }, async () => {
  const page = await openTabs(pages.env, { Archives: { value: [run()] } });
  await page.eval(`pageSettings.language = 'en'; applyLanguage()`);
  assert.equal(await text(page, 'archiveButton'), 'Archive');
  assert.equal(await text(page, 'archiveParamsSummary'), 'Options: Normal · one ZIP · Project folder');
  assert.deepEqual((await rowsShown(page))[0], '# January 2026');
  assert.equal(await page.eval(`document.getElementById('trashPolicyBox').textContent`), 'Template not applied');
  await page.close();
});
