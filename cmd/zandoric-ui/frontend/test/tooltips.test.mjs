// The page's own Russian tooltips: every control the table names is there and carries its
// text once the page has booted with a project selected and the status list open.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { skipBrowser, usePageEnv } from './harness.mjs';
import { openDelivery } from './delivery_fixture.mjs';
import { settleAll } from './tabs_fixture.mjs';

const pages = usePageEnv(before, after);

test(
  'every id of the Russian tooltip table is an element of the page that carries its tooltip',
  { skip: skipBrowser },
  async () => {
    const page = await openDelivery(pages.env, {});
    await page.eval(`document.getElementById('statusButton').click()`);
    await settleAll(page);
    const missing = await page.eval(`Object.entries(pageTooltipsRu).filter(([id, text]) => {
    const el = document.getElementById(id);
    return !el || el.getAttribute('title') !== text;
  }).map(([id]) => id)`);
    assert.deepEqual(missing, []);
    await page.close();
  },
);

// The table's tooltips are Russian; in English and Chinese a control's tooltip is its own
// accessible name, placeholder or text.
test("in English and Chinese the table gives way to the control's own name", { skip: skipBrowser }, async () => {
  const page = await openDelivery(pages.env, {});
  for (const lang of ['en', 'zh-CN']) {
    await page.eval(`pageSettings.language = ${JSON.stringify(lang)}; applyLanguage()`);
    await settleAll(page);
    const r = await page.eval(`['archiveCompareButton', 'journalFilter', 'addFolderButton'].map((id) => {
      const el = document.getElementById(id);
      return [el.title, (el.getAttribute('aria-label') || el.textContent).replace(/\\s+/g, ' ').trim()];
    })`);
    for (const [title, own] of r) assert.equal(title, own, lang);
    assert.ok(!/[\u0400-\u04FF]/.test(r.map(([t]) => t).join('')), lang);
    // A label holding a list is named by its own words, not by them and the list's options.
    assert.equal(
      await page.eval(`document.getElementById('hubStorage').closest('label').title`),
      { en: 'Target storage', 'zh-CN': '目标存储' }[lang],
    );
  }
  await page.close();
});

// A list outside a label has no words of its own: no tooltip, not its options run together.
test('a list outside a label takes no tooltip from its options', { skip: skipBrowser }, async () => {
  for (const language of ['ru', 'en', 'zh-CN']) {
    const page = await openDelivery(pages.env, { LoadSettings: { value: { language } } });
    await page.eval(`document.getElementById('settingsButton').click()`);
    await settleAll(page);
    assert.equal(await page.eval(`document.getElementById('setLanguage').getAttribute('title')`), null, language);
    await page.close();
  }
});

// The page's own tip: it shows the control's title after the pointer rests on it, and goes
// with a press, a key, a wheel turn or a scroll; the control keeps its title.
test(
  'the tooltip shows after a rest and hides on a click, a key, the wheel and a scroll',
  { skip: skipBrowser },
  async () => {
    const page = await openDelivery(pages.env, {});
    const state = `(() => { const t = document.getElementById('pageTip'); const b = document.getElementById('archiveButton');
    return [t ? !t.hidden : false, t ? t.textContent : '', b.getAttribute('title')]; })()`;
    const text = await page.eval(`pageTooltipsRu.archiveButton`);
    await page.eval(`showDetailsTab('archive')`);
    await settleAll(page);
    const hide = {
      click: `document.getElementById('archiveButton').dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }))`,
      key: `document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', bubbles: true }))`,
      wheel: `document.getElementById('details').dispatchEvent(new WheelEvent('wheel', { deltaY: 40, bubbles: true }))`,
      scroll: `document.getElementById('details').dispatchEvent(new Event('scroll'))`,
    };
    for (const [how, js] of Object.entries(hide)) {
      await page.eval(
        `document.getElementById('archiveButton').dispatchEvent(new PointerEvent('pointerover', { bubbles: true }))`,
      );
      assert.deepEqual(await page.eval(state), [false, '', text], how + ': not yet shown');
      await page.eval(`__clock.advance(500)`);
      assert.deepEqual(await page.eval(state), [true, text, text], how + ': shown');
      await page.eval(js);
      assert.deepEqual(await page.eval(state), [false, '', text], how + ': hidden');
    }
    // Leaving the control before the rest is over shows nothing.
    await page.eval(`document.getElementById('archiveButton').dispatchEvent(new PointerEvent('pointerover', { bubbles: true }));
    document.getElementById('archiveButton').dispatchEvent(new PointerEvent('pointerout', { bubbles: true, relatedTarget: document.body }));
    __clock.advance(1000)`);
    assert.deepEqual(await page.eval(state), [false, '', text]);
    await page.close();
  },
);

