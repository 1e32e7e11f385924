// The help pages as a reader meets them: written out to a folder of their own, as the program
// does, and opened from it (file://) in chromium. Each shows its Russian title and heading,
// logs no error and asks for nothing outside its folder; printed, its body has no background.
// ZANDORIC_DOCS_DIR names a folder the program wrote out to check instead; with
// ZANDORIC_UI_SHOTS naming a folder, screenshots of the index and of the user guide's contents
// are kept there.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { Browser } from './cdp.mjs';
import { frontendDir, skipBrowser } from './harness.mjs';

const guides = [
  ['index.html', 'Zandoric — руководства'],
  ['Zandoric_USER_GUIDE.html', 'Zandoric — руководство пользователя'],
  ['Zandoric_ARCHIVE_GUIDE.html', 'Zandoric — руководство по архивации, хранилищам и hub'],
  ['Zandoric_SCENARIOS.html', 'Zandoric — сценарии обмена архивами через hub'],
  ['Zandoric_GLOSSARY.html', 'Zandoric — глоссарий'],
];

// The built pages (version filled in) when a build is given, else the sources.
function sourceFolder() {
  const dist = process.env.ZANDORIC_FRONTEND_DIST;
  if (dist && existsSync(join(dist, 'docs', 'index.html'))) return join(dist, 'docs');
  return join(frontendDir, 'docs');
}

let browser = null;
let folder = null;
let written = false;
before(async () => {
  if (skipBrowser) return;
  folder = process.env.ZANDORIC_DOCS_DIR;
  if (!folder) {
    folder = mkdtempSync(join(tmpdir(), 'zandoric-docs-'));
    written = true;
    for (const [name] of guides) copyFileSync(join(sourceFolder(), name), join(folder, name));
  }
  browser = await Browser.launch();
});
after(async () => {
  if (browser) await browser.close();
  if (written) rmSync(folder, { recursive: true, force: true });
});

// Opens one page and records every request it makes and every error it reports.
async function open(name) {
  const page = await browser.newPage();
  const requests = [];
  const errors = [];
  browser.listeners.add((msg) => {
    if (msg.sessionId !== page.sessionId) return;
    if (msg.method === 'Network.requestWillBeSent') requests.push(msg.params.request.url);
    if (msg.method === 'Runtime.consoleAPICalled' && msg.params.type === 'error') errors.push('console error');
    if (msg.method === 'Log.entryAdded' && msg.params.entry.level === 'error') errors.push(msg.params.entry.text);
  });
  await page.send('Network.enable');
  await page.send('Log.enable');
  await page.goto(pathToFileURL(join(folder, name)).href);
  return { page, requests, errors };
}

async function keepShot(page, file) {
  const keep = process.env.ZANDORIC_UI_SHOTS;
  if (!keep || !existsSync(keep)) return;
  await page.send('Emulation.setDeviceMetricsOverride', {
    width: 1280,
    height: 900,
    deviceScaleFactor: 1,
    mobile: false,
  });
  const { data } = await page.send('Page.captureScreenshot', { format: 'png' });
  writeFileSync(join(keep, file), Buffer.from(data, 'base64'));
}

for (const [name, title] of guides) {
  test(
    name + ' opens from its folder with its title, alone, and prints without a background',
    { skip: skipBrowser },
    async () => {
      const { page, requests, errors } = await open(name);
      const shown = await page.eval(`({ title: document.title, heading: document.querySelector('h1').textContent.trim(),
      lang: document.documentElement.lang, anchors: document.querySelectorAll('a[href]').length })`);
      assert.equal(shown.title, title);
      assert.equal(shown.heading, title);
      assert.equal(shown.lang, 'ru');
      assert.ok(shown.anchors > 0);
      const inside = pathToFileURL(folder).href + '/';
      assert.ok(requests.includes(pathToFileURL(join(folder, name)).href), requests.join(' '));
      assert.deepEqual(
        requests.filter((u) => !u.startsWith(inside)),
        [],
      );
      assert.deepEqual(errors, []);
      assert.deepEqual(page.errors, []);
      if (name === 'index.html') await keepShot(page, 'docs-index.png');
      if (name === 'Zandoric_USER_GUIDE.html') await keepShot(page, 'docs-user-guide.png');

      // On screen the grey page of the palette; printed, no background and the card's frame gone.
      assert.equal(await page.eval(`getComputedStyle(document.body).backgroundColor`), 'rgb(242, 242, 239)');
      await page.send('Emulation.setEmulatedMedia', { media: 'print' });
      const printed = await page.eval(`(() => {
      const clear = (el) => { const s = getComputedStyle(el); return s.backgroundColor === 'rgba(0, 0, 0, 0)' && s.backgroundImage === 'none'; };
      const main = document.querySelector('main');
      return { body: clear(document.body), html: clear(document.documentElement), main: clear(main),
        frame: getComputedStyle(main).borderTopWidth, shadows: [...document.querySelectorAll('body *')]
          .filter((el) => getComputedStyle(el).boxShadow !== 'none').length };
    })()`);
      assert.deepEqual(printed, { body: true, html: true, main: true, frame: '0px', shadows: 0 });
      await page.close();
    },
  );
}
