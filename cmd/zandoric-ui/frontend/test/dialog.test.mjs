// The page's dialog and what the program asks through it: closing while busy, dropped folders.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { skipBrowser, usePageEnv } from './harness.mjs';

const pages = usePageEnv(before, after);

const keys = { Tab: 9, Enter: 13, Escape: 27 };
async function press(page, key, shift = false) {
  const base = { key, code: key, windowsVirtualKeyCode: keys[key], modifiers: shift ? 8 : 0 };
  await page.send('Input.dispatchKeyEvent', Object.assign({ type: 'rawKeyDown' }, base));
  if (key === 'Enter') await page.send('Input.dispatchKeyEvent', Object.assign({ type: 'char', text: '\r' }, base));
  await page.send('Input.dispatchKeyEvent', Object.assign({ type: 'keyUp' }, base));
}

const dialogState = `(() => {
  const $ = (id) => document.getElementById(id);
  return {
    open: !$('appDialog').hidden, kind: $('appDialogCard').dataset.kind, title: $('appDialogTitle').textContent,
    text: $('appDialogText').textContent, ok: $('appDialogOk').textContent, cancel: $('appDialogCancel').textContent,
    cancelShown: !$('appDialogCancel').hidden, okPrimary: $('appDialogOk').classList.contains('primary'),
    cancelPrimary: $('appDialogCancel').classList.contains('primary'), focus: document.activeElement.id,
  };
})()`;

async function booted(answers) {
  const page = await pages.env.open({ answers });
  await page.eval('pageBooted');
  return page;
}

test(
  'closing while busy: waiting does nothing, cancelling approves the close once',
  { skip: skipBrowser },
  async () => {
    const page = await booted({ ApproveCloseBusy: { value: null } });
    const reasons = ['Зандор: выполняется операция', 'PROJ_Line — Zandoric'];
    await page.eval(`window.__zandoricEmit('close-busy', ${JSON.stringify(reasons)})`);
    await page.eval('__clock.advance(30)');
    const s = await page.eval(dialogState);
    assert.deepEqual(s, {
      open: true,
      kind: 'warning',
      title: 'Закрытие зандора',
      text: 'Есть незавершённые операции:\n\n• Зандор: выполняется операция\n• PROJ_Line — Zandoric\n\nПодождать завершения или отменить операции и закрыть зандор?',
      ok: 'Отменить и закрыть',
      cancel: 'Подождать',
      cancelShown: true,
      okPrimary: false,
      cancelPrimary: true,
      focus: 'appDialogCancel',
    });
    await press(page, 'Enter'); // the focused refusing button
    await page.settle();
    assert.equal((await page.eval(dialogState)).open, false);
    assert.equal((await page.eval('__mock.methods()')).includes('ApproveCloseBusy'), false);
    await page.eval(`window.__zandoricEmit('close-busy', ${JSON.stringify(reasons)})`);
    await page.eval(`document.getElementById('appDialogOk').click()`);
    await page.settle();
    assert.deepEqual(
      (await page.eval('__mock.methods()')).filter((m) => m === 'ApproveCloseBusy'),
      ['ApproveCloseBusy'],
    );
    await page.close();
  },
);

test(
  "closing while busy in English and Chinese: the program's reason reads in the language, a window title as it is",
  { skip: skipBrowser },
  async () => {
    for (const [language, reason] of [
      ['en', 'An operation is running.'],
      ['zh-CN', '正在执行操作。'],
    ]) {
      const page = await booted({ LoadSettings: { value: { language } } });
      await page.eval(`window.__zandoricEmit('close-busy', ['Зандор: выполняется операция', 'PROJ_Line — Zandoric'])`);
      await page.eval('__clock.advance(30)');
      const { text } = await page.eval(dialogState);
      assert.ok(text.includes('• ' + reason + '\n• PROJ_Line — Zandoric'), text);
      assert.doesNotMatch(text, /[\u0400-\u04FF]/u, text);
      await page.close();
    }
  },
);

