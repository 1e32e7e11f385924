// The board: the reload's fallbacks, empty texts, menus, the twelve dialogs, drag and drop,
// tab keys and page stepping, through the mock host and a small catalogue.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { skipBrowser, usePageEnv } from './harness.mjs';
import { openCatalogue, catalogue, callsOf } from './catalogue.mjs';

const pages = usePageEnv(before, after);

const openBoard = (cat, options) => openCatalogue(pages.env, cat, options);

const tileTitles = `[...document.querySelectorAll('#tiles .tile-title')].map((t) => t.textContent)`;
const saves = (page) => page.eval(`__mock.calls.filter((c) => c.method === 'SaveSettings').map((c) => c.args[0])`);

// Answers the page's own dialog: a text for a prompt (or true/false for a confirmation).
async function answer(page, value) {
  await page.settle();
  await page.eval(`(() => {
    const v = ${JSON.stringify(value)};
    if (document.getElementById('appDialog').hidden) throw new Error('no dialog');
    if (typeof v === 'string') document.getElementById('appDialogInput').value = v;
    document.getElementById(v === false ? 'appDialogCancel' : 'appDialogOk').click();
  })()`);
  await page.flush();
}

const dialogShown = (page) =>
  page.eval(`({
  title: document.getElementById('appDialogTitle').textContent, text: document.getElementById('appDialogText').textContent,
  input: document.getElementById('appDialogInput').hidden ? null : document.getElementById('appDialogInput').value,
  ok: document.getElementById('appDialogOk').textContent, kind: document.getElementById('appDialogCard').dataset.kind,
})`);

test(
  'the first reload shows the remembered binder and page, and a page deleted elsewhere falls back to the first with the record saved',
  { skip: skipBrowser },
  async () => {
    let page = await openBoard(catalogue(), {
      answers: {
        LoadSettings: {
          value: { active_binder: 'b1', active_pintable: 'p2', active_pages: { b1: 'p2' }, active_pinboard: '' },
        },
      },
    });
    assert.equal(await page.eval(`document.getElementById('pageSelect').value`), 'p2');
    assert.deepEqual(await saves(page), [], 'nothing changed, nothing saved');
    await page.close();
    page = await openBoard(catalogue(), {
      answers: {
        LoadSettings: {
          value: {
            active_binder: 'b1',
            active_pintable: 'gone',
            active_pages: { b1: 'gone', b2: 'p3' },
            active_pinboard: 'g2',
          },
        },
      },
    });
    assert.equal(await page.eval(`document.getElementById('pageSelect').value`), 'p1');
    const [record] = await saves(page);
    assert.equal(record.active_pintable, 'p1');
    assert.deepEqual(record.active_pages, { b1: 'p1', b2: 'p3' });
    assert.equal(record.active_pinboard, 'g2', 'the remembered group is a group of the page now shown');
    // The group remembered for the page shown is restored on the first reload only.
    await page.close();
    page = await openBoard(catalogue(), {
      answers: {
        LoadSettings: {
          value: { active_binder: 'b1', active_pintable: 'p1', active_pages: { b1: 'p1' }, active_pinboard: 'g2' },
        },
      },
    });
    assert.deepEqual(await page.eval(tileTitles), ['<img src=x onerror=window.__xss=1>']);
    assert.deepEqual(await saves(page), []);
    await page.close();
  },
);

