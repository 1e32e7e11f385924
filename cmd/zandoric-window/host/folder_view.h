#pragma once

// The view of one folder that every tab of the project window hosts: a GTK 3 widget over a
// list of the folder's entries, filled from GIO in the background, with the operations the
// window calls on it (navigate, size, read and apply the view settings, refresh, keys) and
// the three navigation events it sends back. No file manager is embedded: opening a file
// hands it to its default program (or one the user picks), and programs themselves are never
// started. A right click opens the menu of the selection or of the folder; pasting copies or
// moves off the window's thread, and so do drops, the trash and deletes (folder_view_ops,
// folder_view_dnd).

#include <gtk/gtk.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "shellwindow/contract.h"
#include "shellwindow/native_strings.h"

namespace zandoric::window {

// The option the window sets at creation: the view draws no border of its own.
inline constexpr uint32_t kOptionNoBorder = 0x40;

// What the view's listing and its folder monitor ask of every entry: what the columns, the
// order, the icons (by content type) and hiding need, and no per-file icon objects.
inline constexpr const char* kListAttributes =
    "standard::name,standard::type,standard::size,standard::content-type,standard::is-symlink,"
    "standard::is-hidden,standard::is-backup,time::modified,time::created";

// The events of one view, delivered on the window's thread. Any of them may be empty.
struct FolderViewEvents {
  // Before the view leaves the folder it shows (its path), so the window can keep that
  // folder's view settings.
  std::function<void(const std::string& left)> pending;
  // The view shows path now (its rows are still streaming in).
  std::function<void(const std::string& path)> complete;
  // Listing path failed after the view had switched to it.
  std::function<void(const std::string& path, const Error& err)> failed;
  // A text for the window's status line (an error blinks).
  std::function<void(const std::string& text, bool error)> status;
  // A running file operation's progress line, which CancelOperations cancels, until the
  // next status; without it the line goes to status.
  std::function<void(const std::string& text)> progress;
  // A text for the status line with an action the user may take from it until the next
  // status (the Undo of a move to the trash): label is the control's text, act runs it.
  std::function<void(const std::string& text, const std::string& label, std::function<void()> act)> offer;
  // A mouse button went down inside the view.
  std::function<void()> pressed;
};

// What TranslateAccelerator did with a key: ready is false only when the view has no list
// to give the key to (never, in this view); handled when the view used it.
struct AcceleratorResult {
  bool handled = false;
  bool ready = true;
};

class FolderView {
 public:
  // Makes the view inside parent (any GtkContainer; in a GtkFixed or GtkLayout the view is
  // also placed at rect) and sets kOptionNoBorder. The view starts in details mode, showing
  // nothing until Browse.
  static Result<std::unique_ptr<FolderView>> Create(GtkWidget* parent, const shellwindow::Rect& rect);
  // Destroys (when Destroy was not called) and releases.
  ~FolderView();
  FolderView(const FolderView&) = delete;
  FolderView& operator=(const FolderView&) = delete;

  Status SetOptions(uint32_t flags);
  // Attaches the window's events; a second call while attached does nothing.
  void Advise(FolderViewEvents events);

  // Shows folder: one stat decides (a folder, or a link to one; else the error, e.g.
  // "browse /w/x: Not a directory", and the view is unchanged); then pending for the folder
  // left, the model swapped, complete with folder at once, and the rows stream in. A
  // listing that fails later sends failed. The lexical path is kept (links not resolved).
  Status Browse(const std::filesystem::path& folder);
  // The view's rectangle in the parent's coordinates.
  Status SetRect(const shellwindow::Rect& rect);
  // There are no animations: succeeds.
  Status DisableAnimations();

