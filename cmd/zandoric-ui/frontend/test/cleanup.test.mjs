// The cleanup tab through the mock host: template state, display names, apply, cancel, save,
// delete, exchange, the stored policy winning over stale local state, and the rules.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { skipBrowser, usePageEnv } from './harness.mjs';
import { openTabs, settleAll, text, calls, click, dialog, answerDialog } from './tabs_fixture.mjs';

const pages = usePageEnv(before, after);

const templates = [
  { id: 't1', name: 'TIA Portal', patterns: ['*.bak', 'IM'], exclude: [], builtin: true },
  { id: 't2', name: 'X (custom) (свой)', patterns: ['*.log', '*.tmp'], exclude: [], builtin: false },
];
const policy = (masks) => ({
  value: { trash_patterns: [], trash_exclude: [], ignore_patterns: masks, updated_at: '2026-01-15T09:00:00Z' },
});
const stateKey = 'zandoric.trashTemplate.p1';
const localState = (applied, selectedId = '') => ({
  [stateKey]: JSON.stringify({
    selectedId,
    action: 'ignore',
    pending: false,
    applied: applied ? { ignore: applied } : {},
  }),
});
const stored = (page) => page.eval(`JSON.parse(localStorage.getItem('${stateKey}'))`);
const box = (page) =>
  page.eval(`[...document.getElementById('trashPolicyBox').children].map((e) => e.textContent).join(' | ')`);
const setValue = (page, id, v) =>
  page.eval(
    `(() => { const e = document.getElementById('${id}'); e.value = ${JSON.stringify(v)}; e.dispatchEvent(new Event('change')); })()`,
  );

test('display names, and masks typed with ";", blanks and ",," apply as three', { skip: skipBrowser }, async () => {
  const page = await openTabs(pages.env, { TrashTemplates: { value: templates }, ProjectPolicy: policy([]) });
  assert.deepEqual(
    await page.eval(`[...document.getElementById('trashTemplateSelect').options].map((o) => o.textContent)`),
    ['Шаблон мусора…', 'TIA Portal', 'X (свой)'],
  );
  assert.equal(await box(page), 'Шаблон не применён');
  assert.equal(await page.eval(`document.getElementById('trashCancelTemplate').disabled`), true);
  await setValue(page, 'trashMasks', '*.bak; *.tmp,,*.log');
  await click(page, 'trashApply');
  await settleAll(page);
  assert.deepEqual(await calls(page, 'ValidateTrashMasks'), [[['*.bak', '*.tmp', '*.log'], []]]);
  assert.deepEqual(await calls(page, 'SetProjectPolicy'), [
    ['p1', { trash_patterns: [], trash_exclude: [], ignore_patterns: ['*.bak', '*.tmp', '*.log'] }],
  ]);
  assert.equal(await box(page), 'Шаблон: Свои маски | *.bak, *.tmp, *.log');
  assert.equal(await text(page, 'archiveResult'), 'Шаблон применён: Свои маски');
  assert.equal(await text(page, 'archiveParamsSummary'), 'Параметры: Обычно · один ZIP · игнор: 3 · Папка проекта');
  assert.deepEqual((await stored(page)).applied, {
    ignore: { exclude: [], id: '', name: 'Свои маски', patterns: ['*.bak', '*.tmp', '*.log'] },
  });
  await page.close();
});

test('a refused mask changes nothing; no masks asks for them', { skip: skipBrowser }, async () => {
  const page = await openTabs(pages.env, {
    TrashTemplates: { value: templates },
    ValidateTrashMasks: { error: 'неверная маска "[a"' },
  });
  await click(page, 'trashApply');
  await settleAll(page);
  assert.equal(await text(page, 'errorLine'), 'Введите маски шаблона.');
  await setValue(page, 'trashMasks', '[a');
  await click(page, 'trashApply');
  await settleAll(page);
  assert.equal(await text(page, 'errorLine'), 'неверная маска "[a"');
  assert.equal(await box(page), 'Шаблон не применён');
  assert.deepEqual(await calls(page, 'SetProjectPolicy'), []);
  await page.close();
});

