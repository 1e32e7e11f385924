// The CTest entry (kept outside test/, which node treats as all tests): runs every page test file with node's test runner, or reports the suite as
// skipped (exit 77) on a machine without chromium. In CI (CI=true), where scripts/setup has
// installed everything the tests need, a test that skips fails the suite.
import { spawn } from 'node:child_process';
import { readdirSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromiumPath } from './test/cdp.mjs';

if (!chromiumPath()) {
  console.log('page tests skipped: chromium is not installed');
  process.exit(77);
}
const dir = join(dirname(fileURLToPath(import.meta.url)), 'test');
const files = readdirSync(dir)
  .filter((f) => f.endsWith('.test.mjs'))
  .map((f) => join(dir, f));
// The runner's TAP report, passed on as it comes and read for the skipped tests.
const child = spawn(process.execPath, ['--test', '--test-reporter=tap', ...files], {
  stdio: ['ignore', 'pipe', 'inherit'],
});
let report = '';
child.stdout.on('data', (chunk) => {
  process.stdout.write(chunk);
  report += chunk;
});
child.on('close', (status) => {
  const skipped = report.split('\n').filter((line) => /^\s*ok \d+ - .* # SKIP/.test(line));
  if (status === 0 && skipped.length && process.env.CI === 'true') {
    console.log('page tests skipped in CI, where nothing may skip:\n' + skipped.map((l) => '  ' + l.trim()).join('\n'));
    process.exit(1);
  }
  process.exit(status === null ? 1 : status);
});