test(
  'a drop of ten folders lists eight, adds them in order and stops at the first failure',
  { skip: skipBrowser },
  async () => {
    const paths = Array.from({ length: 10 }, (_, i) => '/home/user/work/PROJ_' + i);
    const page = await booted({
      AddWorkspace: [
        { value: { project: { id: 'p0' } } },
        { value: {} },
        { error: 'рабочая папка «/home/user/work/PROJ_2» уже добавлена (id 9)' },
        { value: {} },
      ],
    });
    await page.eval(`window.__zandoricEmit('files-dropped', [])`);
    assert.equal((await page.eval(dialogState)).open, false, 'an empty drop is ignored');
    await page.eval(`window.__zandoricEmit('files-dropped', ${JSON.stringify(paths)})`);
    const s = await page.eval(dialogState);
    assert.equal(s.title, 'Добавить проекты');
    assert.equal(s.ok, 'Добавить');
    assert.equal(
      s.text,
      'Добавить папки как проекты?\n\n' +
        paths
          .slice(0, 8)
          .map((p) => '• ' + p)
          .join('\n') +
        '\n… ещё 2',
    );
    await press(page, 'Escape');
    await page.settle();
    assert.equal((await page.eval('__mock.methods()')).includes('AddWorkspace'), false, 'refusing adds none');

    await page.eval(`window.__zandoricEmit('files-dropped', ${JSON.stringify(paths)})`);
    await page.eval(`document.getElementById('appDialogOk').click()`);
    for (let i = 0; i < 5; i++) await page.settle();
    const added = await page.eval(`__mock.calls.filter((c) => c.method === 'AddWorkspace').map((c) => c.args[0])`);
    assert.deepEqual(added, paths.slice(0, 3));
    assert.equal(
      await page.eval(`document.getElementById('errorLine').textContent`),
      'рабочая папка «/home/user/work/PROJ_2» уже добавлена (id 9)',
    );
    await page.close();
  },
);

test(
  'the dialog: a new one settles the pending prompt; Escape, Tab, Enter, focus and copy',
  { skip: skipBrowser },
  async () => {
    const page = await booted({ CopyText: { value: null } });
    await page.eval(`(() => {
    window.results = [];
    const opener = document.getElementById('settingsButton');
    opener.focus();
    appPrompt('Новое имя сессии:', '  Утро  ').then((v) => results.push(['prompt', v === undefined ? 'nothing' : v]));
    appConfirm('Удалить?', { kind: 'danger' }).then((v) => results.push(['confirm', v]));
  })()`);
    await page.settle();
    assert.deepEqual(await page.eval('results'), [['prompt', 'nothing']]);
    await page.eval('__clock.advance(30)');
    assert.equal((await page.eval(dialogState)).focus, 'appDialogCancel', 'danger focuses the refusing button');
    await press(page, 'Escape');
    await page.settle();
    assert.deepEqual((await page.eval('results'))[1], ['confirm', false]);
    assert.equal(await page.eval('document.activeElement.id'), 'settingsButton', 'focus goes back');

    await page.eval(`void appPrompt('Новое имя сессии:', '  Утро  ').then((v) => results.push(['prompt2', v]))`);
    await page.eval('__clock.advance(30)');
    const s = await page.eval(dialogState);
    assert.deepEqual([s.title, s.kind, s.focus], ['Ввод', 'info', 'appDialogInput']);
    assert.deepEqual(
      await page.eval('[document.activeElement.selectionStart, document.activeElement.selectionEnd]'),
      [0, 8],
      'its text selected',
    );
    const ring = [];
    for (let i = 0; i < 4; i++) {
      await press(page, 'Tab');
      ring.push(await page.eval('document.activeElement.id'));
    }
    await press(page, 'Tab', true);
    ring.push(await page.eval('document.activeElement.id'));
    assert.deepEqual(ring, ['appDialogOk', 'appDialogCancel', 'appDialogInput', 'appDialogOk', 'appDialogInput']);
    await page.eval(`document.getElementById('appDialogInput').value = ' Вечер '`);
    await press(page, 'Enter');
    await page.settle();
    assert.deepEqual((await page.eval('results'))[2], ['prompt2', 'Вечер']);

    // An alert without a refusing button, with a copy text.
    await page.eval(
      `void appAlert('Путь: /srv/a', { copyText: '/srv/a', kind: 'info' }).then((v) => results.push(['alert', v]))`,
    );
    await page.eval('__clock.advance(30)');
    const a = await page.eval(dialogState);
    assert.deepEqual([a.cancelShown, a.focus, a.okPrimary], [false, 'appDialogOk', true]);
    await page.eval(`document.getElementById('appDialogCopy').click()`);
    await page.settle();
    assert.equal(await page.eval(`document.getElementById('appDialogCopy').textContent`), 'Скопировано');
    assert.deepEqual(await page.eval(`__mock.calls.filter((c) => c.method === 'CopyText')`), [
      { method: 'CopyText', args: ['/srv/a'] },
    ]);
    await press(page, 'Tab');
    assert.equal(await page.eval('document.activeElement.id'), 'appDialogOk', 'the ring holds one button');
    await press(page, 'Enter');
    await page.settle();
    assert.deepEqual((await page.eval('results'))[3], ['alert', true]);
    await page.close();
  },
);

