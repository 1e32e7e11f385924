// For the program's test builds, whose injected test script drives the page: it waits for
// the boot, reads what the user sees and records a checkpoint (a line in the test report
// and a screenshot) through the test build's TestCheckpoint method. Outside a test build
// nothing calls these.

import './keyboard.js';
import { bridge } from './bridge.js';
import { pageBooted } from './boot.js';

// The frame's mark: a pixel at the page's top left corner that changes colour with each
// checkpoint, above everything else. The web process draws the page's frames on a thread of
// its own and the window shows each when it comes, a few frames late on a busy machine; the
// program takes the screenshot once the window shows the new colour, and so everything the
// page drew before the checkpoint.
const mark = { el: null, on: false };

function nextMark() {
  if (!mark.el) {
    mark.el = document.createElement('div');
    mark.el.setAttribute('aria-hidden', 'true');
    mark.el.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;z-index:2147483647;pointer-events:none';
    document.documentElement.append(mark.el);
  }
  mark.on = !mark.on;
  const colour = mark.on ? '#ff00ff' : '#00ff00';
  mark.el.style.background = colour;
  return colour;
}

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
  // A few frames later, with the frame's mark in its next colour: the program's screenshot
  // waits for the window to show the mark, so that it shows what the text says.
  checkpoint(name) {
    const colour = nextMark();
    const painted = new Promise((resolve) => {
      let frames = 4;
      const next = () => {
        if (--frames === 0) resolve();
        else requestAnimationFrame(next);
      };
      requestAnimationFrame(next);
    });
    return painted.then(() => bridge.call('TestCheckpoint', String(name), pageTest.snapshot(), colour));
  },
});