test(
  'a built-in template with edited masks applies them under its name and clears the pending mark',
  { skip: skipBrowser },
  async () => {
    const page = await openTabs(pages.env, { TrashTemplates: { value: templates } });
    await setValue(page, 'trashTemplateSelect', 't1');
    assert.equal(await page.eval(`document.getElementById('trashMasks').value`), '*.bak, IM');
    assert.equal(
      await page.eval(`document.getElementById('trashTemplateName').value`),
      '',
      'a built-in name is not offered for editing',
    );
    assert.equal(await page.eval(`document.getElementById('trashPolicyBox').classList.contains('pending')`), true);
    await setValue(page, 'trashMasks', '*.bak, IM, *.~*');
    await click(page, 'trashApply');
    await settleAll(page);
    assert.equal(await box(page), 'Шаблон: TIA Portal | *.bak, IM, *.~*');
    assert.equal(await page.eval(`document.getElementById('trashPolicyBox').classList.contains('pending')`), false);
    assert.equal((await stored(page)).pending, false);
    await page.close();
  },
);

test(
  'the stored policy is authoritative at selection; the page writes it only after the user acts',
  { skip: skipBrowser },
  async () => {
    const t2 = { id: 't2', name: 'X (свой)', patterns: ['*.log', '*.tmp'], exclude: [] };
    const cases = [
      {
        name: 'stored equal (case and order aside)',
        local: t2,
        stored: ['*.TMP', '*.log'],
        box: 'Шаблон: X (свой) | *.log, *.tmp',
      },
      {
        name: 'stored equal to the template after local edits',
        local: Object.assign({}, t2, { patterns: ['*.log'] }),
        stored: ['*.tmp', '*.log'],
        box: 'Шаблон: X (свой) | *.tmp, *.log',
      },
      { name: 'stored different', local: t2, stored: ['*.old'], box: 'Шаблон: Свои маски | *.old' },
      { name: 'stored empty with a local entry', local: t2, stored: [], box: 'Шаблон не применён' },
      {
        name: 'stored masks without a local entry',
        local: null,
        stored: ['*.bak', '*.BAK; *.o'],
        box: 'Шаблон: Свои маски | *.bak, *.o',
      },
      {
        name: 'policy unreadable',
        local: t2,
        storedError: 'database is locked',
        box: 'Шаблон: X (свой) | *.log, *.tmp',
      },
    ];
    for (const c of cases) {
      const page = await openTabs(
        pages.env,
        {
          TrashTemplates: { value: templates },
          ProjectPolicy: c.storedError ? { error: c.storedError } : policy(c.stored),
        },
        { storage: localState(c.local, c.local ? 't2' : '') },
      );
      assert.equal(await box(page), c.box, c.name);
      assert.deepEqual(await calls(page, 'SetProjectPolicy'), [], c.name + ': nothing is written');
      assert.equal(await text(page, 'errorLine'), '', c.name);
      await page.close();
    }
  },
);

test(
  'a failed store of the policy after the user applies is shown on the error line',
  { skip: skipBrowser },
  async () => {
    const page = await openTabs(pages.env, {
      TrashTemplates: { value: templates },
      SetProjectPolicy: { error: 'database is locked' },
    });
    await setValue(page, 'trashMasks', '*.bak');
    await click(page, 'trashApply');
    await settleAll(page);
    assert.equal(await text(page, 'errorLine'), 'database is locked');
    assert.equal(await box(page), 'Шаблон: Свои маски | *.bak', 'the applied masks still go into the requests');
    await page.close();
  },
);