test('a dialog card dragged by its title stays inside the window', { skip: skipBrowser }, async () => {
  const page = await booted();
  await page.eval(`void appConfirm('Перетащите меня')`);
  const head = await page.eval(
    `(() => { const r = document.getElementById('appDialogTitle').getBoundingClientRect(); return { x: r.x + 20, y: r.y + 10 }; })()`,
  );
  const mouse = (type, x, y) =>
    page.send('Input.dispatchMouseEvent', {
      type,
      x,
      y,
      button: 'left',
      buttons: type === 'mouseReleased' ? 0 : 1,
      clickCount: 1,
    });
  const rect = () =>
    page.eval(`(() => { const r = document.getElementById('appDialogCard').getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, w: innerWidth, h: innerHeight }; })()`);
  await mouse('mousePressed', head.x, head.y);
  await mouse('mouseMoved', head.x + 5000, head.y + 5000);
  let r = await rect();
  assert.ok(r.right <= r.w + 0.5 && r.bottom <= r.h + 0.5, JSON.stringify(r));
  assert.ok(r.right >= r.w - 1 && r.bottom >= r.h - 1, 'moved to the corner ' + JSON.stringify(r));
  await mouse('mouseMoved', head.x - 9000, head.y - 9000);
  r = await rect();
  assert.ok(Math.abs(r.left) < 1 && Math.abs(r.top) < 1, JSON.stringify(r));
  await mouse('mouseReleased', head.x - 9000, head.y - 9000);
  // Shown again, the card is back in the middle.
  await page.eval(`void appConfirm('Снова')`);
  r = await rect();
  assert.ok(r.left > 10 && r.top > 10, JSON.stringify(r));
  await page.close();
});

