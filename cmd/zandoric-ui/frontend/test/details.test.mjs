// The details panel: selection order and loads, the header, the actions, the project folders
// and the archive-folder field, the tab strip; and the top bar's attention.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { skipBrowser, usePageEnv } from './harness.mjs';
import { openCatalogue, catalogue, callsOf, hold, release } from './catalogue.mjs';

const pages = usePageEnv(before, after);

const openBoard = (cat, options) => openCatalogue(pages.env, cat, options);

// Stand-ins for the other tabs' screens: each loader calls one method of the program, the
// send queue's and the storages' two (the receive queue and the hub status load with them).
const loaders = `(() => {
  const l = (name, method, then) => {
    window[name] = (id) => bridge.call(method, id).then((v) => (then ? bridge.call(then, id) : v));
  };
  l('loadArchiveHistory', 'Archives'); l('loadSendQueue', 'SendQueue', 'ReceiveQueue');
  l('loadDeliveryTable', 'Delivery'); l('loadStorages', 'Storages', 'HubStatus');
  l('loadFolderStats', 'ArchiveFolderStats'); l('loadReport', 'Report');
  l('loadCleanupTemplates', 'CleanupTemplates'); l('loadCleanupRules', 'CleanupRules'); l('loadCleanupPolicy', 'CleanupPolicy');
})()`;
const tabMethods = [
  'Archives',
  'SendQueue',
  'ReceiveQueue',
  'Delivery',
  'Storages',
  'HubStatus',
  'ArchiveFolderStats',
  'Report',
  'CleanupTemplates',
  'CleanupRules',
  'CleanupPolicy',
];

const folders = [
  { id: '11', name: 'src', rel_path: 'src', version: '1.2', state: 'active', archive_selected: true },
  { id: '12', name: 'gone', rel_path: 'gone', state: 'missing', archive_selected: true },
  { id: '13', name: 'old', rel_path: 'old', state: 'legacy', archive_selected: false },
  { id: '14', name: 'other', rel_path: 'x/other', state: 'foreign', archive_selected: false },
  { id: '15', name: 'docs', rel_path: 'doc/s', state: 'active', archive_selected: false },
];

test('selecting A and then B shows only B even when A answers last', { skip: skipBrowser }, async () => {
  const page = await openBoard();
  await hold(page, 'OpenProject');
  await page.eval(`void selectProject('1'); void selectProject('2')`);
  await page.flush();
  await release(page, 'OpenProject', '2', {
    project: { id: '2', title: 'Два', status: 'act', pintable_id: 'p1' },
    path: '/w/two',
    folders: [],
  });
  await page.flush();
  await release(page, 'OpenProject', '1', {
    project: { id: '1', title: 'Один', status: 'dev', pintable_id: 'p1' },
    path: '/w/one',
    path_missing: true,
    folders,
  });
  await page.flush();
  const r = await page.eval(`({ id: projectSelection.id, status: document.getElementById('statusButton').textContent,
    selected: [...document.querySelectorAll('.tile.selected')].map((t) => t.dataset.id), missing: document.getElementById('pathMissingLine').hidden,
    folders: document.querySelectorAll('.folder-row').length })`);
  assert.deepEqual(r, { id: '2', status: 'в работе', selected: ['2'], missing: true, folders: 0 });
  await page.close();
});

