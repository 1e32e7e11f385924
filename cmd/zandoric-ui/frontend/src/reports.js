// The reports tab: one row per journalled operation of the selected project for a period, the
// five filters, the summary and the HTML export. Rows may come from other machines' journals:
// machines, storages, archives and errors go in as text, in cells and options alike.

import './hub.js';
import { bridge, tr } from './bridge.js';
import { byId, h } from './dom.js';
import { newSequence } from './format.js';
import { programText, showError } from './errors.js';
import { isPlainObject } from './settings.js';
import { onBoot } from './boot.js';
import { journalLog } from './journal.js';
import { projectOpenedHooks } from './details.js';
import { drawResult, projectTabs, selectedProjectId, tabOption, workspaceName } from './tabhost.js';
import { listOf, mountDeliveryPanes, resetDeliveryTab } from './delivery.js';
import { drawReceiveQueue, drawSendQueue, resetQueueTab } from './queue.js';
import { drawStorages, refreshSyncLabel, resetStoragesTab, storagesView } from './storages.js';

const reportsView = { rows: [], loadSeq: newSequence(), title: '' };
const reportOps = { archive: 'common.archive', copies: 'tab.queue', hub: 'storages.hubTitle', sync: 'common.sync' };

export function mountReportsTab(host) {
  if (!host || byId('reportBody')) return;
  const field = (labelKey, control) =>
    h('label', { cls: 'field inline' }, [h('span', { text: tr(labelKey), dataset: { i18n: labelKey } }), control]);
  const select = (id, aria, values, onChange) =>
    h(
      'select',
      { id, tAria: aria, on: { change: onChange } },
      values.map(([v, k]) => tabOption(v, k)),
    );
  const controls = h('div', { cls: 'report-controls' }, [
    field(
      'report.period',
      select(
        'reportPeriod',
        'report.periodAria',
        [
          ['24h', 'report.period24h'],
          ['7d', 'report.period7d'],
          ['30d', 'report.period30d'],
        ],
        () => {
          loadReport();
        },
      ),
    ),
    field(
      'report.operation',
      select(
        'reportOperation',
        'report.operationAria',
        [
          ['all', 'report.allOperations'],
          ['archive', 'common.archive'],
          ['copies', 'tab.queue'],
          ['hub', 'storages.hubTitle'],
          ['sync', 'common.sync'],
        ],
        drawReport,
      ),
    ),
    field(
      'report.result',
      select(
        'reportResult',
        'report.resultAria',
        [
          ['all', 'report.allResults'],
          ['ok', 'common.success'],
          ['error', 'common.error'],
        ],
        drawReport,
      ),
    ),
    field('report.machine', select('reportMachine', 'report.machineAria', [['all', 'report.allMachines']], drawReport)),
    field('report.storage', select('reportStorage', 'report.storageAria', [['all', 'report.allStorages']], drawReport)),
    h('button', {
      type: 'button',
      id: 'reportShow',
      tText: 'report.show',
      on: {
        click: () => {
          loadReport();
        },
      },
    }),
    h('button', {
      type: 'button',
      id: 'reportExport',
      cls: 'icon icon-save',
      tText: 'report.export',
      on: {
        click: () => {
          exportReport();
        },
      },
    }),
  ]);
  const head = h(
    'thead',
    {},
    h(
      'tr',
      {},
      [
        'report.colTime',
        'report.colOperation',
        'report.colArchive',
        'report.colArchiveAt',
        'report.colDirection',
        'report.colMachine',
        'report.colStorage',
        'report.colResult',
        'report.colError',
      ].map((k) => h('th', { text: tr(k), dataset: { i18n: k } })),
    ),
  );
  host.append(
    controls,
    h('div', { id: 'reportSummary', cls: 'report-summary' }),
    h('div', { id: 'reportSaved', cls: 'result-line' }),
    h(
      'div',
      { cls: 'table-scroll' },
      h('table', { id: 'reportTable', cls: 'report-table', tAria: 'report.tableAria' }, [
        head,
        h('tbody', { id: 'reportBody' }),
      ]),
    ),
  );
  byId('reportPeriod').value = '30d';
}

function resetReportsTab() {
  reportsView.loadSeq.next();
  reportsView.rows = [];
  if (!byId('reportBody')) return;
  byId('reportBody').replaceChildren();
  byId('reportSummary').textContent = '';
  byId('reportSaved').textContent = '';
  fillReportChoice(byId('reportMachine'), 'report.allMachines', []);
  fillReportChoice(byId('reportStorage'), 'report.allStorages', []);
}

function textList(v) {
  return Array.isArray(v) ? v.filter((x) => typeof x === 'string' && x !== '') : [];
}

