// The storages and hub tab through the mock host: flags, FAT32, removal, eject, "Проверить
// все", presence, the synchronisation, the hub path, reads, targets, retention and clean-up,
// and foreign machine and storage names shown as text.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { skipBrowser, usePageEnv } from './harness.mjs';
import { settleAll, text, calls, click, dialog, answerDialog, screenshot } from './tabs_fixture.mjs';
import { openDelivery } from './delivery_fixture.mjs';

const pages = usePageEnv(before, after);

const storage = (id, over) =>
  Object.assign(
    {
      id,
      label: 'NAS',
      path: '/mnt/nas',
      kind: 'network',
      filesystem: 'ext4',
      enabled: true,
      copy_enabled: true,
      copy_locked: false,
      last_checked_at: '2026-01-14T10:00:00Z',
      last_error: '',
      last_our_archives: 4,
      last_mismatched: 0,
    },
    over,
  );
const machine = (name, storages, over) =>
  Object.assign({ machine: name, project_id: 'p1', checked_at: '2026-01-14T09:00:00Z', storages }, over);
const hubStorage = (label, over) =>
  Object.assign(
    {
      id: 'h-' + label,
      label,
      path: '/srv/' + label,
      enabled: true,
      reachable: true,
      snapshot: true,
      checked_at: '',
      error: '',
      archives: 3,
    },
    over,
  );
const set = (page, id, value) =>
  page.eval(
    `(() => { const e = document.getElementById('${id}'); e.value = ${JSON.stringify(value)}; e.dispatchEvent(new Event('input')); e.dispatchEvent(new Event('change')); })()`,
  );
const options = (page, id) =>
  page.eval(`[...document.getElementById('${id}').options].map((o) => o.value + '=' + o.textContent)`);
const withHub = (path, over) => ({
  detail: { project: Object.assign({ id: 'p1', title: 'PROJ_Line', hub_path: path }, over) },
});

test(
  'storage rows: flags text, FAT32 chip in any case, the locked folder, reload after a failed flag change',
  { skip: skipBrowser },
  async () => {
    const list = [
      storage('s1'),
      storage('s2', {
        label: 'USB',
        path: '/media/usb',
        kind: 'removable',
        filesystem: 'Fat32',
        last_error: 'нет носителя',
        last_checked_at: '',
      }),
      storage('s3', { label: 'Архив', path: '/srv/out', copy_locked: true, copy_enabled: false }),
    ];
    const page = await openDelivery(pages.env, {
      Storages: { value: list },
      SetStorageFlags: [{ value: null }, { error: 'база занята' }],
    });
    assert.deepEqual(
      await page.eval(`[...document.querySelectorAll('#storagesList tr.storage-row')].map((r) => [...r.children].slice(0, 5).map((c) => c.textContent)
    .concat(r.querySelector('.fs') ? r.querySelector('.fs').className : '', r.querySelector('.storage-copy').disabled))`),
      [
        ['NASext4', '/mnt/nas', '', '', '4 · 14.01 13:00', 'chip fs', false],
        ['USB⏏Fat32', '/media/usb', '', '', '4 · не проверено · ошибка', 'chip fs warn', false],
        ['Архивext4', '/srv/out', '', '', '4 · 14.01 13:00', 'chip fs', true],
      ],
    );
    assert.equal(
      await page.eval(`document.querySelector('tr[data-storage-id="s2"] .fs').title`),
      'FAT32: один файл не больше 4 ГиБ',
    );
    assert.equal(
      await page.eval(`document.querySelector('tr[data-storage-id="s3"] .storage-copy').title`),
      'Папка архивов проекта: копирование отключено и заблокировано',
    );
    await page.eval(
      `(() => { const b = document.querySelector('tr[data-storage-id="s1"] .storage-copy'); b.checked = false; b.dispatchEvent(new Event('change')); })()`,
    );
    await settleAll(page, 10);
    assert.deepEqual(await calls(page, 'SetStorageFlags'), [['p1', 's1', { enabled: true, copy_enabled: false }]]);
    assert.equal(
      await text(page, 'storagesResult'),
      'Хранилище NAS: копирование выключено, проверка наличия включена. Незавершённые копии в него отменены.',
    );
    const loads = (await calls(page, 'Storages')).length;
    await page.eval(
      `(() => { const b = document.querySelector('tr[data-storage-id="s1"] .storage-check'); b.checked = false; b.dispatchEvent(new Event('change')); })()`,
    );
    await settleAll(page, 10);
    assert.equal(await text(page, 'errorLine'), 'база занята');
    assert.equal((await calls(page, 'Storages')).length, loads + 1);
    await page.close();
  },
);