test(
  'the empty texts come in their order, and with no binders the list and its menu are disabled',
  { skip: skipBrowser },
  async () => {
    const empty = `document.querySelector('#tiles .board-empty') ? document.querySelector('#tiles .board-empty').textContent : null`;
    const page = await openBoard();
    const cases = [
      [`(() => { chooseGroup('g3'); })()`, 'В группе пока нет проектов. Перетащите плитку на вкладку группы.'],
      [
        `(() => { const s = document.getElementById('boardSearch'); s.value = 'нет такого'; s.dispatchEvent(new Event('input')); })()`,
        'Ничего не найдено.',
      ],
    ];
    for (const [act, text] of cases) {
      await page.eval(act);
      assert.equal(await page.eval(empty), text);
    }
    assert.equal(await page.eval(`document.getElementById('boardCount').textContent`), '');
    await page.eval(
      `(() => { const s = document.getElementById('boardSearch'); s.value = 'TWO'; s.dispatchEvent(new Event('input')); chooseGroup(''); })()`,
    );
    assert.deepEqual(await page.eval(tileTitles), ['Два'], 'search covers the path, case-insensitive');
    assert.equal(await page.eval(`document.getElementById('boardCount').textContent`), '1 шт.');
    await page.close();

    const noPages = catalogue();
    noPages.pages = noPages.pages.filter((p) => p.binder_id !== 'b1');
    const p2 = await openBoard(noPages);
    assert.equal(await p2.eval(empty), 'В разделе нет страниц — создайте страницу.');
    assert.deepEqual(
      await p2.eval(
        `[document.getElementById('pageMenu').disabled, document.getElementById('pageMenu').title, document.getElementById('pageAdd').disabled]`,
      ),
      [true, 'Нет страниц', false],
    );
    await p2.close();

    const none = catalogue({ binders: [], pages: [], groups: [] });
    const p3 = await openBoard(none);
    assert.equal(await p3.eval(empty), 'Проектов нет. Перетащите рабочую папку в окно или нажмите «Добавить папку».');
    assert.deepEqual(
      await p3.eval(
        `['binderSelect', 'binderMenu', 'pageSelect', 'pageAdd', 'pagePrev', 'pageNext'].map((id) => document.getElementById(id).disabled)`,
      ),
      [true, true, true, true, true, true],
    );
    await p3.close();
  },
);

test('the binder and page menus offer the moves only away from the ends', { skip: skipBrowser }, async () => {
  const page = await openBoard();
  const items = (fn) =>
    page.eval(
      `(() => { const m = ${fn}(); const r = [...m.children].map((c) => c.textContent || '—'); closePopup(); return r; })()`,
    );
  assert.deepEqual(await items('openBinderMenu'), [
    'Переместить ниже',
    '—',
    'Комментарий раздела…',
    'Переименовать раздел',
    '—',
    'Удалить раздел',
  ]);
  assert.deepEqual(await items('openPageMenu'), [
    'Переместить правее',
    '—',
    'Комментарий страницы…',
    'Переименовать страницу',
    'Перенести в раздел…',
    '—',
    'Удалить страницу',
  ]);
  await page.eval(`chooseBinder('b2')`);
  await page.flush();
  assert.deepEqual(await items('openBinderMenu'), [
    'Переместить выше',
    '—',
    'Комментарий раздела…',
    'Переименовать раздел',
    '—',
    'Удалить раздел',
  ]);
  assert.deepEqual(
    await items('openPageMenu'),
    ['Комментарий страницы…', 'Переименовать страницу', 'Перенести в раздел…'],
    'one page: no moves, no delete',
  );
  assert.equal(await page.eval(`document.getElementById('binderSelect').title`), 'второй');
  // "Перенести в раздел…" opens the list of the other binders; choosing one moves the page and follows it.
  await page.eval(
    `(() => { openPageMenu(); [...document.querySelectorAll('.popup-item')].find((b) => b.textContent === 'Перенести в раздел…').click(); })()`,
  );
  assert.deepEqual(await page.eval(`[...document.querySelectorAll('.popup-item')].map((b) => b.textContent)`), [
    'В раздел «Основной»',
  ]);
  await page.eval(`(() => {
    __mock.answer('MovePintableToBinder', { value: { id: 'p3', binder_id: 'b1', name: 'Чужая' } });
    __cat.pages.find((p) => p.id === 'p3').binder_id = 'b1';
  })()`);
  await page.eval(`document.querySelector('.popup-item').click()`);
  await page.flush();
  assert.deepEqual(await callsOf(page, ['MovePintableToBinder']), [['MovePintableToBinder', 'p3', 'b1']]);
  assert.deepEqual(await page.eval(`[boardState.binder, boardState.page, boardState.group]`), ['b1', 'p3', '']);
  await page.close();
});