test(
  'popup menus: one at a time, placed inside the window, closed by a choice or a click elsewhere',
  { skip: skipBrowser },
  async () => {
    const page = await booted();
    await page.send('Emulation.setDeviceMetricsOverride', {
      width: 1000,
      height: 700,
      deviceScaleFactor: 1,
      mobile: false,
    });
    // The resize this makes reaches the page with its next frame; a popup open by then would
    // close with it.
    await page.eval('new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))');
    const r = await page.eval(`(() => {
    const box = (el) => { const r = el.getBoundingClientRect(); return { left: r.left, top: r.top, right: r.right, bottom: r.bottom }; };
    const items = [{ label: 'Переименовать', action: () => ran.push(document.querySelectorAll('.popup').length) },
                   { divider: true }, { label: 'Удалить', danger: true, action: () => {} }];
    window.ran = [];
    const b = document.getElementById('addFolderButton');
    const m1 = openPopup(items, b);
    const below = { menu: box(m1), button: box(b), expanded: b.getAttribute('aria-expanded') };
    const edge = document.createElement('button'); edge.textContent = 'x';
    edge.style.cssText = 'position:fixed;left:0;top:690px;width:20px;height:10px;min-width:0;padding:0';
    document.body.append(edge);
    const m2 = openPopup(items, edge);
    const atEdge = { menu: box(m2), count: document.querySelectorAll('.popup').length, firstExpanded: b.getAttribute('aria-expanded') };
    const m3 = openPopup(items, { x: 999, y: 699 });
    const atCorner = box(m3);
    return { below, atEdge, atCorner, w: innerWidth, h: innerHeight };
  })()`);
    assert.equal(r.below.expanded, 'true');
    assert.equal(r.below.menu.right, r.below.button.right);
    assert.equal(r.below.menu.top, r.below.button.bottom + 2);
    assert.equal(r.atEdge.count, 1);
    assert.equal(r.atEdge.firstExpanded, 'false');
    assert.equal(r.atEdge.menu.left, 4);
    assert.ok(r.atEdge.menu.bottom <= r.h - 4);
    assert.equal(r.atCorner.right, r.w - 4);
    assert.equal(r.atCorner.bottom, r.h - 4);
    // A click on the same turn leaves it open; from the next turn on a click elsewhere closes it.
    const count = () => page.eval(`document.querySelectorAll('.popup').length`);
    await page.eval(`document.getElementById('board').click()`);
    assert.equal(await count(), 1);
    await page.eval('__clock.advance(0)');
    await page.eval(`document.getElementById('board').click()`);
    assert.equal(await count(), 0);
    // Choosing an item closes the popup before its action runs.
    await page.eval(
      `openPopup([{ label: 'Переименовать', action: () => ran.push(document.querySelectorAll('.popup').length) }], { x: 10, y: 10 })`,
    );
    await page.eval(`document.querySelector('.popup-item').click()`);
    assert.deepEqual(await page.eval('ran'), [0]);
    await page.close();
  },
);

test(
  'keys: Ctrl+PageUp/PageDown step the board without repeats; Escape closes the first open screen',
  { skip: skipBrowser },
  async () => {
    const page = await booted({ TestCheckpoint: { value: null } });
    await page.eval(`(() => {
    window.steps = [];
    window.closedScreens = [];
    pageKeys.stepPage = (d) => steps.push(d);
    pageKeys.escapeClosers.push({ isOpen: () => false, close: () => closedScreens.push('attention') },
                                { isOpen: () => true, close: () => closedScreens.push('sessions') },
                                { isOpen: () => true, close: () => closedScreens.push('settings') });
  })()`);
    const send = (key, vk, modifiers, autoRepeat = false) =>
      page.send('Input.dispatchKeyEvent', {
        type: 'rawKeyDown',
        key,
        code: key,
        windowsVirtualKeyCode: vk,
        modifiers,
        autoRepeat,
      });
    await send('PageDown', 34, 2);
    await send('PageDown', 34, 2, true);
    await send('PageUp', 33, 2);
    await send('PageUp', 33, 2 | 8);
    await send('Escape', 27, 0);
    assert.deepEqual(await page.eval('[steps, closedScreens]'), [[1, -1], ['sessions']]);
    // While the page's dialog is open its keys come first.
    await page.eval(`void appConfirm('?')`);
    await send('PageDown', 34, 2);
    await send('Escape', 27, 0);
    assert.deepEqual(await page.eval('[steps, closedScreens, document.getElementById("appDialog").hidden]'), [
      [1, -1],
      ['sessions'],
      true,
    ]);
    // The test build's checkpoint carries what the frame shows.
    await page.eval(`pageTest.checkpoint('boot')`);
    const cp = await page.eval(`__mock.calls.find((c) => c.method === 'TestCheckpoint').args`);
    assert.equal(cp[0], 'boot');
    // Each checkpoint gives the frame's mark its other colour, which the program's screenshot waits for.
    await page.eval(`pageTest.checkpoint('again')`);
    const marks = await page.eval(`__mock.calls.filter((c) => c.method === 'TestCheckpoint').map((c) => c.args[2])`);
    assert.deepEqual(marks, ['#ff00ff', '#00ff00']);
    assert.match(
      cp[1],
      /^title: Zandoric 1\.0\.76\nlang: ru\nerror: \ndb: БД: \/home\/user\/.local\/share\/Zandoric\/zandoric\.db\nmachine: машина: stand-1\njournal: система: Приложение запущено$/,
    );
    await page.close();
  },
);
