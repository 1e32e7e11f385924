// The page's own Russian tooltips: every control the table names is there and carries its
// text once the page has booted with a project selected and the status list open.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { skipBrowser, usePageEnv } from './harness.mjs';
import { openDelivery } from './delivery_fixture.mjs';
import { settleAll } from './tabs_fixture.mjs';

const pages = usePageEnv(before, after);

test('every id of the Russian tooltip table is an element of the page that carries its tooltip', { skip: skipBrowser }, async () => {
  const page = await openDelivery(pages.env, {});
  await page.eval(`document.getElementById('statusButton').click()`);
  await settleAll(page);
  const missing = await page.eval(`Object.entries(pageTooltipsRu).filter(([id, text]) => {
    const el = document.getElementById(id);
    return !el || el.getAttribute('title') !== text;
  }).map(([id]) => id)`);
  assert.deepEqual(missing, []);
  await page.close();
});
