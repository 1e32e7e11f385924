// The mock host's check against the program's recorded replies: each way a test's answer can
// differ from what the program answers is noted when the page closes, the catalogue's routes
// included; an answer the program gives passes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { recordedReplies, skipBrowser, usePageEnv } from './harness.mjs';
import { catalogue, catalogueInit } from './catalogue.mjs';

const pages = usePageEnv(before, after);

// The violations one page notes for the given answers and routes, after the calls made.
async function violations(answers, calls, cat) {
  const page = await pages.env.open({ answers, init: cat ? catalogueInit(cat) : [] });
  await page.eval('pageBooted');
  await page.eval(
    `Promise.all(${JSON.stringify(calls)}.map(([m, ...a]) => bridge.call(m, ...a).then((v) => JSON.stringify(v), () => null)))`,
  );
  await page.settle();
  const noted = await page.eval('__mock.violations()');
  await page.close().catch(() => {});
  return noted;
}

test(
  "an answer unlike the program's is noted: an invented key, a type, a value for null",
  { skip: skipBrowser },
  async () => {
    const attention = recordedReplies.Attention;
    const item = attention.items[0];
    const cases = [
      [{ Attention: { value: attention } }, []],
      [
        { Attention: { value: { items: [Object.assign({}, item, { invented: 1 })], total: 1 } } },
        ["Attention.items[].invented: answered by the test, not in the program's reply"],
      ],
      [
        { Attention: { value: { items: [Object.assign({}, item, { count: '1' })], total: 1 } } },
        ['Attention.items[].count: the program answers number, the test string'],
      ],
      [
        { SetArchiveOutDir: { value: { archive_out_dir: '/srv' } } },
        ['SetArchiveOutDir: the program answers string, the test object'],
      ],
      [{ SetStorageFlags: { value: { ok: true } } }, ['SetStorageFlags: the program answers null, the test object']],
      [{ Binders: { value: [] } }, []],
    ];
    for (const [answers, want] of cases) {
      const [method] = Object.keys(answers);
      assert.deepEqual(await violations(answers, [[method]]), want, method);
    }
  },
);

test("the catalogue's routes are held against the recording too", { skip: skipBrowser }, async () => {
  const cat = catalogue();
  cat.binders[0].invented = true;
  const noted = await violations({}, [['Binders']], cat);
  assert.ok(noted.includes("Binders[].invented: answered by the test, not in the program's reply"), noted.join('\n'));
});