test('add, removal without a question, eject texts', { skip: skipBrowser }, async () => {
  const page = await openDelivery(pages.env, {
    Storages: { value: [storage('s2', { label: 'USB', path: '/media/usb', kind: 'removable' })] },
    AddStorage: { value: storage('s9', { label: 'Флешка', path: '/media/fl', filesystem: 'FAT32' }) },
    RemoveStorage: { value: 3 },
    EjectStorage: [{ value: null }, { error: 'устройство занято' }],
  });
  await click(page, 'storageAdd');
  await settleAll(page);
  assert.equal(await text(page, 'errorLine'), 'Укажите название и путь хранилища.');
  await set(page, 'storageLabel', ' Флешка ');
  await set(page, 'storagePath', ' /media/fl ');
  await click(page, 'storageAdd');
  await settleAll(page, 10);
  assert.deepEqual(await calls(page, 'AddStorage'), [['p1', 'Флешка', '/media/fl']]);
  assert.equal(
    await text(page, 'storagesResult'),
    'Хранилище добавлено: Флешка → /media/fl, копирование включено.\n  ! Флешка: FAT32, один файл или часть не больше 4 ГиБ',
  );
  assert.deepEqual(
    await page.eval(`[document.getElementById('storageLabel').value, document.getElementById('storagePath').value]`),
    ['', ''],
  );
  const menu = async () => {
    await page.eval(`document.querySelector('tr[data-storage-id="s2"] .storage-more').click()`);
    return page.eval(`[...document.querySelectorAll('.popup .popup-item')].map((b) => b.textContent)`);
  };
  assert.deepEqual(await menu(), ['Копировать путь', 'Безопасно извлечь…', 'Удалить хранилище']);
  await page.eval(`document.querySelectorAll('.popup .popup-item')[1].click()`);
  await settleAll(page);
  assert.deepEqual(await calls(page, 'EjectStorage'), [['/media/usb']]);
  assert.equal(await text(page, 'storagesResult'), 'Носитель извлечён: USB. Теперь его можно отключить.');
  await menu();
  await page.eval(`document.querySelectorAll('.popup .popup-item')[1].click()`);
  await settleAll(page);
  assert.equal(await text(page, 'storagesResult'), 'Безопасно извлечь…: ошибка.\nустройство занято');
  await menu();
  await page.eval(`document.querySelectorAll('.popup .popup-item')[2].click()`);
  await settleAll(page, 10);
  assert.equal((await dialog(page)).open, false);
  assert.deepEqual(await calls(page, 'RemoveStorage'), [['p1', 's2']]);
  assert.equal(await text(page, 'storagesResult'), 'Хранилище удалено из реестра. Отменено копий в очереди: 3.');
  await page.close();
});

test(
  '"Проверить все": a line per storage, the FAT32 line, warnings, "с ошибками", and no storage',
  { skip: skipBrowser },
  async () => {
    const checks = {
      storages: [
        {
          label: 'NAS',
          path: '/mnt/nas',
          exists: true,
          filesystem: 'ext4',
          matched: 4,
          mismatched: 1,
          unknown: 2,
          foreign_files: 0,
          warnings: [],
          error: '',
        },
        {
          label: 'USB',
          path: '/media/usb',
          exists: true,
          filesystem: 'FAT32',
          matched: 1,
          mismatched: 0,
          unknown: 0,
          foreign_files: 3,
          warnings: [],
          error: '',
        },
        {
          label: 'Old',
          path: '/mnt/old',
          exists: false,
          filesystem: '',
          matched: 0,
          mismatched: 0,
          unknown: 0,
          foreign_files: 0,
          warnings: [],
          error: 'папка недоступна',
        },
      ],
      warnings: ['NAS: медленно'],
    };
    const page = await openDelivery(pages.env, {
      CheckStorages: [{ value: checks }, { value: { storages: null, warnings: [] } }],
    });
    await click(page, 'storagesCheckAll');
    await settleAll(page, 10);
    assert.deepEqual(await calls(page, 'CheckStorages'), [['p1', { verify: false }]]);
    assert.equal(
      await text(page, 'storagesResult'),
      [
        'Хранилища: с ошибками.',
        'NAS → /mnt/nas: своих 4, архивов другого проекта 1, без manifest 2, посторонних файлов 0',
        'USB → /media/usb: своих 1, архивов другого проекта 0, без manifest 0, посторонних файлов 3',
        '  ! USB: FAT32, один файл или часть не больше 4 ГиБ',
        'Old → /mnt/old: папка недоступна',
        '  ! NAS: медленно',
      ].join('\n'),
    );
    assert.ok((await page.eval('window.__attention')) > 0);
    await click(page, 'storagesCheckAll');
    await settleAll(page, 10);
    assert.equal(await text(page, 'storagesResult'), 'Хранилища не настроены.');
    await page.close();
  },
);

