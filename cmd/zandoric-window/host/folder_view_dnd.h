#pragma once

// Drag and drop for the folder view's item lists, over XDND with text/uri-list: the
// selection drags out to other views, windows and programs; files dropped on the view go
// into the folder shown, or into the folder row they are dropped on. Without a modifier a
// drop moves what stays on its volume and copies what comes from another; Ctrl copies,
// Shift moves. The drop's files go through the view's file operations (the same questions
// and errors as a paste).

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cmd/zandoric-window/host/folder_view_ops.h"
#include "shellwindow/native_strings.h"

namespace zandoric::window {

struct DragAndDropHost {
  // The folder shown, empty before the first one.
  std::function<std::string()> folder;
  // The selected entries as file URIs, in the shown order.
  std::function<std::vector<std::string>()> selectedURIs;
  // The folder the model's row at path shows (its full path), when the row is a folder.
  std::function<std::optional<std::string>(GtkTreePath* path)> folderRow;
  // Runs the drop: the local files, the folder they go into and how.
  std::function<void(std::vector<std::string> uris, const std::string& folder, TransferMode mode)> drop;
  // An error for the status line.
  std::function<void(const std::string& text)> error;
  // The texts of the window's language.
  std::function<const shellwindow::NativeStrings&()> strings;
};

// Makes tree (a GtkTreeView) and icons (a GtkIconView) over the same model drag sources and
// drop targets; the host lives as long as the widgets.
void AttachDragAndDrop(GtkWidget* tree, GtkWidget* icons, DragAndDropHost host);

// The URIs that name files of this machine: file URIs that GLib makes a path of, whose host
// is empty, "localhost" or this machine's name. Every other one (another machine's file, a
// web page, a network share) goes to refused, in order.
std::vector<std::string> LocalFileURIs(std::vector<std::string> uris, std::vector<std::string>& refused);

// The status line's one line for refused URIs: format ("%s": the list) filled with the first
// three, each cut to a readable length, and how many more there are.
std::string RefusedURIsText(const std::string& format, const std::vector<std::string>& refused,
                            const shellwindow::NativeStrings& s);

// How a drop goes for the actions the drag offers: a source that offers only copy or only
// move was asked so by its user's modifier (GTK's sources narrow their actions so), any
// other offer leaves it to the volumes.
TransferMode DropMode(GdkDragAction offered);

}  // namespace zandoric::window
