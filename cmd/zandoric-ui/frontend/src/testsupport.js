// For the program's test builds, whose injected test script drives the page: it waits for
// the boot, reads what the user sees and records a checkpoint (a line in the test report
// and a screenshot) through the test build's TestCheckpoint method. Outside a test build
// nothing calls these.

import './keyboard.js';
import { bridge } from './bridge.js';
import { pageBooted } from './boot.js';

export const pageTest = Object.freeze({
  // The boot's end, also when the test script runs before the document has loaded.
  booted() {
    if (pageBooted) return pageBooted;
    return new Promise((resolve) => {
      document.addEventListener('DOMContentLoaded', () => {
        resolve(pageBooted);
      });
    });
  },
  // What the frame shows, one "name: text" per line.
  snapshot() {
    const text = (id) => {
      const el = document.getElementById(id);
      return el && !el.hidden ? el.textContent : '';
    };
    return [
      'title: ' + document.title,
      'lang: ' + document.documentElement.lang,
      'error: ' + text('errorLine'),
      'db: ' + text('footerDb'),
      'machine: ' + text('footerMachine'),
      'journal: ' + text('journalLast'),
    ].join('\n');
  },
  // A few frames later, once the program's window shows what the page has drawn, so that
  // the screenshot shows what the text says.
  checkpoint(name) {
    const painted = new Promise((resolve) => {
      let frames = 4;
      const next = () => {
        if (--frames === 0) resolve();
        else requestAnimationFrame(next);
      };
      requestAnimationFrame(next);
    });
    return painted.then(() => bridge.call('TestCheckpoint', String(name), pageTest.snapshot()));
  },
});