// The list after its "all" entry; the previous choice stays while it is still listed.
function fillReportChoice(select, allKey, values) {
  const prev = select.value;
  select.replaceChildren(tabOption('all', allKey), ...values.map((v) => h('option', { value: v, text: v })));
  select.value = prev !== 'all' && values.includes(prev) ? prev : 'all';
}

function projectTitle() {
  if (typeof projectTabs.projectTitle === 'function') return projectTabs.projectTitle();
  return reportsView.title || workspaceName(projectTabs.workspace);
}

export function loadReport() {
  const project = selectedProjectId();
  if (!project || !byId('reportBody')) return Promise.resolve();
  const n = reportsView.loadSeq.next();
  const period = byId('reportPeriod').value || '30d';
  return bridge.call('Report', projectTitle(), period).then(
    (v) => {
      if (!reportsView.loadSeq.current(n) || selectedProjectId() !== project) return;
      const r = isPlainObject(v) ? v : {};
      reportsView.rows = listOf(r.rows);
      fillReportChoice(byId('reportMachine'), 'report.allMachines', textList(r.machines));
      fillReportChoice(byId('reportStorage'), 'report.allStorages', textList(r.storages));
      drawReport();
    },
    (e) => {
      if (reportsView.loadSeq.current(n)) showError(e);
    },
  );
}

function drawReport() {
  const body = byId('reportBody');
  if (!body) return;
  const op = byId('reportOperation').value;
  const result = byId('reportResult').value;
  const machine = byId('reportMachine').value;
  const storage = byId('reportStorage').value;
  const shown = reportsView.rows.filter(
    (row) =>
      (op === 'all' || row.op === op) &&
      (result === 'all' || row.result_key === result) &&
      (machine === 'all' || textList(row.machines).includes(machine)) &&
      (storage === 'all' || textList(row.storages).includes(storage)),
  );
  const cell = (text, cls) => h('td', { cls, text: text === undefined || text === null ? '' : String(text) });
  const rows = shown.map((row) => {
    const failed = row.result_key === 'error';
    return h('tr', { cls: failed ? 'report-row error' : 'report-row' }, [
      cell(row.at),
      cell(tr(reportOps[row.op] || 'report.operation')),
      cell(row.archive),
      cell(row.archive_at),
      cell(row.direction),
      cell(textList(row.machines).join('\n'), 'lines'),
      cell(textList(row.storages).join('\n'), 'lines'),
      cell(tr(failed ? 'common.error' : 'common.success'), failed ? 'result-error' : 'result-ok'),
      cell(programText(row.error)),
    ]);
  });
  if (rows.length === 0) rows.push(h('tr', { cls: 'report-empty' }, h('td', { colSpan: 9, tText: 'report.empty' })));
  body.replaceChildren(...rows);
  byId('reportSummary').textContent = tr('report.summary', {
    rows: shown.length,
    errors: shown.filter((x) => x.result_key === 'error').length,
  });
}

async function exportReport() {
  if (!selectedProjectId()) {
    showError(() => tr('error.selectProject'));
    return;
  }
  let view;
  try {
    view = await bridge.call('SaveReportHTML', {
      period: byId('reportPeriod').value || '30d',
      project: projectTitle(),
      operation: byId('reportOperation').value,
      result: byId('reportResult').value,
      machine: byId('reportMachine').value,
      storage: byId('reportStorage').value,
    });
  } catch (e) {
    showError(e);
    return;
  }
  // The program answers {path, files, bytes}; a cancelled save has no path.
  const path = isPlainObject(view) && typeof view.path === 'string' ? view.path : '';
  if (path === '') return;
  const text = () => tr('report.saved', { path });
  drawResult(byId('reportSaved'), text);
  journalLog('info', text, () => tr('journal.report'));
}

// Beside the details panel: its selection resets and loads these tabs too.
onBoot(4, () => {
  if (typeof projectOpenedHooks === 'undefined' || !Array.isArray(projectOpenedHooks)) return;
  projectOpenedHooks.push((project, view) => {
    mountDeliveryPanes();
    reportsView.title = project && typeof project.title === 'string' ? project.title : '';
    resetDeliveryTabs(view);
  });
});

// Every tab of this file and its neighbours back to empty at a selection.
function resetDeliveryTabs(detail) {
  resetDeliveryTab();
  resetQueueTab();
  resetStoragesTab(detail);
  resetReportsTab();
}

onBoot(8, () => {
  mountDeliveryPanes();
});
onBoot('language', () => {
  drawSendQueue();
  drawReceiveQueue();
  if (storagesView.list.length) drawStorages();
  refreshSyncLabel();
  // A report drawn with no rows has its summary line, which reads in the new language too.
  if (reportsView.rows.length || (byId('reportSummary') && byId('reportSummary').textContent !== '')) drawReport();
});
