// The archive tab through the mock host: the request, the destination prompt, the open-file
// check, progress, the report, the quarantine bar, the dry runs and the folder statistics.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { skipBrowser, usePageEnv } from './harness.mjs';
import {
  openTabs,
  settleAll,
  text,
  calls,
  click,
  dialog,
  answerDialog,
  screenshot,
  markOutDirUnsaved,
} from './tabs_fixture.mjs';

const pages = usePageEnv(before, after);

const policy = {
  ProjectPolicy: { value: { trash_patterns: [], trash_exclude: [], ignore_patterns: ['*.bak', '*.tmp'] } },
};
const result = (over) =>
  Object.assign(
    {
      folder: 'PROJ_Line',
      archive: 'PROJ_Line_20260115_120000_stand-1_r1_dev.zip',
      dest_dir: '/home/user/work/PROJ_Line/0_bk_PROJ_Line',
      size_bytes: 3 * 1048576,
      files: 12,
      parts: 1,
      trash_status: '',
      trash_matched: 0,
      trash_bytes: 0,
      trash_error: '',
      trash_path: '',
      run_id: 'r1',
      copies: [],
    },
    over,
  );

test(
  'a run sends the thirteen keys, shows progress with parts and reports the batch',
  { skip: skipBrowser },
  async () => {
    const page = await openTabs(
      pages.env,
      Object.assign(
        {
          ArchiveProject: { hold: true },
          CheckOpenFiles: { value: { checked: 3, files: [] } },
          SetArchiveOutDir: { value: '/srv/out' },
        },
        policy,
      ),
      { outDir: '  /srv/out  ' },
    );
    await markOutDirUnsaved(page);
    await page.eval(`document.getElementById('archiveNote').value = 'перед пуском'`);
    await click(page, 'archiveButton');
    await settleAll(page);
    const [[request]] = await calls(page, 'ArchiveProject');
    assert.deepEqual(request, {
      ref: 'p1',
      folder_ids: ['f1'],
      level: 'normal',
      note: 'перед пуском',
      machine_alias: '',
      trash_patterns: [],
      trash_exclude: [],
      ignore_patterns: ['*.bak', '*.tmp'],
      part_size: 0,
      out_dir: '/srv/out',
      trash_keep: false,
      trash_delete: false,
      trash_delete_confirmed: false,
    });
    assert.equal(await page.eval(`document.getElementById('archiveButton').disabled`), true);
    assert.equal(
      await page.eval(`document.querySelector('#progressStrip .progress-text').textContent`),
      'Архивация: подготовка…',
    );
    assert.equal(
      await page.eval(`document.querySelector('#progressStrip .progress-summary').textContent`),
      'сжатие: обычное · части: одним ZIP · папок: 1 · игнор: 2 масок',
    );
    const progress = async (p) => {
      await page.eval(`window.__zandoricEmit('archive-progress', ${JSON.stringify(p)})`);
      return page.eval(
        `[document.querySelector('#progressStrip .progress-bar').dataset.value, document.querySelector('#progressStrip .progress-text').textContent]`,
      );
    };
    assert.deepEqual(await progress({ files: 5, total_files: 0, bytes: 1024, total_bytes: 0, part: 0, parts: 0 }), [
      '0',
      'Архивация: 5/0 файлов, 1.0 КБ',
    ]);
    assert.deepEqual(
      await progress({ files: 1, total_files: 3, bytes: 2 * 1048576, total_bytes: 0, part: 2, parts: 3 }),
      ['33', 'Архивация: 1/3 файлов, 2.0 МБ · часть 2/3'],
    );
    assert.deepEqual(await progress({ files: 3, total_files: 3, bytes: 10, total_bytes: 0, part: 0, parts: 2 }), [
      '100',
      'Архивация: 3/3 файлов, 10 Б · часть 1/2',
    ]);
    await page.eval(
      `__mock.release('ArchiveProject', { value: ${JSON.stringify([
        result({
          trash_status: 'recycled',
          trash_matched: 4,
          trash_bytes: 2048,
          copies: [{ id: 'c1', storage_id: 's1', dest: '/media/usb/PROJ', status: 'pending', files: 0, size_bytes: 0 }],
        }),
        result({
          folder: 'Docs',
          archive: 'Docs_set',
          parts: 3,
          run_id: 'r2',
          trash_status: 'kept',
          trash_matched: 1,
          trash_bytes: 10,
          copies: [
            {
              id: 'c2',
              storage_id: 's1',
              dest: '/media/usb/PROJ',
              status: 'failed',
              error: 'нет места',
              files: 0,
              size_bytes: 0,
            },
            { id: 'c3', storage_id: 's2', dest: '/mnt/nas', status: 'ok', files: 7, size_bytes: 1048576 },
          ],
        }),
      ])} })`,
    );
    await settleAll(page, 12);
    assert.deepEqual(await calls(page, 'SetArchiveOutDir'), [['p1', '/srv/out']]);
    assert.equal(await page.eval('projectTabs.outDirUnsaved()'), false);
    assert.equal(await page.eval('__reselects'), 1);
    assert.equal(
      await text(page, 'archiveResult'),
      [
        'Архивация: успешно.',
        'PROJ_Line: отправлен в корзину (4 файлов, 2.0 КБ)',
        'Docs: оставлен в карантине (1 файлов, 10 Б)',
        'PROJ_Line → /media/usb/PROJ: в очереди на отправку',
        'Docs → /media/usb/PROJ: ошибка — нет места',
        'Docs → /mnt/nas (7 файлов, 1.0 МБ)',
        'Создано архивов: 2 — PROJ_Line_20260115_120000_stand-1_r1_dev.zip, Docs_set (3 частей)',
        'Папка: /home/user/work/PROJ_Line/0_bk_PROJ_Line',
      ].join('\n'),
    );
    assert.equal(await page.eval(`document.getElementById('progressStrip').hidden`), true);
    assert.equal(await page.eval(`document.getElementById('archiveButton').disabled`), false);
    assert.equal(await page.eval(`document.getElementById('journal').dataset.open`), '1');
    // The quarantine bar offers only the kept folder.
    assert.deepEqual(
      await page.eval(
        `[...document.querySelectorAll('#trashQuarantineBar .quarantine-row')].map((r) => r.dataset.runId)`,
      ),
      ['r2'],
    );
    await page.eval(`document.querySelector('#trashQuarantineBar .quarantine-row button:nth-of-type(2)').click()`);
    await settleAll(page);
    assert.deepEqual(await calls(page, 'KeepTrash'), [['r2']]);
    assert.match(await text(page, 'archiveResult'), /^Карантин оставлен; файлы не возвращены\.$/);
    await page.close();
  },
);