test(
  'with the archive tab active the history loads first and alone, then every other tab together',
  { skip: skipBrowser },
  async () => {
    const page = await openBoard(catalogue({ details: { 1: { folders } } }));
    await page.eval(loaders);
    await page.eval(`showDetailsTab('archive')`);
    await hold(page, 'Archives');
    await page.eval(`void selectProject('1')`);
    await page.flush();
    assert.deepEqual(await callsOf(page, tabMethods), [['Archives', '1']]);
    assert.equal(await page.eval(`document.querySelector('#pane-archive .loading-row').textContent`), 'Загрузка…');
    await release(page, 'Archives', '1', []);
    await page.flush();
    const calls = (await callsOf(page, tabMethods)).map((c) => c[0]);
    assert.equal(calls[0], 'Archives');
    assert.deepEqual(
      calls.slice(1).sort(),
      [
        'ArchiveFolderStats',
        'CleanupPolicy',
        'CleanupRules',
        'CleanupTemplates',
        'Delivery',
        'HubStatus',
        'ReceiveQueue',
        'SendQueue',
        'Storages',
      ],
      'the report waits for its tab',
    );
    assert.ok(
      calls.indexOf('SendQueue') < calls.indexOf('ReceiveQueue') &&
        calls.indexOf('CleanupTemplates') < calls.indexOf('CleanupRules'),
    );
    assert.equal(await page.eval(`document.querySelector('#pane-archive .loading-row')`), null);
    const traces = await page.eval(
      `__mock.calls.filter((c) => c.method === 'Trace').map((c) => c.args[0].replace(/ -?\\d+/g, ' N'))`,
    );
    assert.deepEqual(traces, [
      'select start N',
      'open done N',
      'paint done N archive',
      'active done archive N',
      'parallel done N',
    ]);
    // Switching to the reports tab loads the report.
    await page.eval(`showDetailsTab('reports')`);
    await page.flush();
    assert.deepEqual(await callsOf(page, ['Report']), [['Report', '1']]);
    await page.close();
  },
);

test(
  'a selection moves the mark on the old and new tiles only, and the active tab loads without waiting for a paint',
  { skip: skipBrowser },
  async () => {
    const page = await openBoard();
    await page.eval(loaders);
    await page.eval(`showDetailsTab('archive')`);
    await page.eval(`void selectProject('1')`);
    await page.flush();
    // From here the page never paints; every change under the board is noted.
    await page.eval(`window.__changed = [];
    new MutationObserver((list) => { for (const m of list) { const tile = m.type === 'childList' ? null : m.target.closest('.tile'); window.__changed.push(tile ? tile.dataset.id : 'board'); } })
      .observe(document.querySelector('.tiles'), { childList: true, subtree: true, attributes: true, characterData: true });
    window.requestAnimationFrame = () => 0;
    __mock.calls.length = 0;`);
    await page.eval(`void selectProject('2')`);
    await page.flush();
    const r =
      await page.eval(`({ changed: [...new Set(__changed)].sort(), selected: [...document.querySelectorAll('.tile.selected')].map((t) => t.dataset.id),
    pressed: [...document.querySelectorAll('.tile[aria-pressed="true"]')].map((t) => t.dataset.id),
    traces: __mock.calls.filter((c) => c.method === 'Trace').map((c) => c.args[0].replace(/ -?\\d+/g, ' N')) })`);
    assert.deepEqual(r.changed, ['1', '2']);
    assert.deepEqual(r.selected, ['2']);
    assert.deepEqual(r.pressed, ['2']);
    assert.deepEqual(r.traces, ['select start N', 'open done N', 'active done archive N', 'parallel done N']);
    assert.deepEqual((await callsOf(page, ['Archives']))[0], ['Archives', '2']);
    // A redraw later still marks the selected tile alone.
    await page.eval(`drawProjects()`);
    assert.deepEqual(await page.eval(`[...document.querySelectorAll('.tile.selected')].map((t) => t.dataset.id)`), [
      '2',
    ]);
    await page.close();
  },
);

test('a project without its own archive level takes the settings defaults', { skip: skipBrowser }, async () => {
  const cat = catalogue();
  cat.projects[0].archive_level = 'max';
  cat.projects[0].archive_part_size = 9437184;
  const page = await openBoard(cat, {
    answers: { LoadSettings: { value: { default_level: 'fast', default_part_size: 104857600 } } },
  });
  const levels = async (id) => {
    await page.eval(`void selectProject('${id}')`);
    await page.flush();
    return page.eval(
      `['archiveLevel', 'partSelect', 'archiveParamsSummary'].map((id) => { const e = document.getElementById(id); return e.value ?? e.textContent; })`,
    );
  };
  assert.deepEqual(await levels('2'), ['fast', '104857600', 'Параметры: Быстро · части до 100 МБ · Папка проекта']);
  assert.deepEqual(await levels('1'), ['max', '9437184', 'Параметры: Максимум · части до 9 МБ · Папка проекта']);
  await page.close();
});