test('a template deleted elsewhere vanishes from the list with its applied entry', { skip: skipBrowser }, async () => {
  const gone = { id: 't9', name: 'Старый (свой)', patterns: ['*.old'] };
  const page = await openTabs(
    pages.env,
    { TrashTemplates: { value: templates }, ProjectPolicy: policy(['*.old']) },
    { storage: localState(gone, 't9') },
  );
  assert.deepEqual(await page.eval(`[...document.getElementById('trashTemplateSelect').options].map((o) => o.value)`), [
    '',
    't1',
    't2',
  ]);
  const s = await stored(page);
  assert.equal(s.selectedId, '');
  // The local entry went with the template; the stored masks then come back as the user's own.
  assert.equal(await box(page), 'Шаблон: Свои маски | *.old');
  await page.close();
});

test('cancel, save and apply, delete, export and import', { skip: skipBrowser }, async () => {
  const saved = { id: 't3', name: 'Мой', patterns: ['*.tmp'], exclude: [], builtin: false };
  const page = await openTabs(pages.env, {
    TrashTemplates: [{ value: templates }, { value: templates.concat([saved]) }, { value: templates }],
    SaveTrashTemplate: { value: saved },
    DeleteTrashTemplate: { value: null },
    ExportTrashTemplates: [{ value: '' }, { value: '/home/user/t.json' }],
    ImportTrashTemplates: [
      { value: { canceled: true, imported: null } },
      { value: { imported: ['A', 'B'], skipped: ['<i>C</i>'] } },
    ],
  });
  await setValue(page, 'trashMasks', '*.tmp');
  await click(page, 'trashSaveApply');
  await settleAll(page);
  assert.equal(await text(page, 'errorLine'), 'Укажите имя шаблона или примените маски без сохранения.');
  await setValue(page, 'trashTemplateName', '  Мой ');
  await click(page, 'trashSaveApply');
  await settleAll(page, 10);
  assert.deepEqual(await calls(page, 'SaveTrashTemplate'), [['p1', 'Мой', ['*.tmp'], []]]);
  assert.equal(await text(page, 'archiveResult'), 'Шаблон сохранён и применён: Мой (свой)');
  assert.equal(await box(page), 'Шаблон: Мой (свой) | *.tmp');
  assert.equal(await page.eval(`document.getElementById('trashTemplateSelect').value`), 't3');
  assert.deepEqual(
    (await calls(page, 'SetProjectPolicy')).map((a) => a[1].ignore_patterns),
    [['*.tmp']],
  );
  // The built-in one cannot be deleted; the saved one can, taking its applied entry along.
  await setValue(page, 'trashTemplateSelect', 't1');
  await click(page, 'trashDeleteTemplate');
  await settleAll(page);
  assert.equal(await text(page, 'errorLine'), 'Встроенный шаблон удалить нельзя.');
  await setValue(page, 'trashTemplateSelect', 't3');
  await click(page, 'trashDeleteTemplate');
  await settleAll(page);
  const d = await dialog(page);
  assert.deepEqual(
    [d.kind, d.title, d.ok, d.text],
    ['danger', 'Удалить правило', 'Удалить', 'Удалить шаблон «Мой (свой)»?'],
  );
  await answerDialog(page, true);
  await settleAll(page, 10);
  assert.deepEqual(await calls(page, 'DeleteTrashTemplate'), [['p1', 't3']]);
  assert.equal(await box(page), 'Шаблон не применён');
  assert.equal(await text(page, 'archiveResult'), 'Шаблон удалён.');
  assert.deepEqual(
    (await calls(page, 'SetProjectPolicy')).map((a) => a[1].ignore_patterns),
    [['*.tmp'], []],
  );
  // Cancel: applies, then cancels.
  await setValue(page, 'trashMasks', '*.a');
  await click(page, 'trashApply');
  await settleAll(page);
  await click(page, 'trashCancelTemplate');
  await settleAll(page);
  assert.equal(await text(page, 'trashResult'), 'Шаблон игнора отменён.');
  assert.equal(await box(page), 'Шаблон не применён');
  assert.deepEqual((await calls(page, 'SetProjectPolicy')).map((a) => a[1].ignore_patterns).slice(-2), [['*.a'], []]);
  await click(page, 'trashExport');
  await settleAll(page);
  assert.equal(await text(page, 'trashResult'), 'Шаблон игнора отменён.', 'a cancelled export says nothing');
  await click(page, 'trashExport');
  await settleAll(page);
  assert.equal(await text(page, 'trashResult'), 'Шаблоны экспортированы: /home/user/t.json');
  const loadsBefore = (await calls(page, 'TrashTemplates')).length;
  await click(page, 'trashImport');
  await settleAll(page);
  assert.equal((await calls(page, 'TrashTemplates')).length, loadsBefore, 'a cancelled import reloads nothing');
  await click(page, 'trashImport');
  await settleAll(page);
  assert.equal(await text(page, 'trashResult'), 'Импортировано: 2, пропущено: 1 (<i>C</i>)');
  await page.close();
});