test('the quarantine bar shows only "recycle_failed" and "kept"', { skip: skipBrowser }, async () => {
  const page = await openTabs(pages.env, {});
  const statuses = [
    'none',
    'skipped',
    'pending',
    'recycled',
    'recycle_failed',
    'kept',
    'restored',
    'restore_failed',
    'deleted',
    'delete_failed',
  ];
  await page.eval(
    `showQuarantineActions(${JSON.stringify(statuses.map((s, i) => ({ folder: 'F' + i, run_id: 'r' + i, trash_status: s })))})`,
  );
  assert.deepEqual(
    await page.eval(
      `[...document.querySelectorAll('#trashQuarantineBar .quarantine-row span')].map((s) => s.textContent)`,
    ),
    ['F4:', 'F5:'],
  );
  await page.eval(`showQuarantineActions([{ folder: 'X', run_id: '', trash_status: 'kept' }])`);
  assert.equal(await page.eval(`document.getElementById('trashQuarantineBar').hidden`), true);
  await page.close();
});

test('cleanup status words, exclusions capped at 100 and the failure report', { skip: skipBrowser }, async () => {
  const excluded = Array.from({ length: 150 }, (_, i) => ({
    folder: i % 2 ? 'PROJ_Line' : '',
    path: 'tmp/f' + i + '.bak',
    reason: ['ignore', 'delete', 'profile', 'unselected', 'mask'][i % 5],
  }));
  const statuses = [
    'none',
    'skipped',
    'pending',
    'recycled',
    'recycle_failed',
    'kept',
    'restored',
    'restore_failed',
    'deleted',
    'delete_failed',
    'odd',
  ];
  const page = await openTabs(pages.env, {
    ArchiveProject: [
      {
        value: [
          result({ excluded, warnings: ['FAT32: большой файл'] }),
          ...statuses.map((s, i) =>
            result({ folder: 'F' + i, archive: 'F' + i + '.zip', trash_status: s, trash_matched: 1, trash_bytes: 1 }),
          ),
        ],
      },
      { error: 'PROJ_Line: папка назначения содержит архивы другого проекта: /srv/out' },
    ],
  });
  await click(page, 'archiveButton');
  await settleAll(page, 12);
  const lines = (await text(page, 'archiveResult')).split('\n');
  assert.equal(lines[1], 'Исключено правилами: 150');
  assert.equal(lines[2], '  tmp/f0.bak — игнор');
  assert.equal(lines[3], '  PROJ_Line/tmp/f1.bak — удаление');
  assert.equal(lines[4], '  tmp/f2.bak — профиль проекта');
  assert.equal(lines[5], '  PROJ_Line/tmp/f3.bak — папка не выбрана');
  assert.equal(lines[6], '  tmp/f4.bak — игнор');
  assert.equal(lines[102], '… ещё 50');
  assert.equal(lines[103], '  ! FAT32: большой файл');
  assert.deepEqual(
    lines.slice(104, 115).map((l) => l.replace(/^F\d+: /, '')),
    [
      'мусора нет (1 файлов, 1 Б)',
      'сбор пропущен (нет гарантированной корзины) (1 файлов, 1 Б)',
      'в карантине (1 файлов, 1 Б)',
      'отправлен в корзину (1 файлов, 1 Б)',
      'корзина не удалась, карантин сохранён (1 файлов, 1 Б)',
      'оставлен в карантине (1 файлов, 1 Б)',
      'файлы возвращены (1 файлов, 1 Б)',
      'не удалось вернуть файлы (1 файлов, 1 Б)',
      'удалён безвозвратно (1 файлов, 1 Б)',
      'удаление не удалось, часть файлов осталась (1 файлов, 1 Б)',
      'odd (1 файлов, 1 Б)',
    ],
  );
  await click(page, 'archiveButton');
  await settleAll(page, 12);
  assert.equal(
    await text(page, 'archiveResult'),
    'Архивация: ошибка.\nPROJ_Line: папка назначения содержит архивы другого проекта: /srv/out',
  );
  assert.equal(await text(page, 'errorLine'), 'PROJ_Line: папка назначения содержит архивы другого проекта: /srv/out');
  assert.equal(await page.eval(`document.getElementById('progressStrip').hidden`), true);
  await page.close();
});

