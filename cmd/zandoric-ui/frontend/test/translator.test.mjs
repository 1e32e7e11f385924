// The translator and the mapping of service messages, in the page as the user meets them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { PageEnv, classic, skipBrowser, usePageEnv } from './harness.mjs';

const pages = usePageEnv(before, after);

// Builds, in the page, a message for each form with a sample for every variable part, and what
// the translator must make of it.
/* global ZandoricI18n -- the page's translator, where this function runs */
function formSamples() {
  return ZandoricI18n.forms.map(({ form, key }) => {
    const values = {};
    const unnamed = [];
    let n = 0;
    const sampleOf = (name) => (name === 'error' ? 'сбой диска' : name === 'count' ? '25' : 'Линия-' + name);
    const gen = (src) => {
      let out = '';
      for (let i = 0; i < src.length;) {
        if (src.startsWith('«{', i) || src[i] === '{') {
          const quoted = src[i] === '«';
          const close = src.indexOf(quoted ? '}»' : '}', i);
          const name = src.slice(i + (quoted ? 2 : 1), close);
          let v;
          if (name === '…') {
            v = 'часть' + ++n;
            unnamed.push(v);
          } else {
            v = sampleOf(name);
            values[name] = v;
          }
          out += quoted ? '«' + v + '»' : v;
          i = close + (quoted ? 2 : 1);
        } else if (src[i] === '…') {
          const v = 'хвост' + ++n;
          unnamed.push(v);
          out += v;
          i += 1;
        } else if (src[i] === '[') {
          const close = src.indexOf(']', i);
          out += gen(src.slice(i + 1, close).split(' / ')[0]);
          i = close + 1;
        } else {
          out += src[i];
          i += 1;
        }
      }
      return out;
    };
    // The blank after an optional "[prefix: ]" only sets it apart: one blank in the message.
    const message = gen(
      form.trim().replace(/\[([^\]]* )\] /gu, (w, inner) => (inner.includes(' / ') ? w : '[' + inner + ']')),
    );
    if (Object.keys(values).length === 0 && unnamed.length) values.name = unnamed[0];
    return { form, key, message, values };
  });
}

for (const lang of ['en', 'zh-CN']) {
  test('each of the 241 message forms maps its sample message in ' + lang, { skip: skipBrowser }, async () => {
    const page = await pages.env.open();
    await page.eval('pageBooted');
    const rows = await page.eval(`(() => {
      ZandoricI18n.setLanguage(${JSON.stringify(lang)});
      return (${formSamples.toString()})().map((r) => Object.assign(r, {
        got: ZandoricI18n.localizeError(r.message),
        summary: ZandoricI18n.errorSummary(r.message),
        want: ZandoricI18n.t(r.key, r.values),
      }));
    })()`);
    assert.equal(rows.length, 241);
    for (const r of rows) {
      assert.equal(r.got, r.want, r.form + ' <- ' + r.message);
      assert.equal(r.summary, r.want, r.form);
      assert.notEqual(r.got, r.message, r.form);
      assert.doesNotMatch(r.got, /\{[A-Za-z]+\}/, r.form);
    }
    await page.close();
  });
}

