/*
 * Holds the fixed interface texts in Russian, English and Simplified Chinese and picks the set for
 * a language code. There is one table per language for the menu, the native dialogs and the
 * start-failure box, and a lookup function for each kind compares the code and returns a reference
 * to a whole table. The tables are constant and share no mutable state, so the lookups need no
 * lock and no call order. The main window's title is built separately from the version and does
 * not depend on the language.
 */
#include "cmd/zandoric-ui/shell/menu.h"

namespace zandoric::ui {

namespace {

// Callers can tell labels apart only by their position, so an insertion or move must be made at
// the same index in all three language tables. A 25th string would not compile, but a table one
// string short would, leaving its last label empty.
const MenuLabels kRussian = {"Файл",
                             "Добавить папку…",
                             "Настройки…",
                             "Выход",
                             "Проект",
                             "Открыть окно проекта",
                             "Сессии окон",
                             "Архив",
                             "Архивировать",
                             "История архивов",
                             "Хранилища",
                             "Проверить все",
                             "Забрать из hub и отправить",
                             "Очередь копий",
                             "Инструменты",
                             "Журнал",
                             "Открыть лог",
                             "Справка",
                             "Руководство пользователя",
                             "Справочник по архивации",
                             "Сценарии hub",
                             "Глоссарий",
                             "Проверить обновления",
                             "О программе"};
const MenuLabels kEnglish = {"File",
                             "Add folder…",
                             "Settings…",
                             "Exit",
                             "Project",
                             "Open project window",
                             "Window sessions",
                             "Archive",
                             "Archive now",
                             "Archive history",
                             "Storages",
                             "Check all",
                             "Pull from hub and send",
                             "Copy queue",
                             "Tools",
                             "Journal",
                             "Open log",
                             "Help",
                             "User guide",
                             "Archive guide",
                             "Hub scenarios",
                             "Glossary",
                             "Check for updates",
                             "About Zandoric"};
const MenuLabels kChinese = {
    "文件",   "添加文件夹…", "设置…",        "退出", "项目",     "打开项目窗口",      "窗口会话",
    "归档",   "立即归档",    "归档历史",     "存储", "全部检查", "从 hub 获取并发送", "复制队列",
    "工具",   "日志",        "打开日志",     "帮助", "用户指南", "归档指南",          "Hub 场景",
    "术语表", "检查更新",    "关于 Zandoric"};

// The strings fill the fields of DialogTexts in declaration order. All the fields have the same
// type, so two swapped strings still compile and simply appear in the wrong dialog.
const DialogTexts kRussianDialogs = {"Выберите папку",
                                     "Выберите папку для распаковки; внутри будет создана папка с именем архива",
                                     "Выберите новую папку проекта",
                                     "Выберите бэкап базы Zandoric",
                                     "Резервная копия Zandoric",
                                     "Экспорт шаблонов мусора",
                                     "Импорт шаблонов мусора",
                                     "Сохранить журнал Zandoric"};
const DialogTexts kEnglishDialogs = {
    "Choose folder",
    "Choose an extraction folder; a folder named after the archive will be created inside",
    "Choose a new project folder",
    "Choose a Zandoric database backup",
    "Zandoric backup",
    "Export trash templates",
    "Import trash templates",
    "Save Zandoric journal"};
const DialogTexts kChineseDialogs = {"选择文件夹",         "选择解压文件夹；将在其中创建以归档命名的文件夹",
                                     "选择新的项目文件夹", "选择 Zandoric 数据库备份",
                                     "Zandoric 备份",      "导出垃圾模板",
                                     "导入垃圾模板",       "保存 Zandoric 日志"};

// The last string ends with its own separator because it is a label that the data folder follows.
// The Chinese one uses a full-width colon and no space.
const StartFailureTexts kRussianStartFailure = {"Zandoric — ошибка запуска", "Не удалось запустить Zandoric.",
                                                "Папка данных: "};
const StartFailureTexts kEnglishStartFailure = {"Zandoric — start failed", "Zandoric could not start.",
                                                "Data folder: "};
const StartFailureTexts kChineseStartFailure = {"Zandoric — 启动失败", "无法启动 Zandoric。", "数据文件夹："};

}  // namespace

// The views point to string literals and the tables are namespace constants, so the returned
// reference stays valid without copying.
const StartFailureTexts& startFailureTextFor(std::string_view language) {
  if (language == "en") return kEnglishStartFailure;
  if (language == "zh-CN") return kChineseStartFailure;
  return kRussianStartFailure;
}

// The comparison is exact and case-sensitive: "zh-CN" gives Chinese, while "zh", "EN" or an empty
// code falls through to Russian.
const MenuLabels& menuTextFor(std::string_view language) {
  if (language == "en") return kEnglish;
  if (language == "zh-CN") return kChinese;
  return kRussian;
}

const DialogTexts& dialogTextFor(std::string_view language) {
  if (language == "en") return kEnglishDialogs;
  if (language == "zh-CN") return kChineseDialogs;
  return kRussianDialogs;
}

// For example, "1.4" gives "Zandoric 1.4". The conversion to std::string makes an owned result, so
// the title does not depend on the lifetime of the version's buffer.
std::string MainWindowTitle(std::string_view version) {
  if (version.empty() || version == "dev") return "Zandoric dev";
  return "Zandoric " + std::string(version);
}

}  // namespace zandoric::ui