test('no project or no ticked folder gives the message and calls nothing', { skip: skipBrowser }, async () => {
  const cases = [
    { name: 'no project', select: false, ticked: ['f1'], message: 'Сначала выберите проект.' },
    { name: 'no folder', select: true, ticked: [], message: 'Отметьте хотя бы одну папку проекта.' },
  ];
  for (const c of cases) {
    const page = await openTabs(pages.env, {}, { select: c.select, ticked: c.ticked });
    for (const id of ['archiveButton', 'archiveExcludedButton', 'archivePartsButton']) {
      await page.eval(`document.getElementById('errorLine').textContent = ''`);
      await click(page, id);
      await settleAll(page);
      assert.equal(await text(page, 'errorLine'), c.message, c.name + ' ' + id);
    }
    const methods = await page.eval('__mock.methods()');
    for (const m of [
      'CheckOpenFiles',
      'ArchiveProject',
      'PreviewArchiveExclusions',
      'PreviewParts',
      'EnsureProjectArchiveFolder',
      'PickFolder',
    ]) {
      assert.equal(methods.includes(m), false, c.name + ': ' + m);
    }
    await page.close();
  }
});

test(
  'an empty archive folder: creation offered, refused creation opens the picker, a cancelled picker ends the run',
  { skip: skipBrowser },
  async () => {
    const page = await openTabs(
      pages.env,
      {
        PickFolder: [{ value: '' }, { value: '/srv/picked' }],
        EnsureProjectArchiveFolder: { error: 'папка архивов: permission denied' },
      },
      { outDir: '' },
    );
    await page.eval(`document.getElementById('archiveOutDir').value = ''`);
    await click(page, 'archiveButton');
    await settleAll(page);
    const d = await dialog(page);
    assert.deepEqual(
      [d.kind, d.title, d.text, d.ok, d.cancel],
      [
        'info',
        'Папка архивов',
        'Папка архивов не найдена. Создать 0_bk_PROJ_Line рядом с проектом?',
        'Создать',
        'Выбрать другую…',
      ],
    );
    await answerDialog(page, false);
    assert.deepEqual(await calls(page, 'PickFolder'), [['']]);
    assert.equal(await text(page, 'archiveResult'), 'Архивация отменена: папка архивов не выбрана.');
    assert.deepEqual(
      (await page.eval('__mock.methods()')).filter((m) =>
        ['CheckOpenFiles', 'ArchiveProject', 'EnsureProjectArchiveFolder'].includes(m),
      ),
      [],
    );
    // Creation refused by the program: asked again, then the picker, whose folder is marked unsaved.
    await click(page, 'archiveButton');
    await settleAll(page);
    await answerDialog(page, true);
    const again = await dialog(page);
    assert.equal(
      again.text,
      'Не удалось создать 0_bk_PROJ_Line в проекте: папка архивов: доступ запрещён. Выбрать другую папку?',
    );
    assert.deepEqual([again.ok, again.kind], ['Выбрать другую…', 'warning']);
    await answerDialog(page, true);
    // The picked folder goes into the request and is saved once the run succeeded.
    const runs = await calls(page, 'ArchiveProject');
    assert.equal(runs.length, 1);
    assert.equal(runs[0][0].out_dir, '/srv/picked');
    assert.deepEqual(await calls(page, 'SetArchiveOutDir'), [['p1', '/srv/picked']]);
    assert.equal(await page.eval('projectTabs.outDirUnsaved()'), false);
    await page.close();
  },
);

