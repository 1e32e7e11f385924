// The queue tab through the mock host: the send queue and its cancel, the receive buttons by
// row status, processing with its polling and progress, and the storage comparison.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { skipBrowser, usePageEnv } from './harness.mjs';
import { settleAll, text, calls, click, dialog, answerDialog } from './tabs_fixture.mjs';
import { openDelivery } from './delivery_fixture.mjs';

const pages = usePageEnv(before, after);

const pendingCopy = (id, over) =>
  Object.assign(
    {
      copy_id: id,
      run_id: 'r1',
      storage_id: 's1',
      folder: 'PROJ_Line',
      dest: '/mnt/nas/' + id,
      status: 'pending',
      error: '',
      attempts: 0,
      created_at: '',
    },
    over,
  );
const receive = (id, status, over) =>
  Object.assign(
    {
      id,
      run_id: 'run-' + id,
      name: id + '.zip',
      folder: 'PROJ_Line',
      sources: 'NAS',
      status,
      attempts: 0,
      error: '',
      created_at: '',
    },
    over,
  );
const buttons = (page) =>
  page.eval(
    `['queueProcess', 'queueRetry', 'queueReceiveCancel', 'queueClear'].map((id) => document.getElementById(id).disabled ? '-' : id.replace('queue', ''))`,
  );

test(
  'the send queue list, "Не разослано", the jump button and cancel after confirmation',
  { skip: skipBrowser },
  async () => {
    const page = await openDelivery(pages.env, {
      PendingCopies: [
        { value: [pendingCopy('a'), pendingCopy('b', { status: 'failed', error: 'permission denied' })] },
        { value: [] },
      ],
      CancelPendingCopies: { value: 2 },
    });
    assert.equal(
      await text(page, 'queueSendList'),
      'PROJ_Line: /mnt/nas/a — в очереди\nPROJ_Line: /mnt/nas/b — ошибка (доступ запрещён)\nНе разослано: 2',
    );
    assert.deepEqual(
      await page.eval(
        `[document.getElementById('deliveryQueueJump').hidden, document.getElementById('deliveryQueueJump').textContent]`,
      ),
      [false, 'К очереди: 2'],
    );
    await click(page, 'deliveryQueueJump');
    assert.deepEqual(await page.eval('window.__tabs'), ['queue']);
    await page.eval('__clock.advance(120)');
    assert.equal(await page.eval('document.activeElement.id'), 'queueSend');
    await click(page, 'queueCancel');
    await settleAll(page);
    assert.deepEqual(await dialog(page), {
      open: true,
      kind: 'warning',
      title: 'Очередь копий',
      text: 'Отменить очередь копий проекта? Успешные копии и файлы на диске останутся.',
      ok: 'Отменить очередь',
      cancel: 'Отмена',
      copy: false,
    });
    await answerDialog(page, true);
    await settleAll(page, 10);
    assert.deepEqual(await calls(page, 'CancelPendingCopies'), [['p1']]);
    assert.equal(await text(page, 'storagesResult'), 'Очередь копий отменена: 2.');
    assert.equal(await text(page, 'queueSendList'), 'Очередь пуста.\nНе разослано: 0');
    assert.equal(await page.eval(`document.getElementById('deliveryQueueJump').hidden`), true);
    assert.deepEqual(
      await page.eval(`['queueSend', 'queueCancel'].map((id) => document.getElementById(id).disabled)`),
      [true, true],
    );
    await page.close();
  },
);

test(
  'receive buttons follow the rows: a lone "running" entry enables "Обработать"',
  { skip: skipBrowser },
  async () => {
    const cases = [
      { rows: [], want: ['-', '-', '-', '-'], list: 'Очередь приёма пуста.' },
      { rows: [receive('a', 'running')], want: ['Process', '-', '-', '-'] },
      { rows: [receive('a', 'pending')], want: ['Process', '-', 'ReceiveCancel', '-'] },
      {
        rows: [receive('a', 'failed', { attempts: 2, error: 'нет места' })],
        want: ['-', 'Retry', 'ReceiveCancel', '-'],
        list: 'a.zip · PROJ_Line — ошибка · NAS · попыток: 2 (нет места)',
      },
      {
        rows: [receive('a', 'done'), receive('b', 'canceled', { folder: '', sources: '' })],
        want: ['-', '-', '-', 'Clear'],
        list: 'a.zip · PROJ_Line — готово · NAS\nb.zip — отменено',
      },
    ];
    for (const c of cases) {
      const page = await openDelivery(pages.env, { PendingReceives: { value: c.rows } });
      assert.deepEqual(await buttons(page), c.want, JSON.stringify(c.rows.map((r) => r.status)));
      if (c.list) assert.equal(await text(page, 'queueReceiveList'), c.list);
      await page.close();
    }
  },
);