test(
  'each dialog calls the catalogue with the trimmed name; a refused or blank answer calls nothing',
  { skip: skipBrowser },
  async () => {
    const page = await openBoard();
    await page.eval(`chooseGroup('g2')`);
    const cases = [
      ['createBinder', ['Новый раздел', 'Название раздела', '', 'Создать'], '  Архив  ', ['AddBinder', 'Архив']],
      [
        'renameBinder',
        ['Переименовать раздел', 'Новое название раздела', 'Основной', 'Переименовать'],
        ' Главный ',
        ['RenameBinder', 'b1', 'Главный'],
      ],
      [
        'commentBinder',
        ['Комментарий раздела', 'Комментарий раздела «Основной»', '', 'Сохранить'],
        '   ',
        ['SetBinderComment', 'b1', ''],
      ],
      [
        'createPage',
        ['Новая страница', 'Название страницы', '', 'Создать'],
        ' Третья ',
        ['AddPintableInBinder', 'b1', 'Третья'],
      ],
      [
        'renamePage',
        ['Переименовать страницу', 'Новое название страницы', 'Основная', 'Переименовать'],
        'Первая ',
        ['RenamePintable', 'p1', 'Первая'],
      ],
      [
        'editCommentOfShownPage',
        ['Комментарий страницы', 'Комментарий страницы «Основная»', '', 'Сохранить'],
        ' заметка ',
        ['SetPintableComment', 'p1', 'заметка'],
      ],
      [
        'createGroup',
        ['Новая группа', 'Название группы проектов', '', 'Создать'],
        ' Дельта',
        ['AddPinboard', 'Дельта', 'p1'],
      ],
      [
        'renameGroup',
        ['Переименовать группу', 'Новое название группы', 'Бета', 'Переименовать'],
        ' Бета-2 ',
        ['RenamePinboard', 'g2', 'Бета-2'],
      ],
      [
        'commentGroup',
        ['Комментарий группы', 'Комментарий группы «Бета»', 'с комментарием', 'Сохранить'],
        '',
        ['SetPinboardComment', 'g2', ''],
      ],
    ];
    for (const [fn, shown, typed, call] of cases) {
      const method = call[0];
      await page.eval(`boardState.group = 'g2'`);
      // Refused first, then (for names) blank: nothing is called.
      await page.eval(`void ${fn}()`);
      await page.settle();
      const d = await dialogShown(page);
      assert.deepEqual([d.title, d.text, d.input, d.ok], shown, fn);
      await answer(page, false);
      if (!method.startsWith('Set')) {
        await page.eval(`void ${fn}()`);
        await answer(page, '   ');
      }
      assert.deepEqual(await callsOf(page, [method]), [], fn + ' refused or blank');
      const reloads = (await callsOf(page, ['ListProjects'])).length;
      await page.eval(`void ${fn}()`);
      await answer(page, typed);
      assert.deepEqual(await callsOf(page, [method]), [call], fn);
      assert.equal((await callsOf(page, ['ListProjects'])).length, reloads + 1, fn + ' reloads');
      await page.eval(`__mock.calls.length = 0`);
    }
    // The three deletions ask as a danger and clear the choice they removed.
    const deletions = [
      ['deleteGroup', 'Удалить группу «Бета»? Проекты останутся и перейдут в «Все проекты».', ['DeletePinboard', 'g2']],
      [
        'deletePage',
        'Удалить страницу «Основная»? Её группы перейдут на первую оставшуюся страницу раздела.',
        ['DeletePintable', 'p1'],
      ],
      [
        'deleteBinder',
        'Удалить раздел «Основной»? Его страницы перейдут на первый оставшийся раздел.',
        ['DeleteBinder', 'b1'],
      ],
    ];
    for (const [fn, text, call] of deletions) {
      await page.eval(`void ${fn}()`);
      await page.settle();
      const d = await dialogShown(page);
      assert.deepEqual([d.text, d.kind, d.ok], [text, 'danger', 'Удалить'], fn);
      await answer(page, false);
      assert.deepEqual(await callsOf(page, [call[0]]), [], fn + ' refused');
      await page.eval(`void ${fn}()`);
      await answer(page, true);
      assert.deepEqual(await callsOf(page, [call[0]]), [call], fn);
    }
    // A refusal of the catalogue is shown and the board keeps its drawing.
    await page.eval(`__mock.answer('AddBinder', { error: 'раздел «Архив» уже есть' })`);
    await page.eval(`void createBinder()`);
    await answer(page, 'Архив');
    assert.equal(await page.eval(`document.getElementById('errorLine').textContent`), 'раздел «Архив» уже есть');
    await page.close();
  },
);