test(
  'the offered folder is named after the workspace, "project" when it has no name',
  { skip: skipBrowser },
  async () => {
    for (const [ws, folder] of [
      ['/home/user/work/Станция 2/', '0_bk_Станция 2'],
      ['/', '0_bk_project'],
    ]) {
      const page = await openTabs(pages.env, {}, { outDir: '', workspace: ws });
      await click(page, 'archiveButton');
      await settleAll(page);
      assert.equal((await dialog(page)).text, 'Папка архивов не найдена. Создать ' + folder + ' рядом с проектом?');
      await page.close();
    }
  },
);

test(
  'nine open files list eight and "… ещё 1"; refusing ends the run, a failed check counts as none',
  { skip: skipBrowser },
  async () => {
    // The reasons the program gives.
    const reasons = ['lock-файл', 'TIA: проект открыт (.info)', 'файл занят другим приложением'];
    const files = Array.from({ length: 9 }, (_, i) => ({
      path: '/home/user/work/PROJ_Line/doc' + i + '.xlsx',
      reason: reasons[i % 3],
    }));
    const page = await openTabs(pages.env, {
      CheckOpenFiles: [{ value: { checked: 20, files } }, { error: 'проверка открытых файлов PROJ_Line: нет доступа' }],
      ArchiveProject: { value: [] },
    });
    await click(page, 'archiveButton');
    await settleAll(page);
    const d = await dialog(page);
    assert.equal(d.title, 'Открытые файлы');
    assert.equal(d.ok, 'Продолжить');
    assert.equal(
      d.text,
      'Возможно, открыты файлы:\n' +
        files
          .slice(0, 8)
          .map((f) => '• ' + f.path + ' — ' + f.reason)
          .join('\n') +
        '\n… ещё 1\n\nСохраните и закройте их: архив фиксирует состояние на диске.\nПродолжить?',
    );
    await answerDialog(page, false);
    assert.equal((await calls(page, 'ArchiveProject')).length, 0);
    assert.equal(await page.eval(`document.getElementById('archiveButton').disabled`), false);
    await click(page, 'archiveButton');
    await settleAll(page, 10);
    assert.equal((await calls(page, 'ArchiveProject')).length, 1, 'a failed check does not block');
    await page.close();
  },
);

test("the open files before a run name the program's reasons in English", { skip: skipBrowser }, async () => {
  const reasons = ['lock-файл', 'TIA: проект открыт (.info)', 'файл занят другим приложением'];
  const files = reasons.map((reason, i) => ({ path: '/home/user/work/PROJ_Line/doc' + i + '.xlsx', reason }));
  const page = await openTabs(pages.env, {
    LoadSettings: { value: { language: 'en' } },
    CheckOpenFiles: { value: { checked: 3, files } },
    ArchiveProject: { value: [] },
  });
  await click(page, 'archiveButton');
  await settleAll(page);
  const d = await dialog(page);
  const listed = d.text.split('\n').filter((l) => l.startsWith('• '));
  assert.deepEqual(
    listed,
    ['lock file', 'The TIA project is open (.info).', 'The file is in use by another application.'].map(
      (r, i) => '• ' + files[i].path + ' — ' + r,
    ),
  );
  await answerDialog(page, false);
  await page.close();
});

