// The details panel's size in the bottom and right layouts, its splitter and its breakpoints.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { skipBrowser, usePageEnv } from './harness.mjs';
import { openTabs } from './tabs_fixture.mjs';

const pages = usePageEnv(before, after);

test('panel sizes keep their bounds', { skip: skipBrowser }, async () => {
  const page = await pages.env.open();
  await page.eval('pageBooted');
  const r = await page.eval(`({
    bottom: [[90, false], [10, false], [42.5, true], [null, false], [null, true]].map(([s, e]) => bottomPanelPercent(s, e)),
    right: [[1000, 100, false], [1000, 5000, false], [1000, null, false], [1000, null, true], [700, null, false],
            [1600, null, true], [1600, 900, false]].map(([a, s, e]) => rightPanelWidth(a, s, e)),
  })`);
  assert.deepEqual(r.bottom, [75, 30, 42.5, 50, 64]);
  assert.deepEqual(r.right, [320, 660, 475, 500, 360, 800, 900]);
  await page.close();
});

async function key(page, k, shift = false) {
  const vk = { ArrowUp: 38, ArrowDown: 40, ArrowLeft: 37, ArrowRight: 39, Home: 36, End: 35, Enter: 13 }[k];
  const base = { key: k, code: k, windowsVirtualKeyCode: vk, modifiers: shift ? 8 : 0 };
  await page.send('Input.dispatchKeyEvent', Object.assign({ type: 'rawKeyDown' }, base));
  await page.send('Input.dispatchKeyEvent', Object.assign({ type: 'keyUp' }, base));
}

test('stored sizes, keys, double click and the switch between layouts', { skip: skipBrowser }, async () => {
  const page = await pages.env.open();
  await page.send('Emulation.setDeviceMetricsOverride', {
    width: 1000,
    height: 800,
    deviceScaleFactor: 1,
    mobile: false,
  });
  await page.eval('pageBooted');
  const state = () =>
    page.eval(`(() => {
    const d = document.getElementById('details'), s = document.getElementById('splitter');
    return { height: d.style.height, width: d.style.width, hidden: s.hidden, now: s.getAttribute('aria-valuenow'),
             text: s.getAttribute('aria-valuetext'), orientation: s.getAttribute('aria-orientation'),
             size: localStorage.getItem('zandoric-details-size'), stored: localStorage.getItem('zandoric-details-width'),
             expanded: localStorage.getItem('zandoric-details-expanded'), looks: panelLooksExpanded() };
  })()`);
  // Nothing selected: no splitter, and its keys do nothing.
  await page.eval(
    `(() => { localStorage.setItem('zandoric-details-size', '90'); localStorage.setItem('zandoric-details-width', '100'); applyPanelSize(); })()`,
  );
  let s = await state();
  assert.equal(s.hidden, true);
  await page.eval(`document.getElementById('splitter').focus()`);
  await key(page, 'Home');
  assert.equal((await state()).size, '90');

  await page.eval('setPanelSelected(true)');
  s = await state();
  assert.deepEqual(
    [s.hidden, s.height, s.now, s.text, s.orientation, s.looks],
    [false, '75%', '75', '75%', 'horizontal', true],
  );

  await page.eval(`document.getElementById('splitter').focus()`);
  await key(page, 'Home');
  assert.deepEqual([(await state()).height, (await state()).size], ['30%', '30.0']);
  await key(page, 'ArrowUp');
  await key(page, 'ArrowUp', true);
  assert.equal((await state()).size, '42.0');
  await key(page, 'End');
  assert.equal((await state()).size, '75.0');
  await key(page, 'Enter');
  assert.equal((await state()).size, '50.0');

  // The right layout uses the stored width, not the height.
  await page.eval(`(() => { pageSettings.panel_position = 'right'; applyPanelPosition(); })()`);
  s = await state();
  assert.deepEqual([s.width, s.height, s.orientation, s.now], ['320px', '', 'vertical', '32']);
  await key(page, 'ArrowLeft', true);
  assert.equal((await state()).stored, '400');
  await key(page, 'End');
  assert.equal((await state()).width, '660px');

  // A double click returns to compact and forgets the custom size of this layout only.
  await page.eval(`document.getElementById('splitter').dispatchEvent(new MouseEvent('dblclick', { bubbles: true }))`);
  s = await state();
  assert.deepEqual([s.width, s.stored, s.expanded, s.size, s.looks], ['475px', null, '0', '50.0', false]);

  // Expanding removes the custom size and draws the expanded size.
  await page.eval(
    `(() => { pageSettings.panel_position = 'bottom'; applyPanelPosition(); setPanelExpanded(true); })()`,
  );
  s = await state();
  assert.deepEqual([s.height, s.size, s.expanded, s.looks], ['calc(64% - 10px)', null, '1', true]);
  await page.close();
});