test(
  'project folders: missing ones cannot be ticked, a failed tick reverts, legacy and foreign are not listed',
  { skip: skipBrowser },
  async () => {
    const page = await openBoard(catalogue({ details: { 1: { folders, path: '/w/one' } } }));
    await page.eval(`void selectProject('1')`);
    await page.flush();
    const rows = () =>
      page.eval(`[...document.querySelectorAll('.folder-row')].map((r) => {
    const b = r.querySelector('input'); return [r.querySelector('.folder-name').textContent, b.checked, b.disabled, b.title, r.querySelector('.chip') ? r.querySelector('.chip').textContent : ''];
  })`);
    assert.deepEqual(await rows(), [
      ['src', true, false, 'Включать папку src в архив', ''],
      ['gone', false, true, 'нет на диске', 'нет на диске'],
      ['docs', false, false, 'Включать папку docs в архив', ''],
    ]);
    const tick = (id) =>
      page.eval(`(() => { const b = document.querySelector('.folder-row[data-id="${id}"] input'); b.click(); })()`);
    await page.eval(`__mock.answer('SetFolderArchiveSelected', { error: 'каталог занят' })`);
    await tick(15);
    await page.flush();
    assert.equal((await rows())[2][1], false, 'the failed tick reverts');
    assert.equal(await page.eval(`document.getElementById('errorLine').textContent`), 'каталог занят');
    const after = folders.map((f) => (f.id === '15' ? Object.assign({}, f, { archive_selected: true }) : f));
    await page.eval(`__mock.answer('SetFolderArchiveSelected', { value: ${JSON.stringify(after)} })`);
    await tick(15);
    await page.flush();
    assert.deepEqual(await callsOf(page, ['SetFolderArchiveSelected']), [
      ['SetFolderArchiveSelected', '1', '15', true],
      ['SetFolderArchiveSelected', '1', '15', true],
    ]);
    assert.equal((await rows())[2][1], true);
    assert.equal(await page.eval('pageJournal.entries.at(-1).message'), 'Папка docs: включена в архивирование');
    // A folder's copied path joins the workspace path and its relative path with "/".
    await page.eval(`document.querySelector('.folder-row[data-id="15"] .tile-copy').click()`);
    await page.flush();
    assert.deepEqual(await callsOf(page, ['CopyText']), [['CopyText', '/w/one/doc/s']]);
    // The profile: the answer is drawn and the tile's folder count follows; a failure returns the list.
    await page.eval(`__mock.answer('SetFolderProfile', { value: ${JSON.stringify(folders.slice(0, 1))} })`);
    await page.eval(
      `(() => { const p = document.getElementById('folderProfile'); p.value = 'generic'; p.dispatchEvent(new Event('change')); })()`,
    );
    await page.flush();
    assert.deepEqual(
      [
        await page.eval(`document.querySelectorAll('.folder-row').length`),
        await page.eval(`document.querySelector('.tile[data-id="1"]').textContent.includes('папок: 1')`),
      ],
      [1, true],
    );
    await page.eval(`__mock.answer('SetFolderProfile', { error: 'неизвестный профиль папок "x"' })`);
    await page.eval(
      `(() => { const p = document.getElementById('folderProfile'); p.value = 'auto'; p.dispatchEvent(new Event('change')); })()`,
    );
    await page.flush();
    assert.equal(await page.eval(`document.getElementById('folderProfile').value`), 'generic');
    await page.close();
  },
);