test('the exclusion list: none, 500 lines of 501 with the copy button', { skip: skipBrowser }, async () => {
  const many = Array.from({ length: 501 }, (_, i) => ({
    folder: 'PROJ_Line',
    path: 'IM/x' + i,
    dir: i === 0,
    reason: 'ignore',
  }));
  const page = await openTabs(
    pages.env,
    Object.assign({ PreviewArchiveExclusions: [{ value: [] }, { value: many }] }, policy),
    { outDir: ' /srv/out ' },
  );
  await click(page, 'archiveExcludedButton');
  await settleAll(page);
  let d = await dialog(page);
  assert.deepEqual(
    [d.kind, d.title, d.text, d.ok, d.copy],
    ['info', 'Исключенные из архива', 'Действующие правила не исключают файлы и папки.', 'Закрыть', false],
  );
  await answerDialog(page, true);
  await click(page, 'archiveExcludedButton');
  await settleAll(page);
  d = await dialog(page);
  const lines = d.text.split('\n');
  assert.equal(lines[0], 'Не войдут в архив: 501.');
  assert.equal(lines[1], '');
  assert.equal(lines[2], 'PROJ_Line/IM/x0 — игнор');
  assert.equal(lines.length, 503);
  assert.equal(lines[502], '… ещё 1.');
  assert.equal(d.copy, true);
  const [request] = (await calls(page, 'PreviewArchiveExclusions'))[1];
  assert.equal(Object.keys(request).length, 13);
  assert.deepEqual(request.ignore_patterns, ['*.bak', '*.tmp']);
  await page.close();
});

test(
  'the parts check: one ZIP needs none, a part set lists its parts, a failure is shown',
  { skip: skipBrowser },
  async () => {
    const preview = {
      folders: [
        {
          folder: 'PROJ_Line',
          files: 40,
          parts: 2,
          part_size: 9437184,
          total_bytes: 15 * 1048576,
          largest_part: 9 * 1048576,
          part_items: [
            { index: 1, size_bytes: 9 * 1048576, files: 30, names: ['a.ap17', 'b.dat'], more: 28 },
            { index: 2, size_bytes: 6 * 1048576, files: 10, names: ['z.bin'] },
          ],
        },
        { folder: 'Docs', error: 'Docs: частей 25 — больше 20' },
      ],
      total_parts: 2,
      warnings: ['часть больше FAT32'],
    };
    const page = await openTabs(pages.env, {
      PreviewParts: [{ value: preview }, { error: 'preview: размер части должен быть положительным' }],
    });
    await click(page, 'archiveParamsToggle');
    assert.equal(await text(page, 'archiveParamsToggle'), 'Скрыть параметры');
    await click(page, 'archivePartsButton');
    await settleAll(page);
    assert.equal(
      await text(page, 'archivePartsResult'),
      'Части: без изменений.\nВыбран один ZIP — деление на части не нужно.',
    );
    assert.equal((await calls(page, 'PreviewParts')).length, 0);
    await page.eval(
      `(() => { const s = document.getElementById('partSelect'); s.value = '9437184'; s.dispatchEvent(new Event('change')); })()`,
    );
    await settleAll(page);
    assert.deepEqual(await calls(page, 'SetArchiveOptions'), [['p1', 'normal', 9437184]]);
    assert.equal(await text(page, 'archiveParamsSummary'), 'Параметры: Обычно · части до 9 МБ · Папка проекта');
    await click(page, 'archivePartsButton');
    await settleAll(page);
    assert.deepEqual(await calls(page, 'PreviewParts'), [['p1', ['f1'], 'normal', 9437184, []]]);
    assert.equal(
      await text(page, 'archivePartsResult'),
      [
        'Части: успешно.',
        'PROJ_Line: частей 2, файлов 40, оценка 15.0 МБ (максимальная часть 9.0 МБ)',
        '    часть 1: 9.0 МБ, файлов 30 — a.ap17, b.dat … ещё 28',
        '    часть 2: 6.0 МБ, файлов 10 — z.bin',
        'Docs: ошибка — Docs: частей 25 — больше 20',
        '  ! часть больше FAT32',
      ].join('\n'),
    );
    await click(page, 'archivePartsButton');
    await settleAll(page);
    assert.equal(
      await text(page, 'archivePartsResult'),
      'Части: ошибка.\npreview: размер части должен быть положительным',
    );
    await page.close();
  },
);