test('service messages in English and Chinese', { skip: skipBrowser }, async () => {
  const page = await pages.env.open();
  await page.eval('pageBooted');
  const cases = [
    // [language, message, localizeError, errorSummary]
    ['en', 'раздел «Альфа» не найден', 'Section “Альфа” was not found.', null],
    ['en', 'Раздел "Альфа" не найден.', 'Section “Альфа” was not found.', null],
    ['en', 'раздел Альфа не найден', 'Section “Альфа” was not found.', null],
    ['en', 'Отдел: частей 25 — больше 20', 'Отдел: 25 parts — more than 20.', null],
    ['zh-CN', 'Отдел: частей 25 — больше 20', 'Отдел：分卷 25 个 — 超过 20 个。', null],
    ['en', 'рабочая папка «/w» уже добавлена (id 7)', 'Workspace folder “/w” is already added.', null],
    [
      'en',
      'для запуска «r1» нет отложенного карантина (статус «done»)',
      'Run “r1” has no pending quarantine (status “done”).',
      null,
    ],
    // one level of nesting, without the inner final point; a third level stays as it came
    [
      'en',
      'не удалось проверить папку: раздел «X» не найден.',
      'Could not check the folder: Section “X” was not found.',
      null,
    ],
    [
      'en',
      'папка недоступна: не удалось проверить папку: раздел «X» не найден',
      'The folder is unavailable: Could not check the folder: раздел «X» не найден.',
      null,
    ],
    // operating-system phrases, Windows and Linux, inside a mapped message
    [
      'en',
      'не удалось проверить папку: open /srv/a: Permission denied',
      'Could not check the folder: Cannot open /srv/a: access denied.',
      null,
    ],
    ['zh-CN', 'носитель недоступен: stat /media/x: No medium found', '介质不可用：stat /media/x: 设备未就绪。', null],
    // unmatched: the text as it came after step 1, the generic summary
    [
      'en',
      'что-то совсем новое: Access is denied.',
      'что-то совсем новое: access denied',
      'Operation failed. See the journal for details.',
    ],
    ['zh-CN', 'что-то совсем новое', 'что-то совсем новое', '操作失败。详情请查看日志。'],
    // Russian: shown as it is, after the phrases
    ['ru', 'раздел «Альфа» не найден', 'раздел «Альфа» не найден', 'раздел «Альфа» не найден'],
    ['ru', 'open /x: Access is denied.', 'open /x: доступ запрещён', 'open /x: доступ запрещён'],
    // a message over 8 KiB is not matched
    ['en', 'раздел «' + 'я'.repeat(4100) + '» не найден', null, 'Operation failed. See the journal for details.'],
  ];
  const got = await page.eval(`(${JSON.stringify(cases)}).map(([lang, msg]) => {
    ZandoricI18n.setLanguage(lang);
    return [ZandoricI18n.localizeError(msg), ZandoricI18n.errorSummary(msg)];
  })`);
  // The error line shows the summary; a result box keeps the whole message, phrases mapped.
  assert.deepEqual(
    await page.eval(`(() => {
    ZandoricI18n.setLanguage('en');
    const e = new Error('что-то совсем новое: Access is denied.');
    return [errorSummaryOf(e), errorDetailOf(e)];
  })()`),
    ['Operation failed. See the journal for details.', 'что-то совсем новое: access denied'],
  );
  cases.forEach(([lang, msg, local, summary], i) => {
    if (local !== null) assert.equal(got[i][0], local, lang + ': ' + msg.slice(0, 80));
    assert.equal(got[i][1], summary === null ? local : summary, lang + ' summary: ' + msg.slice(0, 80));
  });
  await page.close();
});

test('every Linux C-locale phrase is replaced in Russian', { skip: skipBrowser }, async () => {
  const page = await pages.env.open();
  await page.eval('pageBooted');
  const phrases = {
    'Device or resource busy': 'файл занят другим процессом',
    'Text file busy': 'файл занят другим процессом',
    'Resource temporarily unavailable': 'часть файла заблокирована другим процессом',
    'Permission denied': 'доступ запрещён',
    'Operation not permitted': 'доступ запрещён',
    'No such file or directory': 'файл не найден',
    'Not a directory': 'путь не найден',
    'No space left on device': 'недостаточно места на диске',
    'Disk quota exceeded': 'недостаточно места на диске',
    'No medium found': 'устройство не готово',
    'Host is down': 'сетевой путь недоступен',
    'No route to host': 'сетевой путь недоступен',
    'Network is unreachable': 'сетевой путь недоступен',
    'Stale file handle': 'сетевой путь недоступен',
    'Invalid argument': 'недопустимый параметр',
    'Read-only file system': 'носитель защищён от записи',
    'The process cannot access the file because it is being used by another process.': 'файл занят другим процессом',
    'the network name cannot be found': 'сетевой путь недоступен',
  };
  const got = await page.eval(`(() => {
    ZandoricI18n.setLanguage('ru');
    return Object.keys(${JSON.stringify(phrases)}).map((p) => ZandoricI18n.localizeError('open /d/f: ' + p + ' (2 раза: ' + p.toUpperCase() + ')'));
  })()`);
  Object.entries(phrases).forEach(([p, ru], i) => {
    assert.equal(got[i], 'open /d/f: ' + ru + ' (2 раза: ' + ru + ')', p);
  });
  await page.close();
});