test(
  'drag and drop: tile on tile reorders the group, tile on tab moves it, tab on tab reorders the groups',
  { skip: skipBrowser },
  async () => {
    const page = await openBoard();
    await page.eval(`chooseGroup('g1')`);
    assert.deepEqual(await page.eval(tileTitles), ['Один', 'Два', 'Три']);
    const drag = (from, to) =>
      page.eval(`(() => {
    const dt = new DataTransfer();
    const src = document.querySelector(${JSON.stringify(from)});
    const dst = document.querySelector(${JSON.stringify(to)});
    src.dispatchEvent(new DragEvent('dragstart', { bubbles: true, dataTransfer: dt }));
    const over = new DragEvent('dragover', { bubbles: true, cancelable: true, dataTransfer: dt });
    dst.dispatchEvent(over);
    const lit = dst.classList.contains('drop-target');
    dst.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: dt }));
    src.dispatchEvent(new DragEvent('dragend', { bubbles: true, dataTransfer: dt }));
    return { data: [...dt.types].map((t) => [t, dt.getData(t)]), accepted: over.defaultPrevented, lit };
  })()`);
    let r = await drag('.tile[data-id="1"]', '.tile[data-id="3"]');
    assert.deepEqual(r, { data: [['text/plain', '1']], accepted: true, lit: true });
    await page.flush();
    assert.deepEqual(await callsOf(page, ['MoveProjectToPinboard', 'ReorderProjects']), [
      ['ReorderProjects', 'g1', ['2', '1', '3']],
    ]);
    // From another group: moved first, then placed before the target.
    await page.eval(`chooseGroup('')`);
    await page.eval(`__mock.calls.length = 0`);
    await drag('.tile[data-id="4"]', '.tile[data-id="2"]');
    await page.flush();
    assert.deepEqual(await callsOf(page, ['MoveProjectToPinboard', 'ReorderProjects']), [
      ['MoveProjectToPinboard', '4', 'g1', 'p1'],
      ['ReorderProjects', 'g1', ['1', '4', '2', '3']],
    ]);
    assert.equal(await page.eval('boardState.group'), 'g1', 'the destination group becomes active');
    await page.eval(`__mock.calls.length = 0`);
    await drag('.tile[data-id="2"]', '.group-tab[data-group="g3"]');
    await page.flush();
    assert.deepEqual(await callsOf(page, ['MoveProjectToPinboard', 'ReorderProjects']), [
      ['MoveProjectToPinboard', '2', 'g3', 'p1'],
    ]);
    assert.equal(await page.eval('boardState.group'), 'g3');
    await page.eval(`__mock.calls.length = 0`);
    r = await drag('.group-tab[data-group="g3"]', '.group-tab[data-group="g1"]');
    assert.deepEqual(r.data, [['application/x-zandoric-group', 'g3']]);
    await page.flush();
    assert.deepEqual(await callsOf(page, ['ReorderPinboards']), [['ReorderPinboards', ['g3', 'g1', 'g2']]]);
    // A group on "Все проекты", a tile on itself and a foreign drag change nothing and light nothing.
    await page.eval(`__mock.calls.length = 0`);
    r = await drag('.group-tab[data-group="g2"]', '.group-tab[data-group=""]');
    assert.deepEqual([r.accepted, r.lit], [false, false]);
    r = await page.eval(`(() => {
    const over = new DragEvent('dragover', { bubbles: true, cancelable: true, dataTransfer: new DataTransfer() });
    document.querySelector('.group-tab[data-group="g1"]').dispatchEvent(over);
    return over.defaultPrevented;
  })()`);
    assert.equal(r, false, 'a drag from outside the board is no board drop');
    await page.flush();
    assert.deepEqual(await callsOf(page, ['ReorderPinboards', 'MoveProjectToPinboard', 'ReorderProjects']), []);
    await page.close();
  },
);