test(
  'the archive-folder field: unsaved while typed, saved trimmed on leaving, outside by the byte-for-byte rule',
  { skip: skipBrowser },
  async () => {
    const page = await openBoard(catalogue({ details: { 1: { path: '/w/one' } } }));
    const cases = await page.eval(`[
    ['/w/one', '/w/one'], ['/w/one/', '/w/one'], ['/w/one/0_bk', '/w/one'], ['/w/one//', '/w/one/'],
    ['/w/one2', '/w/one'], ['/W/one/bk', '/w/one'], ['/mnt/usb/bk', '/w/one'], ['', '/w/one'], ['/x', ''], ['  /w/one/a  ', '/w/one'],
  ].map(([v, w]) => outDirOutside(v, w))`);
    assert.deepEqual(cases, [false, false, false, false, true, true, true, false, false, false]);
    await page.eval(`void selectProject('1')`);
    await page.flush();
    await page.eval(`__mock.answer('SetArchiveOutDir', { value: '/mnt/usb/bk' })`);
    const field = () =>
      page.eval(
        `(() => { const f = document.getElementById('archiveOutDir'); return [f.value, f.classList.contains('unsaved'), f.classList.contains('outside'), f.title]; })()`,
      );
    await page.eval(
      `(() => { const f = document.getElementById('archiveOutDir'); f.focus(); f.value = '  /mnt/usb/bk  '; f.dispatchEvent(new Event('input')); })()`,
    );
    assert.deepEqual((await field()).slice(1, 3), [true, true]);
    // The marks' look: the warning background, a 2 px warning border while unsaved, 1 px outside.
    const look = () =>
      page.eval(`(() => { const s = getComputedStyle(document.getElementById('archiveOutDir'));
    return [s.backgroundColor, s.borderTopWidth + ' ' + s.borderTopColor]; })()`);
    assert.deepEqual(await look(), ['rgb(255, 241, 194)', '2px rgb(107, 79, 0)']);
    await page.eval(
      `document.getElementById('archiveOutDir').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))`,
    );
    await page.flush();
    assert.deepEqual(await callsOf(page, ['SetArchiveOutDir']), [['SetArchiveOutDir', '1', '/mnt/usb/bk']]);
    assert.deepEqual(await field(), [
      '/mnt/usb/bk',
      false,
      true,
      'Папка архивов вне проекта: /mnt/usb/bk. Значение сохраняется за проектом на этой машине.',
    ]);
    assert.deepEqual(await look(), ['rgb(255, 241, 194)', '1px rgb(107, 79, 0)']);
    // "…" starts at the field's text; a cancelled pick changes nothing.
    await page.eval(`__mock.answer('PickFolder', { value: '' })`);
    await page.eval(`document.getElementById('archiveOutPick').click()`);
    await page.flush();
    assert.deepEqual(await callsOf(page, ['PickFolder', 'SetArchiveOutDir']), [
      ['SetArchiveOutDir', '1', '/mnt/usb/bk'],
      ['PickFolder', '/mnt/usb/bk'],
    ]);
    await page.close();
  },
);

test(
  'the actions: a cancelled "Папка…" changes nothing, delete asks first, a missing folder is said and journalled',
  { skip: skipBrowser },
  async () => {
    const page = await openBoard(catalogue({ details: { 3: { path: '/w/three', path_missing: true } } }));
    await page.eval(`document.getElementById('openProjectButton').click()`);
    assert.equal(await page.eval(`document.getElementById('errorLine').textContent`), 'Сначала выберите проект.');
    await page.eval(`void selectProject('3')`);
    await page.flush();
    const line = 'Папка проекта не найдена: /w/three. Нажмите «Папка…», чтобы указать новое расположение.';
    // The journal has the line among the selection's entries (the queue tab's list reports too).
    assert.deepEqual(
      await page.eval(`[document.getElementById('pathMissingLine').hidden, document.getElementById('pathMissingLine').textContent,
    pageJournal.entries.filter((e) => e.message === ${JSON.stringify(line)}).map((e) => [e.level, e.source]), !document.getElementById('journalBody').hidden]`),
      [false, line, [['error', 'проект']], true],
    );
    const journalled = await page.eval('pageJournal.entries.length');
    const reloads = async () => (await callsOf(page, ['ListProjects'])).length;
    const before = await reloads();
    await page.eval(`__mock.answer('RebindProjectFolder', { value: '' })`);
    await page.eval(`document.getElementById('rebindButton').click()`);
    await page.flush();
    assert.equal(await reloads(), before, 'cancelled: no reload');
    assert.equal(await page.eval('pageJournal.entries.length'), journalled, 'cancelled: nothing journalled');
    await page.eval(`document.getElementById('deleteProjectButton').click()`);
    await page.settle();
    assert.deepEqual(
      await page.eval(
        `[document.getElementById('appDialogText').textContent, document.getElementById('appDialogCard').dataset.kind]`,
      ),
      ['Удалить проект из Zandoric? Файлы на диске не изменятся.', 'danger'],
    );
    await page.eval(`document.getElementById('appDialogCancel').click()`);
    await page.flush();
    assert.deepEqual(await callsOf(page, ['DeleteProject']), []);
    await page.eval(`document.getElementById('deleteProjectButton').click()`);
    await page.settle();
    await page.eval(`document.getElementById('appDialogOk').click()`);
    await page.flush();
    assert.deepEqual(await callsOf(page, ['DeleteProject']), [['DeleteProject', '3']]);
    assert.deepEqual(await page.eval(`[projectSelection.id, document.getElementById('detailsEmpty').hidden]`), [
      '',
      false,
    ]);
    await page.close();
  },
);

