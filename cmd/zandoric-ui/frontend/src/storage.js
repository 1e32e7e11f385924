// Local and session storage may be missing or refuse (a full quota, a private profile):
// the page works on without them, so every access goes through one function that turns a
// failure into the fallback value.

import './clock.js';

function withStorage(kind, fn, fallback) {
  try {
    const store = kind === 'session' ? window.sessionStorage : window.localStorage;
    if (!store) return fallback;
    return fn(store);
  } catch (e) {
    return fallback;
  }
}

export function storageGet(key, kind) {
  return withStorage(kind, (s) => s.getItem(key), null);
}

export function storageSet(key, value, kind) {
  withStorage(kind, (s) => s.setItem(key, String(value)), undefined);
}

export function storageRemove(key, kind) {
  withStorage(kind, (s) => s.removeItem(key), undefined);
}