// Below the control; above it where the room below is short; moved in from the edges.
test(
  'the tooltip lies inside the window, flipped above at the bottom and moved in at the sides',
  { skip: skipBrowser },
  async () => {
    const page = await openDelivery(pages.env, {});
    const cases = [
      // control rectangle, tip size, window size: the tip's place
      [{ left: 100, top: 100, right: 180, bottom: 128 }, [200, 22], [1000, 700], { left: 100, top: 132 }],
      [{ left: 100, top: 660, right: 180, bottom: 688 }, [200, 22], [1000, 700], { left: 100, top: 634 }],
      [{ left: 900, top: 100, right: 990, bottom: 128 }, [300, 22], [1000, 700], { left: 696, top: 132 }],
      [{ left: -20, top: 100, right: 40, bottom: 128 }, [100, 22], [1000, 700], { left: 4, top: 132 }],
      // No room above either: kept inside at the bottom.
      [{ left: 10, top: 10, right: 60, bottom: 90 }, [200, 90], [400, 100], { left: 10, top: 6 }],
    ];
    for (const [r, [w, h], [ww, wh], want] of cases) {
      assert.deepEqual(
        await page.eval(`placePageTip(${JSON.stringify(r)}, ${w}, ${h}, ${ww}, ${wh})`),
        want,
        JSON.stringify(r),
      );
    }
    // The journal menu button at the window's bottom right: its tip above it and inside.
    await page.send('Emulation.setDeviceMetricsOverride', {
      width: 900,
      height: 520,
      deviceScaleFactor: 1,
      mobile: false,
    });
    const box = await page.eval(`(() => {
    const b = document.getElementById('journalToggle');
    b.title = 'Очень длинная подсказка '.repeat(12);
    b.dispatchEvent(new PointerEvent('pointerover', { bubbles: true }));
    __clock.advance(500);
    const t = document.getElementById('pageTip').getBoundingClientRect();
    const r = b.getBoundingClientRect();
    return { inside: t.left >= 4 && t.top >= 4 && t.right <= innerWidth - 4 && t.bottom <= innerHeight - 4, above: t.bottom <= r.top };
  })()`);
    assert.deepEqual(box, { inside: true, above: true });
    await page.close();
  },
);

// A popup menu goes with a scroll or a resize (it would stay behind while its button moves),
// and opens above its button when the room below is short.
test(
  "a popup menu closes on a scroll and opens above a button at the window's bottom",
  { skip: skipBrowser },
  async () => {
    const page = await openDelivery(pages.env, {});
    await page.send('Emulation.setDeviceMetricsOverride', {
      width: 900,
      height: 520,
      deviceScaleFactor: 1,
      mobile: false,
    });
    const r = await page.eval(`(() => {
    const b = document.getElementById('journalMenu');
    b.click();
    const m = document.querySelector('.popup').getBoundingClientRect();
    const a = b.getBoundingClientRect();
    const placed = [m.bottom <= a.top, m.top >= 4, m.right <= innerWidth - 4];
    document.getElementById('details').dispatchEvent(new Event('scroll'));
    const afterScroll = document.querySelector('.popup') === null;
    b.click();
    window.dispatchEvent(new Event('resize'));
    return { placed, afterScroll, afterResize: document.querySelector('.popup') === null, expanded: b.getAttribute('aria-expanded') };
  })()`);
    assert.deepEqual(r, { placed: [true, true, true], afterScroll: true, afterResize: true, expanded: 'false' });
    await page.close();
  },
);