test(
  'the header: the page list across binders, a status chosen, a page chosen moves the project',
  { skip: skipBrowser },
  async () => {
    const page = await openBoard();
    await page.eval(`void selectProject('2')`);
    await page.flush();
    assert.deepEqual(
      await page.eval(
        `[[...document.getElementById('projectPageSelect').options].map((o) => o.textContent), document.getElementById('projectPageSelect').value, document.getElementById('statusButton').title]`,
      ),
      [['Основной / Основная', 'Основной / Вторая', 'Работа / Чужая'], 'p1', 'act — в работе'],
    );
    await page.eval(`__mock.answer('SetProjectStatus', { value: { id: '2', status: 'beta' } })`);
    await page.eval(`openStatusPicker()`);
    assert.deepEqual(await page.eval(`[...document.querySelectorAll('.popup-item')].map((b) => b.textContent)`), [
      'в разработке · dev',
      'отладка · dbg',
      'тестирование · test',
      'бета · beta',
      'в работе · act',
      'обновлён · upd',
      'завершён · arch',
    ]);
    await page.eval(`document.querySelectorAll('.popup-item')[3].click()`);
    await page.flush();
    assert.deepEqual(await callsOf(page, ['SetProjectStatus']), [['SetProjectStatus', '2', 'beta']]);
    assert.deepEqual(
      await page.eval(
        `[document.getElementById('statusButton').textContent, document.querySelector('.tile[data-id="2"] .status').textContent]`,
      ),
      ['бета', 'бета'],
    );
    await page.eval(`(() => {
    __cat.projects.find((p) => p.id === '2').pintable_id = 'p3';
    const s = document.getElementById('projectPageSelect'); s.value = 'p3'; s.dispatchEvent(new Event('change'));
  })()`);
    await page.flush();
    assert.deepEqual(await callsOf(page, ['MoveProjectToPinboard']), [['MoveProjectToPinboard', '2', '', 'p3']]);
    assert.deepEqual(await page.eval(`[boardState.binder, boardState.page, boardState.group, projectSelection.id]`), [
      'b2',
      'p3',
      '',
      '2',
    ]);
    await page.close();
  },
);

test(
  'the tab strip: arrows wrap, Home and End; only the active tab is in the tab order',
  { skip: skipBrowser },
  async () => {
    const page = await openBoard();
    await page.eval(`void selectProject('1')`);
    await page.flush();
    const key = (k) =>
      page.eval(`(() => {
    document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: ${JSON.stringify(k)}, bubbles: true }));
    return [document.activeElement.dataset.tab, [...document.querySelectorAll('.details-tab')].filter((t) => t.tabIndex === 0).length,
      [...document.querySelectorAll('.details-pane')].filter((p) => !p.hidden).map((p) => p.id)];
  })()`);
    await page.eval(`document.getElementById('tab-folders').focus()`);
    assert.deepEqual(await key('ArrowLeft'), ['reports', 1, ['pane-reports']]);
    assert.deepEqual(await key('ArrowRight'), ['folders', 1, ['pane-folders']]);
    assert.deepEqual(await key('End'), ['reports', 1, ['pane-reports']]);
    assert.deepEqual(await key('Home'), ['folders', 1, ['pane-folders']]);
    assert.deepEqual(await page.eval(`[...document.querySelectorAll('.details-tab')].map((t) => t.textContent)`), [
      'Папки проекта',
      'Архив',
      'Мусор',
      'Доставка',
      'Очередь',
      'Хранилища',
      'Отчёты',
    ]);
    // The native menu's tab commands.
    for (const [id, pane] of [
      ['delivery', 'pane-delivery'],
      ['storages', 'pane-storages'],
      ['archive-tab', 'pane-archive'],
      ['bogus', 'pane-archive'],
    ]) {
      await page.eval(`window.__zandoricEmit('menu', ${JSON.stringify(id)})`);
      assert.deepEqual(
        await page.eval(`[...document.querySelectorAll('.details-pane')].filter((p) => !p.hidden).map((p) => p.id)`),
        [pane],
        id,
      );
    }
    await page.close();
  },
);