test(
  'rules: texts, "перекрыто игнором" at priority 0 gone at 1, only ignore rules saved',
  { skip: skipBrowser },
  async () => {
    const rule = (over) =>
      Object.assign(
        {
          id: 'u1',
          action: 'delete',
          target: 'file',
          pattern: '*.BAK',
          scope: '',
          neighbor: '',
          priority: 0,
          enabled: true,
        },
        over,
      );
    const rules = [
      rule(),
      rule({
        id: 'u2',
        action: 'ignore',
        target: 'dir',
        pattern: 'IM',
        scope: 'PLC',
        neighbor: '*.ap*',
        priority: 2,
        enabled: false,
      }),
    ];
    const page = await openTabs(
      pages.env,
      {
        TrashRules: [{ value: rules }, { value: [rule({ priority: 1 }), rules[1]] }],
        ProjectPolicy: policy(['*.bak']),
        SaveTrashRule: { value: rule({ action: 'ignore' }) },
      },
      { storage: localState({ id: '', name: 'Свои маски', patterns: ['*.bak'] }), tab: 'trash' },
    );
    const rows = () =>
      page.eval(
        `[...document.querySelectorAll('#trashRuleList .rule-row')].map((r) => (r.classList.contains('disabled') ? '~ ' : '') + r.querySelector('.rule-text').textContent + ' | ' + r.querySelector('.rule-meta').textContent)`,
      );
    assert.deepEqual(await rows(), [
      'удалять файл *.BAK | приоритет 0 · перекрыто игнором',
      '~ не включать в архив папку IM в «PLC» рядом с «*.ap*» (выключено) | приоритет 2',
    ]);
    assert.equal(
      await page.eval(`document.querySelector('.rule-overlap').title`),
      'Игнор политики с той же маской сильнее приоритета 0; поднимите приоритет правила.',
    );
    assert.equal(await text(page, 'archiveParamsSummary'), 'Параметры: Обычно · один ZIP · игнор: 1 · Папка проекта');
    // Edit the delete rule: it is saved as an ignore rule with its new priority.
    await page.eval(`document.querySelector('#trashRuleList .rule-row .rule-edit').click()`);
    assert.equal(await text(page, 'ruleSave'), 'Сохранить правило');
    assert.equal(await page.eval('document.activeElement.id'), 'ruleMask');
    await setValue(page, 'rulePriority', '1');
    await setValue(page, 'ruleScope', '  PLC ');
    await click(page, 'ruleSave');
    await settleAll(page);
    assert.deepEqual(await calls(page, 'SaveTrashRule'), [
      [
        'p1',
        {
          id: 'u1',
          action: 'ignore',
          target: 'file',
          pattern: '*.BAK',
          scope: 'PLC',
          neighbor: '',
          priority: 1,
          enabled: true,
        },
      ],
    ]);
    assert.equal(await text(page, 'trashResult'), 'Правило сохранено.');
    assert.equal(await text(page, 'ruleSave'), 'Добавить правило');
    assert.deepEqual(await rows(), [
      'удалять файл *.BAK | приоритет 1',
      '~ не включать в архив папку IM в «PLC» рядом с «*.ap*» (выключено) | приоритет 2',
    ]);
    await setValue(page, 'rulePriority', 'abc');
    await click(page, 'ruleSave');
    await settleAll(page);
    assert.equal(await text(page, 'errorLine'), 'Укажите маску правила.');
    await setValue(page, 'ruleMask', '*.tmp');
    await click(page, 'ruleSave');
    await settleAll(page);
    assert.deepEqual((await calls(page, 'SaveTrashRule'))[1][1], {
      id: '',
      action: 'ignore',
      target: 'file',
      pattern: '*.tmp',
      scope: '',
      neighbor: '',
      priority: 0,
      enabled: true,
    });
    // Deleting asks with the rule's text.
    await page.eval(`document.querySelectorAll('#trashRuleList .rule-remove')[1].click()`);
    await settleAll(page);
    assert.equal(
      (await dialog(page)).text,
      'Удалить правило «не включать в архив папку IM в «PLC» рядом с «*.ap*» (выключено)»?',
    );
    await answerDialog(page, true);
    assert.deepEqual(await calls(page, 'DeleteTrashRule'), [['p1', 'u2']]);
    assert.equal(await text(page, 'trashResult'), 'Правило удалено.');
    await page.close();
  },
);