test('dragging the splitter stores the size when the drag ends', { skip: skipBrowser }, async () => {
  const page = await pages.env.open();
  await page.send('Emulation.setDeviceMetricsOverride', {
    width: 1000,
    height: 800,
    deviceScaleFactor: 1,
    mobile: false,
  });
  await page.eval('pageBooted');
  await page.eval('setPanelSelected(true)');
  const at = await page.eval(`(() => { const r = document.getElementById('splitter').getBoundingClientRect();
    const w = document.getElementById('work').getBoundingClientRect(); return { x: r.x + 50, y: r.y + 3, top: w.top, h: w.height }; })()`);
  const mouse = (type, x, y) =>
    page.send('Input.dispatchMouseEvent', {
      type,
      x,
      y,
      button: 'left',
      buttons: type === 'mouseReleased' ? 0 : 1,
      clickCount: 1,
    });
  await mouse('mousePressed', at.x, at.y);
  await mouse('mouseMoved', at.x, at.top + 1);
  assert.equal(await page.eval(`localStorage.getItem('zandoric-details-size')`), null, 'not while dragging');
  await mouse('mouseReleased', at.x, at.top + 1);
  const stored = Number(await page.eval(`localStorage.getItem('zandoric-details-size')`));
  const want = Math.min(75, (100 * (at.h - 117)) / at.h);
  assert.ok(Math.abs(stored - Math.round(want * 10) / 10) < 0.11, stored + ' vs ' + want);
  await page.close();
});

test(
  "the details panel's breakpoints by its own width: the header stacks left-aligned, two columns become one",
  { skip: skipBrowser },
  async () => {
    const page = await openTabs(pages.env, {}, { tab: 'trash' });
    const look = async (width) => {
      await page.send('Emulation.setDeviceMetricsOverride', {
        width,
        height: 900,
        deviceScaleFactor: 1,
        mobile: false,
      });
      return page.eval(`(() => {
      const h = getComputedStyle(document.querySelector('.details-header'));
      const cols = getComputedStyle(document.querySelector('#pane-trash .two-columns')).gridTemplateColumns.split(' ').length;
      return [h.flexDirection, h.alignItems, cols];
    })()`);
    };
    assert.deepEqual(await look(1600), ['row', 'center', 2]);
    assert.deepEqual(await look(1000), ['column', 'flex-start', 2]);
    assert.deepEqual(await look(600), ['column', 'flex-start', 1]);
    await page.close();
  },
);

// The strips that open by themselves move nothing under the pointer: the progress strip keeps
// its room while hidden and the journal's body lies over the work area; the tabs, the tiles
// and the top bar stay where they were, in both layouts.
test('the progress strip and the journal open without moving the tabs', { skip: skipBrowser }, async () => {
  const page = await openTabs(pages.env, {});
  await page.send('Emulation.setDeviceMetricsOverride', {
    width: 1000,
    height: 700,
    deviceScaleFactor: 1,
    mobile: false,
  });
  const places = () =>
    page.eval(`['tab-archive', 'tab-reports', 'archiveButton', 'addFolderButton', 'journalToggle', 'board'].map((id) => {
    const r = document.getElementById(id).getBoundingClientRect();
    return id + ' ' + [r.left, r.top, r.width, r.height].map(Math.round).join(',');
  })`);
  for (const panel of ['bottom', 'right']) {
    await page.eval(`pageSettings.panel_position = ${JSON.stringify(panel)}; applyPanelPosition()`);
    const before = await places();
    await page.eval(
      `stripShow('Архивация: подготовка…', { badge: true, summary: 'сжатие: обычное · части: одним ZIP · папок: 1' })`,
    );
    assert.equal(await page.eval(`document.getElementById('progressStrip').hidden`), false);
    assert.deepEqual(await places(), before, panel + ': progress strip');
    await page.eval(`setJournalOpen(true)`);
    assert.equal(await page.eval(`document.getElementById('journalBody').hidden`), false);
    assert.deepEqual(await places(), before, panel + ': journal');
    // The open journal is drawn within the window, above its head.
    const j = await page.eval(`(() => { const b = document.getElementById('journalBody').getBoundingClientRect();
      const h = document.querySelector('.journal-head').getBoundingClientRect(); return [b.top >= 0, Math.round(b.bottom) <= Math.round(h.top), Math.round(b.height)]; })()`);
    assert.deepEqual(j, [true, true, 127], panel);
    await page.eval(`setJournalOpen(false); stripHide()`);
    assert.deepEqual(await places(), before, panel + ': closed again');
  }
  await page.close();
});

// The toolkit sizes a control's own font by the desktop's font DPI, the page's text by the
// window scale alone: a control that keeps its own font grows apart from the text at
// Xft.dpi 192 with GDK_SCALE=2. Every list, field and button takes the page's face, and a
// size set by the page (none is the browser's own 13.33 px).
test("every form control takes the page's font, not the toolkit's", { skip: skipBrowser }, async () => {
  const page = await openTabs(pages.env, {});
  await page.eval(`openSettingsDialog()`);
  await page.settle();
  const odd = await page.eval(`(() => {
    const face = getComputedStyle(document.body).fontFamily;
    const out = [];
    for (const e of document.querySelectorAll('input, select, textarea, button')) {
      const s = getComputedStyle(e);
      if (e.closest('.mono')) continue;
      if (s.fontFamily !== face || s.fontSize === '13.3333px') out.push((e.id || e.className || e.tagName) + ': ' + s.fontSize + ' ' + s.fontFamily);
    }
    return out;
  })()`);
  assert.deepEqual(odd, []);
  await page.close();
});