const report = {
  total: 9,
  items: [
    { kind: 'copies', count: 2, project_id: '1', project_title: 'Один', pane: 'queue' },
    { kind: 'failed', count: 1, project_id: '2', project_title: 'Два', pane: 'archive' },
    { kind: 'storage', count: 3, project_id: '6', project_title: 'Шесть', pane: 'storages', deferred: true },
    { kind: 'names', count: 1, project_id: '4', project_title: '<img src=x onerror=window.__xss=1>', pane: 'folders' },
    { kind: 'receives', count: 2, project_id: '6', project_title: 'Шесть', pane: 'delivery', deferred: true },
    { kind: 'unknown', count: 5, project_id: '1', project_title: 'Один', pane: 'folders' },
  ],
};

test(
  'attention: five kinds and the unsaved hub path, deferred ones only a dot, markup titles as text',
  { skip: skipBrowser },
  async () => {
    const page = await openBoard(catalogue(), { answers: { Attention: { value: report } } });
    const button = `(() => { const b = document.getElementById('attentionButton'); return [b.querySelector('.attention-badge').hidden ? null : b.querySelector('.attention-badge').textContent,
    !b.querySelector('.attention-dot').hidden, b.classList.contains('alarm'), b.getAttribute('aria-label')]; })()`;
    assert.deepEqual(await page.eval(button), ['6', true, true, 'Требует внимания: 6']);
    await page.eval(`void selectProject('1')`);
    await page.flush();
    await page.eval(`attentionHubField.read = () => ({ text: ' /srv/hub ', saved: '/srv/Hub' })`);
    await page.eval(`(() => { const b = document.getElementById('attentionButton'); b.focus(); b.click(); })()`);
    await page.flush();
    const list =
      await page.eval(`[...document.querySelectorAll('#attentionList > *')].map((n) => n.classList.contains('attention-task')
    ? [n.querySelector('.task-title').textContent, n.querySelector('.task-detail').textContent] : n.textContent)`);
    assert.deepEqual(list, [
      ['Один: Очередь копирования: 2', 'Копии ждут отправки или повтора. Откройте «Очередь».'],
      ['Два: Неудачная архивация: 1', 'Записи с ошибкой. Повторите архивацию или очистите записи.'],
      [
        '<img src=x onerror=window.__xss=1>: Имена проекта не совпадают',
        'workspace «?» и имя проекта «<img src=x onerror=window.__xss=1>»: приведите имена к одному виду и перепривяжите проект (кнопка «Папка…»).',
      ],
      ['Шесть: Очередь приёма: 2', 'Архивы ожидают приёма из хранилищ или завершились ошибкой.'],
      [
        'Один: путь hub не сохранён',
        'В поле указан путь, но он не применён. Нажмите «Задать» — или публикация, чтение и отправка сохранят его автоматически.',
      ],
      'Отложенные: 3',
      'Недоступные хранилища не входят в счётчик и не блокируют работу; проверьте их, когда ресурс снова станет доступен.',
      ['Шесть: Ошибки хранилищ: 3', 'Проверьте доступность путей на вкладке «Хранилища».'],
    ]);
    assert.equal(
      await page.eval(
        `document.querySelectorAll('#attentionDialog img').length + (window.__xss === undefined ? 0 : 1)`,
      ),
      0,
    );
    assert.deepEqual(await page.eval(button), ['7', true, true, 'Требует внимания: 7']);
    // Escape closes and gives the focus back.
    await page.eval(`document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))`);
    assert.deepEqual(
      await page.eval(`[document.getElementById('attentionDialog').hidden, document.activeElement.id]`),
      [true, 'attentionButton'],
    );
    // Deferred tasks alone: no badge, no alarm, the dot.
    await page.eval(
      `__mock.answer('Attention', { value: { total: 3, items: [${JSON.stringify(report.items[2])}] } }); attentionHubField.read = null`,
    );
    await page.eval('reloadAttention()');
    assert.deepEqual(await page.eval(button), [null, true, false, 'Отложено: 3']);
    await page.eval(`__mock.answer('Attention', { value: { total: 0, items: [] } })`);
    await page.eval('reloadAttention()');
    assert.deepEqual(await page.eval(button), [null, false, false, 'Требует внимания']);
    await page.close();
  },
);