test(
  'group tabs: arrows wrap, Home and End; the active tab alone is in the tab order',
  { skip: skipBrowser },
  async () => {
    const page = await openBoard();
    const key = (k) =>
      page.eval(`(() => {
    document.querySelector('.group-tab.active').dispatchEvent(new KeyboardEvent('keydown', { key: ${JSON.stringify(k)}, bubbles: true }));
    const a = document.activeElement;
    return [a.dataset.group, [...document.querySelectorAll('.group-tab')].filter((t) => t.tabIndex === 0).length];
  })()`);
    await page.eval(`document.querySelector('.group-tab').focus()`);
    assert.deepEqual(await key('End'), ['g3', 1]);
    assert.deepEqual(await key('ArrowRight'), ['', 1], 'right on the last tab wraps to "Все проекты"');
    assert.deepEqual(await key('ArrowLeft'), ['g3', 1]);
    assert.deepEqual(await key('Home'), ['', 1]);
    assert.deepEqual(await key('ArrowRight'), ['g1', 1]);
    const tabs = await page.eval(`[...document.querySelectorAll('.group-tab')].map((t) => [t.textContent, t.title])`);
    assert.deepEqual(tabs, [
      ['Все проекты=5', ''],
      ['Альфа=3', ''],
      ['Бетаⓘ=1', 'с комментарием'],
      ['Гамма=0', ''],
    ]);
    assert.equal(await page.eval(`document.getElementById('groupMenu').title`), 'Действия с группой Альфа');
    // Each click saves the group in the settings queue.
    // After the first reload's remembered choice, each click saves its group in the settings queue.
    assert.deepEqual(
      (await saves(page)).map((r) => r.active_pinboard),
      ['', 'g3', '', 'g3', '', 'g1'],
    );
    await page.close();
  },
);

test(
  'Ctrl+PageDown and Ctrl+PageUp step the pages, ignoring auto-repeat and an open settings dialog',
  { skip: skipBrowser },
  async () => {
    const page = await openBoard();
    const press = async (k, extra = {}) => {
      await page.eval(
        `document.dispatchEvent(new KeyboardEvent('keydown', Object.assign({ key: ${JSON.stringify(k)}, ctrlKey: true, bubbles: true, cancelable: true }, ${JSON.stringify(extra)})))`,
      );
      await page.flush();
      return page.eval('boardState.page');
    };
    assert.equal(await press('PageDown'), 'p2');
    assert.equal(await press('PageDown'), 'p2', 'beyond the last page nothing happens');
    assert.equal(await press('PageUp', { repeat: true }), 'p2', 'auto-repeat is ignored');
    await page.eval(`document.getElementById('settingsButton').click()`);
    assert.equal(await press('PageUp'), 'p2', 'not while the settings dialog is open');
    await page.eval(`document.getElementById('setCancel').click()`);
    await page.flush();
    assert.equal(await press('PageUp'), 'p1');
    assert.deepEqual(
      await page.eval(`[document.getElementById('pagePrev').disabled, document.getElementById('pageNext').disabled]`),
      [true, false],
    );
    await page.close();
  },
);

test(
  'in English the default names show translated and pre-fill the rename prompts',
  { skip: skipBrowser },
  async () => {
    const page = await openBoard(catalogue(), { answers: { LoadSettings: { value: { language: 'en' } } } });
    assert.deepEqual(
      await page.eval(
        `[[...document.getElementById('binderSelect').options].map((o) => o.textContent), [...document.getElementById('pageSelect').options].map((o) => o.textContent)]`,
      ),
      [
        ['Main', 'Работа'],
        ['Main', 'Вторая'],
      ],
    );
    await page.eval('void renamePage()');
    await page.settle();
    assert.equal((await dialogShown(page)).input, 'Main');
    await answer(page, false);
    assert.equal(await page.eval(`document.getElementById('boardView').textContent`), 'Rows');
    await page.close();
  },
);

