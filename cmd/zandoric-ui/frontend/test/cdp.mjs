// A small DevTools-protocol client over --remote-debugging-pipe: chromium reads commands from
// its descriptor 3 and writes answers and events to descriptor 4, each message one JSON text
// ended by a NUL byte.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export function chromiumPath() {
  const candidates = [process.env.ZANDORIC_CHROMIUM, '/usr/bin/chromium'].filter(Boolean);
  return candidates.find((p) => existsSync(p)) || null;
}

export class Browser {
  static async launch() {
    const exe = chromiumPath();
    if (!exe) throw new Error('chromium not found');
    const profile = mkdtempSync(join(tmpdir(), 'zandoric-chromium-'));
    const args = [
      '--headless=new',
      '--remote-debugging-pipe',
      '--disable-gpu',
      '--no-first-run',
      '--no-default-browser-check',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--disable-extensions',
      '--mute-audio',
      '--user-data-dir=' + profile,
      'about:blank',
    ];
    if (process.getuid && process.getuid() === 0) args.unshift('--no-sandbox');
    const child = spawn(exe, args, { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'] });
    const b = new Browser(child, profile);
    await b.send('Target.setDiscoverTargets', { discover: false });
    return b;
  }

  constructor(child, profile) {
    this.child = child;
    this.profile = profile;
    this.nextId = 1;
    this.pending = new Map();
    this.listeners = new Set();
    this.stderr = '';
    this.exited = false;
    let buffered = Buffer.alloc(0);
    child.stdio[2].on('data', (d) => {
      this.stderr = (this.stderr + d).slice(-4000);
    });
    child.stdio[4].on('data', (chunk) => {
      buffered = Buffer.concat([buffered, chunk]);
      let end;
      while ((end = buffered.indexOf(0)) >= 0) {
        const text = buffered.subarray(0, end).toString('utf8');
        buffered = buffered.subarray(end + 1);
        this.dispatch(JSON.parse(text));
      }
    });
    child.on('exit', () => {
      this.exited = true;
      for (const { reject } of this.pending.values()) {
        reject(new Error('chromium exited: ' + this.stderr));
      }
      this.pending.clear();
    });
  }

  dispatch(msg) {
    if (msg.id !== undefined) {
      const p = this.pending.get(msg.id);
      if (!p) return;
      this.pending.delete(msg.id);
      if (msg.error) p.reject(new Error(p.method + ': ' + msg.error.message));
      else p.resolve(msg.result);
      return;
    }
    for (const fn of [...this.listeners]) fn(msg);
  }

  send(method, params = {}, sessionId) {
    if (this.exited) return Promise.reject(new Error('chromium exited: ' + this.stderr));
    const id = this.nextId++;
    const msg = { id, method, params };
    if (sessionId) msg.sessionId = sessionId;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, method });
      this.child.stdio[3].write(JSON.stringify(msg) + '\0');
    });
  }

  // Resolves with the first event of that name (and session) for which the test holds.
  waitFor(method, sessionId, test = () => true) {
    return new Promise((resolve) => {
      const fn = (msg) => {
        if (msg.method === method && (!sessionId || msg.sessionId === sessionId) && test(msg.params)) {
          this.listeners.delete(fn);
          resolve(msg.params);
        }
      };
      this.listeners.add(fn);
    });
  }

  async newPage() {
    const { targetId } = await this.send('Target.createTarget', { url: 'about:blank' });
    const { sessionId } = await this.send('Target.attachToTarget', { targetId, flatten: true });
    const page = new Page(this, targetId, sessionId);
    await page.send('Page.enable');
    await page.send('Runtime.enable');
    return page;
  }

  async close() {
    if (!this.exited) {
      const gone = new Promise((r) => this.child.once('exit', r));
      this.send('Browser.close').catch(() => {});
      await gone;
    }
    rmSync(this.profile, { recursive: true, force: true });
  }
}

export class Page {
  constructor(browser, targetId, sessionId) {
    this.browser = browser;
    this.targetId = targetId;
    this.sessionId = sessionId;
    // Uncaught exceptions and unhandled rejections, until the test takes them (takeErrors);
    // a rejection handled later is taken back.
    this.errors = [];
    const thrown = new Map();
    browser.listeners.add((msg) => {
      if (msg.sessionId !== sessionId) return;
      if (msg.method === 'Runtime.exceptionThrown') {
        const d = msg.params.exceptionDetails;
        const text = (d.exception && d.exception.description) || d.text;
        thrown.set(d.exceptionId, text);
        this.errors.push(text);
      } else if (msg.method === 'Runtime.exceptionRevoked') {
        const i = this.errors.indexOf(thrown.get(msg.params.exceptionId));
        if (i >= 0) this.errors.splice(i, 1);
      }
    });
  }

  send(method, params) {
    return this.browser.send(method, params, this.sessionId);
  }

  // Scripts that run in every document before the page's own.
  addInitScript(source) {
    return this.send('Page.addScriptToEvaluateOnNewDocument', { source });
  }

  async goto(url) {
    const loaded = this.browser.waitFor('Page.loadEventFired', this.sessionId);
    const r = await this.send('Page.navigate', { url });
    if (r.errorText) throw new Error('navigate ' + url + ': ' + r.errorText);
    await loaded;
  }

  // Evaluates an expression in the page (awaiting a promise) and returns its value as JSON.
  async eval(expression) {
    const r = await this.send('Runtime.evaluate', {
      expression,
      awaitPromise: true,
      returnByValue: true,
    });
    if (r.exceptionDetails) {
      const d = r.exceptionDetails;
      throw new Error('page: ' + ((d.exception && d.exception.description) || d.text));
    }
    return r.result.value;
  }

  // The errors so far, which then no longer fail the test: for a test that provokes one on
  // purpose and says which.
  takeErrors() {
    const taken = this.errors;
    this.errors = [];
    return taken;
  }

  // An uncaught exception in the page fails the test that closes it. A round trip first, so
  // that every exception thrown before it has been reported.
  async close() {
    await this.send('Runtime.evaluate', { expression: '0' }).catch(() => {});
    await this.browser.send('Target.closeTarget', { targetId: this.targetId });
    if (this.errors.length) throw new Error('uncaught in the page:\n  ' + this.errors.join('\n  '));
  }
}