test(
  'presence: checked now, hub snapshots by machine, cards and the "неизвестно" note; foreign names stay text',
  { skip: skipBrowser },
  async () => {
    const evil = '<img src=x onerror=alert(1)>';
    const report = {
      checked_at: '',
      warnings: ['снимок устарел'],
      storages: [
        {
          id: 's1',
          label: 'NAS',
          path: '/mnt/nas',
          machine: 'stand-1',
          remote: false,
          reachable: true,
          snapshot: false,
          error: '',
        },
        {
          id: 's2',
          label: 'USB',
          path: '/media/usb',
          machine: 'stand-1',
          remote: false,
          reachable: false,
          snapshot: false,
          error: 'нет носителя',
        },
        {
          id: 'hub:PC2/x',
          label: '"><b>',
          path: 'D:/arch',
          machine: evil,
          remote: true,
          reachable: true,
          snapshot: true,
          error: '',
        },
      ],
      runs: [
        {
          run_id: 'r1',
          archive: 'a.zip',
          folder: 'PROJ_Line',
          created_at: '2026-01-14T10:00:00+03:00',
          files: 3,
          parts: 1,
          size_bytes: 1024,
          newest: true,
          locations: [
            { storage_id: 's1', label: 'NAS', machine: 'stand-1', state: 'present' },
            { storage_id: 'hub:PC2/x', label: '"><b>', machine: evil, state: 'unknown' },
          ],
        },
        {
          run_id: 'r2',
          archive: '',
          folder: 'Docs',
          created_at: '',
          files: 1,
          parts: 1,
          size_bytes: 0,
          newest: false,
          locations: null,
        },
      ],
    };
    const page = await openDelivery(pages.env, { ArchivePresence: { value: report } });
    await click(page, 'storagesPresence');
    await settleAll(page, 10);
    assert.deepEqual(await calls(page, 'ArchivePresence'), [['p1', { verify: false, limit: 50 }]]);
    const lines = await page.eval(
      `[...document.querySelectorAll('#storagesPresenceBody h4, #storagesPresenceBody .machine, #storagesPresenceBody .presence-line, #storagesPresenceBody p, #storagesPresenceBody .presence-title, #storagesPresenceBody tbody tr')].map((e) => e.textContent)`,
    );
    assert.deepEqual(lines, [
      'Проверено сейчас',
      'NAS → /mnt/nas: доступно',
      'USB → /media/usb: ошибка (нет носителя)',
      'Hub-снимки машин',
      evil,
      '"><b> → D:/arch: по hub-снимку доступно',
      'Hub-снимок показывает последнее известное состояние хранилища той машины, что его опубликовала; это не удаление архива.',
      'a.zipновейший',
      '"><b>' + evil + 'неизвестно по снимку из hub',
      'NASstand-1есть',
      'Docs',
      'Нет данных о хранилищах',
      '«Неизвестно» в столбце «Наличие»: хранилище не проверялось (удалённое или недоступное). Это не удаление архива.',
      '! снимок устарел',
    ]);
    assert.equal(
      await page.eval(`document.querySelectorAll('#storagesPresenceBody img, #storagesPresenceBody b').length`),
      0,
    );
    assert.equal(await text(page, 'archiveResult'), 'Проверка: успешно.\nСостояние архивов обновлено.');
    await page.close();
  },
);

