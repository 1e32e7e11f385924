// The CTest entry (kept outside test/, which node treats as all tests): runs every page test file with node's test runner, or reports the suite as
// skipped (exit 77) on a machine without chromium.
import { spawnSync } from 'node:child_process';
import { readdirSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromiumPath } from './test/cdp.mjs';

if (!chromiumPath()) {
  console.log('page tests skipped: chromium is not installed');
  process.exit(77);
}
const dir = join(dirname(fileURLToPath(import.meta.url)), 'test');
const files = readdirSync(dir).filter((f) => f.endsWith('.test.mjs')).map((f) => join(dir, f));
const r = spawnSync(process.execPath, ['--test', ...files], { stdio: 'inherit' });
process.exit(r.status === null ? 1 : r.status);
