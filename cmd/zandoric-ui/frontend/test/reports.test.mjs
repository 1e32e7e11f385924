// The reports tab through the mock host: loading by period, the four drawing filters, the
// machine and storage lists keeping the choice, the summary, the export and stale answers.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { skipBrowser, usePageEnv } from './harness.mjs';
import { settleAll, text, calls, click, screenshot } from './tabs_fixture.mjs';
import { openDelivery } from './delivery_fixture.mjs';

const pages = usePageEnv(before, after);

const row = (op, result, machines, storages, over) =>
  Object.assign(
    {
      at: '14.01.2026 10:00',
      operation: op,
      op,
      archive: 'a.zip',
      archive_at: '14.01.2026 09:00',
      direction: '/mnt/nas',
      machines,
      storages,
      result: result === 'ok' ? 'успешно' : 'ошибка',
      result_key: result,
      error: result === 'ok' ? '' : 'нет места',
    },
    over,
  );
const report = (rows, machines, storages) => ({ value: { rows, machines, storages } });
const choose = (page, id, value) =>
  page.eval(
    `(() => { const s = document.getElementById('${id}'); s.value = ${JSON.stringify(value)}; s.dispatchEvent(new Event('change')); })()`,
  );
const shown = (page) =>
  page.eval(
    `[...document.querySelectorAll('#reportBody tr')].map((r) => [...r.children].map((c) => c.textContent).join('|'))`,
  );

test(
  'filters, the summary, lists keeping the choice, and a foreign machine name as text',
  { skip: skipBrowser },
  async () => {
    const evil = '<img src=x onerror=alert(1)>';
    const first = [
      row('archive', 'ok', ['stand-1'], []),
      row('copies', 'error', ['stand-1'], ['NAS', 'USB']),
      row('hub', 'ok', ['stand-1', evil], ['"><b>']),
      row('sync', 'error', ['PC2'], ['NAS']),
    ];
    const page = await openDelivery(pages.env, {
      Report: [
        report(first, ['stand-1', 'PC2', evil], ['NAS', 'USB', '"><b>']),
        report([row('copies', 'ok', ['PC2'], ['NAS'])], ['PC2'], ['NAS']),
        report([], [], []),
      ],
    });
    assert.deepEqual(await calls(page, 'Report'), [['PROJ_Line', '30d']]);
    assert.equal(await text(page, 'reportSummary'), 'Строк: 4 · ошибок: 2');
    assert.deepEqual(
      (await shown(page))[1],
      '14.01.2026 10:00|Очередь|a.zip|14.01.2026 09:00|/mnt/nas|stand-1|NAS\nUSB|ошибка|нет места',
    );
    assert.deepEqual(
      (await shown(page)).map((r) => r.split('|')[1]),
      ['Архивация', 'Очередь', 'Hub', 'Доставка'],
    );
    assert.deepEqual(await page.eval(`[...document.getElementById('reportMachine').options].map((o) => o.value)`), [
      'all',
      'stand-1',
      'PC2',
      evil,
    ]);
    assert.equal(await page.eval(`document.querySelectorAll('#reportTable img, #reportTable b, select b').length`), 0);
    await choose(page, 'reportResult', 'error');
    assert.deepEqual(
      (await shown(page)).map((r) => r.split('|')[1]),
      ['Очередь', 'Доставка'],
    );
    await choose(page, 'reportResult', 'all');
    await choose(page, 'reportOperation', 'hub');
    assert.deepEqual(
      (await shown(page)).map((r) => r.split('|')[1]),
      ['Hub'],
    );
    await choose(page, 'reportOperation', 'all');
    await choose(page, 'reportMachine', evil);
    await choose(page, 'reportStorage', '"><b>');
    assert.deepEqual(
      (await shown(page)).map((r) => r.split('|')[1]),
      ['Hub'],
    );
    await choose(page, 'reportStorage', 'NAS');
    assert.deepEqual(await shown(page), ['За выбранный период операций нет.']);
    assert.equal(await text(page, 'reportSummary'), 'Строк: 0 · ошибок: 0');
    await choose(page, 'reportMachine', 'PC2');
    await choose(page, 'reportPeriod', '7d');
    await settleAll(page);
    assert.deepEqual((await calls(page, 'Report'))[1], ['PROJ_Line', '7d']);
    assert.deepEqual(
      await page.eval(`['reportMachine', 'reportStorage'].map((id) => document.getElementById(id).value)`),
      ['PC2', 'NAS'],
    );
    await click(page, 'reportShow');
    await settleAll(page);
    assert.deepEqual(
      await page.eval(`['reportMachine', 'reportStorage'].map((id) => document.getElementById(id).value)`),
      ['all', 'all'],
    );
    await page.close();
  },
);