test(
  'the sync button follows the hub field; the SyncAll report, its status and the failure',
  { skip: skipBrowser },
  async () => {
    const sync = {
      pulled: 1,
      pulled_existing: 0,
      pulled_failed: 0,
      pulled_cleaned: 2,
      pulled_clean_failed: 0,
      pulled_freed_bytes: 2048,
      backfill_queued: 3,
      backfill_existing: 1,
      backfill_skipped: 0,
      copies_synced: 2,
      copies_failed: 1,
      storages: 1,
      published: true,
      warnings: ['hub: медленно'],
      copies: [
        { folder: 'PROJ_Line', dest: '/mnt/nas/a.zip', status: 'failed', error: 'нет места' },
        { folder: 'Docs', dest: '/mnt/nas/b.zip', status: 'ok' },
      ],
      storage_items: [
        {
          label: 'USB',
          path: '/media/usb',
          filesystem: 'fat32',
          matched: 2,
          mismatched: 0,
          unknown: 0,
          foreign_files: 0,
          error: '',
        },
      ],
    };
    const page = await openDelivery(pages.env, { SyncAll: [{ value: sync }, { error: 'база занята' }] });
    const label = () => page.eval(`document.getElementById('storagesSync').textContent`);
    assert.equal(await label(), 'Отправить все в хранилища');
    await set(page, 'hubPath', '/mnt/share/hub');
    assert.equal(await label(), 'Забрать из Hub и отправить');
    await set(page, 'hubPath', '  ');
    assert.equal(await label(), 'Отправить все в хранилища');
    await click(page, 'storagesSync');
    await settleAll(page, 12);
    assert.deepEqual(await calls(page, 'SyncAll'), [['p1', { verify: false, run_ids: [], storage_ids: [] }]]);
    const want = [
      'Доставка (хранилища + Hub): с ошибками.',
      'Доставка (хранилища + Hub): все архивы (ничего не отмечено)',
      'Из hub: получено 1, уже было 0, ошибок 0',
      'Очистка inbox: удалено 2, ошибок 0, освобождено 2.0 КБ',
      'Очередь копий: поставлено 3, уже было 1, пропущено 0',
      'Отправлено копий: 2, ошибок: 1. Успешно отправленные из очереди удаляются.',
      'Хранилищ проверено: 1 (наличие архивов), hub опубликован',
      '  USB → /media/usb: своих 2, архивов другого проекта 0, без manifest 0, посторонних файлов 0',
      '  ! USB: FAT32, один файл или часть не больше 4 ГиБ',
      '  PROJ_Line → /mnt/nas/a.zip: ошибка — нет места',
      '  ! hub: медленно',
    ].join('\n');
    assert.equal(await text(page, 'storagesResult'), want);
    assert.equal(await text(page, 'deliveryResult'), want);
    await page.eval(`runMenuCommand('sync-all')`);
    await settleAll(page, 12);
    assert.equal(await text(page, 'storagesResult'), 'Доставка (хранилища + Hub): ошибка.\nбаза занята');
    assert.equal(await page.eval(`document.getElementById('progressStrip').hidden`), true);
    await page.close();
  },
);

test(
  'hub: a typed unsaved path is stored before publishing and the mark clears; paths compare byte for byte',
  { skip: skipBrowser },
  async () => {
    const page = await openDelivery(
      pages.env,
      {
        SetHub: { value: '/mnt/hub' },
        PublishHub: { value: machine('stand-1', [hubStorage('NAS')], { checked_at: '2026-01-15T08:00:00Z' }) },
        ReadHub: { value: { machines: [], warnings: [] } },
      },
      withHub('/mnt/Hub', { hub_retention_enabled: true, hub_retention_keep: 5, hub_retention_days: 0 }),
    );
    assert.equal(await page.eval(`document.getElementById('hubPath').dataset.unsaved`), '0');
    assert.deepEqual(
      await page.eval(
        `[document.getElementById('hubRetEnabled').checked, document.getElementById('hubKeep').value, document.getElementById('hubDays').value]`,
      ),
      [true, '5', '0'],
    );
    await set(page, 'hubPath', '/mnt/hub');
    assert.deepEqual(
      await page.eval(`[document.getElementById('hubPath').dataset.unsaved, document.getElementById('hubPath').title]`),
      ['1', 'Путь не сохранён — нажмите «Задать»'],
    );
    await click(page, 'hubPublish');
    await settleAll(page, 10);
    assert.deepEqual(await calls(page, 'SetHub'), [['p1', '/mnt/hub']]);
    assert.ok(
      (await page.eval('__mock.methods()')).indexOf('SetHub') <
        (await page.eval('__mock.methods()')).indexOf('PublishHub'),
    );
    assert.equal(await page.eval(`document.getElementById('hubPath').dataset.unsaved`), '0');
    assert.equal(await text(page, 'hubStatus'), 'Снимок этой машины опубликован: 15.01 11:00 · хранилищ: 1');
    assert.equal(await text(page, 'hubResult'), 'Hub: публикация снимка: успешно.\nОпубликовано: stand-1, хранилищ 1.');
    assert.equal(
      await text(page, 'archiveResult'),
      'Hub: публикация снимка: успешно.\nОпубликовано: stand-1, хранилищ 1.',
    );
    await page.close();
  },
);

