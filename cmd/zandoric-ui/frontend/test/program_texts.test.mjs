// The program's own texts, recorded from it by the bridge's ProgramTextsTest (the errors of
// calls driven into failure, the warnings of replies, the error sentinels) and those inside the
// replies recorded by RecordedRepliesTest, each through the page's translator in English and
// Chinese: each comes out in that language.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { recordedReplies, skipBrowser, usePageEnv } from './harness.mjs';

const pages = usePageEnv(before, after);
const here = dirname(fileURLToPath(import.meta.url));
const recorded = JSON.parse(readFileSync(join(here, 'program_texts.json'), 'utf8')).texts;
// The errors, warnings and problems inside the replies recorded from the program (the page
// shows them as they come: the report's error column, a copy's warnings, …).
const replied = [];
const walk = (v, at) => {
  if (Array.isArray(v)) v.forEach((x) => walk(x, at + '[]'));
  else if (v && typeof v === 'object')
    for (const [k, x] of Object.entries(v)) {
      if (k === 'error' && typeof x === 'string' && x !== '') replied.push({ where: at + '.' + k, text: x });
      else if ((k === 'warnings' || k === 'problems') && Array.isArray(x))
        for (const w of x) if (typeof w === 'string') replied.push({ where: at + '.' + k, text: w });
      walk(x, at + '.' + k);
    }
};
for (const [method, reply] of Object.entries(recordedReplies)) if (!method.startsWith('$')) walk(reply, method);
const texts = recorded.concat(replied.filter((r, i) => replied.findIndex((o) => o.text === r.text) === i));

for (const lang of ['en', 'zh-CN']) {
  test(
    `each of the program's ${texts.length} texts reads in ${lang}, none generic, none with Russian left`,
    { skip: skipBrowser },
    async () => {
      const page = await pages.env.open();
      await page.eval('pageBooted');
      const got = await page.eval(`(() => {
      ZandoricI18n.setLanguage(${JSON.stringify(lang)});
      const generic = ZandoricI18n.t('error.operationFailed');
      return ${JSON.stringify(texts)}.map(({ where, text }) => {
        const shown = ZandoricI18n.errorSummary(text);
        return [where, text, shown, shown === generic];
      });
    })()`);
      const wrong = got
        .filter(([, , shown, generic]) => generic || /[\u0400-\u04FF]/u.test(shown))
        .map(([where, text, shown]) => `${where}: ${text} -> ${shown}`);
      assert.deepEqual(wrong, []);
      await page.close();
    },
  );
}
