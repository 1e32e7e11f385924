// The bridge client against the mock host: the envelope, failure codes, events, and a page
// started without the program.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { skipBrowser, usePageEnv } from './harness.mjs';

const pages = usePageEnv(before, after);

test('a call posts its method and arguments and unwraps the envelope', { skip: skipBrowser }, async () => {
  const page = await pages.env.open({
    answers: {
      Sum: { value: { total: 3, names: ['a', 'б'] } },
      Raw: { raw: { ok: true, value: 7 } },
      Nothing: { raw: JSON.stringify({ ok: true }) },
    },
  });
  const r = await page.eval(`(async () => {
    const v = await bridge.call('Sum', 1, 'два', { x: [true] });
    return { v, raw: await bridge.call('Raw'), nothing: await bridge.call('Nothing'),
             sent: __mock.calls.find((c) => c.method === 'Sum') };
  })()`);
  assert.deepEqual(r.v, { total: 3, names: ['a', 'б'] });
  assert.equal(r.raw, 7);
  assert.equal(r.nothing, null);
  assert.deepEqual(r.sent, { method: 'Sum', args: [1, 'два', { x: [true] }] });
  await page.close();
});

test('a failure rejects with an Error holding the text and the code', { skip: skipBrowser }, async () => {
  const page = await pages.env.open({
    answers: {
      Restore: { error: 'restore: пропущена часть 2', code: 'missing_part' },
      Plain: { error: 'проект «Линия» не найден' },
      Garbage: { raw: 'not json' },
      Shapeless: { raw: { value: 1 } },
      Refused: { reject: 'message handler gone' },
    },
  });
  const r = await page.eval(`(async () => {
    const out = {};
    for (const m of ['Restore', 'Plain', 'Garbage', 'Shapeless', 'Refused']) {
      try { await bridge.call(m); out[m] = 'resolved'; }
      catch (e) { out[m] = { isError: e instanceof Error, message: e.message, code: e.code === undefined ? null : e.code }; }
    }
    return out;
  })()`);
  assert.deepEqual(r.Restore, { isError: true, message: 'restore: пропущена часть 2', code: 'missing_part' });
  assert.deepEqual(r.Plain, { isError: true, message: 'проект «Линия» не найден', code: null });
  assert.deepEqual(r.Garbage, { isError: true, message: 'bridge: unreadable answer', code: null });
  assert.deepEqual(r.Shapeless, { isError: true, message: 'bridge: malformed answer', code: null });
  assert.deepEqual(r.Refused, { isError: true, message: 'message handler gone', code: null });
  await page.close();
});

test(
  'events reach every subscriber; a failing one stops nothing; an unknown menu id changes nothing',
  { skip: skipBrowser },
  async () => {
    const page = await pages.env.open();
    await page.eval('pageBooted');
    const r = await page.eval(`(() => {
    const seen = [];
    bridge.on('files-dropped', () => { throw new Error('boom'); });
    bridge.on('files-dropped', (p) => seen.push(p));
    const off = bridge.on('windows-changed', () => seen.push('changed'));
    window.__zandoricEmit('files-dropped', ['/a', '/b']);
    off();
    window.__zandoricEmit('windows-changed', null);
    window.__zandoricEmit('nobody-listens', 1);
    let ran = 0;
    menuCommands.set('settings', () => ran++);
    const before = document.body.innerText + __mock.calls.length;
    window.__zandoricEmit('menu', 'no-such-command');
    const after = document.body.innerText + __mock.calls.length;
    window.__zandoricEmit('menu', 'settings');
    return { seen, same: before === after, ran, replaced: (() => { try { window.__zandoricEmit = null; } catch (e) {} return typeof window.__zandoricEmit; })() };
  })()`);
    assert.deepEqual(r.seen, [['/a', '/b']]);
    assert.equal(r.same, true);
    assert.equal(r.ran, 1);
    assert.equal(r.replaced, 'function');
    await page.close();
  },
);

test('without the program the page says so, stops booting and calls reject', { skip: skipBrowser }, async () => {
  const page = await pages.env.open({ transport: false });
  const r = await page.eval(`(async () => {
    await pageBooted;
    const line = document.getElementById('errorLine');
    let rejected = null;
    try { await bridge.call('AppVersion'); } catch (e) { rejected = e.message; }
    return { text: line.textContent, hidden: line.hidden, title: document.title,
             footer: document.getElementById('footerDb').textContent, rejected,
             expected: ZandoricI18n.tables.ru['app.bridgeMissing'] };
  })()`);
  assert.equal(r.text, r.expected);
  assert.equal(r.hidden, false);
  assert.equal(r.title, 'Zandoric');
  assert.equal(r.footer, '');
  assert.equal(r.rejected, r.expected);
  await page.close();
});
