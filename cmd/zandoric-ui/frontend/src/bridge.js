// The only code that touches the program's transport. A call posts {method, args} to the
// program's own scheme (zandoric://app/bridge) and gets back the envelope's text,
// {"ok":true,"value":…} or {"ok":false,"error":text,"code":…}. The program's events come the
// same way: a request to zandoric://app/events that the program holds until it has events and
// answers with their list, [[name, payload], …]; a stand-in host hands them to
// window.__zandoricEmit(name, payload) instead. A host that stands
// in for the program (the page's tests, the test builds' scripts) puts a handler with the same
// postMessage at window.webkit.messageHandlers.zandoric, which is then taken instead. Later
// screens register here what the program's events and menu commands reach.

import './storage.js';
import { ZandoricI18n } from './i18n/translator.js';

export function tr(key, values) {
  return typeof ZandoricI18n !== 'undefined' && ZandoricI18n ? ZandoricI18n.t(key, values) : key;
}

// The text of a failure: its message when it has one, else the value turned into text.
export function errorText(err) {
  if (err && typeof err === 'object' && typeof err.message === 'string' && err.message !== '') {
    return err.message;
  }
  if (typeof err === 'string') return err;
  try {
    return String(err);
  } catch (e) {
    return 'error';
  }
}

export const bridge = (() => {
  const handlers = new Map();

  // A POST to one of the program's addresses, its answer's text.
  const post = (url, body) =>
    fetch(url, { method: 'POST', body, cache: 'no-store' }).then((r) => {
      if (!r.ok) throw failure('bridge: HTTP ' + r.status);
      return r.text();
    });

  // The program answers each call as a response of the scheme, however long the call runs.
  const scheme = Object.freeze({
    postMessage(msg) {
      return post('zandoric://app/bridge', JSON.stringify(msg));
    },
  });

  function transport() {
    try {
      const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zandoric;
      if (h && typeof h.postMessage === 'function') return h;
    } catch (e) {
      // no stand-in: the program's own scheme, when the page is its
    }
    return window.location.protocol === 'zandoric:' ? scheme : null;
  }

  function failure(message, code) {
    const err = new Error(message);
    if (code !== undefined && code !== null && code !== '') err.code = String(code);
    return err;
  }

  function unwrap(reply) {
    let envelope = reply;
    if (typeof reply === 'string') {
      try {
        envelope = JSON.parse(reply);
      } catch (e) {
        throw failure('bridge: unreadable answer');
      }
    }
    if (!envelope || typeof envelope !== 'object' || typeof envelope.ok !== 'boolean') {
      throw failure('bridge: malformed answer');
    }
    if (envelope.ok) return envelope.value === undefined ? null : envelope.value;
    const text = typeof envelope.error === 'string' ? envelope.error : errorText(envelope.error);
    throw failure(text, envelope.code);
  }

  function call(method, ...args) {
    const h = transport();
    if (!h) return Promise.reject(failure(tr('app.bridgeMissing')));
    let sent;
    try {
      sent = Promise.resolve(h.postMessage({ method, args }));
    } catch (e) {
      return Promise.reject(failure(errorText(e)));
    }
    return sent.then(unwrap, (e) => {
      throw failure(errorText(e));
    });
  }

  function on(name, fn) {
    if (!handlers.has(name)) handlers.set(name, []);
    handlers.get(name).push(fn);
    return () => {
      const list = handlers.get(name) || [];
      const i = list.indexOf(fn);
      if (i >= 0) list.splice(i, 1);
    };
  }

  function emit(name, payload) {
    const list = (handlers.get(name) || []).slice();
    for (const fn of list) {
      try {
        fn(payload);
      } catch (e) {
        console.error('event ' + name + ': ' + errorText(e));
      }
    }
  }

  // Hands a text to the program's log; nothing a trace does may disturb the page.
  function trace(text) {
    if (!transport()) return;
    call('Trace', String(text)).catch(() => {});
  }

  // The program's events, asked for again as soon as an answer has come, before its events are
  // handed out (none waits behind the page's work); a failed request is tried again a second
  // later. Only a page the program serves asks.
  function listen() {
    if (window.location.protocol !== 'zandoric:') return;
    post('zandoric://app/events').then(
      (text) => {
        listen();
        let events = [];
        try {
          events = JSON.parse(text);
        } catch (e) {
          console.error('bridge: unreadable events');
        }
        if (!Array.isArray(events)) return;
        for (const ev of events) if (Array.isArray(ev)) emit(String(ev[0]), ev[1]);
      },
      () => setTimeout(listen, 1000),
    );
  }
  listen();

  Object.defineProperty(window, '__zandoricEmit', {
    value: (name, payload) => emit(String(name), payload),
    writable: false,
    configurable: false,
  });

  return Object.freeze({
    get available() {
      return transport() !== null;
    },
    call,
    on,
    trace,
  });
})();