test(
  'texts fall back to Russian and then to the key; placeholders fill everywhere',
  { skip: skipBrowser },
  async () => {
    const fixtureRows = `const zandoricTableRows = [
    ["demo.all", "все", "all", "全部"],
    ["demo.ruOnly", "только по-русски", null, null],
    ["demo.twice", "{count} из {count}, {rest}", "{count} of {count}, {rest}", "{count}/{count}，{rest}"],
    ["error.operationFailed", "Операция не выполнена.", "Operation failed.", "操作失败。"],
  ];\n`;
    const translator = classic('i18n/forms.js') + classic('i18n/translator.js');
    const fixture = new PageEnv();
    fixture.browser = pages.env.browser;
    const { startServer } = await import('./harness.mjs');
    fixture.server = await startServer({
      '/fixture.html':
        '<!DOCTYPE html><html lang="ru"><head><meta charset="utf-8"><script src="fixture-i18n.js"></script></head>' +
        '<body><p id="a" data-i18n="demo.all">x</p><input id="b" data-i18n-placeholder="demo.ruOnly" data-i18n-title="demo.all">' +
        '<button id="c" data-i18n-aria-label="demo.all">?</button><span id="d" data-i18n="no.such.key"></span></body></html>',
      '/fixture-i18n.js': fixtureRows + translator,
    });
    const page = await fixture.open({ path: 'fixture.html', transport: false });
    const r = await page.eval(`(() => {
    const out = {};
    for (const lang of ['en', 'zh-CN', 'de', '']) {
      ZandoricI18n.setLanguage(lang);
      const $ = (id) => document.getElementById(id);
      out[lang || 'empty'] = {
        language: ZandoricI18n.language, lang: document.documentElement.lang,
        all: ZandoricI18n.t('demo.all'), ruOnly: ZandoricI18n.t('demo.ruOnly'), none: ZandoricI18n.t('no.such.key'),
        twice: ZandoricI18n.t('demo.twice', { count: 3 }), zero: ZandoricI18n.t('demo.twice', { count: 0, rest: '' }),
        a: $('a').textContent, placeholder: $('b').placeholder, title: $('b').title, aria: $('c').getAttribute('aria-label'),
        d: $('d').textContent,
      };
    }
    return out;
  })()`);
    assert.deepEqual(r.en, {
      language: 'en',
      lang: 'en',
      all: 'all',
      ruOnly: 'только по-русски',
      none: 'no.such.key',
      twice: '3 of 3, {rest}',
      zero: '0 of 0, ',
      a: 'all',
      placeholder: 'только по-русски',
      title: 'all',
      aria: 'all',
      d: 'no.such.key',
    });
    assert.equal(r['zh-CN'].twice, '3/3，{rest}');
    assert.equal(r['zh-CN'].ruOnly, 'только по-русски');
    for (const unknown of ['de', 'empty']) {
      assert.equal(r[unknown].language, 'ru');
      assert.equal(r[unknown].lang, 'ru');
      assert.equal(r[unknown].a, 'все');
    }
    await page.close();
    await fixture.server.close();
  },
);

test('the language applies to the whole page and boots from the settings', { skip: skipBrowser }, async () => {
  const page = await pages.env.open({ answers: { LoadSettings: { value: { language: 'zh-CN' } } } });
  await page.eval('pageBooted');
  const r = await page.eval(`({
    lang: document.documentElement.lang,
    add: document.getElementById('addFolderButton').textContent,
    db: document.getElementById('footerDb').textContent,
    tr: tr('common.ok'),
  })`);
  assert.deepEqual(r, {
    lang: 'zh-CN',
    add: '添加文件夹',
    db: '数据库：/home/user/.local/share/Zandoric/zandoric.db',
    tr: '确定',
  });
  await page.close();
});
