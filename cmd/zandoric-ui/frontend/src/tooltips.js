// Tooltips the page gives its controls. A control keeps a tooltip of its own, one translated
// through data-i18n-title, or none at all with data-no-hint; every other button, input, list
// and label gets one: in Russian from the table below by element id, else (and in the other
// languages) its accessible name, placeholder or text. Screens add their controls' entries
// to pageTooltipsRu.
const pageTooltipsRu = {
  addFolderButton: 'Добавить рабочую папку: выбрать в диалоге или перетащить папку в окно',
  settingsButton: 'Настройки программы: язык, расположение панели, архивация по умолчанию, данные',
  openWindowsButton: 'Открытые окна проектов и сохранённые сессии окон',
  backButton: 'Вернуться к окну, из которого вы пришли',
  deleteProjectButton: 'Убрать проект из Zandoric. Файлы на диске не изменяются',
  hubPublish: 'Опубликовать снимок этой машины в Hub (это не отправка архива)',
  statusList: 'Статус проекта: dev — в разработке, dbg — отладка, test — тестирование, beta — бета, act — в работе, upd — обновлён, arch — завершён; попадает в имя архива',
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
};

const hintedControls = 'button, input, select, label';

function tooltipFor(el) {
  if (ZandoricI18n.language === 'ru' && el.id && Object.hasOwn(pageTooltipsRu, el.id)) {
    return pageTooltipsRu[el.id];
  }
  const own = el.getAttribute('aria-label') || el.getAttribute('placeholder') || el.textContent;
  return (own || '').replace(/\s+/g, ' ').trim();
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

function applyTooltips(root) {
  const scope = root || document;
  for (const el of scope.querySelectorAll(hintedControls)) setTooltip(el);
}

function refreshPageTooltips() {
  for (const el of document.querySelectorAll('[data-hint-auto="1"]')) setTooltip(el);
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
});
// Once more when every screen has built its controls (the tabs' panes and the windows bar come
// after the first pass); the language hook joins last, so that it reads the other screens'
// texts in the new language.
onBoot(10, () => {
  applyTooltips(document);
  onBoot('language', refreshPageTooltips);
});