test('export line and journal entry, a cancelled save, and a stale answer dropped', { skip: skipBrowser }, async () => {
  const page = await openDelivery(pages.env, {
    Report: { hold: true },
    SaveReportHTML: [
      { value: { path: '/home/user/report.html', files: 1, bytes: 4096 } },
      { value: { path: '', files: 0, bytes: 0 } },
    ],
  });
  await click(page, 'reportShow');
  await settleAll(page);
  await page.eval(
    `__mock.release('Report', { value: { rows: [${JSON.stringify(row('archive', 'ok', [], []))}], machines: [], storages: [] } })`,
  );
  await settleAll(page);
  assert.equal(await text(page, 'reportSummary'), '', 'the older answer is dropped');
  await page.eval(`__mock.release('Report', { value: { rows: [], machines: [], storages: [] } })`);
  await settleAll(page);
  assert.equal(await text(page, 'reportSummary'), 'Строк: 0 · ошибок: 0');
  await choose(page, 'reportResult', 'error');
  await click(page, 'reportExport');
  await settleAll(page);
  assert.deepEqual(await calls(page, 'SaveReportHTML'), [
    [{ period: '30d', project: 'PROJ_Line', operation: 'all', result: 'error', machine: 'all', storage: 'all' }],
  ]);
  assert.equal(await text(page, 'reportSaved'), 'Отчёт сохранён: /home/user/report.html');
  assert.deepEqual(await page.eval(`pageJournal.entries.slice(-1).map((e) => [e.message, e.source])`), [
    ['Отчёт сохранён: /home/user/report.html', 'Отчёт по журналу'],
  ]);
  await page.eval(`document.getElementById('reportSaved').textContent = 'x'`);
  await click(page, 'reportExport');
  await settleAll(page);
  assert.equal(await text(page, 'reportSaved'), 'x');
  await page.eval(`void projectTabs.select('p1')`);
  await settleAll(page);
  assert.deepEqual([await text(page, 'reportSaved'), await text(page, 'reportSummary')], ['', '']);
  await page.close();
});

test('a report to look at', { skip: skipBrowser }, async () => {
  const rows = [
    row('archive', 'ok', ['stand-1'], []),
    row('copies', 'error', ['stand-1'], ['NAS', 'USB']),
    row('hub', 'ok', ['stand-1', 'PC2'], ['D-Archive']),
    row('sync', 'ok', ['stand-1'], ['NAS']),
  ];
  const page = await openDelivery(pages.env, { Report: report(rows, ['stand-1', 'PC2'], ['NAS', 'USB', 'D-Archive']) });
  await page.eval(
    `document.querySelectorAll('#details > [data-pane]').forEach((p) => { p.hidden = p.dataset.pane !== 'reports'; })`,
  );
  assert.equal((await shown(page)).length, 4);
  await screenshot(page, 'reports.png');
  await page.close();
});

test(
  'in English the queues, the storage list, the sync button and the report follow the language',
  { skip: skipBrowser },
  async () => {
    const page = await openDelivery(pages.env, {
      Report: report([row('hub', 'error', ['PC2'], [])], ['PC2'], []),
      Storages: {
        value: [
          {
            id: 's1',
            label: 'NAS',
            path: '/mnt/nas',
            kind: 'local',
            filesystem: 'ext4',
            enabled: true,
            copy_enabled: true,
            last_checked_at: '',
          },
        ],
      },
    });
    await page.eval(`pageSettings.language = 'en'; applyLanguage()`);
    assert.equal(await text(page, 'queueReceiveList'), await page.eval(`tr('queue.receive.empty')`));
    assert.notEqual(await text(page, 'queueReceiveList'), 'Очередь приёма пуста.');
    assert.equal(
      await page.eval(`document.getElementById('storagesSync').textContent`),
      await page.eval(`tr('storages.syncAll')`),
    );
    assert.equal(
      await page.eval(`document.querySelector('#storagesList .storage-count').textContent`),
      '0 · ' + (await page.eval(`tr('storages.notChecked')`)),
    );
    assert.equal(await text(page, 'reportSummary'), await page.eval(`tr('report.summary', { rows: 1, errors: 1 })`));
    assert.match(await text(page, 'reportSummary'), /^[A-Za-z]/);
    await page.close();
  },
);
