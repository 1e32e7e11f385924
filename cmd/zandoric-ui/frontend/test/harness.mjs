// What the page tests share: the page served from a loopback server, a mock host in place of
// the program's transport, a hand-driven clock, and the page's modules served from src/ when
// no build tree is given.
import http from 'node:http';
import { readFileSync, existsSync } from 'node:fs';
import { join, dirname, extname, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Browser, chromiumPath } from './cdp.mjs';

export const frontendDir = join(dirname(fileURLToPath(import.meta.url)), '..');
export const srcDir = join(frontendDir, 'src');
export const skipBrowser = chromiumPath() ? false : 'chromium is not installed';

// scripts.list: each [name] heading starts a group, each following line is one source file.
export function scriptList() {
  const scripts = new Map();
  let current = null;
  for (const raw of readFileSync(join(srcDir, 'scripts.list'), 'utf8').split('\n')) {
    const line = raw.trim();
    if (line === '' || line.startsWith('#')) continue;
    const head = /^\[(.+)\]$/.exec(line);
    if (head) {
      current = head[1];
      scripts.set(current, []);
    } else {
      scripts.get(current).push(line);
    }
  }
  return scripts;
}

// A module of src/ as a classic script, for a test that runs it outside a page of modules:
// its import statements dropped and its exports plain declarations, so that the files of a
// group, one after the other, share one scope as they would as modules.
export function classic(file) {
  return readFileSync(join(srcDir, file), 'utf8')
    .replace(/^import\b[^;]*;[ \t]*\n?/gm, '')
    .replace(/^export (?=(?:async +)?function\b|const\b|let\b|class\b)/gm, '');
}

export function assembled(name) {
  return scriptList().get(name).map(classic).join('');
}

// The page as the tests open it: every name a page module exports is also a read-only
// property of window that shows its current value, so that a test's script reaches the
// page's names as the page's own files do. A name main.js puts on window is left as it is
// there (a loader a test replaces stays replaceable).
const testNamesPath = '/__test_names.js';
function testNames() {
  const files = [...scriptList().values()].flat();
  const lines = files.map((f, i) => `import * as m${i} from './${f}';`);
  lines.push(`for (const m of [${files.map((f, i) => 'm' + i).join(', ')}]) {
  for (const name of Object.keys(m)) {
    const d = Object.getOwnPropertyDescriptor(window, name);
    if ((d && !d.configurable) || (d && window[name] === m[name])) continue;
    Object.defineProperty(window, name, { get: () => m[name], configurable: true, enumerable: true });
  }
}`);
  return Buffer.from(lines.join('\n') + '\n');
}
function withTestNames(html) {
  const entry = '<script type="module" src="main.js"></script>';
  const text = html.toString('utf8');
  if (!text.includes(entry)) throw new Error('index.html does not load main.js');
  return Buffer.from(text.replace(entry, entry + `\n<script type="module" src="${testNamesPath.slice(1)}"></script>`));
}

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
};

function pageFile(path) {
  if (path === testNamesPath) return testNames();
  const dist = process.env.ZANDORIC_FRONTEND_DIST;
  if (dist && existsSync(join(dist, 'index.html'))) {
    const file = normalize(join(dist, path));
    if (!file.startsWith(normalize(dist))) return null;
    if (!existsSync(file)) return null;
    return path === '/index.html' ? withTestNames(readFileSync(file)) : readFileSync(file);
  }
  if (path === '/index.html') return withTestNames(readFileSync(join(frontendDir, path)));
  if (path === '/app.css') return readFileSync(join(frontendDir, path));
  const listed = [...scriptList().values()].flat();
  if (listed.includes(path.slice(1))) return readFileSync(join(srcDir, path.slice(1)));
  return null;
}

export function startServer(extra = {}) {
  const server = http.createServer((req, res) => {
    const path = new URL(req.url, 'http://x').pathname;
    const name = path === '/' ? '/index.html' : path;
    const body = Object.hasOwn(extra, name) ? Buffer.from(extra[name]) : pageFile(name);
    if (!body) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, {
      'content-type': types[extname(name)] || 'application/octet-stream',
      'cache-control': 'no-store',
    });
    res.end(body);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      // Chromium keeps spare connections open (some never carry a request), which would hold
      // close() up until the server's timeouts: they are cut.
      const close = () =>
        new Promise((r) => {
          server.close(r);
          server.closeAllConnections();
        });
      resolve({ url: 'http://127.0.0.1:' + server.address().port + '/', close });
    });
  });
}

