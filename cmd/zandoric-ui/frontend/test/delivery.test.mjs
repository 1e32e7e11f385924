// The delivery tab through the mock host: run states and cells, the selection and its header
// box, "Выбрать ошибки", the copies panel, the copy progress and the send report.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { skipBrowser, usePageEnv } from './harness.mjs';
import { settleAll, text, calls, click, screenshot } from './tabs_fixture.mjs';
import { openDelivery } from './delivery_fixture.mjs';

const pages = usePageEnv(before, after);

export const run = (id, over) =>
  Object.assign(
    {
      run_id: id,
      folder: 'PROJ_Line',
      foreign: false,
      created_at: '2026-01-14T10:00:00+03:00',
      status: 'ok',
      level: 'normal',
      parts: 1,
      files: 12,
      size_bytes: 3145728,
      archive: 'PROJ_Line_' + id + '.zip',
      archive_path: '/srv/out/PROJ_Line_' + id + '.zip',
      file_exists: true,
      file_checked_at: '2026-01-14T11:00:00+03:00',
      note: '',
      pending_copies: 0,
      copies: [],
    },
    over,
  );
export const copy = (storage, status, over) =>
  Object.assign(
    {
      id: 'c-' + storage + '-' + status,
      storage_id: storage,
      dest: '/mnt/' + storage + '/PROJ_Line',
      status,
      files: 2,
      size_bytes: 3145728,
      error: '',
      attempts: 1,
      created_at: '2026-01-14T10:05:00+03:00',
      updated_at: '2026-01-14T10:06:00+03:00',
    },
    over,
  );
export const storages = [
  {
    id: 's1',
    label: 'NAS',
    path: '/mnt/nas',
    kind: 'network',
    filesystem: 'ext4',
    enabled: true,
    copy_enabled: true,
    copy_locked: false,
    last_error: '',
  },
  {
    id: 's2',
    label: 'USB',
    path: '/media/usb',
    kind: 'removable',
    filesystem: 'vfat',
    enabled: true,
    copy_enabled: false,
    copy_locked: false,
    last_error: '',
  },
];
const delivery = (archives, over) => ({
  value: Object.assign({ archives, storages, pending: [], hub_path: '' }, over),
});

const rows = (page) =>
  page.eval(`[...document.querySelectorAll('#deliveryBody tr.delivery-row')].map((r) => ({ id: r.dataset.runId, state: r.dataset.state,
  hidden: r.hidden, cells: [...r.children].slice(1, -1).map((c) => c.textContent), disabled: r.querySelector('input').disabled, ticked: r.querySelector('input').checked }))`);
const tick = (page, id, on = true) =>
  page.eval(
    `(() => { const b = document.querySelector('#deliveryBody tr[data-run-id="${id}"] input'); b.checked = ${on}; b.dispatchEvent(new Event('change', { bubbles: true })); })()`,
  );

