#pragma once

// The texts the project window itself shows, in Russian, English and Simplified Chinese.
// Texts made by the services (results, error causes) pass through as they come. A text
// followed by an argument ends in ": " (a full-width colon in Chinese) and the argument is
// appended directly; %d and %v are filled with fmt.

#include <string>
#include <string_view>

namespace zandoric::shellwindow {

struct NativeStrings {
  std::string SettingsLevel;
  std::string SettingsParts;
  std::string LevelNormal;
  std::string LevelFast;
  std::string LevelMax;
  std::string LevelStore;
  std::string PartsOne;
  std::string Parts9MB;
  std::string Parts100MB;
  std::string Parts250MB;
  std::string Parts500MB;
  std::string Parts1GB;
  std::string Parts2GB;
  std::string Warning;
  std::string TabsFormat;
  std::string Console;
  std::string Back;
  std::string OpenFolder;
  std::string ProjectRoot;
  std::string Restore;
  std::string ArchiveTab;
  std::string ArchiveTabTip;
  std::string ExcludedTab;
  std::string MenuCopyPath;
  std::string Busy;
  std::string ArchiveUnavailable;
  std::string ExcludedUnavailable;
  std::string ExcludedScanning;
  std::string ExcludedTitle;
  std::string ExcludedEmpty;
  std::string ExcludedError;
  std::string ExcludedCopyHint;
  std::string Archiving;
  std::string RootNotSet;
  std::string FolderOutside;
  std::string OpenFolderError;
  std::string FolderOpened;
  std::string OpenFolderTitle;
  std::string CopyPathError;
  std::string PathCopied;
  std::string DialogClosed;
  std::string RestoreUnavailable;
  std::string PartialPrompt;
  std::string RestoreCancelling;
  std::string RestoreLoadError;
  std::string ArchiveError;
  std::string ArchiveInternal;
  std::string DialogTitle;
  std::string DialogPrompt;
  std::string DialogRestore;
  std::string DialogClose;
  std::string DialogOK;
  std::string DialogLoading;
  std::string DialogNoArchives;
  std::string DialogAvailable;
  std::string DialogArchive;
  std::string DialogNote;
  std::string DialogRun;
  std::string DialogTarget;
  std::string DialogRestoring;
  std::string DialogError;
  std::string DialogCancel;
  std::string DialogChooseTarget;
  // The window menu where the window manager has none (Close is DialogClose).
  std::string MenuRestore;
  std::string MenuMove;
  std::string MenuSize;
  std::string MenuMinimize;
  std::string MenuMaximize;
  // The folder view: a program or special file that the window will not start (%s: its name).
  std::string OpenRefused;
  // The folder view: column titles, context menu, its dialogs.
  std::string ColumnName;
  std::string ColumnSize;
  std::string ColumnType;
  std::string ColumnModified;
  std::string ColumnCreated;
  std::string MenuOpen;
  std::string MenuOpenWith;
  std::string MenuOtherApp;
  std::string MenuCut;
  std::string MenuCopy;
  std::string MenuPaste;
  std::string MenuRename;
  std::string MenuTrash;
  std::string MenuDelete;
  std::string MenuNewFolder;
  std::string MenuOpenInFileManager;
  std::string MenuProperties;
  std::string NewFolderName;
  std::string DeleteConfirm;
  std::string PropSize;
  std::string PropType;
  std::string PropModified;
  std::string PropCreated;
  std::string PropMode;
  std::string InvalidName;
  std::string ConflictPrompt;
  std::string ConflictReplace;
  std::string ConflictSkip;
  std::string ConflictKeepBoth;
  std::string ConflictForAll;
  // The folder view: the views of the folder's menu, and the header menu's reset.
  std::string MenuView;
  std::string ViewDetails;
  std::string ViewList;
  std::string ViewIcons;
  std::string ColumnsDefault;
  // The folder view's running file operations and drops.
  std::string OpCopying;
  std::string OpMoving;
  std::string OpTrashing;
  std::string OpDeleting;
  std::string OpProgressOf;
  std::string OpCancelHint;
  std::string OpCancelled;
  std::string DropNotLocal;
  // The folder view: a paste of what is no file of this machine (%s: the URIs), the rest of
  // a list cut short (%s: how many more), a name refused for its control characters, a file
  // that does not open (the text before the error, as OpenFolderError), a move to the trash
  // and its undo (%s: the names), the Type of a link (%s: its target's type).
  std::string PasteNotLocal;
  std::string AndMore;
  std::string NameControlChars;
  std::string OpenFileError;
  std::string TrashedStatus;
  std::string TrashUndo;
  std::string TrashRestored;
  std::string LinkTo;
  // The folder view's sizes and types in the window's language, and its refusal of a folder
  // pasted into itself. The byte counts (%s: the count): SizeByte for 1, SizeBytesFew for
  // counts ending in 2 to 4 but not 12 to 14, SizeBytes for the others (Russian's "one" form
  // for bytes is its "many" form, so 21 takes SizeBytes). SizeUnits: KB to EB (powers of
  // 1024, as every size the programs show), separated by spaces. MimeLanguage: the
  // xml:lang of the shared MIME database's type descriptions.
  std::string SizeByte;
  std::string SizeBytesFew;
  std::string SizeBytes;
  std::string SizeUnits;
  std::string DecimalPoint;
  std::string MimeLanguage;
  std::string PasteIntoItself;
  // A replace refused because what it would replace holds the source; the special files a
  // copy passed over (their names follow); the trash's refusals (%s: the folder or name).
  std::string ReplaceHoldsSource;
  std::string CopySkippedSpecial;
  std::string TrashNotFolder;
  std::string TrashForeign;
  std::string TrashNoName;
  // The status line's cancel control of a running file operation, and a cancelled trash or
  // delete with the entries it left (the folder, then their names).
  std::string OpCancel;
  std::string OpCancelledLeft;
};

// "en" gives English, "zh-CN" Simplified Chinese, every other value (compared exactly,
// "ru" and the empty text included) Russian.
const NativeStrings& NativeStringsFor(std::string_view language);

// A table's text with its first "%s" replaced by `with` (the text as it is without one).
std::string FillText(std::string text, const std::string& with);

}  // namespace zandoric::shellwindow