// Installed before the page's scripts: a clock that moves only when the test says so.
const fakeClock = `(() => {
  let now = Date.UTC(2026, 0, 15, 9, 0, 0);
  let seq = 1;
  const timers = new Map();
  Date.now = () => now;
  const add = (fn, ms, every, args) => {
    const id = seq++;
    timers.set(id, { at: now + Math.max(0, Number(ms) || 0), fn, every, args });
    return id;
  };
  window.setTimeout = (fn, ms, ...args) => add(fn, ms, 0, args);
  window.setInterval = (fn, ms, ...args) => add(fn, ms, Math.max(1, Number(ms) || 0), args);
  window.clearTimeout = window.clearInterval = (id) => { timers.delete(id); };
  window.__clock = {
    now: () => now,
    pending: () => timers.size,
    advance(ms) {
      const end = now + ms;
      for (;;) {
        let next = null;
        for (const [id, t] of timers) {
          if (t.at <= end && (!next || t.at < next[1].at)) next = [id, t];
        }
        if (!next) break;
        const [id, t] = next;
        now = t.at;
        if (t.every) t.at += t.every; else timers.delete(id);
        t.fn(...t.args);
      }
      now = end;
    },
  };
})();`;

// The replies of the program's bridge, recorded on a small catalogue by the bridge's own test
// (RecordedRepliesTest): the shapes the test answers are held against.
export const recordedReplies = JSON.parse(
  readFileSync(join(dirname(fileURLToPath(import.meta.url)), 'recorded_replies.json'), 'utf8'),
);

// The mock host: the transport alone is replaced. Each call is recorded; the answer comes from
// the test's table (a value, a failure with its code, a raw reply, or held until released).
// A value answered for a method with a recorded reply is held against it, and what differs is
// noted in __mock.violations, which fail the test when its page closes: a type that differs
// from the program's, a key the program's reply does not have (answered or read by the page),
// a value where the program answers null, items where it answers an empty list. Only the
// places the recording names as left empty ($recorded_empty) take any answer. An answer
// marked unlike is left alone.
function mockHost(answers, recorded) {
  return `(() => {
  const answers = ${JSON.stringify(answers)};
  const recorded = ${JSON.stringify(recorded)};
  const optional = recorded['$left_out_when_empty'] || {};
  // Read by promises and by JSON, never by the page's own code.
  const silent = new Set(['then', 'toJSON']);
  const calls = [];
  const held = [];
  const violations = new Set();
  const kind = (v) => (v === null || v === undefined ? 'null' : Array.isArray(v) ? 'array' : typeof v);
  // The places the recording leaves empty, where any answer goes.
  const recordedEmpty = new Set(recorded['$recorded_empty'] || []);
  // The shape of a list's items: the keys of every recorded item, each with a filled value
  // where one item has it; objects inside the items are merged alike (a map of counts holds
  // other keys in each item).
  const itemShape = (list) => {
    if (!list.length || !list.every((x) => kind(x) === 'object')) return list[0];
    const out = {};
    for (const x of list) {
      for (const k of Object.keys(x)) {
        const v = out[k];
        if (kind(v) === 'object' && kind(x[k]) === 'object') out[k] = itemShape([v, x[k]]);
        else if (!Object.hasOwn(out, k) || kind(v) === 'null' || (Array.isArray(v) && !v.length)) out[k] = x[k];
      }
    }
    return out;
  };
  const compare = (want, got, at) => {
    if (kind(got) === 'null') return;
    const empty = kind(want) === 'null' || (Array.isArray(want) && !want.length);
    if (empty && recordedEmpty.has(at)) return;
    if (kind(want) === 'null') {
      violations.add(at + ': the program answers null, the test ' + kind(got));
      return;
    }
    if (kind(want) !== kind(got)) {
      violations.add(at + ': the program answers ' + kind(want) + ', the test ' + kind(got));
      return;
    }
    if (Array.isArray(want)) {
      if (!want.length && got.length) violations.add(at + ': the program answers an empty list, the test items');
      else for (const g of got) compare(itemShape(want), g, at + '[]');
    } else if (kind(want) === 'object') {
      for (const k of Object.keys(got)) {
        if (Object.hasOwn(want, k)) compare(want[k], got[k], at + '.' + k);
        else if (!(optional[at] || []).includes(k)) violations.add(at + '.' + k + ": answered by the test, not in the program's reply");
      }
    }
  };
  const watch = (value, shape, at) => {
    if (kind(value) === 'null' || typeof value !== 'object' || kind(shape) !== kind(value)) return value;
    return new Proxy(value, {
      get(t, k, r) {
        const v = Reflect.get(t, k, r);
        if (typeof k !== 'string' || silent.has(k)) return v;
        if (Array.isArray(t)) return /^[0-9]+$/.test(k) && shape.length ? watch(v, itemShape(shape), at + '[]') : v;
        if (!(k in t) && !Object.hasOwn(shape, k) && !(optional[at] || []).includes(k)) violations.add(at + '.' + k + ": read by the page, not in the program's reply");
        return Object.hasOwn(t, k) && Object.hasOwn(shape, k) ? watch(v, shape[k], at + '.' + k) : v;
      },
    });
  };
  const reply = (a, method) => {
    if (Object.hasOwn(a, 'raw')) return a.raw;
    if (Object.hasOwn(a, 'error')) {
      const e = { ok: false, error: a.error };
      if (a.code !== undefined) e.code = a.code;
      return JSON.stringify(e);
    }
    const value = a.value === undefined ? null : JSON.parse(JSON.stringify(a.value));
    // unlike: an answer no program gives, on purpose (the page's hold against odd input).
    if (method === undefined || a.unlike || !Object.hasOwn(recorded, method)) return JSON.stringify({ ok: true, value });
    compare(recorded[method], value, method);
    return { ok: true, value: watch(value, recorded[method], method) };
  };
  const handler = {
    postMessage(msg) {
      const copy = JSON.parse(JSON.stringify(msg));
      calls.push(copy);
      let a = answers[copy.method];
      if (Array.isArray(a)) a = a.length > 1 ? a.shift() : a[0];
      if (a === undefined) a = { value: null };
      if (a.reject !== undefined) return Promise.reject(new Error(a.reject));
      if (a.hold) return new Promise((resolve) => held.push({ method: copy.method, resolve }));
      return Promise.resolve(reply(a, copy.method));
    },
  };
  window.webkit = { messageHandlers: { zandoric: handler } };
  window.__mock = {
    calls,
    violations: () => [...violations],
    methods: () => calls.map((c) => c.method),
    answer(method, a) { answers[method] = a; },
    // A value a test's own route answers, held against the recording as the table's are.
    reply: (value, method) => reply({ value }, method),
    held: () => held.map((h) => h.method),
    release(method, a) {
      const i = held.findIndex((h) => h.method === method);
      if (i < 0) throw new Error('nothing held for ' + method);
      const [h] = held.splice(i, 1);
      h.resolve(reply(a || {}, method));
    },
  };
})();`;
}