test(
  'run states and cells: failed run, file gone, failed copy, pending copy, pending list, ok',
  { skip: skipBrowser },
  async () => {
    const archives = [
      run('r1', { copies: [copy('s1', 'ok')] }),
      run('r2', { status: 'failed' }),
      run('r3', { file_exists: false }),
      run('r4', { copies: [copy('s1', 'failed', { error: 'disk full', attempts: 3 })] }),
      run('r5', { copies: [copy('s1', 'pending')] }),
      run('r6', { hub: { target_machine: 'PC2', storage_id: 'x1', created_at: '2026-01-14T12:00:00+03:00' } }),
    ];
    const page = await openDelivery(pages.env, {
      Delivery: delivery(archives, {
        pending: [
          { copy_id: 'q1', run_id: 'r6', storage_id: 's1', folder: 'PROJ_Line', dest: '/mnt/nas', status: 'pending' },
        ],
      }),
    });
    const got = await rows(page);
    assert.deepEqual(
      got.map((r) => [r.id, r.state, r.disabled]),
      [
        ['r1', 'ok', false],
        ['r2', 'errors', true],
        ['r3', 'errors', true],
        ['r4', 'errors', false],
        ['r5', 'pending', false],
        ['r6', 'pending', false],
      ],
    );
    assert.deepEqual(got[0].cells, [
      'PROJ_Line_r1.zip14.01 10:00 · PROJ_Line',
      '3.0 МБ',
      '✓ есть',
      '✓ 14.01 10:06',
      '—',
      '—',
      '14.01 11:00',
    ]);
    assert.equal(got[1].cells[2], '! ошибка');
    assert.equal(got[2].cells[0], 'PROJ_Line_r3.zipфайл не найден14.01 10:00 · PROJ_Line');
    assert.equal(got[2].cells[2], '! нет файла');
    assert.equal(got[3].cells[3], 'ошибка');
    assert.equal(got[4].cells[3], 'в очереди');
    assert.equal(got[5].cells[5], '✓ 14.01 12:00');
    assert.equal(
      await page.eval(`document.querySelector('#deliveryBody tr[data-run-id="r4"] td:nth-child(5)').title`),
      'disk full\nПопыток: 3',
    );
    assert.equal(
      await page.eval(`document.querySelector('#deliveryBody tr[data-run-id="r1"] td:nth-child(6)').title`),
      'Копирование в это хранилище выключено',
    );
    assert.deepEqual(
      await page.eval(
        `[...document.querySelectorAll('#deliveryHealth .health-chip')].map((c) => c.className.split(' ')[1] + ' ' + c.textContent)`,
      ),
      [
        'warn Локально: 4 из 6',
        'warn NAS: 1 / 6',
        'ok USB: 0 / 6 · Копирование в это хранилище выключено',
        'off Hub: путь не задан',
        'warn Очередь: 1',
      ],
    );
    assert.deepEqual(await page.eval(`[...document.querySelectorAll('#deliveryHead th')].map((c) => c.textContent)`), [
      '',
      'Архив',
      'Размер',
      'Локально',
      'NAS/mnt/nas',
      'USB/media/usb',
      'Hub-доставка',
      'Проверено',
      '',
    ]);
    await page.eval(
      `(() => { const s = document.getElementById('deliveryFilter'); s.value = 'errors'; s.dispatchEvent(new Event('change')); })()`,
    );
    assert.deepEqual(
      (await rows(page)).filter((r) => !r.hidden).map((r) => r.id),
      ['r2', 'r3', 'r4'],
    );
    await page.eval(
      `(() => { const s = document.getElementById('deliveryFilter'); s.value = 'uncopied'; s.dispatchEvent(new Event('change')); })()`,
    );
    assert.deepEqual(
      (await rows(page)).filter((r) => !r.hidden).map((r) => r.id),
      ['r2', 'r3', 'r4', 'r5', 'r6'],
    );
    await click(page, 'tab-delivery');
    await screenshot(page, 'delivery-table.png');
    await page.close();
  },
);

test(
  'the selection is pruned on reload, the header box ticks only visible enabled rows',
  { skip: skipBrowser },
  async () => {
    const archives = [
      run('r1', { archive: 'alpha.zip' }),
      run('r2', { archive: 'beta.zip' }),
      run('r3', { archive: 'alpha2.zip' }),
      run('r4', { archive: 'alpha3.zip', status: 'failed' }),
    ];
    const page = await openDelivery(pages.env, {
      Delivery: [
        delivery(archives),
        delivery([run('r1', { archive: 'alpha.zip' }), run('r2', { archive: 'beta.zip', file_exists: false })]),
      ],
    });
    await tick(page, 'r2');
    await page.eval(
      `(() => { const s = document.getElementById('deliverySearch'); s.value = 'ALPHA'; s.dispatchEvent(new Event('input')); })()`,
    );
    assert.deepEqual(
      (await rows(page)).filter((r) => !r.hidden).map((r) => r.id),
      ['r1', 'r3', 'r4'],
    );
    await page.eval(
      `(() => { const b = document.getElementById('deliveryAll'); b.checked = true; b.dispatchEvent(new Event('change')); })()`,
    );
    assert.deepEqual(
      (await rows(page)).map((r) => [r.id, r.ticked]),
      [
        ['r1', true],
        ['r2', true],
        ['r3', true],
        ['r4', false],
      ],
    );
    assert.equal(await text(page, 'deliverySelected'), 'Выбрано: 3');
    assert.equal(await page.eval(`document.getElementById('deliveryAll').checked`), true);
    await tick(page, 'r3', false);
    assert.deepEqual(
      await page.eval(
        `[document.getElementById('deliveryAll').checked, document.getElementById('deliveryAll').indeterminate]`,
      ),
      [false, true],
    );
    assert.equal(await page.eval(`document.getElementById('deliveryHubPick').disabled`), true);
    await page.eval('loadDeliveryTable()');
    await settleAll(page);
    assert.equal(await page.eval('[...deliveryView.selected].join()'), 'r1');
    assert.equal(await text(page, 'deliverySelected'), 'Выбрано: 1');
    assert.deepEqual(
      await page.eval(
        `[document.getElementById('deliverySend').disabled, document.getElementById('deliveryHubPick').disabled]`,
      ),
      [false, false],
    );
    await page.close();
  },
);

