#pragma once

// The folder view's column and view controls: the details header's menu of columns, the
// Type column's descriptions and sort key, and the View entry of the folder's menu.

#include <gtk/gtk.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "shellwindow/native_strings.h"

namespace zandoric::window {

// Keeps *slot pointing at menu while it lives; closed, the menu is destroyed once the chosen
// entry has run.
void keepMenuWhileOpen(GtkWidget* menu, GtkWidget** slot);

// A right click on any column header of the tree opens a menu with a check item per column
// (its title; the first column, the name, always shows) and Default columns, which shows
// every column in its first order at its first width.
class ColumnHeaderMenu {
 public:
  struct Column {
    GtkTreeViewColumn* column;
    int width;  // the width a new view gives it
  };
  // The columns in their first order; they must be in tree already.
  ColumnHeaderMenu(GtkTreeView* tree, std::vector<Column> columns);
  // Closes the menu; the tree's headers must not be clicked after.
  ~ColumnHeaderMenu();
  ColumnHeaderMenu(const ColumnHeaderMenu&) = delete;
  ColumnHeaderMenu& operator=(const ColumnHeaderMenu&) = delete;

  void SetStrings(const shellwindow::NativeStrings& s) { strings_ = &s; }
  // The menu while it is open; at the pointer of event, or under the header without one.
  void Popup(const GdkEvent* event);
  GtkWidget* Menu() const { return menu_; }

 private:
  static gboolean onButton(GtkWidget* button, GdkEventButton* e, gpointer self);
  void resetColumns();

  GtkTreeView* tree_;
  std::vector<Column> columns_;
  const shellwindow::NativeStrings* strings_ = &shellwindow::NativeStringsFor("ru");
  GtkWidget* menu_ = nullptr;
};

// The description of a content type in the window's language (s.MimeLanguage), interned:
// the type's comment in the shared MIME database of the desktop (the user's data folder
// first, then the system's), in that language, else its language without the country, else
// the untranslated one; GIO's own description where the database has none. Reads the
// database once per type and language. Safe on any thread.
const char* typeDescription(const char* ctype, const shellwindow::NativeStrings& s);

// The key the Type column sorts by: the collation key of the type's description, interned,
// so that equal descriptions give the same pointer. Safe on any thread.
const char* typeSortKey(const char* description);
inline int compareTypeKeys(const char* a, const char* b) {
  if (a == b) return 0;
  const int r = std::strcmp(a, b);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// Appends View to menu: a submenu of Details, List and Icons, the one showing (mode) checked;
// pick gets the mode chosen.
void addViewMenu(GtkWidget* menu, const shellwindow::NativeStrings& s, int64_t mode, std::function<void(int64_t)> pick);

}  // namespace zandoric::window