test(
  'processing: 700 ms polling, progress texts, "done-all", the result; a failure stops polling and hides the progress',
  { skip: skipBrowser },
  async () => {
    const page = await openDelivery(pages.env, {
      PendingReceives: { value: [receive('a', 'running')] },
      ProcessStorageReceivesWithProgress: { hold: true },
    });
    await click(page, 'queueProcess');
    await settleAll(page);
    assert.equal(await text(page, 'queueReceiveText'), 'Обрабатываю очередь приёма…');
    assert.equal(await text(page, 'archiveResult'), 'Обрабатываю очередь приёма…');
    assert.equal(await page.eval(`document.getElementById('queueProcess').disabled`), true);
    const polls = async () => (await calls(page, 'PendingReceives')).length;
    const before_ = await polls();
    await page.eval('__clock.advance(1400)');
    await settleAll(page);
    assert.equal(await polls(), before_ + 2);
    await page.eval(
      `__zandoricEmit('receive-progress', { total: 2, done: 0, index: 1, name: 'a.zip', folder: 'PROJ_Line', source: 'NAS', phase: 'copy', bytes_done: 524288, bytes_total: 1048576, error: '' })`,
    );
    assert.deepEqual(
      await page.eval(
        `[document.getElementById('queueReceiveBar').dataset.value, document.getElementById('queueReceiveText').textContent]`,
      ),
      ['25', '1 из 2 · a.zip · копирование · 50% · 512.0 КБ из 1.0 МБ · источник: NAS'],
    );
    await page.eval(
      `__zandoricEmit('receive-progress', { total: 2, done: 1, index: 2, name: 'b.zip', folder: '', source: '', phase: 'lookup', bytes_done: 0, bytes_total: 0, error: '' })`,
    );
    assert.equal(await text(page, 'queueReceiveText'), '2 из 2 · b.zip · поиск в хранилищах');
    await page.eval(
      `__zandoricEmit('receive-progress', { total: 2, done: 2, index: 2, name: '', folder: '', source: '', phase: 'done-all', bytes_done: 0, bytes_total: 0, error: '' })`,
    );
    assert.deepEqual(
      await page.eval(
        `[document.getElementById('queueReceiveBar').dataset.value, document.getElementById('queueReceiveText').textContent]`,
      ),
      ['100', 'Очередь приёма обработана: 2.'],
    );
    await page.eval(
      `__mock.release('ProcessStorageReceivesWithProgress', { value: { processed: 2, succeeded: 1, failed: 1, warnings: ['b.zip: нет в хранилищах'] } })`,
    );
    await settleAll(page, 10);
    assert.equal(
      await text(page, 'archiveResult'),
      'Обработано: 2; успешно: 1; ошибок: 1.\n  ! b.zip: нет в хранилищах',
    );
    assert.equal(await page.eval(`document.getElementById('queueReceiveProgress').hidden`), true);
    const after1 = await polls();
    await page.eval('__clock.advance(5000)');
    await settleAll(page);
    assert.equal(await polls(), after1, 'no polling after the end');
    await page.eval(`__mock.answer('ProcessStorageReceivesWithProgress', { error: 'хранилище недоступно' })`);
    await click(page, 'queueProcess');
    await settleAll(page, 10);
    assert.equal(await text(page, 'archiveResult'), 'Очередь приёма: хранилище недоступно');
    assert.equal(await text(page, 'errorLine'), 'хранилище недоступно');
    assert.equal(await page.eval(`document.getElementById('queueReceiveProgress').hidden`), true);
    const after2 = await polls();
    await page.eval('__clock.advance(5000)');
    await settleAll(page);
    assert.equal(await polls(), after2);
    assert.equal(await page.eval(`document.getElementById('queueProcess').disabled`), false);
    await page.close();
  },
);