test('"Выбрать ошибки": only failed copies of usable runs, and none says so', { skip: skipBrowser }, async () => {
  const page = await openDelivery(pages.env, {
    Delivery: [
      delivery([run('r1', { status: 'failed' }), run('r2', { file_exists: false, copies: [copy('s1', 'failed')] })]),
      delivery([
        run('r1'),
        run('r2', { copies: [copy('s1', 'failed')] }),
        run('r3', { copies: [copy('s1', 'failed')] }),
      ]),
    ],
  });
  await page.eval('selectDeliveryErrors()');
  assert.equal(await text(page, 'deliveryResult'), 'Архивов с ошибками копирования нет.');
  assert.equal(await page.eval('deliveryView.selected.size'), 0);
  await page.eval('loadDeliveryTable()');
  await settleAll(page);
  await tick(page, 'r1');
  await page.eval('selectDeliveryErrors()');
  assert.equal(await page.eval('[...deliveryView.selected].sort().join()'), 'r2,r3');
  await page.close();
});

test(
  'copy progress: 4 of 5 done with the fifth half copied is 90 %, "done" says ready',
  { skip: skipBrowser },
  async () => {
    const page = await openDelivery(pages.env, { Delivery: delivery([run('r1')]), SendSelectedCopies: { hold: true } });
    await tick(page, 'r1');
    await click(page, 'deliverySend');
    await settleAll(page);
    assert.equal(await page.eval(`document.getElementById('progressStrip').hidden`), false);
    assert.equal(
      await page.eval(`document.querySelector('#progressStrip .progress-text').textContent`),
      'Копирование в хранилища: выбранное (1)…',
    );
    assert.equal(
      await text(page, 'deliveryResult'),
      'Копирование в хранилища: выбранное (1)… Не выключайте компьютер.',
    );
    assert.deepEqual(
      await page.eval(
        `['deliverySend', 'queueSend', 'storagesSync'].map((id) => document.getElementById(id).disabled)`,
      ),
      [true, true, true],
    );
    await page.eval(
      `__zandoricEmit('copy-progress', { total: 5, done: 4, phase: 'copy', folder: 'PROJ_Line', dest: '/mnt/nas', bytes_done: 524288, bytes_total: 1048576 })`,
    );
    assert.deepEqual(
      await page.eval(
        `[document.querySelector('#progressStrip .progress-bar').dataset.value, document.querySelector('#progressStrip .progress-text').textContent]`,
      ),
      ['90', 'Копирование в хранилища: 4/5 · PROJ_Line · в: /mnt/nas · копирование · 50% · 512.0 КБ из 1.0 МБ'],
    );
    await page.eval(`__zandoricEmit('copy-progress', { total: 5, done: 5, phase: 'done' })`);
    assert.equal(
      await page.eval(`document.querySelector('#progressStrip .progress-text').textContent`),
      'Копирование: готово (5)',
    );
    await page.eval(
      `__mock.release('SendSelectedCopies', { value: { project: 'PROJ_Line', synced: 1, failed: 0, items: [] } })`,
    );
    await settleAll(page, 10);
    assert.equal(await page.eval(`document.getElementById('progressStrip').hidden`), true);
    assert.deepEqual(
      await page.eval(
        `['deliverySend', 'queueSend', 'storagesSync'].map((id) => document.getElementById(id).disabled)`,
      ),
      [false, true, false],
      "the queue's send stays off while its queue is empty",
    );
    await page.close();
  },
);