test('the summary, the name variant and its hints', { skip: skipBrowser }, async () => {
  const page = await openTabs(
    pages.env,
    Object.assign(
      { SetArchiveNameMode: [{ value: 'workspace_folder' }, { error: 'неизвестный режим имени архива "x"' }] },
      policy,
    ),
    {
      proj: { id: 'p1', archive_level: 'max', archive_part_size: 104857600, archive_name_mode: 'folder' },
    },
  );
  assert.equal(
    await text(page, 'archiveParamsSummary'),
    'Параметры: Максимум · части до 100 МБ · игнор: 2 · Папка проекта',
  );
  assert.match(await text(page, 'archiveNameHint'), /^Образец: PROJECT_FOLDER_YYYYMMDD/);
  const choose = (v) =>
    page.eval(
      `(() => { const s = document.getElementById('archiveNameMode'); s.value = '${v}'; s.dispatchEvent(new Event('change')); })()`,
    );
  await choose('workspace_folder');
  await settleAll(page);
  assert.equal(
    await text(page, 'archiveParamsSummary'),
    'Параметры: Максимум · части до 100 МБ · игнор: 2 · Рабочая папка + папка проекта',
  );
  assert.match(await text(page, 'archiveNameHint'), /^Образец: WORKSPACE_FOLDER_PROJECT_FOLDER_/);
  assert.equal(
    await page.eval(`document.getElementById('journalLast').textContent`),
    'архив: Имя архива: Рабочая папка + папка проекта',
  );
  await choose('folder');
  await settleAll(page);
  assert.equal(
    await page.eval(`document.getElementById('archiveNameMode').value`),
    'workspace_folder',
    'a refusal sets the confirmed variant back',
  );
  await page.eval(`projectTabs.workspace = '/'; renderNameHint()`);
  assert.match(await text(page, 'archiveNameHint'), /у рабочей папки нет имени/);
  await page.close();
});

test('defaults from the settings when the project has no level of its own', { skip: skipBrowser }, async () => {
  const page = await openTabs(pages.env, {
    LoadSettings: { value: { default_level: 'fast', default_part_size: 9437184 } },
  });
  assert.equal(
    await page.eval(
      `[document.getElementById('archiveLevel').value, document.getElementById('partSelect').value].join('|')`,
    ),
    'fast|9437184',
  );
  assert.equal(await text(page, 'archiveParamsSummary'), 'Параметры: Быстро · части до 9 МБ · Папка проекта');
  await page.close();
});

test(
  'folder statistics: chips, warnings, the field filled, "папка архивов не найдена" silent',
  { skip: skipBrowser },
  async () => {
    const stats = {
      path: '/home/user/work/PROJ_Line/0_bk_PROJ_Line',
      exists: true,
      our_archives: 4,
      valid_archives: 3,
      sidecars: 5,
      mismatched: 1,
      unknown: 0,
      foreign_files: 2,
      total_files: 11,
      total_bytes: 1,
      free_bytes: 53687091200,
      volume_bytes: 107374182400,
      problems: ['<b>битый</b>.zip: CRC'],
      warnings: ['мало места'],
    };
    const page = await openTabs(
      pages.env,
      { ArchiveFolder: [{ value: stats }, { error: 'Папка архивов не найдена: /x' }, { error: 'ресурс не отвечает' }] },
      { outDir: '' },
    );
    assert.equal(await page.eval(`document.getElementById('archiveOutDir').value`), stats.path);
    assert.deepEqual(
      await page.eval(
        `[...document.querySelectorAll('#archiveStats .chip')].map((c) => (c.classList.contains('warn') ? '!' : '') + c.textContent)`,
      ),
      [
        'наших: 4',
        'валидных: 3',
        'sidecar: 5',
        '!чужого проекта: 1',
        'чужих: 2',
        'файлов: 11',
        'свободно: 50.0 ГБ / 100.0 ГБ',
      ],
    );
    assert.deepEqual(
      await page.eval(`[...document.querySelectorAll('#archiveStatsLines div')].map((d) => d.textContent)`),
      ['! <b>битый</b>.zip: CRC', '! мало места'],
    );
    // The tab's chips look like every chip of the page: 17 px high, 11 px text.
    assert.deepEqual(
      await page.eval(`(() => { const r = document.querySelector('#archiveStats .chip').getBoundingClientRect(); const c = getComputedStyle(document.querySelector('#archiveStats .chip'));
    return [r.height, c.fontSize]; })()`),
      [17, '11px'],
    );
    await page.eval('loadFolderStats()');
    await settleAll(page);
    assert.equal(await page.eval(`document.getElementById('archiveStats').hidden`), true);
    assert.equal(await text(page, 'errorLine'), '');
    await page.eval('loadFolderStats()');
    await settleAll(page);
    assert.equal(await text(page, 'errorLine'), 'ресурс не отвечает');
    await page.close();
  },
);

