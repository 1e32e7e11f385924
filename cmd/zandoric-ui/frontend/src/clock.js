// The page's one clock. Every timer and every reading of the time goes through it, so a test
// can drive time by hand instead of waiting for it. Each call looks the window's functions
// up anew, so a clock installed before the page's scripts replaces them all.

import './i18n/translator.js';

export const clock = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => window.setTimeout(fn, ms),
  clearTimeout: (id) => window.clearTimeout(id),
  setInterval: (fn, ms) => window.setInterval(fn, ms),
  clearInterval: (id) => window.clearInterval(id),
};