// Resolves once every microtask queued so far has run: a macrotask that the fake clock does
// not hold back.
const settle = `window.__settle = () => new Promise((r) => {
  const c = new MessageChannel();
  c.port1.onmessage = () => r();
  c.port2.postMessage(0);
});`;

export const defaultAnswers = {
  AppVersion: { value: '1.0.76' },
  Info: { value: { db: '/home/user/.local/share/Zandoric/zandoric.db', machine: 'stand-1' } },
  LoadSettings: { value: {} },
  MainWindowActivated: { value: null },
  CanGoBack: { value: false },
  SaveSettings: { value: null },
};

export class PageEnv {
  static async start() {
    const env = new PageEnv();
    env.server = await startServer();
    env.browser = await Browser.launch();
    return env;
  }

  // A fresh page: the mock host (unless transport is false) with the given answers, booted.
  // Local storage belongs to the server's origin, which every page of a run shares: each page
  // starts with it empty unless keepStorage.
  // init: a script or a list of scripts run before the page's own, after the mock host.
  async open({ answers = {}, transport = true, path = '', keepStorage = false, init = [] } = {}) {
    const page = await this.browser.newPage();
    if (!keepStorage) await page.addInitScript('try { localStorage.clear(); sessionStorage.clear(); } catch (e) {}');
    await page.addInitScript(fakeClock);
    await page.addInitScript(settle);
    if (transport) await page.addInitScript(mockHost(Object.assign({}, defaultAnswers, answers), recordedReplies));
    for (const source of [].concat(init)) if (source) await page.addInitScript(source);
    await page.goto(this.server.url + path);
    page.settle = () => page.eval('__settle()');
    const close = page.close.bind(page);
    page.close = async () => {
      const differ = transport ? await page.eval('window.__mock ? __mock.violations() : []').catch(() => []) : [];
      await close();
      if (differ.length)
        throw new Error("the test's replies differ from the program's recorded ones:\n  " + differ.join('\n  '));
    };
    return page;
  }

  async stop() {
    await this.browser.close();
    await this.server.close();
  }
}

// One browser and server for a test file: started before its first test, stopped after its
// last. The returned object's env is set while the tests run.
export function usePageEnv(before, after) {
  const holder = { env: null };
  before(async () => {
    if (!skipBrowser) holder.env = await PageEnv.start();
  });
  after(async () => {
    if (holder.env) await holder.env.stop();
  });
  return holder;
}