test('screenshot of the tab after a run', { skip: skipBrowser }, async () => {
  const runs = [
    {
      run_id: 'r2',
      folder: 'PROJ_Line',
      foreign: false,
      created_at: '2026-01-15T11:58:00+03:00',
      status: 'ok',
      level: 'normal',
      parts: 1,
      files: 12,
      size_bytes: 3145728,
      archive: 'PROJ_Line_20260115_115800_stand-1_r2_dev.zip',
      archive_path: '/home/user/work/PROJ_Line/0_bk_PROJ_Line/PROJ_Line_20260115_115800_stand-1_r2_dev.zip',
      file_exists: true,
      note: 'перед пуском',
      copies: 1,
      pending_copies: 1,
    },
    {
      run_id: 'r1',
      folder: 'PROJ_Line',
      foreign: false,
      created_at: '2026-01-02T10:00:00+03:00',
      status: 'failed',
      level: 'normal',
      parts: 0,
      files: 0,
      size_bytes: 0,
      archive: 'PROJ_Line_20260102_100000_stand-1_r1_dev.zip',
      archive_path: '',
      file_exists: false,
      note: '',
      copies: 0,
      pending_copies: 0,
    },
  ];
  const page = await openTabs(
    pages.env,
    Object.assign(
      {
        Archives: { value: runs },
        ArchiveProject: { value: [result({ trash_status: 'recycled', trash_matched: 3, trash_bytes: 4096 })] },
        ArchiveFolder: {
          value: {
            path: '/home/user/work/PROJ_Line/0_bk_PROJ_Line',
            exists: true,
            our_archives: 2,
            valid_archives: 1,
            sidecars: 2,
            foreign_files: 0,
            total_files: 4,
            free_bytes: 53687091200,
            volume_bytes: 107374182400,
          },
        },
      },
      policy,
    ),
  );
  await click(page, 'archiveButton');
  await settleAll(page, 12);
  await screenshot(page, 'archive-tab-after-run.png');
  await page.close();
});

test(
  'the native menu\'s "archive-now" switches to the tab and archives the ticked folders',
  { skip: skipBrowser },
  async () => {
    const page = await openTabs(pages.env, { ArchiveProject: { value: [] } });
    await page.eval(`window.__shown = []; projectTabs.showTab = (name) => window.__shown.push(name)`);
    await page.eval(`window.__zandoricEmit('menu', 'archive-now')`);
    await settleAll(page, 10);
    assert.deepEqual(await page.eval('__shown'), ['archive']);
    assert.deepEqual(
      (await page.eval('__mock.methods()')).filter((m) => ['CheckOpenFiles', 'ArchiveProject'].includes(m)),
      ['CheckOpenFiles', 'ArchiveProject'],
    );
    await page.close();
  },
);