test(
  'the send report: present, failed and sent lines, "с ошибками", both boxes, and the reloads',
  { skip: skipBrowser },
  async () => {
    const items = [
      {
        copy_id: 'c1',
        storage_id: 's1',
        folder: 'PROJ_Line',
        dest: '/mnt/nas/a.zip',
        status: 'ok',
        already_present: true,
        files: 2,
        size_bytes: 1,
      },
      {
        copy_id: 'c2',
        storage_id: 's2',
        folder: 'PROJ_Line',
        dest: '/media/usb/a.zip',
        status: 'failed',
        error: 'no space left on device',
        files: 0,
        size_bytes: 0,
      },
      {
        copy_id: 'c3',
        storage_id: 's1',
        folder: 'Docs',
        dest: '/mnt/nas/b.zip',
        status: 'ok',
        files: 2,
        size_bytes: 1,
      },
    ];
    const page = await openDelivery(pages.env, {
      Delivery: delivery([run('r1'), run('r2')]),
      SendSelectedCopies: [{ value: { project: 'PROJ_Line', synced: 2, failed: 1, items } }, { error: 'база занята' }],
    });
    await tick(page, 'r1');
    await tick(page, 'r2');
    await click(page, 'deliverySend');
    await settleAll(page, 12);
    assert.deepEqual(await calls(page, 'SendSelectedCopies'), [['p1', ['r1', 'r2']]]);
    const want = [
      'Отправка в хранилища: с ошибками.',
      'Отправлено: 2, ошибок: 1',
      'PROJ_Line → /mnt/nas/a.zip: уже есть (проверено)',
      'PROJ_Line → /media/usb/a.zip: ошибка — недостаточно места на диске',
      'Docs → /mnt/nas/b.zip: скопировано',
    ].join('\n');
    assert.equal(await text(page, 'deliveryResult'), want);
    assert.equal(await text(page, 'storagesResult'), want);
    const methods = await page.eval('__mock.methods()');
    for (const m of ['PendingCopies', 'Archives', 'Storages', 'ArchiveFolder'])
      assert.ok(methods.lastIndexOf(m) > methods.indexOf('SendSelectedCopies'), m);
    await click(page, 'deliverySend');
    await settleAll(page, 12);
    assert.equal(await text(page, 'deliveryResult'), 'Отправка в хранилища: ошибка.\nбаза занята');
    assert.equal(await text(page, 'errorLine'), 'база занята');
    await page.close();
  },
);

test('no project, no tick: the messages and no call', { skip: skipBrowser }, async () => {
  const page = await openDelivery(pages.env, { Delivery: delivery([run('r1')]) });
  assert.equal(await page.eval(`document.getElementById('deliverySend').disabled`), true);
  await page.eval('sendSelectedCopies()');
  await settleAll(page);
  assert.equal(await text(page, 'errorLine'), 'Отметьте хотя бы один архив для отправки.');
  await page.eval(`projectTabs.projectId = ''`);
  await click(page, 'deliveryRefresh');
  await settleAll(page);
  assert.equal(await text(page, 'errorLine'), 'Сначала выберите проект.');
  assert.equal(
    (await page.eval('__mock.methods()')).filter((m) => m === 'SendSelectedCopies' || m === 'CheckStorages').length,
    0,
  );
  await page.close();
});

