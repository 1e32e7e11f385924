// The program's own texts, recorded from it by the bridge's ProgramTextsTest (the errors of
// calls driven into failure, the warnings of replies, the error sentinels), each through the
// page's translator in English and Chinese: each comes out in that language.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { skipBrowser, usePageEnv } from './harness.mjs';

const pages = usePageEnv(before, after);
const { texts } = JSON.parse(readFileSync(join(dirname(fileURLToPath(import.meta.url)), 'program_texts.json'), 'utf8'));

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