test(
  'titles and paths from disk go in as text: on the tile, in its tooltip, in the details header',
  { skip: skipBrowser },
  async () => {
    const page = await openBoard();
    const r = await page.eval(`(() => {
    const tile = document.querySelector('.tile[data-id="4"]');
    return { title: tile.querySelector('.tile-title').textContent, path: tile.querySelector('.tile-path').textContent, tip: tile.title,
      images: document.querySelectorAll('#board img, #board b').length, archive: tile.querySelector('.tile-archive').textContent,
      chips: [...tile.querySelectorAll('.chip')].map((c) => c.textContent), xss: window.__xss === undefined };
  })()`);
    // The tile view hides the group chip; the tooltip still names the group.
    assert.deepEqual(r, {
      title: '<img src=x onerror=window.__xss=1>',
      path: '/w/<b>four</b>',
      tip: 'Открыть проект: <img src=x onerror=window.__xss=1> · Группа: Бета',
      images: 0,
      archive: 'архив: ' + (await page.eval(`formatShortTime('2026-01-10T08:00:00Z')`)) + ' · 4',
      chips: ['папок: 3', 'бета'],
      xss: true,
    });
    // In the row view the group chip shows while "Все проекты" is active, and the tooltip names it.
    await page.eval(`document.getElementById('boardView').click()`);
    await page.flush();
    assert.deepEqual(
      await page.eval(
        `(() => { const t = document.querySelector('.tile[data-id="1"]'); return [t.title, [...t.querySelectorAll('.chip')].map((c) => c.textContent)]; })()`,
      ),
      ['Открыть проект: Один · Группа: Альфа', ['Группа: Альфа', 'папок: 2', 'в разработке']],
    );
    assert.equal((await saves(page)).pop().board_view, 'rows');
    assert.equal(await page.eval(`document.getElementById('boardView').textContent`), 'Плитки');
    // The copy button copies the path; an empty path copies nothing.
    await page.eval(
      `document.querySelector('.tile[data-id="5"] .tile-copy').click(); document.querySelector('.tile[data-id="2"] .tile-copy').click()`,
    );
    await page.flush();
    assert.deepEqual(await callsOf(page, ['CopyText']), [['CopyText', '/w/two']]);
    assert.equal(await page.eval('pageJournal.entries.at(-1).message'), 'Путь скопирован: /w/two');
    await page.close();
  },
);

test('the board’s silent saves wait their turn in the settings queue', { skip: skipBrowser }, async () => {
  const page = await openBoard(catalogue(), { answers: { SaveSettings: { hold: true } } });
  await page.eval(`void chooseGroup('g1')`);
  await page.eval(`void chooseGroup('g2')`);
  await page.flush();
  const sent = () =>
    page.eval(`__mock.calls.filter((c) => c.method === 'SaveSettings').map((c) => c.args[0].active_pinboard)`);
  // The first reload's remembered choice is in flight; the two clicks wait behind it.
  assert.deepEqual(await sent(), ['']);
  await page.eval(`__mock.release('SaveSettings')`);
  await page.flush();
  assert.deepEqual(await sent(), ['', 'g1']);
  await page.eval(`__mock.release('SaveSettings')`);
  await page.flush();
  assert.deepEqual(await sent(), ['', 'g1', 'g2']);
  await page.close();
});

test(
  'a tile selects on click, Enter or Space, opens its window on a double click; leaving its group deselects it',
  { skip: skipBrowser },
  async () => {
    const page = await openBoard();
    const selected = () =>
      page.eval(
        `[projectSelection.id, document.getElementById('detailsEmpty').hidden, [...document.querySelectorAll('.tile.selected')].map((t) => t.dataset.id)]`,
      );
    await page.eval(
      `(() => { const t = document.querySelector('.tile[data-id="2"]'); t.focus(); t.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })); })()`,
    );
    await page.flush();
    assert.deepEqual(await selected(), ['2', true, ['2']]);
    await page.eval(
      `document.querySelector('.tile[data-id="1"]').dispatchEvent(new KeyboardEvent('keydown', { key: ' ', bubbles: true }))`,
    );
    await page.flush();
    assert.deepEqual(await selected(), ['1', true, ['1']]);
    await page.eval(
      `document.querySelector('.tile[data-id="3"] .tile-copy').dispatchEvent(new MouseEvent('dblclick', { bubbles: true }))`,
    );
    await page.eval(
      `document.querySelector('.tile[data-id="3"]').dispatchEvent(new MouseEvent('dblclick', { bubbles: true }))`,
    );
    await page.flush();
    assert.deepEqual(
      await callsOf(page, ['OpenWindow']),
      [['OpenWindow', '3']],
      'the copy button keeps its double click',
    );
    assert.deepEqual(await selected(), ['3', true, ['3']]);
    await page.eval(`chooseGroup('g2')`);
    await page.flush();
    assert.deepEqual(await selected(), ['', false, []]);
    await page.close();
  },
);