test(
  'copies panel: 2 files are "архив + манифест", retry reports, a stale answer is dropped',
  { skip: skipBrowser },
  async () => {
    const page = await openDelivery(pages.env, {
      Delivery: delivery([run('r1'), run('r2')]),
      Copies: { hold: true },
      RetryCopy: { value: { dest: '/mnt/nas/x.zip', files: 2, size_bytes: 2048, error: '' } },
    });
    await page.eval(`document.querySelector('#deliveryBody tr[data-run-id="r1"] button.delivery-more').click()`);
    await settleAll(page);
    await page.eval(`document.querySelector('#deliveryBody tr[data-run-id="r2"] td:nth-child(2)').click()`);
    await settleAll(page);
    assert.equal(await page.eval('selectedRunId()'), 'r2');
    await page.eval(`__mock.release('Copies', { value: [${JSON.stringify(copy('s1', 'ok', { dest: '/stale' }))}] })`);
    await settleAll(page);
    assert.equal(await text(page, 'deliveryCopiesList'), '');
    await page.eval(
      `__mock.release('Copies', { value: [${JSON.stringify(copy('s1', 'failed', { error: 'нет доступа', attempts: 2 }))}, ${JSON.stringify(copy('s2', 'pending', { files: 5, attempts: 0 }))}] })`,
    );
    await settleAll(page);
    assert.deepEqual(
      await page.eval(
        `[...document.querySelectorAll('#deliveryCopiesList .copy-item')].map((c) => [...c.children].map((x) => x.textContent))`,
      ),
      [
        ['/mnt/s1/PROJ_Line', 'ошибка · архив + манифест · 3.0 МБ · попыток: 2', '! нет доступа', 'Повторить'],
        ['/mnt/s2/PROJ_Line', 'в очереди · 5 файлов · 3.0 МБ · попыток: 0', 'Отправить'],
      ],
    );
    assert.equal(
      await page.eval(`document.querySelector('#deliveryBody tr[data-run-id="r2"]').classList.contains('selected')`),
      true,
    );
    await page.eval(`document.querySelector('#deliveryCopiesList .copy-retry').click()`);
    await settleAll(page);
    assert.deepEqual(await calls(page, 'RetryCopy'), [['c-s1-failed']]);
    assert.equal(await text(page, 'archiveResult'), 'Копия /mnt/nas/x.zip: 2 файлов, 2.0 КБ');
    assert.equal((await page.eval('__mock.held()')).join(), 'Copies');
    await page.close();
  },
);

test(
  '"Обновить": checks the storages and reloads; a failure shows the error and reloads the table',
  { skip: skipBrowser },
  async () => {
    const page = await openDelivery(pages.env, {
      Delivery: delivery([run('r1')]),
      CheckStorages: [{ value: { storages: [], warnings: [] } }, { error: 'папка недоступна' }],
    });
    const loads = async () => (await calls(page, 'Delivery')).length;
    let n = await loads();
    await click(page, 'deliveryRefresh');
    await settleAll(page, 10);
    assert.deepEqual(await calls(page, 'CheckStorages'), [['p1', { verify: false }]]);
    assert.equal(await text(page, 'deliveryResult'), 'Состояние доставки обновлено.');
    assert.equal(await loads(), ++n);
    await click(page, 'deliveryRefresh');
    await settleAll(page, 10);
    assert.equal(await text(page, 'deliveryResult'), 'Хранилища: ошибка.\nпапка недоступна');
    assert.equal(await text(page, 'errorLine'), 'папка недоступна');
    assert.equal(await loads(), ++n);
    await page.close();
  },
);

test(
  'a selection resets search, filter, selection and result; period and grouping stay',
  { skip: skipBrowser },
  async () => {
    const page = await openDelivery(
      pages.env,
      { Delivery: delivery([run('r1'), run('r2', { created_at: '2025-10-01T10:00:00+03:00' })]) },
      { storage: { 'zandoric.deliveryGroup': 'none' } },
    );
    await tick(page, 'r1');
    await page.eval(
      `(() => { const s = document.getElementById('deliverySearch'); s.value = 'zzz'; s.dispatchEvent(new Event('input')); })()`,
    );
    assert.equal(await page.eval(`document.getElementById('deliveryEmpty').hidden`), false);
    await page.eval(
      `(() => { const s = document.getElementById('deliveryPeriod'); s.value = 'month'; s.dispatchEvent(new Event('change')); })()`,
    );
    await page.eval('selectDeliveryErrors()');
    await page.eval(`void projectTabs.select('p1')`);
    await settleAll(page, 10);
    assert.deepEqual(
      await page.eval(`[deliveryView.selected.size, document.getElementById('deliverySearch').value, document.getElementById('deliveryFilter').value,
    document.getElementById('deliveryResult').hidden, document.getElementById('deliveryPeriod').value, document.getElementById('deliveryGroup').value]`),
      [0, '', 'all', true, 'month', 'none'],
    );
    assert.deepEqual(
      (await rows(page)).filter((r) => !r.hidden).map((r) => r.id),
      ['r1'],
    );
    assert.equal(await page.eval(`localStorage.getItem('zandoric.deliveryPeriod')`), 'month');
    assert.equal(await page.eval(`document.querySelectorAll('#deliveryBody tr.delivery-group').length`), 0);
    await page.close();
  },
);