test(
  'comparison: nothing found, candidates ticked and half-ticked, "В очередь" with none, enqueue, cancel',
  { skip: skipBrowser },
  async () => {
    const cand = (id, over) =>
      Object.assign(
        {
          run_id: id,
          name: id + '.zip',
          folder: 'PROJ_Line',
          created_at: '',
          size_bytes: 2097152,
          files: 2,
          parts: 1,
          sources: [
            { storage_id: 's1', label: 'NAS', path: '/mnt/nas' },
            { storage_id: 's2', label: '"><b>x', path: '/media/usb' },
          ],
        },
        over,
      );
    const page = await openDelivery(pages.env, {
      CompareStorageArchives: [
        { value: { candidates: null, warnings: [] } },
        { value: { candidates: [cand('r7'), cand('r8', { name: '' })], warnings: [] } },
      ],
      EnqueueStorageArchives: { value: 1 },
      ClearFinishedStorageReceives: { error: 'занято' },
    });
    await click(page, 'archiveCompareButton');
    await settleAll(page);
    assert.equal(await text(page, 'archiveResult'), 'В хранилищах нет архивов, которых нет в этой БД.');
    assert.equal(await page.eval(`document.getElementById('queueCandidates').hidden`), true);
    await click(page, 'archiveCompareButton');
    await settleAll(page, 10);
    assert.equal(await text(page, 'archiveResult'), 'Найдено архивов: 2. Отметьте нужные и нажмите «В очередь».');
    assert.equal(await text(page, 'errorLine'), 'занято');
    assert.deepEqual(await page.eval('window.__tabs'), ['queue']);
    assert.deepEqual(
      await page.eval(`[...document.querySelectorAll('#queueCandidatesList .candidate')].map((c) => c.textContent)`),
      ['r7.zipPROJ_Line · 2.0 МБ · источники: NAS, "><b>x', 'r8PROJ_Line · 2.0 МБ · источники: NAS, "><b>x'],
    );
    assert.equal(await page.eval(`document.querySelectorAll('#queueCandidatesList b').length`), 0);
    assert.equal(await page.eval(`document.getElementById('queueCandidatesAll').checked`), true);
    await page.eval(
      `(() => { const b = document.querySelector('#queueCandidatesList input'); b.checked = false; b.dispatchEvent(new Event('change')); })()`,
    );
    assert.deepEqual(
      await page.eval(
        `[document.getElementById('queueCandidatesAll').checked, document.getElementById('queueCandidatesAll').indeterminate]`,
      ),
      [false, true],
    );
    await page.eval(
      `(() => { const b = document.getElementById('queueCandidatesAll'); b.checked = false; b.dispatchEvent(new Event('change')); })()`,
    );
    await click(page, 'queueEnqueue');
    await settleAll(page);
    assert.equal(await text(page, 'errorLine'), 'Отметьте хотя бы один архив.');
    assert.equal((await calls(page, 'EnqueueStorageArchives')).length, 0);
    await page.eval(
      `(() => { const b = document.querySelectorAll('#queueCandidatesList input')[1]; b.checked = true; b.dispatchEvent(new Event('change')); })()`,
    );
    await click(page, 'queueEnqueue');
    await settleAll(page, 10);
    assert.deepEqual(await calls(page, 'EnqueueStorageArchives'), [['p1', ['r8']]]);
    assert.equal(
      await text(page, 'archiveResult'),
      'В очередь приёма добавлено: 1. Откройте «Очередь» и нажмите «Обработать».',
    );
    assert.equal(await page.eval(`document.getElementById('queueCandidates').hidden`), true);
    await page.close();
  },
);

test(
  '"Повторить", "Отменить приём" after confirmation and "Очистить" report to the result line and reload',
  { skip: skipBrowser },
  async () => {
    const page = await openDelivery(pages.env, {
      PendingReceives: { value: [receive('a', 'failed'), receive('b', 'done'), receive('c', 'pending')] },
      RetryStorageReceives: { value: 1 },
      CancelStorageReceives: { value: 2 },
      ClearFinishedStorageReceives: { value: 1 },
    });
    const loads = async () => (await calls(page, 'PendingReceives')).length;
    let n = await loads();
    await click(page, 'queueRetry');
    await settleAll(page);
    assert.equal(await text(page, 'archiveResult'), 'Возвращено в очередь: 1.');
    assert.equal(await loads(), ++n);
    await click(page, 'queueReceiveCancel');
    await settleAll(page);
    assert.deepEqual((await dialog(page)).text, 'Отменить ожидающие архивы в очереди приёма?');
    await answerDialog(page, false);
    assert.equal((await calls(page, 'CancelStorageReceives')).length, 0);
    await click(page, 'queueReceiveCancel');
    await settleAll(page);
    await answerDialog(page, true);
    assert.equal(await text(page, 'archiveResult'), 'Отменено: 2.');
    const attention = await page.eval('window.__attention');
    await click(page, 'queueClear');
    await settleAll(page);
    assert.equal(await text(page, 'archiveResult'), 'Удалено завершённых: 1.');
    assert.equal(await page.eval('window.__attention'), attention);
    await page.close();
  },
);