test(
  'hub: "Задать" with a failing read, an empty field, and unlinking through the web view\'s confirm()',
  { skip: skipBrowser },
  async () => {
    const page = await openDelivery(
      pages.env,
      { SetHub: { value: '' }, ReadHub: { error: 'hub: папка недоступна' } },
      withHub('/mnt/old'),
    );
    await set(page, 'hubPath', ' /mnt/share/hub ');
    await click(page, 'hubSet');
    await settleAll(page, 10);
    assert.deepEqual((await calls(page, 'SetHub'))[0], ['p1', '/mnt/share/hub']);
    assert.equal(
      await text(page, 'hubResult'),
      'Hub задан: /mnt/share/hub Не удалось прочитать снимки: hub: папка недоступна',
    );
    assert.equal(await page.eval(`document.getElementById('hubPath').dataset.unsaved`), '0');
    const asked = [];
    page.browser.listeners.add((msg) => {
      if (msg.sessionId !== page.sessionId || msg.method !== 'Page.javascriptDialogOpening') return;
      asked.push(msg.params.type + ': ' + msg.params.message);
      page.send('Page.handleJavaScriptDialog', { accept: asked.length > 1 });
    });
    await click(page, 'hubClear');
    await settleAll(page);
    assert.equal((await calls(page, 'SetHub')).length, 1, 'refused: nothing called');
    await click(page, 'hubClear');
    await settleAll(page, 10);
    assert.deepEqual(asked, [
      'confirm: Отвязать проект от Hub? Снимки в Hub останутся, архивы и хранилища не изменятся.',
      'confirm: Отвязать проект от Hub? Снимки в Hub останутся, архивы и хранилища не изменятся.',
    ]);
    assert.deepEqual((await calls(page, 'SetHub'))[1], ['p1', '']);
    assert.equal(await page.eval(`document.getElementById('hubPath').value`), '');
    assert.equal(await text(page, 'hubStatus'), 'Hub не задан — публиковать некуда.');
    assert.equal(await text(page, 'hubResult'), 'Hub: отвязка: успешно.\nПроект отвязан от Hub.');
    assert.deepEqual(await options(page, 'hubMachine'), ['=— нажмите «Прочитать» —']);
    await click(page, 'hubSet');
    await settleAll(page);
    assert.equal(await text(page, 'hubResult'), 'Укажите путь hub.');
    await page.close();
  },
);

test(
  'hub targets: only this machine, one machine with one enabled storage chosen by themselves, foreign names as text',
  { skip: skipBrowser },
  async () => {
    const evil = '<img src=x onerror=alert(1)>';
    const page = await openDelivery(
      pages.env,
      {
        ReadHub: [
          { value: { machines: [machine('stand-1', [hubStorage('NAS')])], warnings: [] } },
          { value: { machines: [machine('stand-1', [hubStorage('NAS')])], warnings: [] } },
          {
            value: {
              machines: [
                machine('STAND-1', []),
                machine(evil, [hubStorage('"><b>'), hubStorage('off', { enabled: false })]),
                machine('', []),
              ],
              warnings: ['PC3: файл повреждён'],
            },
          },
        ],
        StageHub: {
          value: {
            target_machine: evil,
            storage_label: '"><b>',
            inbox_dir: '/mnt/share/hub/inbox/x/r1',
            existing: false,
          },
        },
        Delivery: { value: { archives: [], storages: [], pending: [], hub_path: '/mnt/share/hub' } },
      },
      withHub('/mnt/share/hub'),
    );
    assert.equal(await text(page, 'hubStatus'), 'Снимок этой машины опубликован: 14.01 12:00 · хранилищ: 1');
    await click(page, 'hubRead');
    await settleAll(page, 10);
    assert.deepEqual(await options(page, 'hubMachine'), [
      '=В hub нет снимков других машин — опубликуйте снимок на целевой машине',
    ]);
    await click(page, 'hubRead');
    await settleAll(page, 10);
    assert.deepEqual(await options(page, 'hubMachine'), ['=— выберите машину —', evil + '=' + evil + ' · 14.01 12:00']);
    assert.deepEqual(
      await page.eval(`[document.getElementById('hubMachine').value, document.getElementById('hubStorage').value]`),
      [evil, '"><b>'],
    );
    assert.deepEqual(await options(page, 'hubStorage'), ['=— выберите хранилище —', '"><b>="><b> → /srv/"><b>']);
    assert.equal(
      await text(page, 'hubResult'),
      [
        'Hub: чтение снимков: успешно.',
        'STAND-1 · 14.01 12:00',
        evil + ' · 14.01 12:00',
        '  "><b> → /srv/"><b>: архивов 3',
        '  off → /srv/off: архивов 3',
        ' · 14.01 12:00',
        '! PC3: файл повреждён',
      ].join('\n'),
    );
    assert.equal(await text(page, 'hubStatus'), 'Снимок этой машины в Hub не найден — нажмите «Опубликовать».');
    assert.equal(await page.eval(`document.querySelectorAll('#hubColumn img, #hubColumn b, select b').length`), 0);
    await click(page, 'hubStage');
    await settleAll(page);
    assert.equal(await text(page, 'hubResult'), 'Укажите run id, машину и хранилище.');
    await page.eval(`pickArchiveForHub('r1')`);
    await settleAll(page);
    assert.equal(
      await text(page, 'hubResult'),
      'Архив выбран для Hub; run id: r1. Машина: ' +
        evil +
        ', хранилище: "><b>. Затем нажмите «Отправить архив в Hub».',
    );
    await click(page, 'hubStage');
    await settleAll(page, 10);
    assert.deepEqual(await calls(page, 'StageHub'), [['p1', 'r1', evil, '"><b>']]);
    assert.equal(
      await text(page, 'hubResult'),
      'Hub: отправка архива: успешно.\nАрхив отправлен в Hub для ' + evil + ' ("><b>): /mnt/share/hub/inbox/x/r1',
    );
    await click(page, 'tab-storages');
    await settleAll(page, 10);
    await page.eval(`(() => { setJournalOpen(false); window.scrollTo(0, 0); })()`);
    await screenshot(page, 'storages-hub.png');
    await page.close();
  },
);