test(
  'status colours: the tile chips, the status button and the stripes of the status list',
  { skip: skipBrowser },
  async () => {
    const table = {
      dev: ['#e6eef8', '#5d7f9e', '#123a57'],
      dbg: ['#fff1c2', '#a86a00', '#6b4f00'],
      test: ['#ffe7c2', '#b26900', '#663c00'],
      beta: ['#f3e5f5', '#8e24aa', '#5b1a7a'],
      act: ['#7fffd4', '#2a9d7f', '#063b32'],
      upd: ['#00bfff', '#0077a8', '#00303a'],
      arch: ['#e3f0e3', '#5d8a63', '#1e4d2b'],
    };
    const rgb = (hex) => 'rgb(' + [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)).join(', ') + ')';
    const codes = Object.keys(table);
    const projects = codes.map((status, i) => ({
      id: 's' + i,
      title: 'P ' + status,
      path: '/w/' + status,
      folder_count: 1,
      status,
      pintable_id: 'p1',
      pinboard_id: '',
      sort_order: i,
    }));
    const page = await openBoard(catalogue({ projects }));
    const look = (sel) =>
      page.eval(`(() => { const s = getComputedStyle(document.querySelector(${JSON.stringify(sel)}));
    return [s.backgroundColor, s.borderTopColor, s.color]; })()`);
    for (const [i, code] of codes.entries()) {
      assert.deepEqual(await look(`.tile[data-id="s${i}"] .chip.status`), table[code].map(rgb), code);
    }
    await page.eval(`document.querySelector('.tile[data-id="s4"]').click()`);
    await page.flush();
    assert.deepEqual(await look('#statusButton'), table.act.map(rgb));
    await page.eval(`document.getElementById('statusButton').click()`);
    await page.flush();
    assert.deepEqual(
      await page.eval(`[...document.querySelectorAll('.popup .popup-item')].map((b) => { const s = getComputedStyle(b);
    return s.borderLeftWidth + ' ' + s.borderLeftColor; })`),
      codes.map((c) => '4px ' + rgb(table[c][1])),
    );
    await page.close();
  },
);

test(
  'tiles: columns of 250 to 320 px, 106 px high, the selected one with a 6 px accent left border, a dragged one faded',
  { skip: skipBrowser },
  async () => {
    const page = await openBoard(catalogue());
    const boxes = await page.eval(
      `[...document.querySelectorAll('#tiles .tile')].map((t) => { const r = t.getBoundingClientRect(); return [r.width, r.height]; })`,
    );
    assert.ok(boxes.length > 0);
    for (const [w, h] of boxes) {
      assert.ok(w >= 250 && w <= 320, 'width ' + w);
      assert.equal(h, 106);
    }
    await page.eval(`document.querySelector('.tile[data-id="1"]').click()`);
    await page.flush();
    assert.deepEqual(
      await page.eval(`(() => { const s = getComputedStyle(document.querySelector('.tile[data-id="1"]'));
    return [s.borderLeftWidth, s.borderLeftColor, s.borderTopColor, s.backgroundColor]; })()`),
      ['6px', 'rgb(10, 79, 122)', 'rgb(10, 79, 122)', 'rgb(216, 232, 242)'],
    );
    const opacity = () => page.eval(`getComputedStyle(document.querySelector('.tile[data-id="2"]')).opacity`);
    await page.eval(
      `document.querySelector('.tile[data-id="2"]').dispatchEvent(new DragEvent('dragstart', { bubbles: true }))`,
    );
    assert.equal(await opacity(), '0.5');
    await page.eval(
      `document.querySelector('.tile[data-id="2"]').dispatchEvent(new DragEvent('dragend', { bubbles: true }))`,
    );
    assert.equal(await opacity(), '1');
    await page.close();
  },
);
