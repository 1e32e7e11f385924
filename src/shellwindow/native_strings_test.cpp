/*
 * Pins the exact wording of selected window texts in Russian, English and Chinese, and the rule
 * that picks a table from a language value. Each test fetches its tables through NativeStringsFor
 * and holds them by const reference, so the tests share no state of their own and can run in any
 * order. Changing a text quoted here means changing its expectation too.
 */
#include "shellwindow/native_strings.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace zandoric::shellwindow {
namespace {

TEST(NativeStringsTest, OnlyTheExactLanguagesSelectAnotherTable) {
  const NativeStrings& ru = NativeStringsFor("ru");
  // Addresses are compared, not contents: the fallback has to return the very same Russian object,
  // and an equal copy would fail.
  EXPECT_EQ(&NativeStringsFor(""), &ru);
  // Near misses: "EN" and "zh-cn" differ from accepted values only in case, "en-US" only by its
  // region suffix.
  for (const char* lang : {"EN", "zh", "de", "en-US", "zh-cn", "ru-RU"}) {
    EXPECT_EQ(&NativeStringsFor(lang), &ru) << lang;
  }
  EXPECT_EQ(NativeStringsFor("en").Console, "Console");
  EXPECT_EQ(NativeStringsFor("zh-CN").Console, "控制台");
  EXPECT_EQ(ru.Console, "Зандор");
}

TEST(NativeStringsTest, TextsOfTheThreeTables) {
  const NativeStrings& ru = NativeStringsFor("ru");
  const NativeStrings& en = NativeStringsFor("en");
  const NativeStrings& zh = NativeStringsFor("zh-CN");
  EXPECT_EQ(ru.SettingsLevel, "Сжатие");
  EXPECT_EQ(ru.DialogChooseTarget, "Куда распаковать архив");
  EXPECT_EQ(en.DialogChooseTarget, "Where to extract the archive");
  EXPECT_EQ(zh.DialogChooseTarget, "选择归档解压位置");
  EXPECT_EQ(ru.PartialPrompt, "В архиве не хватает частей.\nРаспаковать доступные части?");
  EXPECT_EQ(en.ArchiveInternal, "Archive: internal error: %v");
  // The full-width colon ends the text with no space after it, unlike the ": " of the Russian text
  // below.
  EXPECT_EQ(zh.ArchiveError, "归档：");
  EXPECT_EQ(ru.OpenFolderError + "нет доступа", "Открыть папку: нет доступа");
  // A copy, since the table is const. "%d" is two characters, hence the length 2; without it find
  // gives npos and replace throws std::out_of_range.
  std::string tabs = ru.TabsFormat;
  tabs.replace(tabs.find("%d"), 2, fmt::format("{}", 3));
  EXPECT_EQ(tabs, "Вкладок: 3");
}

TEST(NativeStringsTest, WindowMenuTexts) {
  const NativeStrings& ru = NativeStringsFor("ru");
  const NativeStrings& en = NativeStringsFor("en");
  const NativeStrings& zh = NativeStringsFor("zh-CN");
  EXPECT_EQ(ru.MenuRestore, "Восстановить");
  EXPECT_EQ(ru.MenuMaximize, "Развернуть");
  EXPECT_EQ(en.MenuMove, "Move");
  EXPECT_EQ(en.MenuSize, "Size");
  EXPECT_EQ(zh.MenuMinimize, "最小化");
  EXPECT_EQ(zh.MenuMaximize, "最大化");
}

TEST(NativeStringsTest, OpenRefusedTexts) {
  // The texts are compared unfilled, so "%s" must stay in each translation.
  EXPECT_EQ(NativeStringsFor("ru").OpenRefused, "запуск программ из окна проекта отключён: %s");
  EXPECT_EQ(NativeStringsFor("en").OpenRefused, "starting programs from the project window is disabled: %s");
  EXPECT_EQ(NativeStringsFor("zh-CN").OpenRefused, "已禁止从项目窗口启动程序：%s");
}

TEST(NativeStringsTest, FolderViewTexts) {
  const NativeStrings& ru = NativeStringsFor("ru");
  const NativeStrings& en = NativeStringsFor("en");
  const NativeStrings& zh = NativeStringsFor("zh-CN");
  EXPECT_EQ(ru.ColumnModified, "Дата изменения");
  EXPECT_EQ(en.ColumnModified, "Date modified");
  EXPECT_EQ(zh.ColumnModified, "修改日期");
  EXPECT_EQ(ru.MenuOpenWith, "Открыть с помощью…");
  EXPECT_EQ(ru.MenuOtherApp, "Другое приложение…");
  EXPECT_EQ(ru.MenuTrash, "Удалить в корзину");
  EXPECT_EQ(en.MenuNewFolder, "New folder");
  EXPECT_EQ(zh.MenuProperties, "属性");
  EXPECT_EQ(zh.InvalidName, "名称无效");
  EXPECT_EQ(ru.ConflictPrompt, "«%s» уже есть в этой папке.");
  EXPECT_EQ(en.ConflictKeepBoth, "Keep both");
}

}  // namespace
}  // namespace zandoric::shellwindow
