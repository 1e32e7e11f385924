// A small catalogue the board and details tests answer from: the read methods route on their
// arguments; every other call is answered from the test's table and recorded.
export function catalogue(overrides = {}) {
  return Object.assign(
    {
      binders: [
        { id: 'b1', name: 'Основной', comment: '', sort_order: 0, page_count: 2 },
        { id: 'b2', name: 'Работа', comment: 'второй', sort_order: 1, page_count: 1 },
      ],
      pages: [
        { id: 'p1', binder_id: 'b1', name: 'Основная', comment: '', sort_order: 0 },
        { id: 'p2', binder_id: 'b1', name: 'Вторая', comment: 'заметка', sort_order: 1 },
        { id: 'p3', binder_id: 'b2', name: 'Чужая', comment: '', sort_order: 0 },
      ],
      groups: [
        { id: 'g1', pintable_id: 'p1', name: 'Альфа', comment: '', sort_order: 0, project_count: 3 },
        { id: 'g2', pintable_id: 'p1', name: 'Бета', comment: 'с комментарием', sort_order: 1, project_count: 1 },
        { id: 'g3', pintable_id: 'p1', name: 'Гамма', comment: '', sort_order: 2, project_count: 0 },
      ],
      projects: [
        {
          id: '1',
          title: 'Один',
          path: '/w/one',
          folder_count: 2,
          status: 'dev',
          pintable_id: 'p1',
          pinboard_id: 'g1',
          sort_order: 0,
        },
        {
          id: '2',
          title: 'Два',
          path: '/w/two',
          folder_count: 1,
          status: 'act',
          pintable_id: 'p1',
          pinboard_id: 'g1',
          sort_order: 1,
        },
        {
          id: '3',
          title: 'Три',
          path: '/w/three',
          folder_count: 0,
          status: 'arch',
          pintable_id: 'p1',
          pinboard_id: 'g1',
          sort_order: 2,
        },
        {
          id: '4',
          title: '<img src=x onerror=window.__xss=1>',
          path: '/w/<b>four</b>',
          folder_count: 3,
          status: 'beta',
          pintable_id: 'p1',
          pinboard_id: 'g2',
          sort_order: 0,
          last_archive: '2026-01-10T08:00:00Z',
          archive_count: 4,
        },
        {
          id: '5',
          title: 'Пять',
          path: '',
          folder_count: 0,
          status: 'test',
          pintable_id: 'p1',
          pinboard_id: '',
          sort_order: 0,
        },
        {
          id: '6',
          title: 'Шесть',
          path: '/w/six',
          folder_count: 1,
          status: 'upd',
          pintable_id: 'p3',
          pinboard_id: '',
          sort_order: 0,
        },
      ],
      details: {},
    },
    overrides,
  );
}

// A booted page over the catalogue (its reads routed), flush() running every answer through.
export async function openCatalogue(env, cat = catalogue(), options = {}) {
  const page = await env.open(Object.assign({ init: catalogueInit(cat) }, options));
  await page.eval('pageBooted');
  page.flush = async () => {
    for (let i = 0; i < 12; i++) await page.settle();
  };
  await page.flush();
  return page;
}

// The init script: routes for the read methods over the catalogue given (held in the page as
// window.__cat, which a test may change before the next reload).
export function catalogueInit(cat) {
  return `(() => {
  window.__cat = ${JSON.stringify(cat)};
  const handler = window.webkit.messageHandlers.zandoric;
  const base = handler.postMessage.bind(handler);
  const c = () => window.__cat;
  const detail = (id) => {
    const own = c().details[id];
    const p = c().projects.find((x) => x.id === id) || { id, title: id };
    return Object.assign({ project: p, path: p.path || '', path_missing: false, folders: [] }, own || {});
  };
  const routes = {
    ListProjects: () => c().projects,
    Binders: () => c().binders,
    Pintables: () => c().pages,
    PintablesByBinder: (b) => c().pages.filter((p) => p.binder_id === b),
    Pinboards: (p) => c().groups.filter((g) => g.pintable_id === p),
    OpenProject: (id) => detail(id),
  };
  window.__routes = routes;
  handler.postMessage = (msg) => {
    const r = window.__routes[msg.method];
    if (!r || (window.__held && window.__held.has(msg.method))) return base(msg);
    window.__mock.calls.push(JSON.parse(JSON.stringify(msg)));
    return Promise.resolve(r(...msg.args)).then((value) => window.__mock.reply(value === undefined ? null : value, msg.method),
      (e) => JSON.stringify({ ok: false, error: String(e && e.message ? e.message : e) }));
  };
})();`;
}

// Answers of a method held until the test settles them: hold(page, 'OpenProject') makes the
// method's route wait; settle(page, 'OpenProject', key, value) answers the call whose first
// argument is key.
export function hold(page, method) {
  return page.eval(`(() => {
    window.__pending = window.__pending || {};
    window.__routes[${JSON.stringify(method)}] = (...args) => new Promise((resolve) => { window.__pending[${JSON.stringify(method)} + ':' + args[0]] = resolve; });
  })()`);
}

export function release(page, method, key, value) {
  return page.eval(`window.__pending[${JSON.stringify(method + ':' + key)}](${JSON.stringify(value)})`);
}

// The calls of the given methods, in order, as [method, ...args].
export async function callsOf(page, methods) {
  return page.eval(
    `__mock.calls.filter((c) => ${JSON.stringify(methods)}.includes(c.method)).map((c) => [c.method, ...c.args])`,
  );
}