test('an archive run carries the enabled ignore rules in its summary', { skip: skipBrowser }, async () => {
  const page = await openTabs(pages.env, {
    TrashRules: {
      value: [
        {
          id: 'u1',
          action: 'ignore',
          target: 'any',
          pattern: '*.x',
          scope: '',
          neighbor: '',
          priority: 0,
          enabled: true,
        },
      ],
    },
    ProjectPolicy: policy(['*.bak']),
    ArchiveProject: { hold: true },
  });
  await click(page, 'archiveButton');
  await settleAll(page);
  assert.equal(
    await page.eval(`document.querySelector('#progressStrip .progress-summary').textContent`),
    'сжатие: обычное · части: одним ZIP · папок: 1 · игнор: 1 масок + правила (1)',
  );
  await page.close();
});

test('an answer for a project no longer selected is dropped', { skip: skipBrowser }, async () => {
  const page = await openTabs(
    pages.env,
    { TrashTemplates: { hold: true }, TrashRules: { value: [] }, ProjectPolicy: policy([]) },
    { select: false },
  );
  await page.eval(`projectTabs.select('p1', '/home/user/work/A'); 0`);
  await settleAll(page);
  await page.eval(
    `__mock.answer('TrashTemplates', { value: [{ id: 'tb', name: 'B', patterns: ['*.b'], exclude: [], builtin: true }] }); projectTabs.select('p2', '/home/user/work/B'); 0`,
  );
  await settleAll(page);
  await page.eval(`__mock.release('TrashTemplates', { value: ${JSON.stringify(templates)} })`);
  await settleAll(page);
  assert.deepEqual(
    await page.eval(`[...document.getElementById('trashTemplateSelect').options].map((o) => o.textContent)`),
    ['Шаблон мусора…', 'B'],
  );
  assert.equal(await page.eval(`document.getElementById('trashTemplateSelect').disabled`), false);
  await page.close();
});

test(
  'the stored template state: unreadable JSON, a wrong "applied" and masks stored as text',
  { skip: skipBrowser },
  async () => {
    const cases = [
      { raw: '{not json', box: 'Шаблон не применён' },
      { raw: JSON.stringify({ selectedId: 't2', applied: 'x' }), box: 'Шаблон не применён' },
      {
        raw: JSON.stringify({
          selectedId: '',
          applied: { ignore: { id: '', name: 'Свои маски', patterns: '*.a; *.b,,*.A' } },
        }),
        box: 'Шаблон: Свои маски | *.a, *.b',
      },
    ];
    for (const c of cases) {
      const page = await openTabs(
        pages.env,
        { TrashTemplates: { value: templates }, ProjectPolicy: { error: 'unavailable' } },
        { storage: { [stateKey]: c.raw } },
      );
      assert.equal(await box(page), c.box, c.raw);
      await page.close();
    }
  },
);
