/*
 * Holds the texts of the project window in Russian, English and Chinese, one constant table per
 * language, and the two functions that make them usable. A caller passes a language code to
 * NativeStringsFor, gets a reference to a whole table and reads its members; a text with a %s mark
 * then goes through FillText, which returns a filled copy and leaves the table as it was. The
 * tables run in parallel, entry for entry, so a new text needs a value at the same place in each
 * of them. Nothing here changes after the tables are built, so no call depends on an earlier one.
 */
#include "shellwindow/native_strings.h"

namespace zandoric::shellwindow {
namespace {

// The initialisers carry no member names, so position alone ties a text to its member; the
// trailing comments are for the reader and the compiler doesn't check them. Where neighbouring
// members share a type, two swapped lines still compile and the window shows the wrong text.
// Russian is why bytes take three forms: 1 байт, 2 байта, 5 байт use SizeByte, SizeBytesFew and
// SizeBytes, the first and last being spelled alike. SizeUnits is one string of six units parted
// by single spaces, ordered from small to large, so a translation must keep both the count and the
// order.
const NativeStrings kRussian{
    "Сжатие",                                                     // SettingsLevel
    "Части",                                                      // SettingsParts
    "Обычно",                                                     // LevelNormal
    "Быстро",                                                     // LevelFast
    "Максимум",                                                   // LevelMax
    "Без сжатия",                                                 // LevelStore
    "Один ZIP",                                                   // PartsOne
    "9 МБ",                                                       // Parts9MB
    "100 МБ",                                                     // Parts100MB
    "250 МБ",                                                     // Parts250MB
    "500 МБ",                                                     // Parts500MB
    "1 ГБ",                                                       // Parts1GB
    "2 ГБ",                                                       // Parts2GB
    "Закройте документы перед архивацией",                        // Warning
    "Вкладок: %d",                                                // TabsFormat
    "Зандор",                                                     // Console
    "Назад",                                                      // Back
    "Открыть папку",                                              // OpenFolder
    "В проект",                                                   // ProjectRoot
    "Распаковать…",                                               // Restore
    "Архивировать",                                               // ArchiveTab
    "Архивировать вкладку",                                       // ArchiveTabTip
    "Исключённые",                                                // ExcludedTab
    "Копировать путь",                                            // MenuCopyPath
    "Другая операция уже идёт",                                   // Busy
    "Архивирование не подключено",                                // ArchiveUnavailable
    "Предпросмотр исключений не подключён",                       // ExcludedUnavailable
    "Сканирование исключений…",                                   // ExcludedScanning
    "Исключённые из архива",                                      // ExcludedTitle
    "Текущие правила ничего не исключают.",                       // ExcludedEmpty
    "Предпросмотр исключений: ",                                  // ExcludedError
    "Ctrl+C — скопировать список.",                               // ExcludedCopyHint
    "Архивация вкладки…",                                         // Archiving
    "Корень проекта не задан",                                    // RootNotSet
    "Папка вне проекта: ",                                        // FolderOutside
    "Открыть папку: ",                                            // OpenFolderError
    "Открыта папка: ",                                            // FolderOpened
    "Открыть папку проекта",                                      // OpenFolderTitle
    "Копировать путь: ",                                          // CopyPathError
    "Путь скопирован: ",                                          // PathCopied
    "Окно распаковки закрыто",                                    // DialogClosed
    "Распаковка не подключена",                                   // RestoreUnavailable
    "В архиве не хватает частей.\nРаспаковать доступные части?",  // PartialPrompt
    "Отмена распаковки…",                                         // RestoreCancelling
    "Не удалось загрузить архивы: ",                              // RestoreLoadError
    "Архив: ",                                                    // ArchiveError
    "Архив: внутренняя ошибка: %v",                               // ArchiveInternal
    "Распаковка архива",                                          // DialogTitle
    "Выберите архив для распаковки:",                             // DialogPrompt
    "Распаковать",                                                // DialogRestore
    "Закрыть",                                                    // DialogClose
    "ОК",                                                         // DialogOK
    "Загрузка списка архивов…",                                   // DialogLoading
    "Нет успешных архивов проекта",                               // DialogNoArchives
    "Доступно архивов: %d",                                       // DialogAvailable
    "Архив:",                                                     // DialogArchive
    "Примечание:",                                                // DialogNote
    "Run:",                                                       // DialogRun
    "Куда",                                                       // DialogTarget
    "Распаковка…",                                                // DialogRestoring
    "Распаковка: ",                                               // DialogError
    "Отмена",                                                     // DialogCancel
    "Куда распаковать архив",                                     // DialogChooseTarget
    "Восстановить",                                               // MenuRestore
    "Переместить",                                                // MenuMove
    "Размер",                                                     // MenuSize
    "Свернуть",                                                   // MenuMinimize
    "Развернуть",                                                 // MenuMaximize
    "запуск программ из окна проекта отключён: %s",               // OpenRefused
    "Имя",                                                        // ColumnName
    "Размер",                                                     // ColumnSize
    "Тип",                                                        // ColumnType
    "Дата изменения",                                             // ColumnModified
    "Дата создания",                                              // ColumnCreated
    "Открыть",                                                    // MenuOpen
    "Открыть с помощью…",                                         // MenuOpenWith
    "Другое приложение…",                                         // MenuOtherApp
    "Вырезать",                                                   // MenuCut
    "Копировать",                                                 // MenuCopy
    "Вставить",                                                   // MenuPaste
    "Переименовать",                                              // MenuRename
    "Удалить в корзину",                                          // MenuTrash
    "Удалить безвозвратно",                                       // MenuDelete
    "Создать папку",                                              // MenuNewFolder
    "Открыть в файловом менеджере",                               // MenuOpenInFileManager
    "Свойства",                                                   // MenuProperties
    "Новая папка",                                                // NewFolderName
    "Удалить безвозвратно: %s? Это нельзя отменить.",             // DeleteConfirm
    "Размер:",                                                    // PropSize
    "Тип:",                                                       // PropType
    "Изменён:",                                                   // PropModified
    "Создан:",                                                    // PropCreated
    "Права:",                                                     // PropMode
    "недопустимое имя",                                           // InvalidName
    "«%s» уже есть в этой папке.",                                // ConflictPrompt
    "Заменить",                                                   // ConflictReplace
    "Пропустить",                                                 // ConflictSkip
    "Оставить обе",                                               // ConflictKeepBoth
    "Для всех",                                                   // ConflictForAll
    "Вид",                                                        // MenuView
    "Таблица",                                                    // ViewDetails
    "Список",                                                     // ViewList
    "Значки",                                                     // ViewIcons
    "Столбцы по умолчанию",                                       // ColumnsDefault
    "Копирование %s",                                             // OpCopying
    "Перемещение %s",                                             // OpMoving
    "В корзину: %s",                                              // OpTrashing
    "Удаление %s",                                                // OpDeleting
    "%s из %s",                                                   // OpProgressOf
    "Esc — отмена",                                               // OpCancelHint
    "Отменено: %s",                                               // OpCancelled
    "Сюда можно перетащить только локальные файлы: %s",           // DropNotLocal
    "Вставить сюда можно только локальные файлы: %s",             // PasteNotLocal
    "и ещё %s",                                                   // AndMore
    "имя не может содержать управляющие символы",                 // NameControlChars
    "Открыть файл: ",                                             // OpenFileError
    "Перемещено в корзину: %s",                                   // TrashedStatus
    "Вернуть",                                                    // TrashUndo
    "Возвращено из корзины: %s",                                  // TrashRestored
    "ссылка на %s",                                               // LinkTo
    "%s байт",                                                    // SizeByte
    "%s байта",                                                   // SizeBytesFew
    "%s байт",                                                    // SizeBytes
    "КБ МБ ГБ ТБ ПБ ЭБ",                                          // SizeUnits
    ",",                                                          // DecimalPoint
    "ru",                                                         // MimeLanguage
    "папка назначения находится внутри неё",                      // PasteIntoItself
    "заменяемое содержит то, что вставляется",                    // ReplaceHoldsSource
    "особые файлы не скопированы",                                // CopySkippedSpecial
    "trash: не папка: %s",                                        // TrashNotFolder
    "trash: чужая папка: %s",                                     // TrashForeign
    "trash: нет свободного имени для %s",                         // TrashNoName
    "Отменить",                                                   // OpCancel
    "Отменено: %s — не удалено: %s",                              // OpCancelledLeft
};

// Equal texts here don't mean a spare member: "Cancel" serves both DialogCancel and OpCancel, and
// "New folder" both the menu command and the name of a new folder, while the Russian table words
// each of these pairs differently. Likewise SizeBytesFew and SizeBytes match because English has
// one plural. Texts ending in a colon and a space, such as "Open folder: ", carry their own
// separator, so whatever is joined to them needs none added. The marks must stay as they are:
// TabsFormat and DialogAvailable hold %d and ArchiveInternal holds %v, which FillText doesn't
// recognise.
const NativeStrings kEnglish{
    "Compression",                                                  // SettingsLevel
    "Parts",                                                        // SettingsParts
    "Normal",                                                       // LevelNormal
    "Fast",                                                         // LevelFast
    "Maximum",                                                      // LevelMax
    "Store",                                                        // LevelStore
    "Single ZIP",                                                   // PartsOne
    "9 MB",                                                         // Parts9MB
    "100 MB",                                                       // Parts100MB
    "250 MB",                                                       // Parts250MB
    "500 MB",                                                       // Parts500MB
    "1 GB",                                                         // Parts1GB
    "2 GB",                                                         // Parts2GB
    "Close documents before archiving",                             // Warning
    "Tabs: %d",                                                     // TabsFormat
    "Console",                                                      // Console
    "Back",                                                         // Back
    "Open folder",                                                  // OpenFolder
    "Project root",                                                 // ProjectRoot
    "Extract…",                                                     // Restore
    "Archive",                                                      // ArchiveTab
    "Archive tab",                                                  // ArchiveTabTip
    "Excluded",                                                     // ExcludedTab
    "Copy path",                                                    // MenuCopyPath
    "Another operation is already running",                         // Busy
    "Archiving is not connected",                                   // ArchiveUnavailable
    "Excluded preview is not connected",                            // ExcludedUnavailable
    "Scanning exclusions…",                                         // ExcludedScanning
    "Excluded from archive",                                        // ExcludedTitle
    "No files or folders are excluded by current rules.",           // ExcludedEmpty
    "Excluded preview: ",                                           // ExcludedError
    "Ctrl+C — copy the list.",                                      // ExcludedCopyHint
    "Archiving the tab…",                                           // Archiving
    "Project root is not set",                                      // RootNotSet
    "Folder is outside the project: ",                              // FolderOutside
    "Open folder: ",                                                // OpenFolderError
    "Folder opened: ",                                              // FolderOpened
    "Open project folder",                                          // OpenFolderTitle
    "Copy path: ",                                                  // CopyPathError
    "Path copied: ",                                                // PathCopied
    "Extract window closed",                                        // DialogClosed
    "Extract is not connected",                                     // RestoreUnavailable
    "The archive is missing parts.\nExtract the available parts?",  // PartialPrompt
    "Canceling extraction…",                                        // RestoreCancelling
    "Failed to load archives: ",                                    // RestoreLoadError
    "Archive: ",                                                    // ArchiveError
    "Archive: internal error: %v",                                  // ArchiveInternal
    "Extract archive",                                              // DialogTitle
    "Choose an archive to extract:",                                // DialogPrompt
    "Extract",                                                      // DialogRestore
    "Close",                                                        // DialogClose
    "OK",                                                           // DialogOK
    "Loading archive list…",                                        // DialogLoading
    "No successful archives for this project",                      // DialogNoArchives
    "Available archives: %d",                                       // DialogAvailable
    "Archive:",                                                     // DialogArchive
    "Note:",                                                        // DialogNote
    "Run:",                                                         // DialogRun
    "Extract to",                                                   // DialogTarget
    "Extracting…",                                                  // DialogRestoring
    "Extract error: ",                                              // DialogError
    "Cancel",                                                       // DialogCancel
    "Where to extract the archive",                                 // DialogChooseTarget
    "Restore",                                                      // MenuRestore
    "Move",                                                         // MenuMove
    "Size",                                                         // MenuSize
    "Minimize",                                                     // MenuMinimize
    "Maximize",                                                     // MenuMaximize
    "starting programs from the project window is disabled: %s",    // OpenRefused
    "Name",                                                         // ColumnName
    "Size",                                                         // ColumnSize
    "Type",                                                         // ColumnType
    "Date modified",                                                // ColumnModified
    "Date created",                                                 // ColumnCreated
    "Open",                                                         // MenuOpen
    "Open with…",                                                   // MenuOpenWith
    "Other application…",                                           // MenuOtherApp
    "Cut",                                                          // MenuCut
    "Copy",                                                         // MenuCopy
    "Paste",                                                        // MenuPaste
    "Rename",                                                       // MenuRename
    "Move to trash",                                                // MenuTrash
    "Delete permanently",                                           // MenuDelete
    "New folder",                                                   // MenuNewFolder
    "Open in file manager",                                         // MenuOpenInFileManager
    "Properties",                                                   // MenuProperties
    "New folder",                                                   // NewFolderName
    "Delete permanently: %s? This cannot be undone.",               // DeleteConfirm
    "Size:",                                                        // PropSize
    "Type:",                                                        // PropType
    "Modified:",                                                    // PropModified
    "Created:",                                                     // PropCreated
    "Mode:",                                                        // PropMode
    "invalid name",                                                 // InvalidName
    "“%s” already exists in this folder.",                          // ConflictPrompt
    "Replace",                                                      // ConflictReplace
    "Skip",                                                         // ConflictSkip
    "Keep both",                                                    // ConflictKeepBoth
    "Apply to all",                                                 // ConflictForAll
    "View",                                                         // MenuView
    "Details",                                                      // ViewDetails
    "List",                                                         // ViewList
    "Icons",                                                        // ViewIcons
    "Default columns",                                              // ColumnsDefault
    "Copying %s",                                                   // OpCopying
    "Moving %s",                                                    // OpMoving
    "Moving to the trash: %s",                                      // OpTrashing
    "Deleting %s",                                                  // OpDeleting
    "%s of %s",                                                     // OpProgressOf
    "Esc to cancel",                                                // OpCancelHint
    "Cancelled: %s",                                                // OpCancelled
    "Only local files can be dropped here: %s",                     // DropNotLocal
    "Only local files can be pasted here: %s",                      // PasteNotLocal
    "and %s more",                                                  // AndMore
    "a name cannot contain control characters",                     // NameControlChars
    "Open file: ",                                                  // OpenFileError
    "Moved to the trash: %s",                                       // TrashedStatus
    "Undo",                                                         // TrashUndo
    "Put back from the trash: %s",                                  // TrashRestored
    "link to %s",                                                   // LinkTo
    "%s byte",                                                      // SizeByte
    "%s bytes",                                                     // SizeBytesFew
    "%s bytes",                                                     // SizeBytes
    "KB MB GB TB PB EB",                                            // SizeUnits
    ".",                                                            // DecimalPoint
    "en",                                                           // MimeLanguage
    "the folder to paste into is inside it",                        // PasteIntoItself
    "what it would replace holds what is pasted",                   // ReplaceHoldsSource
    "special files not copied",                                     // CopySkippedSpecial
    "trash: not a folder: %s",                                      // TrashNotFolder
    "trash: a folder of another user: %s",                          // TrashForeign
    "trash: no free name for %s",                                   // TrashNoName
    "Cancel",                                                       // OpCancel
    "Cancelled: %s — not removed: %s",                              // OpCancelledLeft
};

// Prefix texts end in a full-width colon with no space after it, unlike the other two tables, so
// the separator has to come from the table and not from code that joins the parts. A single %s may
// stand wherever the grammar wants it: LinkTo has it in the middle here and at the end in English.
// OpProgressOf and OpCancelledLeft hold two marks that are told apart by order alone, so a
// translation can't exchange them: in OpCancelledLeft the first is what was cancelled and the
// second what was not removed. The three byte forms are the same, as Chinese has no plural here.
const NativeStrings kChinese{
    "压缩",                                // SettingsLevel
    "分卷",                                // SettingsParts
    "普通",                                // LevelNormal
    "快速",                                // LevelFast
    "最大",                                // LevelMax
    "不压缩",                              // LevelStore
    "单个 ZIP",                            // PartsOne
    "9 MB",                                // Parts9MB
    "100 MB",                              // Parts100MB
    "250 MB",                              // Parts250MB
    "500 MB",                              // Parts500MB
    "1 GB",                                // Parts1GB
    "2 GB",                                // Parts2GB
    "归档前请关闭文档",                    // Warning
    "标签页：%d",                          // TabsFormat
    "控制台",                              // Console
    "返回",                                // Back
    "打开文件夹",                          // OpenFolder
    "项目根目录",                          // ProjectRoot
    "解压…",                               // Restore
    "归档",                                // ArchiveTab
    "归档标签页",                          // ArchiveTabTip
    "已排除",                              // ExcludedTab
    "复制路径",                            // MenuCopyPath
    "另一个操作正在运行",                  // Busy
    "未连接归档功能",                      // ArchiveUnavailable
    "未连接排除预览",                      // ExcludedUnavailable
    "正在扫描排除项…",                     // ExcludedScanning
    "已从归档中排除",                      // ExcludedTitle
    "当前规则没有排除文件或文件夹。",      // ExcludedEmpty
    "排除预览：",                          // ExcludedError
    "Ctrl+C — 复制列表。",                 // ExcludedCopyHint
    "正在归档标签页…",                     // Archiving
    "未设置项目根目录",                    // RootNotSet
    "文件夹不在项目内：",                  // FolderOutside
    "打开文件夹：",                        // OpenFolderError
    "已打开文件夹：",                      // FolderOpened
    "打开项目文件夹",                      // OpenFolderTitle
    "复制路径：",                          // CopyPathError
    "路径已复制：",                        // PathCopied
    "解压窗口已关闭",                      // DialogClosed
    "未连接解压功能",                      // RestoreUnavailable
    "归档缺少分卷。\n是否解压可用分卷？",  // PartialPrompt
    "正在取消解压…",                       // RestoreCancelling
    "归档加载失败：",                      // RestoreLoadError
    "归档：",                              // ArchiveError
    "归档：内部错误：%v",                  // ArchiveInternal
    "解压归档",                            // DialogTitle
    "选择要解压的归档：",                  // DialogPrompt
    "解压",                                // DialogRestore
    "关闭",                                // DialogClose
    "确定",                                // DialogOK
    "正在加载归档列表…",                   // DialogLoading
    "此项目没有成功归档",                  // DialogNoArchives
    "可用归档：%d",                        // DialogAvailable
    "归档：",                              // DialogArchive
    "备注：",                              // DialogNote
    "运行：",                              // DialogRun
    "解压到",                              // DialogTarget
    "正在解压…",                           // DialogRestoring
    "解压错误：",                          // DialogError
    "取消",                                // DialogCancel
    "选择归档解压位置",                    // DialogChooseTarget
    "还原",                                // MenuRestore
    "移动",                                // MenuMove
    "大小",                                // MenuSize
    "最小化",                              // MenuMinimize
    "最大化",                              // MenuMaximize
    "已禁止从项目窗口启动程序：%s",        // OpenRefused
    "名称",                                // ColumnName
    "大小",                                // ColumnSize
    "类型",                                // ColumnType
    "修改日期",                            // ColumnModified
    "创建日期",                            // ColumnCreated
    "打开",                                // MenuOpen
    "打开方式…",                           // MenuOpenWith
    "其他应用程序…",                       // MenuOtherApp
    "剪切",                                // MenuCut
    "复制",                                // MenuCopy
    "粘贴",                                // MenuPaste
    "重命名",                              // MenuRename
    "移到回收站",                          // MenuTrash
    "永久删除",                            // MenuDelete
    "新建文件夹",                          // MenuNewFolder
    "在文件管理器中打开",                  // MenuOpenInFileManager
    "属性",                                // MenuProperties
    "新建文件夹",                          // NewFolderName
    "永久删除：%s？此操作无法撤销。",      // DeleteConfirm
    "大小：",                              // PropSize
    "类型：",                              // PropType
    "修改时间：",                          // PropModified
    "创建时间：",                          // PropCreated
    "权限：",                              // PropMode
    "名称无效",                            // InvalidName
    "此文件夹中已有“%s”。",                // ConflictPrompt
    "替换",                                // ConflictReplace
    "跳过",                                // ConflictSkip
    "保留两者",                            // ConflictKeepBoth
    "全部应用",                            // ConflictForAll
    "查看",                                // MenuView
    "详细信息",                            // ViewDetails
    "列表",                                // ViewList
    "图标",                                // ViewIcons
    "默认列",                              // ColumnsDefault
    "正在复制 %s",                         // OpCopying
    "正在移动 %s",                         // OpMoving
    "正在移到回收站：%s",                  // OpTrashing
    "正在删除 %s",                         // OpDeleting
    "%s / %s",                             // OpProgressOf
    "按 Esc 取消",                         // OpCancelHint
    "已取消：%s",                          // OpCancelled
    "这里只能放入本地文件：%s",            // DropNotLocal
    "这里只能粘贴本地文件：%s",            // PasteNotLocal
    "等另外 %s 项",                        // AndMore
    "名称不能包含控制字符",                // NameControlChars
    "打开文件：",                          // OpenFileError
    "已移到回收站：%s",                    // TrashedStatus
    "撤销",                                // TrashUndo
    "已从回收站还原：%s",                  // TrashRestored
    "指向%s的链接",                        // LinkTo
    "%s 字节",                             // SizeByte
    "%s 字节",                             // SizeBytesFew
    "%s 字节",                             // SizeBytes
    "KB MB GB TB PB EB",                   // SizeUnits
    ".",                                   // DecimalPoint
    "zh_CN",                               // MimeLanguage
    "目标文件夹位于此文件夹之内",          // PasteIntoItself
    "要替换的项目包含所粘贴的内容",        // ReplaceHoldsSource
    "特殊文件未复制",                      // CopySkippedSpecial
    "回收站：不是文件夹：%s",              // TrashNotFolder
    "回收站：其他用户的文件夹：%s",        // TrashForeign
    "回收站：没有可用的名称：%s",          // TrashNoName
    "取消",                                // OpCancel
    "已取消：%s — 未删除：%s",             // OpCancelledLeft
};

}  // namespace

// Picks the table by comparing the code with the two it tests for and falling back to Russian, so
// it has no failure result and a caller needs no check. The reference is to a constant at file
// level, not to a copy: it stays valid until the program ends its static objects, may be kept
// after the call, and two calls with the same code give the same object. The language view is only
// read during the call and isn't stored, so the string behind it may go away afterwards. To change
// language, call again and replace the kept reference or pointer, since an old one goes on showing
// the old language.
const NativeStrings& NativeStringsFor(std::string_view language) {
  // The comparison is exact, byte for byte, with no trimming, case folding or cutting off of a
  // region: "en" matches, while "EN", "en-US" and "en " pass both tests and end up with the
  // Russian table. A caller with a system locale name has to reduce it to one of the agreed codes
  // first.
  if (language == "en") return kEnglish;
  // The code is spelled with a hyphen here, as in Options::Language, whereas the MimeLanguage text
  // inside the chosen table is "zh_CN" with an underscore. The two aren't interchangeable: passing
  // "zh_CN" or a bare "zh" to this function fails the test and gives Russian.
  if (language == "zh-CN") return kChinese;
  // "ru" has no test of its own and arrives here together with an empty or unknown code, so a
  // wrong code shows up as Russian texts and not as an error. A further language needs its own
  // test above this line as well as its table; without the test its table would never be returned.
  return kRussian;
}

// Fills one mark per call, on its own copy of the text, so a table entry passed in stays ready for
// the next use. A text with two marks takes two calls, the result of the first going into the
// second, with the values in the order of the marks: "%s of %s" filled with "3" gives "3 of %s",
// and that filled with "10" gives "3 of 10". This isn't printf formatting: %d, %v, widths and %%
// have no meaning here and stay in the text as written, and a number must be turned into a string
// before the call.
std::string FillText(std::string text, const std::string& with) {
  // The search starts at the beginning and stops at the first match, and the 2 is the length of
  // "%s" itself. For "Copying %s" at is 8, so filling with "a.txt" removes bytes 8 and 9 and gives
  // "Copying a.txt"; an empty value just removes the mark and leaves "Copying ". The npos test
  // must come first, because replace throws std::out_of_range for a position past the end. Offsets
  // count bytes, not letters, which does no harm to Russian or Chinese in UTF-8: the bytes of "%s"
  // don't occur inside a multi-byte character, so none is cut in half.
  if (size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, with);
  // A text without a mark comes back unchanged and the value is dropped without notice, so a
  // translation that loses its %s still shows, only without the name or number. Since text is a
  // by-value parameter, returning it moves the string out and makes no second copy.
  return text;
}

}  // namespace zandoric::shellwindow
