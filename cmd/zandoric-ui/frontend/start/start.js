// The start page: shows what the program is running on and traces what it hears, until the
// real page replaces it.
(function () {
  "use strict";

  function call(method) {
    var args = Array.prototype.slice.call(arguments, 1);
    return window.webkit.messageHandlers.zandoric.postMessage({ method: method, args: args })
      .then(function (reply) {
        if (!reply || reply.ok !== true) throw new Error(reply ? reply.error : "нет ответа");
        return reply.value;
      });
  }
  window.zandoricCall = call;

  function show(id, text) {
    var el = document.getElementById(id);
    if (el) el.textContent = text;
  }

  window.__zandoricEmit = function (name, payload) {
    var text = name + " " + JSON.stringify(payload);
    show("last-event", "Событие: " + text);
    call("Trace", "event " + text).catch(function () {});
  };

  call("AppVersion").then(function (v) {
    show("version", v);
    return call("Trace", "AppVersion " + v);
  }).then(function () {
    return call("Info");
  }).then(function (info) {
    show("db", info.db);
    show("machine", info.machine);
    return call("Trace", "Info машина " + info.machine);
  }).catch(function (e) {
    show("last-event", "Ошибка: " + e.message);
  });
})();