test(
  'hub send: a machine without a storage is named as the reason; a failure shows beside the button and the next success replaces it',
  { skip: skipBrowser },
  async () => {
    const page = await openDelivery(
      pages.env,
      {
        ReadHub: { value: { machines: [machine('PC-2', []), machine('PC-3', [hubStorage('NAS')])], warnings: [] } },
        StageHub: [
          { error: 'hub: папка недоступна' },
          {
            value: {
              target_machine: 'PC-3',
              storage_label: 'NAS',
              inbox_dir: '/mnt/share/hub/inbox/PC-3/r1',
              existing: false,
            },
          },
        ],
        Delivery: { value: { archives: [], storages: [], pending: [], hub_path: '/mnt/share/hub' } },
      },
      withHub('/mnt/share/hub'),
    );
    await click(page, 'hubRead');
    await settleAll(page, 10);
    await set(page, 'hubRunId', 'r1');
    await set(page, 'hubMachine', 'PC-2');
    assert.deepEqual(await options(page, 'hubStorage'), ['=нет доступных хранилищ']);
    await click(page, 'hubStage');
    await settleAll(page);
    const shown = () =>
      page.eval(`[document.getElementById('hubResult').textContent, document.getElementById('errorLine').hidden]`);
    assert.deepEqual(await shown(), [
      'У машины PC-2 нет хранилища для приёма: добавьте хранилище на ней и опубликуйте её снимок.',
      true,
    ]);
    assert.deepEqual(await calls(page, 'StageHub'), []);
    await set(page, 'hubMachine', 'PC-3');
    await click(page, 'hubStage');
    await settleAll(page, 10);
    assert.deepEqual(await shown(), ['Hub: ошибка.\nhub: папка недоступна', true]);
    assert.equal(
      await page.eval(`pageJournal.entries.some((e) => e.level === 'error' && e.message === 'hub: папка недоступна')`),
      true,
    );
    await click(page, 'hubStage');
    await settleAll(page, 10);
    assert.deepEqual(await shown(), [
      'Hub: отправка архива: успешно.\nАрхив отправлен в Hub для PC-3 (NAS): /mnt/share/hub/inbox/PC-3/r1',
      true,
    ]);
    await page.close();
  },
);

