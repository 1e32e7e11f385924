// The message tables and the sources that name their keys, checked without a browser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import vm from 'node:vm';
import { srcDir, frontendDir, assembled, scriptList } from './harness.mjs';

function loadI18n() {
  const context = {
    document: { documentElement: { setAttribute() {} }, querySelectorAll: () => [] },
    TextEncoder,
  };
  vm.createContext(context);
  vm.runInContext(assembled('i18n') + '\n;globalThis.__i18n = ZandoricI18n;', context);
  return context.__i18n;
}

const i18n = loadI18n();
const placeholders = (text) => [...new Set([...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]))].sort();

test('the three tables hold the same 1412 keys in the same order', () => {
  const ru = Object.keys(i18n.tables.ru);
  assert.equal(ru.length, 1412);
  assert.deepEqual(Object.keys(i18n.tables.en), ru);
  assert.deepEqual(Object.keys(i18n.tables['zh-CN']), ru);
  assert.equal(ru[0], 'error.startupSessionNotFound');
  assert.equal(ru[1358], 'tabs.aria');
  assert.deepEqual(ru.slice(1359, 1364), [
    'about.rights',
    'error.partsLimit',
    'error.archiveRecordFilePresent',
    'error.archiveRecordFileUnknown',
    'error.dbHeldOpen',
  ]);
  assert.deepEqual(ru.slice(1364, 1378), [
    'error.archiveRecordNotFound',
    'error.storagePathAbsolute',
    'error.archiveInsideProjectFolder',
    'error.trashRuleNotFound',
    'error.resourceTimeout',
    'error.recycleUnsupported',
    'error.recycleUnverified',
    'error.quarantineRollbackIncomplete',
    'warning.duplicateVersion',
    'warning.lockFile',
    'error.maskInvalid',
    'warning.importFolderCreated',
    'warning.importConfusable',
    'warning.importSeparator',
  ]);
  assert.deepEqual(ru.slice(1378), [
    'projects.pathCopied',
    'projects.folderNotOnDisk',
    'projects.addCheck',
    'page.clickToEdit',
    'settings.dialogTitle',
    'settings.restoreNote',
    'settings.restoreOk',
    'settings.cleanupOk',
    'sessions.ownLetter',
    'sessions.alongsideLetter',
    'archive.tickFolder',
    'archive.openFilesHint',
    'archive.openFilesAsk',
    'archive.rowMenuHint',
    'archive.deleteRecordHead',
    'archive.restoreWhere',
    'archive.restoreInside',
    'hub.targetNoStorage',
    'error.failedCount',
    'warning.storageUnavailablePath',
    'warning.storageUnavailable',
    'warning.runIDInvalid',
    'error.fileOpenNamed',
    'error.fileOpen',
    'warning.noteNotFound',
    'warning.partMissing',
    'warning.partSetIncomplete',
    'warning.manifestArchiveMissing',
    'warning.problemManifests',
    'warning.invalidJSON',
    'warning.archiveOnNoStorage',
    'error.windowProgramMissing',
    'error.copyTargetUnavailable',
    'warning.skippedMissingFile',
  ]);
  for (const key of ru) assert.match(key, /^[a-z]+(\.[a-zA-Z0-9_]+)+$/, key);
});

test('every text is filled and the three texts of a key use the same placeholders', () => {
  for (const key of Object.keys(i18n.tables.ru)) {
    const ru = i18n.tables.ru[key];
    for (const lang of ['en', 'zh-CN']) {
      const text = i18n.tables[lang][key];
      assert.ok(text.trim() !== '', lang + ' ' + key + ' is empty');
      assert.deepEqual(placeholders(text), placeholders(ru), lang + ' ' + key);
    }
  }
});

test('the tables are frozen', () => {
  assert.ok(Object.isFrozen(i18n.tables) && Object.isFrozen(i18n.tables.ru) && Object.isFrozen(i18n.tables.en));
});

test('every key a message form names exists, and the form hands over what its text shows', () => {
  assert.equal(i18n.forms.length, 241);
  for (const { form, key } of i18n.forms) {
    assert.ok(Object.hasOwn(i18n.tables.ru, key), key + ' of "' + form + '" is missing');
    const named = [...form.matchAll(/\{([^}…]+)\}/g)].map((m) => m[1]);
    const given = named.length ? named : /\{…\}|…/.test(form) ? ['name'] : [];
    for (const p of placeholders(i18n.tables.en[key])) {
      assert.ok(given.includes(p), key + ' shows {' + p + '} which "' + form + '" does not hand over');
    }
  }
});

function sourceFiles() {
  const files = [];
  for (const list of scriptList().values()) files.push(...list);
  return files.filter((f) => !f.startsWith('i18n/')).map((f) => join(srcDir, f));
}

test('every key named by the page exists in the tables', () => {
  const named = new Set();
  for (const file of sourceFiles()) {
    const text = readFileSync(file, 'utf8');
    for (const m of text.matchAll(/\b(?:tr|t)\(\s*'([a-zA-Z_.]+)'/g)) named.add(m[1]);
  }
  const html = readFileSync(join(frontendDir, 'index.html'), 'utf8');
  for (const m of html.matchAll(/data-i18n(?:-placeholder|-title|-aria-label)?="([^"]+)"/g)) named.add(m[1]);
  assert.ok(named.size > 10);
  for (const key of named) assert.ok(Object.hasOwn(i18n.tables.ru, key), key + ' is missing');
});

test('every source file is listed once and the page puts no text in as markup', () => {
  const listed = [...scriptList().values()].flat();
  assert.equal(new Set(listed).size, listed.length);
  const onDisk = [];
  const walk = (dir, prefix) => {
    for (const e of readdirSync(dir, { withFileTypes: true })) {
      if (e.isDirectory()) walk(join(dir, e.name), prefix + e.name + '/');
      else if (e.name.endsWith('.js')) onDisk.push(prefix + e.name);
    }
  };
  walk(srcDir, '');
  assert.deepEqual(onDisk.sort(), [...listed].sort());
  const sinks =
    /\.(innerHTML|outerHTML)\b|insertAdjacentHTML|document\.write|\beval\(|new Function\(|createContextualFragment/;
  for (const file of listed) {
    const text = readFileSync(join(srcDir, file), 'utf8');
    assert.doesNotMatch(text, sinks, file);
  }
  const html = readFileSync(join(frontendDir, 'index.html'), 'utf8');
  assert.match(html, /content="default-src 'self'; img-src 'self' data:; object-src 'none'; base-uri 'none'"/);
  assert.doesNotMatch(html, /<script(?![^>]*\bsrc=)[^>]*>/, 'inline script');
  assert.doesNotMatch(html, /\son[a-z]+=/i, 'inline handler');
});