test(
  'the queue splitter: Up and Down move it by 20 px, the send queue keeps 90 px',
  { skip: skipBrowser },
  async () => {
    const page = await openDelivery(pages.env, {});
    await click(page, 'tab-queue');
    const key = (k) =>
      page.eval(
        `document.getElementById('queueSplitter').dispatchEvent(new KeyboardEvent('keydown', { key: '${k}', bubbles: true }))`,
      );
    const height = () =>
      page.eval(`Math.round(document.getElementById('queueSendBlock').getBoundingClientRect().height)`);
    await page.eval(`document.getElementById('queueSendBlock').style.height = '200px'`);
    await key('ArrowDown');
    assert.equal(await height(), 220);
    await key('ArrowUp');
    await key('ArrowUp');
    assert.equal(await height(), 180);
    for (let i = 0; i < 10; i++) await key('ArrowUp');
    assert.equal(await height(), 90);
    await page.close();
  },
);

test(
  "the queue's send: progress, the result line and the storages box; a failure reloads the queue",
  { skip: skipBrowser },
  async () => {
    const items = [
      {
        copy_id: 'a',
        storage_id: 's1',
        folder: 'PROJ_Line',
        dest: '/mnt/nas/a',
        status: 'ok',
        files: 2,
        size_bytes: 1,
      },
    ];
    const page = await openDelivery(pages.env, {
      PendingCopies: { value: [pendingCopy('a')] },
      SyncPendingCopies: [
        { value: { project: 'PROJ_Line', synced: 1, failed: 0, items } },
        { error: 'хранилище недоступно' },
      ],
    });
    await click(page, 'queueSend');
    await settleAll(page, 10);
    assert.deepEqual(await calls(page, 'SyncPendingCopies'), [['p1']]);
    assert.equal(
      await text(page, 'archiveResult'),
      'Копии: успешно.\nОтправлено: 1, ошибок: 0\nPROJ_Line → /mnt/nas/a: скопировано',
    );
    assert.equal(await text(page, 'storagesResult'), 'Копии: успешно.\nКопии: отправлено 1, ошибок 0.');
    const loads = (await calls(page, 'PendingCopies')).length;
    await click(page, 'queueSend');
    await settleAll(page, 10);
    assert.equal(await text(page, 'archiveResult'), 'Копии: ошибка.\nхранилище недоступно');
    assert.equal((await calls(page, 'PendingCopies')).length, loads + 1);
    assert.equal(await page.eval(`document.getElementById('progressStrip').hidden`), true);
    await page.close();
  },
);

test(
  'before a selection both queue lists stay empty and the journal hears nothing of them, a language change too',
  { skip: skipBrowser },
  async () => {
    const page = await openDelivery(pages.env, {}, { select: false });
    await page.eval(`(() => { pageSettings.language = 'en'; applyLanguage(); })()`);
    await settleAll(page);
    assert.deepEqual([await text(page, 'queueSendList'), await text(page, 'queueReceiveList')], ['', '']);
    // The one entry, the start, reads in the language switched to.
    assert.deepEqual(await page.eval(`pageJournal.entries.map((e) => [e.message, e.source])`), [
      ['Application started', 'system'],
    ]);
    await page.close();
  },
);

test(
  'the send queue is written to the journal at the level of its copies: a failed one is an error, in English too',
  { skip: skipBrowser },
  async () => {
    for (const [language, copies, level] of [
      ['en', [pendingCopy('a')], 'info'],
      ['en', [pendingCopy('b', { status: 'failed', error: 'permission denied' })], 'error'],
    ]) {
      const page = await openDelivery(pages.env, {
        LoadSettings: { value: { language } },
        PendingCopies: { value: copies },
      });
      const entry = await page.eval(
        `(() => { const e = pageJournal.entries.filter((x) => x.source === tr('journal.sourceCopies')).at(-1); return [e.level, e.message]; })()`,
      );
      assert.equal(entry[0], level, entry[1]);
      await page.close();
    }
  },
);