test(
  'retention: keep 1001 or days 3651 refused without a call, 0 and 0 accepted; clean-up off, inspect, refuse and clean',
  { skip: skipBrowser },
  async () => {
    const preview = {
      scanned: 3,
      pending: 1,
      partial: 0,
      delivered: 2,
      kept: 0,
      skipped: 0,
      eligible: 2,
      eligible_bytes: 4096,
      removed: 0,
      failed: 0,
      freed_bytes: 0,
      items: [
        {
          run_id: 'r1',
          folder: '/home/user/hub/line/inbox/stand-1/r1',
          done_at: '2026-11-10T09:00:00Z',
          age_days: 40,
          size_bytes: 2048,
          status: 'remove',
        },
      ],
      warnings: [],
    };
    const cleaned = Object.assign({}, preview, {
      removed: 2,
      freed_bytes: 4096,
      items: [{ run_id: 'r1', age_days: 40, size_bytes: 2048, status: 'removed' }],
    });
    const page = await openDelivery(pages.env, {
      SetHubRetention: { value: { enabled: true, keep: 0, days: 0 } },
      InspectHubInbox: { value: preview },
      CleanupHubInbox: { value: cleaned },
    });
    assert.deepEqual(await page.eval(`['hubKeep', 'hubDays'].map((id) => document.getElementById(id).value)`), [
      '10',
      '90',
    ]);
    for (const [keep, days, message] of [
      ['1001', '0', '«Хранить последних» должно быть целым числом от 0 до 1000.'],
      ['0', '3651', '«Удалять старше, дней» должно быть целым числом от 0 до 3650.'],
      ['1.5', '0', '«Хранить последних» должно быть целым числом от 0 до 1000.'],
      ['0', '-1', '«Удалять старше, дней» должно быть целым числом от 0 до 3650.'],
    ]) {
      await set(page, 'hubKeep', keep);
      await set(page, 'hubDays', days);
      await click(page, 'hubSavePolicy');
      await settleAll(page);
      assert.equal(await text(page, 'errorLine'), message, keep + '/' + days);
    }
    assert.equal((await calls(page, 'SetHubRetention')).length, 0);
    await set(page, 'hubDays', '0');
    await click(page, 'hubCleanup');
    await settleAll(page);
    assert.equal(await text(page, 'errorLine'), 'Включите очистку полученного и сохраните политику.');
    await page.eval(`document.getElementById('hubRetEnabled').checked = true`);
    await set(page, 'hubKeep', '0');
    await set(page, 'hubDays', '0');
    await click(page, 'hubSavePolicy');
    await settleAll(page, 10);
    assert.deepEqual(await calls(page, 'SetHubRetention'), [['p1', { enabled: true, keep: 0, days: 0 }]]);
    assert.equal(await text(page, 'hubResult'), 'Политика inbox включена.');
    await click(page, 'hubCleanup');
    await settleAll(page, 10);
    const d = await dialog(page);
    assert.deepEqual(
      [d.kind, d.title, d.text, d.ok],
      [
        'danger',
        'Очистка inbox',
        'Удалить 2 доставок из inbox (4.0 КБ)? Локальные архивы и история останутся.',
        'Удалить',
      ],
    );
    await answerDialog(page, false);
    await settleAll(page, 10);
    assert.equal(
      await text(page, 'hubResult'),
      [
        'Inbox: доставлено 2, к удалению 2 (4.0 КБ), останется 0',
        'Проверено папок: 3; ещё не получено: 1; неполных: 0; пропущено: 0',
        '  r1: 40 дн., 2.0 КБ — будет удалено',
        'Удаление отменено.',
      ].join('\n'),
    );
    assert.equal((await calls(page, 'CleanupHubInbox')).length, 0);
    await click(page, 'hubCleanup');
    await settleAll(page, 10);
    await answerDialog(page, true);
    await settleAll(page, 10);
    assert.equal(
      await text(page, 'hubResult'),
      [
        'Очистка inbox: удалено 2, ошибок 0, освобождено 4.0 КБ',
        'Проверено папок: 3; ещё не получено: 1; неполных: 0; пропущено: 0',
        '  r1: 40 дн., 2.0 КБ — удалено',
      ].join('\n'),
    );
    await page.close();
  },
);

test('hub pull: item lines, the clean-up line, "с ошибками", and the reloads', { skip: skipBrowser }, async () => {
  const pull = {
    pulled: 1,
    existing: 1,
    failed: 1,
    cleanup: { removed: 1, failed: 0, freed_bytes: 1024 },
    items: [
      {
        run_id: 'r1',
        archive: 'a.zip',
        folder: 'PROJ_Line',
        dest: '/srv/out/a.zip',
        status: 'получен',
        error: '',
        files: 2,
        size_bytes: 1,
      },
      {
        run_id: 'r2',
        archive: '',
        folder: '',
        dest: '',
        status: '',
        error: 'манифест повреждён',
        files: 0,
        size_bytes: 0,
      },
    ],
  };
  const page = await openDelivery(pages.env, { PullHub: { value: pull } }, withHub('/mnt/share/hub'));
  await click(page, 'hubPull');
  await settleAll(page, 10);
  assert.equal(
    await text(page, 'hubResult'),
    [
      'Hub: получение архивов: с ошибками.',
      'Из hub: получено 1, уже было 1, ошибок 1',
      'r1: получен → /srv/out/a.zip',
      '  a.zip',
      'r2: ошибка — манифест повреждён',
      'Очистка inbox: удалено 1, ошибок 0, освобождено 1.0 КБ',
    ].join('\n'),
  );
  const methods = await page.eval('__mock.methods()');
  for (const m of ['PendingCopies', 'Archives', 'Delivery', 'ArchiveFolder'])
    assert.ok(methods.lastIndexOf(m) > methods.indexOf('PullHub'), m);
  assert.deepEqual(
    await page.eval(`hubButtonIds.map((id) => document.getElementById(id).disabled).filter((d) => d)`),
    [],
  );
  await page.close();
});

