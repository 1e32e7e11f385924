// Tooltips the page gives its controls. A control keeps a tooltip of its own, one translated
// through data-i18n-title, or none at all with data-no-hint; every other button, input, list
// and label gets one: in Russian from the table below by element id, else (and in the other
// languages) its accessible name, placeholder or text. Screens add their controls' entries
// to pageTooltipsRu.

import './journal.js';
import { ZandoricI18n } from './i18n/translator.js';
import { clock } from './clock.js';
import { onBoot } from './boot.js';

export const pageTooltipsRu = {
  addFolderButton: 'Добавить рабочую папку: выбрать в диалоге или перетащить папку в окно',
  settingsButton: 'Настройки программы: язык, расположение панели, архивация по умолчанию, данные',
  openWindowsButton: 'Открытые окна проектов и сохранённые сессии окон',
  backButton: 'Вернуться к окну, из которого вы пришли',
  deleteProjectButton: 'Убрать проект из Zandoric. Файлы на диске не изменяются',
  hubPublish: 'Опубликовать снимок этой машины в Hub (это не отправка архива)',
  statusList:
    'Статус проекта: dev — в разработке, dbg — отладка, test — тестирование, beta — бета, act — в работе, upd — обновлён, arch — завершён; попадает в имя архива',
  partSelect: 'Размер части многотомного комплекта',
  pageSelect: 'Страница раздела с группами проектов',
  boardSearch: 'Найти проект по названию или пути',
  openProjectButton: 'Открыть окно проекта со вкладками его папок',
  foldersRefresh: 'Перечитать папки проекта с диска',
  folderProfile: 'Профиль папок: как Zandoric распознаёт папки проекта',
  archiveButton: 'Архивировать отмеченные папки проекта',
  archiveParamsToggle: 'Показать или скрыть параметры архивации',
  archiveVerify: 'Сверять SHA-256 архивов при обновлении истории',
  archiveLevel: 'Уровень сжатия архива',
  archiveExcludedButton: 'Показать файлы, которые не попадут в архив',
  archivePartsButton: 'Посчитать части многотомного комплекта до архивации',
  historyRefreshButton: 'Обновить историю и найти архивы в папке архивов',
  historyManifest: 'Показать манифест выбранного архива',
  historyRestore: 'Распаковать выбранный архив в выбранную папку',
  deliveryRefresh: 'Проверить хранилища и обновить состояние доставки',
  deliverySend: 'Отправить отмеченные архивы в хранилища',
  deliveryHubPick: 'Выбрать архив для адресной доставки через Hub',
  queueSend: 'Отправить очередь копий в хранилища',
  queueCancel: 'Отменить ожидающие копии проекта',
  queueProcess: 'Обработать очередь приёма архивов из хранилищ',
  storagesPresence: 'Показать, какие архивы есть в каждом хранилище',
  storagesCheckAll: 'Проверить все хранилища проекта',
  storageAdd: 'Добавить хранилище с этим названием и путём',
  storageBrowse: 'Выбрать папку хранилища в диалоге',
  hubSet: 'Сохранить путь hub для проекта',
  hubClear: 'Отвязать проект от hub',
  hubRead: 'Прочитать снимки машин из hub',
  hubStage: 'Отправить выбранный архив в Hub для другой машины',
  hubPull: 'Получить архивы из inbox этой машины в hub',
  reportShow: 'Показать операции проекта за период',
  reportExport: 'Сохранить отчёт как HTML-страницу',
  journalToggle: 'Показать или скрыть журнал',
  journalFilter: 'Показать в журнале только записи выбранного вида',
  journalRange: 'Период, за который журнал показывает записи',
  archiveCompareButton: 'Найти в хранилищах архивы, которых нет в этой БД, и забрать их',
  archiveNameMode: 'Из чего составляется имя архива: папка проекта или рабочая папка вместе с ней',
  historyPeriod: 'Показать в истории архивы за выбранный период',
  trashTemplateSelect: 'Набор масок мусора: готовый шаблон или сохранённый свой',
  trashApplyTo: 'Куда записать маски набора: в политику игнора или в правила очистки',
  trashMasks: 'Маски файлов мусора через запятую',
  trashApply: 'Применить маски набора к проекту',
  trashSaveApply: 'Сохранить свой набор масок и применить его к проекту',
  trashDeleteTemplate: 'Удалить выбранный свой набор масок',
  trashExport: 'Сохранить свои наборы масок в файл',
  trashImport: 'Загрузить наборы масок из файла',
  ruleAction: 'Что правило делает с найденным по маске',
  ruleTarget: 'К чему относится правило: к файлам, папкам или к тем и другим',
  ruleMask: 'Маска имени, по которой правило находит файлы и папки',
  ruleScope: 'Подпапка, в которой действует правило; пусто — везде',
  ruleNeighbor: 'Маска файла, который должен лежать рядом; пусто — не важно',
  deliverySearch: 'Найти архив в таблице доставки по имени или папке',
  deliveryFilter: 'Показать архивы с выбранным состоянием доставки',
  deliveryPeriod: 'Показать в доставке архивы за выбранный период',
  deliveryQueueJump: 'Перейти на вкладку очереди копий проекта',
  queueEnqueue: 'Поставить отмеченные найденные архивы в очередь приёма',
  queueRetry: 'Повторить приём архивов, который не удался',
  queueReceiveCancel: 'Отменить ожидающий и неудавшийся приём архивов',
  queueClear: 'Убрать из списка завершённый и отменённый приём',
  storagePath: 'Папка нового хранилища на диске или в сети',
  hubRunId: 'Архив, который отправляется в Hub для другой машины',
  hubSavePolicy: 'Сохранить, сколько полученного хранить в hub и как долго',
  hubCleanup: 'Удалить из hub уже полученные архивы',
  reportPeriod: 'Период, за который строится отчёт',
};