test(
  'in the details panel: its panes, opened-project hooks, loaders, selection and unsaved flag',
  { skip: skipBrowser },
  async () => {
    const view = (outDir) => ({
      project: { id: 'p9', title: 'Z', archive_level: 'max', archive_out_dir: outDir },
      path: '/home/user/work/Z',
      path_missing: false,
      folders: [
        { id: 'f7', name: 'A_V01', rel_path: 'A_V01', state: 'active', archive_selected: true },
        { id: 'f8', name: 'B_V01', rel_path: 'B_V01', state: 'active', archive_selected: false },
      ],
    });
    const page = await pages.env.open({
      answers: {
        OpenProject: [{ value: view('') }, { value: view('/srv/picked') }],
        PickFolder: { value: '/srv/picked' },
        ArchiveProject: { value: [] },
        SetArchiveOutDir: { value: '/srv/picked' },
        ArchiveFolder: { error: 'папка архивов не найдена: /home/user/work/Z/0_bk_Z' },
      },
    });
    await page.eval('pageBooted');
    assert.equal(
      await page.eval(
        `detailsPane('archive').contains(document.getElementById('archiveButton')) && detailsPane('trash').contains(document.getElementById('trashTemplateSelect'))`,
      ),
      true,
    );
    assert.equal(
      await page.eval(`document.querySelectorAll('#archiveOutDir, #progressStrip, #archiveResult').length`),
      3,
    );
    await page.eval(`selectProject('p9')`);
    await settleAll(page);
    assert.equal(
      await page.eval(
        'projectTabs.projectId + "|" + projectTabs.workspace + "|" + document.getElementById("archiveLevel").value',
      ),
      'p9|/home/user/work/Z|max',
    );
    // The panel's selection ran each tab's loader once, by its name.
    for (const m of ['Archives', 'ArchiveFolder', 'TrashTemplates', 'TrashRules', 'ProjectPolicy'])
      assert.deepEqual(
        (await calls(page, m)).map((a) => a[0]),
        ['p9'],
        m,
      );
    assert.equal(await text(page, 'errorLine'), '');
    // The panel's ticked folder goes into the run; the folder picked for it is the panel's unsaved field until the run saved it.
    await page.eval(`showDetailsTab('archive')`);
    await click(page, 'archiveButton');
    await settleAll(page);
    await answerDialog(page, false); // "Выбрать другую…"
    await settleAll(page, 10);
    const [[request]] = await calls(page, 'ArchiveProject');
    assert.deepEqual([request.ref, request.folder_ids, request.out_dir], ['p9', ['f7'], '/srv/picked']);
    assert.deepEqual(await calls(page, 'SetArchiveOutDir'), [['p9', '/srv/picked']]);
    assert.deepEqual(
      await page.eval('[details.outDirDirty, details.outDirSaved, document.getElementById("archiveOutDir").value]'),
      [false, '/srv/picked', '/srv/picked'],
    );
    // Selected again after the run through the panel, which reloads every tab.
    assert.deepEqual(await calls(page, 'OpenProject'), [['p9'], ['p9']]);
    assert.equal((await calls(page, 'Archives')).length, 2);
    await page.close();
  },
);

test(
  'the run just made is in sight when the archive ends, above the journal that opens over the panel',
  { skip: skipBrowser },
  async () => {
    const run = (id, day) => ({
      run_id: id,
      folder: 'PROJ_Line',
      foreign: false,
      created_at: `2026-01-${day}T10:00:00+03:00`,
      status: 'ok',
      level: 'normal',
      parts: 1,
      files: 12,
      size_bytes: 3145728,
      archive: `PROJ_Line_${id}.zip`,
      archive_path: `/home/user/work/PROJ_Line/0_bk_PROJ_Line/PROJ_Line_${id}.zip`,
      file_exists: true,
      note: '',
      copies: 0,
      pending_copies: 0,
    });
    const page = await openTabs(
      pages.env,
      Object.assign(
        {
          Archives: [{ value: [run('r0', '02')] }, { value: [run('r1', '15'), run('r0', '02')] }],
          ArchiveProject: { hold: true },
        },
        policy,
      ),
    );
    await page.send('Emulation.setDeviceMetricsOverride', {
      width: 1200,
      height: 720,
      deviceScaleFactor: 1,
      mobile: false,
    });
    await click(page, 'archiveButton');
    await settleAll(page);
    await page.eval(`__mock.release('ArchiveProject', { value: [${JSON.stringify(result())}] })`);
    await settleAll(page, 12);
    const r = await page.eval(`(() => {
    const box = (e) => e.getBoundingClientRect();
    const row = document.querySelector('#historyBody tr[data-run-id="r1"]');
    return { open: !document.getElementById('journalBody').hidden, row: row && box(row).toJSON(), pane: box(document.getElementById('details')).toJSON(),
      cover: box(document.getElementById('journalBody')).top };
  })()`);
    assert.equal(r.open, true);
    assert.ok(r.row, 'the new run is listed');
    assert.ok(r.row.top >= r.pane.top && r.row.bottom <= r.cover, JSON.stringify(r));
    await page.close();
  },
);

test("the parts check's result line is drawn again in the language switched to", { skip: skipBrowser }, async () => {
  const page = await openTabs(pages.env, {});
  await click(page, 'archivePartsButton');
  await settleAll(page);
  assert.equal(
    await text(page, 'archivePartsResult'),
    'Части: без изменений.\nВыбран один ZIP — деление на части не нужно.',
  );
  await page.eval(`pageSettings.language = 'en'; applyLanguage()`);
  await settleAll(page);
  assert.equal(
    await text(page, 'archivePartsResult'),
    'Parts: no changes.\nOne ZIP is chosen — no splitting into parts is needed.',
  );
  await page.close();
});