test(
  'a pull without errors is information in English, one with an error opens the journal',
  { skip: skipBrowser },
  async () => {
    const item = {
      run_id: 'r1',
      archive: 'a.zip',
      folder: 'PROJ_Line',
      dest: '/srv/out/a.zip',
      status: 'получен',
      error: '',
      files: 2,
      size_bytes: 1,
    };
    const page = await openDelivery(
      pages.env,
      {
        LoadSettings: { value: { language: 'en' } },
        PullHub: [
          { value: { pulled: 1, existing: 0, failed: 0, items: [item] } },
          {
            value: {
              pulled: 0,
              existing: 0,
              failed: 1,
              items: [Object.assign({}, item, { error: 'манифест повреждён' })],
            },
          },
        ],
      },
      withHub('/mnt/share/hub'),
    );
    const state = () =>
      page.eval(`(() => { const e = pageJournal.entries[pageJournal.entries.length - 1];
    return [e.level, e.message.split('\\n').slice(0, 2).join(' | '), document.getElementById('journalBadge').classList.contains('has-errors'),
      document.getElementById('journal').dataset.open]; })()`);
    await click(page, 'hubPull');
    await settleAll(page, 10);
    assert.deepEqual(await state(), [
      'info',
      'Hub: receiving archives: succeeded. | From the hub: 1 received, 0 already there, 0 errors',
      false,
      '0',
    ]);
    await click(page, 'hubPull');
    await settleAll(page, 10);
    assert.deepEqual(await state(), [
      'error',
      'Hub: receiving archives: with errors. | From the hub: 0 received, 0 already there, 1 errors',
      true,
      '1',
    ]);
    await page.close();
  },
);

test(
  '"Выбрать архив для Hub" on the delivery tab reads the hub first, opens the storages tab and focuses the machine list',
  { skip: skipBrowser },
  async () => {
    const page = await openDelivery(
      pages.env,
      {
        Delivery: {
          value: {
            archives: [{ run_id: 'r1', folder: 'F', status: 'ok', file_exists: true, created_at: '', copies: [] }],
            storages: [],
            pending: [],
            hub_path: '/mnt/share/hub',
          },
        },
        ReadHub: [
          { value: { machines: [], warnings: [] } },
          { value: { machines: [machine('PC2', [hubStorage('D'), hubStorage('E')])], warnings: [] } },
        ],
      },
      withHub('/mnt/share/hub'),
    );
    await page.eval(
      `(() => { const b = document.querySelector('#deliveryBody tr[data-run-id="r1"] input'); b.checked = true; b.dispatchEvent(new Event('change', { bubbles: true })); })()`,
    );
    await click(page, 'deliveryHubPick');
    await settleAll(page, 10);
    assert.deepEqual(await page.eval('window.__tabs'), ['storages']);
    assert.equal(await page.eval(`document.getElementById('hubRunId').value`), 'r1');
    assert.equal(await page.eval('document.activeElement.id'), 'hubMachine');
    assert.equal(
      await text(page, 'hubResult'),
      'Архив выбран для Hub; run id: r1. Машина: PC2. Затем нажмите «Отправить архив в Hub».',
    );
    await page.close();
  },
);

test(
  'odd answers (null, text, lists where records belong) draw empty states without a script error',
  { skip: skipBrowser },
  async () => {
    const odd = [
      { value: null },
      { value: 'x' },
      { value: [1, 'a', null] },
      { value: { archives: 'x', storages: [null], pending: {}, rows: 5, machines: 'PC2' } },
    ].map((a) => Object.assign(a, { unlike: true }));
    for (const a of odd) {
      const page = await openDelivery(
        pages.env,
        { Delivery: a, PendingCopies: a, PendingReceives: a, Storages: a, Report: a, ReadHub: a },
        withHub('/mnt/share/hub'),
      );
      await click(page, 'hubRead');
      await settleAll(page, 10);
      assert.deepEqual(page.errors, [], JSON.stringify(a));
      assert.equal(await text(page, 'queueReceiveList'), 'Очередь приёма пуста.');
      assert.equal(await text(page, 'storagesList'), 'Хранилища не настроены.');
      assert.equal(await text(page, 'reportSummary'), 'Строк: 0 · ошибок: 0');
      await page.close();
    }
  },
);

test(
  'a hub result is drawn again in the language switched to, in the hub box and the archive tab',
  { skip: skipBrowser },
  async () => {
    const page = await openDelivery(
      pages.env,
      { SetHub: { value: '' }, ReadHub: { error: 'hub: папка недоступна' } },
      withHub('/mnt/old'),
    );
    await set(page, 'hubPath', '/mnt/share/hub');
    await click(page, 'hubSet');
    await settleAll(page, 10);
    const lines = () =>
      page.eval(
        `[document.getElementById('hubResult').textContent, document.getElementById('archiveResult').textContent]`,
      );
    const ru = 'Hub задан: /mnt/share/hub Не удалось прочитать снимки: hub: папка недоступна';
    assert.deepEqual(await lines(), [ru, ru]);
    await page.eval(`pageSettings.language = 'en'; applyLanguage()`);
    await settleAll(page);
    const [hub, archive] = await lines();
    assert.equal(hub, archive);
    assert.match(hub, /^Hub set: \/mnt\/share\/hub /u);
    assert.doesNotMatch(hub.replace('hub: папка недоступна', ''), /[\u0400-\u04FF]/u);
    await page.close();
  },
);