  // Mode, icon size, visible columns in display order with their widths, sort keys in
  // priority order.
  Result<shellwindow::ViewSetting> ReadView() const;
  // Mode when 1..8 (others leave mode and icon size), then columns, then sort; an id that
  // does not parse or names no column is skipped; a width of 0 keeps the column's width, one
  // outside 0..4096 gives it its default. Every failure is kept, the result joins them one
  // per line (mode, columns, sort).
  Status ApplyView(const shellwindow::ViewSetting& v);
  // Lists the shown folder again (F5). The rows stay while it runs and are updated in place,
  // so the selection and the scroll stay; those no longer in the folder go when it ends.
  Status Refresh();
  // The window keeps the views itself: succeeds.
  Status SaveViewState();
  // The view's own keys (Enter, F2, Delete, Shift+Delete, Ctrl+C, Ctrl+X, Ctrl+V, Ctrl+A,
  // Ctrl+Z, Ctrl+Shift+N, Alt+Left and Alt+Right through the folders shown before, the menu
  // key and Shift+F10), taken only while the item list has the focus and no edit is active.
  AcceleratorResult TranslateAccelerator(const GdkEventKey* key);

  // Cancels the listing, stops watching, detaches the events and destroys the widget.
  void Destroy();
  // Gives back the view's remaining references (model, icons); Destroy first.
  void Release();

  // ---- For the window ----
  GtkWidget* Widget() const { return root_; }
  // The folder shown (as given to Browse, cleaned); empty before the first Browse.
  const std::string& Path() const { return path_; }
  // The item list (tree or icon view, whichever the mode shows) has the keyboard focus.
  bool ListHasFocus() const;
  // A rename box or the type-ahead search is open: keys belong to it.
  bool EditActive() const;
  // Gives the keyboard focus to the item list.
  void Focus();
  // The texts of the window's language (OpenFolderError, OpenRefused); Russian by default.
  void SetStrings(const shellwindow::NativeStrings& s);

  // ---- For tests and benchmarks ----
  // The list model: one row per shown entry, in the shown order.
  GtkTreeModel* Model() const;
  // The row's name as shown and its bytes on disk.
  static constexpr int kColDisplay = 0;
  static constexpr int kColName = 1;
  // A listing is still streaming in.
  bool Loading() const;
  // Model updates made by folder changes since the view was made.
  int64_t MonitorUpdates() const;
  // The names selected, in the model's order (bytes on disk).
  std::vector<std::string> SelectedNames() const;
  // Selects exactly the rows with these names (bytes); false when a name is not shown.
  bool Select(const std::vector<std::string>& names);
  // Opens the entry named so, as Enter does.
  void Open(const std::string& name);
  // Starts renaming the entry named so (F2) and ends it with text, as the rename box's
  // Enter does.
  void StartRename(const std::string& name);
  void CommitRename(const std::string& text);
  // Sends the selection to the trash (Delete) and puts it on the clipboard (Ctrl+C).
  void TrashSelection();
  void CopySelection();
  // Pastes what the clipboard holds, as Ctrl+V does.
  void PasteClipboard();
  // The context menu shown last, while it lives (a right click or the menu key opens it);
  // the dialog the view has open (a question, properties, an application chooser).
  GtkWidget* ContextMenu() const;
  // The details header's menu of columns while it is open (a right click on a header).
  GtkWidget* HeaderMenu() const;
  GtkWidget* Dialog() const;
  // A file operation (paste, drop, trash, delete) is running; its progress line once it has
  // run for a second (empty before); Escape's cancel.
  bool OperationRunning() const;
  std::string OperationProgress() const;
  void CancelOperations();
  // Tests only: called on the thread that looks at a file before an open or its properties,
  // before it does; set it before and clear it after.
  static std::function<void()>& CheckHookForTest();

  struct Impl;

 private:
  FolderView();

  GtkWidget* root_ = nullptr;
  std::string path_;
  std::unique_ptr<Impl> impl_;
};

// Puts text on the CLIPBOARD selection and asks the clipboard manager to keep it after the
// program ends.
Status setClipboardText(const std::string& text);

}  // namespace zandoric::window