const hintedControls = 'button, input, select, label';

function tooltipFor(el) {
  if (ZandoricI18n.language === 'ru' && el.id && Object.hasOwn(pageTooltipsRu, el.id)) {
    return pageTooltipsRu[el.id];
  }
  const own = el.getAttribute('aria-label') || el.getAttribute('placeholder') || labelText(el);
  return (own || '').replace(/\s+/g, ' ').trim();
}

// A label's own words: a list or field inside it has a tooltip (and options) of its own. A
// list without words of its own takes its label's, else none (its text is every option's
// run together).
function labelText(el) {
  if (el.tagName === 'SELECT') {
    const label = el.closest('label');
    return label ? labelText(label) : '';
  }
  if (el.tagName !== 'LABEL') return el.textContent;
  const words = el.cloneNode(true);
  for (const c of words.querySelectorAll('select, input, textarea, button')) c.remove();
  return words.textContent;
}

function setTooltip(el) {
  if (el.hasAttribute('data-no-hint') || el.hasAttribute('data-i18n-title')) return;
  const pageSet = el.dataset.hintAuto === '1';
  if (el.hasAttribute('title') && !pageSet) return;
  const text = tooltipFor(el);
  if (text === '') {
    if (pageSet) el.removeAttribute('title');
    return;
  }
  el.setAttribute('title', text);
  el.dataset.hintAuto = '1';
}

export function applyTooltips(root) {
  const scope = root || document;
  for (const el of scope.querySelectorAll(hintedControls)) setTooltip(el);
}

function refreshPageTooltips() {
  for (const el of document.querySelectorAll('[data-hint-auto="1"]')) setTooltip(el);
}

// The page draws the tooltip itself, so that it goes away with the first click, key or
// scroll and always lies inside the window: below the control, above it when it does not
// fit below, and moved in from the window's edges. The text is the control's title
// attribute, read when the tip shows (the program's web view shows no tooltip of its own).
export const pageTip = { el: null, target: null, timer: null };
const pageTipDelay = 500;
const pageTipMargin = 4;

function pageTipElement() {
  if (!pageTip.el) {
    pageTip.el = document.createElement('div');
    pageTip.el.className = 'page-tip';
    pageTip.el.id = 'pageTip';
    pageTip.el.setAttribute('role', 'tooltip');
    pageTip.el.hidden = true;
    document.body.append(pageTip.el);
  }
  return pageTip.el;
}

// The tip's place for a control's rectangle in a window of the given size.
export function placePageTip(r, w, h, winW, winH) {
  const m = pageTipMargin;
  let top = r.bottom + m;
  if (top + h > winH - m && r.top - m - h >= m) top = r.top - m - h;
  top = Math.max(m, Math.min(top, winH - h - m));
  const left = Math.max(m, Math.min(r.left, winW - w - m));
  return { left, top };
}

function showPageTip(target, text) {
  const tip = pageTipElement();
  tip.textContent = text;
  tip.style.left = '0px';
  tip.style.top = '0px';
  tip.hidden = false;
  // Whole pixels up: a fractional width rounded down would put the tip's edge past the margin.
  const box = tip.getBoundingClientRect();
  const at = placePageTip(
    target.getBoundingClientRect(),
    Math.ceil(box.width),
    Math.ceil(box.height),
    window.innerWidth,
    window.innerHeight,
  );
  tip.style.left = at.left + 'px';
  tip.style.top = at.top + 'px';
}

function hidePageTip() {
  if (pageTip.timer !== null) clock.clearTimeout(pageTip.timer);
  pageTip.timer = null;
  pageTip.target = null;
  if (pageTip.el && !pageTip.el.hidden) {
    pageTip.el.hidden = true;
    pageTip.el.textContent = '';
  }
}

function pageTipOver(e) {
  if (pageTip.target && e.target instanceof Node && pageTip.target.contains(e.target)) return;
  const el = e.target instanceof Element ? e.target.closest('[title]') : null;
  hidePageTip();
  if (!el) return;
  pageTip.target = el;
  pageTip.timer = clock.setTimeout(() => {
    pageTip.timer = null;
    const text = (el.getAttribute('title') || '').trim();
    if (pageTip.target === el && el.isConnected && text !== '') showPageTip(el, text);
  }, pageTipDelay);
}

function pageTipOut(e) {
  if (!pageTip.target) return;
  const to = e.relatedTarget;
  if (to instanceof Node && pageTip.target.contains(to)) return;
  hidePageTip();
}

onBoot(4, () => {
  applyTooltips(document);
  document.addEventListener('pointerover', (e) => {
    const el = e.target instanceof Element ? e.target.closest(hintedControls) : null;
    if (el && !el.dataset.hintSeen) {
      el.dataset.hintSeen = '1';
      setTooltip(el);
    }
  });
  document.addEventListener('pointerover', pageTipOver);
  document.addEventListener('pointerout', pageTipOut);
  for (const type of ['pointerdown', 'keydown', 'wheel']) document.addEventListener(type, hidePageTip, true);
  window.addEventListener('scroll', hidePageTip, true);
  window.addEventListener('blur', hidePageTip);
});
// Once more when every screen has built its controls (the tabs' panes and the windows bar come
// after the first pass); the language hook joins last, so that it reads the other screens'
// texts in the new language.
onBoot(10, () => {
  applyTooltips(document);
  onBoot('language', refreshPageTooltips);
});
