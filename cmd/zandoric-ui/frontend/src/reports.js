// The reports tab: one row per journalled operation of the selected project for a period, the
// five filters, the summary and the HTML export. Rows may come from other machines' journals:
// machines, storages, archives and errors go in as text, in cells and options alike.
const reportsView = { rows: [], loadSeq: newSequence(), title: '' };
const reportOps = { archive: 'common.archive', copies: 'tab.queue', hub: 'storages.hubTitle', sync: 'common.sync' };

const $r = (id) => document.getElementById(id);

function mountReportsTab(host) {
  if (!host || $r('reportBody')) return;
  const field = (labelKey, control) => tabEl('label', { cls: 'field inline' }, [tabEl('span', { text: tr(labelKey), dataset: { i18n: labelKey } }), control]);
  const select = (id, aria, values, onChange) => tabEl('select', { id, tAria: aria, on: { change: onChange } }, values.map(([v, k]) => tabOption(v, k)));
  const controls = tabEl('div', { cls: 'report-controls' }, [
    field('report.period', select('reportPeriod', 'report.periodAria', [['24h', 'report.period24h'], ['7d', 'report.period7d'], ['30d', 'report.period30d']], () => { loadReport(); })),
    field('report.operation', select('reportOperation', 'report.operationAria', [['all', 'report.allOperations'], ['archive', 'common.archive'], ['copies', 'tab.queue'],
      ['hub', 'storages.hubTitle'], ['sync', 'common.sync']], drawReport)),
    field('report.result', select('reportResult', 'report.resultAria', [['all', 'report.allResults'], ['ok', 'common.success'], ['error', 'common.error']], drawReport)),
    field('report.machine', select('reportMachine', 'report.machineAria', [['all', 'report.allMachines']], drawReport)),
    field('report.storage', select('reportStorage', 'report.storageAria', [['all', 'report.allStorages']], drawReport)),
    tabEl('button', { type: 'button', id: 'reportShow', tText: 'report.show', on: { click: () => { loadReport(); } } }),
    tabEl('button', { type: 'button', id: 'reportExport', cls: 'icon icon-save', tText: 'report.export', on: { click: () => { exportReport(); } } }),
  ]);
  const head = tabEl('thead', {}, tabEl('tr', {}, ['report.colTime', 'report.colOperation', 'report.colArchive', 'report.colArchiveAt', 'report.colDirection',
    'report.colMachine', 'report.colStorage', 'report.colResult', 'report.colError'].map((k) => tabEl('th', { text: tr(k), dataset: { i18n: k } }))));
  host.append(controls, tabEl('div', { id: 'reportSummary', cls: 'report-summary' }), tabEl('div', { id: 'reportSaved', cls: 'result-line' }),
    tabEl('div', { cls: 'table-scroll' }, tabEl('table', { id: 'reportTable', cls: 'report-table', tAria: 'report.tableAria' }, [head, tabEl('tbody', { id: 'reportBody' })])));
  $r('reportPeriod').value = '30d';
}

function resetReportsTab() {
  reportsView.loadSeq.next();
  reportsView.rows = [];
  if (!$r('reportBody')) return;
  $r('reportBody').replaceChildren();
  $r('reportSummary').textContent = '';
  $r('reportSaved').textContent = '';
  fillReportChoice($r('reportMachine'), 'report.allMachines', []);
  fillReportChoice($r('reportStorage'), 'report.allStorages', []);
}

function textList(v) {
  return Array.isArray(v) ? v.filter((x) => typeof x === 'string' && x !== '') : [];
}

// The list after its "all" entry; the previous choice stays while it is still listed.
function fillReportChoice(select, allKey, values) {
  const prev = select.value;
  select.replaceChildren(tabOption('all', allKey), ...values.map((v) => tabEl('option', { value: v, text: v })));
  select.value = prev !== 'all' && values.includes(prev) ? prev : 'all';
}

function projectTitle() {
  if (typeof projectTabs.projectTitle === 'function') return projectTabs.projectTitle();
  return reportsView.title || workspaceName(projectTabs.workspace);
}

function loadReport() {
  const project = selectedProjectId();
  if (!project || !$r('reportBody')) return Promise.resolve();
  const n = reportsView.loadSeq.next();
  const period = $r('reportPeriod').value || '30d';
  return bridge.call('Report', projectTitle(), period).then((v) => {
    if (!reportsView.loadSeq.current(n) || selectedProjectId() !== project) return;
    const r = isPlainObject(v) ? v : {};
    reportsView.rows = listOf(r.rows);
    fillReportChoice($r('reportMachine'), 'report.allMachines', textList(r.machines));
    fillReportChoice($r('reportStorage'), 'report.allStorages', textList(r.storages));
    drawReport();
  }, (e) => {
    if (reportsView.loadSeq.current(n)) showError(e);
  });
}

function drawReport() {
  const body = $r('reportBody');
  if (!body) return;
  const op = $r('reportOperation').value;
  const result = $r('reportResult').value;
  const machine = $r('reportMachine').value;
  const storage = $r('reportStorage').value;
  const shown = reportsView.rows.filter((row) => (op === 'all' || row.op === op) && (result === 'all' || row.result_key === result)
    && (machine === 'all' || textList(row.machines).includes(machine)) && (storage === 'all' || textList(row.storages).includes(storage)));
  const cell = (text, cls) => tabEl('td', { cls, text: text === undefined || text === null ? '' : String(text) });
  const rows = shown.map((row) => {
    const failed = row.result_key === 'error';
    return tabEl('tr', { cls: failed ? 'report-row error' : 'report-row' }, [cell(row.at), cell(tr(reportOps[row.op] || 'report.operation')), cell(row.archive),
      cell(row.archive_at), cell(row.direction), cell(textList(row.machines).join('\n'), 'lines'), cell(textList(row.storages).join('\n'), 'lines'),
      cell(tr(failed ? 'common.error' : 'common.success'), failed ? 'result-error' : 'result-ok'), cell(row.error)]);
  });
  if (rows.length === 0) rows.push(tabEl('tr', { cls: 'report-empty' }, tabEl('td', { colSpan: 9, tText: 'report.empty' })));
  body.replaceChildren(...rows);
  $r('reportSummary').textContent = tr('report.summary', { rows: shown.length, errors: shown.filter((x) => x.result_key === 'error').length });
}

async function exportReport() {
  if (!selectedProjectId()) {
    showError(tr('error.selectProject'));
    return;
  }
  let view;
  try {
    view = await bridge.call('SaveReportHTML', {
      period: $r('reportPeriod').value || '30d', project: projectTitle(), operation: $r('reportOperation').value,
      result: $r('reportResult').value, machine: $r('reportMachine').value, storage: $r('reportStorage').value,
    });
  } catch (e) {
    showError(e);
    return;
  }
  // The program answers {path, files, bytes}; a cancelled save has no path.
  const path = isPlainObject(view) && typeof view.path === 'string' ? view.path : '';
  if (path === '') return;
  const text = tr('report.saved', { path });
  $r('reportSaved').textContent = text;
  journalLog('info', text, tr('journal.report'));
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

onBoot(8, () => { mountDeliveryPanes(); });
onBoot('language', () => {
  drawSendQueue();
  drawReceiveQueue();
  if (storagesView.list.length) drawStorages();
  refreshSyncLabel();
  if (reportsView.rows.length) drawReport();
});