test(
  '"Перейти" to another binder\'s project switches binder, page and group first, then the tab',
  { skip: skipBrowser },
  async () => {
    const cat = catalogue();
    cat.groups.push({ id: 'g9', pintable_id: 'p3', name: 'Дальняя', sort_order: 0, project_count: 1 });
    cat.projects[5].pinboard_id = 'g9';
    const page = await openBoard(cat, {
      answers: {
        Attention: {
          value: { total: 2, items: [report.items[0], Object.assign({}, report.items[4], { deferred: false })] },
        },
      },
    });
    await page.eval(`document.getElementById('attentionButton').click()`);
    await page.flush();
    await page.eval(`document.querySelectorAll('#attentionList .task-go')[1].click()`);
    await page.flush();
    assert.deepEqual(
      await page.eval(
        `[boardState.binder, boardState.page, boardState.group, projectSelection.id, details.tab, document.getElementById('attentionDialog').hidden]`,
      ),
      ['b2', 'p3', 'g9', '6', 'queue', true],
    );
    const order = (await callsOf(page, ['PintablesByBinder', 'Pinboards', 'OpenProject'])).slice(-3);
    assert.deepEqual(order, [
      ['PintablesByBinder', 'b2'],
      ['Pinboards', 'p3'],
      ['OpenProject', '6'],
    ]);
    await page.close();
  },
);

test(
  'adding a workspace: cancelled pick does nothing; confirmed, it lands on the active page and group and is selected',
  { skip: skipBrowser },
  async () => {
    const page = await openBoard(catalogue(), {
      answers: {
        PickFolder: [{ value: '' }, { value: '/home/u/Проекты/Новый' }],
        AddWorkspace: {
          value: {
            project: { id: '9', title: 'Новый' },
            path: '/home/u/Проекты/Новый',
            folders: [],
            warnings: ['папка 0_bk_* не найдена'],
          },
        },
      },
    });
    await page.eval(`chooseGroup('g2')`);
    await page.eval(`document.getElementById('addFolderButton').click()`);
    await page.flush();
    assert.deepEqual(await callsOf(page, ['PickFolder', 'AddWorkspace']), [['PickFolder', '']]);
    assert.equal(await page.eval(`document.getElementById('appDialog').hidden`), true);
    await page.eval(`window.__zandoricEmit('menu', 'add-folder')`);
    await page.flush();
    assert.deepEqual(
      await page.eval(
        `[document.getElementById('appDialogTitle').textContent, document.getElementById('appDialogText').textContent, document.getElementById('appDialogOk').textContent]`,
      ),
      [
        'Добавить проект',
        'Добавить рабочую папку проекта?\n\n/home/u/Проекты/Новый\n\nZandoric проверит структуру папки и добавит проект.',
        'Добавить',
      ],
    );
    await page.eval(`(() => {
    window.__cat.projects.push({ id: '9', title: 'Новый', path: '/home/u/Проекты/Новый', pintable_id: 'p1', pinboard_id: 'g2', status: 'dev' });
    document.getElementById('appDialogOk').click();
  })()`);
    await page.flush();
    assert.deepEqual(await callsOf(page, ['AddWorkspace', 'MoveProjectToPinboard', 'OpenProject']), [
      ['AddWorkspace', '/home/u/Проекты/Новый'],
      ['MoveProjectToPinboard', '9', 'g2', 'p1'],
      ['OpenProject', '9'],
    ]);
    assert.deepEqual(
      await page.eval(
        `[projectSelection.id, pageJournal.entries.some((e) => e.level === 'warn' && e.message === 'папка 0_bk_* не найдена' && e.source === 'проект')]`,
      ),
      ['9', true],
    );
    await page.close();
  },
);
