/*
 * Menu and type-text helpers for a GTK 3 file list. A secondary press on a column header leads to
 * a menu whose ticks show or hide columns and whose last entry restores the order, visibility and
 * widths recorded at construction. Separate functions turn a content type into readable text,
 * reading the shared MIME database's XML before asking GIO, and turn that text into a key for
 * sorting. Both keep their results for the life of the program in mutex-guarded maps keyed by
 * pointer, so callers must pass interned strings. The last function appends a submenu that reports
 * the chosen view mode through a callback.
 */
#include "cmd/zandoric-window/host/folder_view_columns.h"

#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/sys.h"
#include "shellwindow/contract.h"

namespace zandoric::window {

// The slot must stay valid until the menu is destroyed, because the destroy handler writes to it.
void keepMenuWhileOpen(GtkWidget* menu, GtkWidget** slot) {
  g_signal_connect(menu, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer data) {
                     auto** held = static_cast<GtkWidget**>(data);
                     // Cleared only while it still names this menu, so the late end of an old menu
                     // cannot wipe out the pointer to a newer one.
                     if (*held == w) *held = nullptr;
                   }),
                   slot);
  // Closed, it goes once the chosen entry has run (GTK activates it after the menu closes).
  g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* w, gpointer) {
                     // The idle call holds its own reference, so its pointer stays valid even if
                     // the menu is destroyed before the call runs.
                     g_idle_add_full(
                         G_PRIORITY_DEFAULT_IDLE,
                         +[](gpointer d) {
                           gtk_widget_destroy(GTK_WIDGET(d));
                           return gboolean(G_SOURCE_REMOVE);
                         },
                         g_object_ref(w), g_object_unref);
                   }),
                   nullptr);
}

// The order and widths given here are the defaults that resetColumns restores, and the first
// column is the one Popup refuses to hide.
ColumnHeaderMenu::ColumnHeaderMenu(GtkTreeView* tree, std::vector<Column> columns)
    : tree_(tree), columns_(std::move(columns)) {
  for (const Column& c : columns_) {
    GtkWidget* button = gtk_tree_view_column_get_button(c.column);
    if (button != nullptr) g_signal_connect(button, "button-press-event", G_CALLBACK(onButton), this);
  }
}

// The header buttons hold this object as bare handler data, so the handlers must go while the
// columns still exist. Destroying the menu also writes to menu_ through its destroy handler, which
// needs the member alive.
ColumnHeaderMenu::~ColumnHeaderMenu() {
  for (const Column& c : columns_) {
    GtkWidget* button = gtk_tree_view_column_get_button(c.column);
    if (button != nullptr) g_signal_handlers_disconnect_by_data(button, this);
  }
  if (menu_ != nullptr) gtk_widget_destroy(menu_);
}

gboolean ColumnHeaderMenu::onButton(GtkWidget*, GdkEventButton* e, gpointer self) {
  // The later events of a double click have another type and pass through to the header, as do the
  // other buttons.
  if (e->type != GDK_BUTTON_PRESS || e->button != GDK_BUTTON_SECONDARY) return FALSE;
  static_cast<ColumnHeaderMenu*>(self)->Popup(reinterpret_cast<GdkEvent*>(e));
  return TRUE;
}

void ColumnHeaderMenu::Popup(const GdkEvent* event) {
  // The destroy handler resets menu_ here, before the new menu is stored in it.
  if (menu_ != nullptr) gtk_widget_destroy(menu_);
  menu_ = gtk_menu_new();
  keepMenuWhileOpen(menu_, &menu_);
  for (size_t i = 0; i < columns_.size(); ++i) {
    GtkTreeViewColumn* col = columns_[i].column;
    GtkWidget* item = gtk_check_menu_item_new_with_label(gtk_tree_view_column_get_title(col));
    // Set before the toggled handler is connected, so showing the present state does not count as
    // a choice by the user.
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), gtk_tree_view_column_get_visible(col));
    // The names always show: without them no row could be told from another.
    gtk_widget_set_sensitive(item, i != 0);
    g_object_set_data(G_OBJECT(item), "zandoric-column", col);
    g_signal_connect(item, "toggled", G_CALLBACK(+[](GtkCheckMenuItem* it, gpointer) {
                       auto* c = static_cast<GtkTreeViewColumn*>(g_object_get_data(G_OBJECT(it), "zandoric-column"));
                       gtk_tree_view_column_set_visible(c, gtk_check_menu_item_get_active(it));
                     }),
                     nullptr);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
  }
  gtk_menu_shell_append(GTK_MENU_SHELL(menu_), gtk_separator_menu_item_new());
  GtkWidget* reset = gtk_menu_item_new_with_label(strings_->ColumnsDefault.c_str());
  g_signal_connect(
      reset, "activate",
      G_CALLBACK(+[](GtkMenuItem*, gpointer self) { static_cast<ColumnHeaderMenu*>(self)->resetColumns(); }), this);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu_), reset);
  GtkWidget* anchor = GTK_WIDGET(tree_);
  gtk_menu_attach_to_widget(GTK_MENU(menu_), anchor, nullptr);
  gtk_widget_show_all(menu_);
  if (event != nullptr) {
    gtk_menu_popup_at_pointer(GTK_MENU(menu_), event);
  } else {
    // Without an event there is no pointer position to use, so the menu opens at the tree's top
    // left corner.
    gtk_menu_popup_at_widget(GTK_MENU(menu_), anchor, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
  }
}

// Each column is moved behind the one before it, and a null prev means the front. With defaults A,
// B, C shown as C, A, B, moving A gives A, C, B, and moving B then gives A, B, C.
void ColumnHeaderMenu::resetColumns() {
  GtkTreeViewColumn* prev = nullptr;
  for (const Column& c : columns_) {
    gtk_tree_view_move_column_after(tree_, c.column, prev);
    gtk_tree_view_column_set_visible(c.column, TRUE);
    gtk_tree_view_column_set_fixed_width(c.column, c.width);
    prev = c.column;
  }
}

namespace {

// A MIME type's name as a relative path of the database: "media/subtype", nothing that
// climbs out of the folder.
bool plainTypeName(std::string_view t) {
  // Both parts must be non-empty: "text", "/plain" and "text/" are all refused.
  const size_t slash = t.find('/');
  if (slash == 0 || slash == std::string_view::npos || slash + 1 == t.size()) return false;
  // A second slash or a part that starts with a dot is refused, so "../x" and "text/.." fail,
  // while a dot inside a name, as in "vnd.ms-excel", passes.
  if (t.find('/', slash + 1) != std::string_view::npos || t.starts_with('.') || t.substr(slash + 1).starts_with('.'))
    return false;
  for (char c : t) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::string_view("/+-._").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// The comments of one type's file: the top-level <comment> elements by xml:lang.
struct Comments {
  // Views into the caller's language string, which must outlive the parse.
  std::string_view lang, base;  // "zh_CN" and "zh"
  std::string exact, partial, plain;
  std::string* into = nullptr;  // the comment being read
  int depth = 0;
};

void commentStart(GMarkupParseContext*, const gchar* element, const gchar** names, const gchar** values, gpointer data,
                  GError**) {
  auto* c = static_cast<Comments*>(data);
  ++c->depth;
  // The root element has depth 1, so its direct children have depth 2; a comment nested deeper is
  // not taken.
  if (c->depth != 2 || std::strcmp(element, "comment") != 0) return;
  std::string_view lang;
  for (int i = 0; names[i] != nullptr; ++i) {
    if (std::strcmp(names[i], "xml:lang") == 0) lang = values[i];
  }
  std::string* slot = nullptr;
  if (lang.empty()) {
    slot = &c->plain;
  } else if (lang == c->lang) {
    slot = &c->exact;
  } else if (lang == c->base) {
    slot = &c->partial;
  }
  if (slot != nullptr) {
    // When a language occurs twice, the later comment replaces the earlier one.
    slot->clear();
    c->into = slot;
  }
}

void commentEnd(GMarkupParseContext*, const gchar*, gpointer data, GError**) {
  auto* c = static_cast<Comments*>(data);
  --c->depth;
  c->into = nullptr;
}

void commentText(GMarkupParseContext*, const gchar* text, gsize len, gpointer data, GError**) {
  auto* c = static_cast<Comments*>(data);
  // The parser may deliver one text in several pieces, so they are appended.
  if (c->into != nullptr) c->into->append(text, len);
}

// The type's comment in lang from the first database folder that describes it.
std::optional<std::string> databaseComment(const char* ctype, const std::string& lang) {
  if (!plainTypeName(ctype)) return std::nullopt;
  // The user's own folder comes first, so its description wins over the system's.
  std::vector<std::string> dirs{g_get_user_data_dir()};
  for (const gchar* const* d = g_get_system_data_dirs(); *d != nullptr; ++d) dirs.emplace_back(*d);
  const GMarkupParser parser{commentStart, commentEnd, commentText, nullptr, nullptr};
  for (const std::string& dir : dirs) {
    const std::string file = dir + "/mime/" + ctype + ".xml";
    // The database's files are a few kilobytes; anything else is no entry of it.
    struct stat st {};
    if (platform::sys::Stat(file, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > (1 << 20)) continue;
    gchar* text = nullptr;
    gsize len = 0;
    if (!g_file_get_contents(file.c_str(), &text, &len, nullptr)) continue;
    Comments c;
    c.lang = lang;
    // "zh_CN" gives "zh"; without an underscore find returns npos and the whole name is the base.
    c.base = std::string_view(lang).substr(0, std::string_view(lang).find('_'));
    GMarkupParseContext* ctx = g_markup_parse_context_new(&parser, GMarkupParseFlags(0), &c, nullptr);
    // Ending the parse also detects a document that stops too early; after a failure the texts
    // gathered so far are dropped and the next folder is tried.
    const bool parsed =
        g_markup_parse_context_parse(ctx, text, gssize(len), nullptr) && g_markup_parse_context_end_parse(ctx, nullptr);
    g_markup_parse_context_free(ctx);
    g_free(text);
    if (!parsed) continue;
    // The full language wins, then its base, then the comment without a language. A file with none
    // of them leaves the search to the next folder.
    for (std::string* found : {&c.exact, &c.partial, &c.plain}) {
      if (!found->empty()) return *found;
    }
  }
  return std::nullopt;
}

}  // namespace

// The map compares ctype and s by address, so ctype must be interned and s must never go away. The
// result is interned too: it stays valid and the caller does not free it.
const char* typeDescription(const char* ctype, const shellwindow::NativeStrings& s) {
  static std::mutex mu;
  // By interned type and the language's table, both of the program's life.
  static auto* names = new std::map<std::pair<const shellwindow::NativeStrings*, const char*>, const char*>;
  const auto key = std::make_pair(&s, ctype);
  {
    std::lock_guard lock(mu);
    if (auto it = names->find(key); it != names->end()) return it->second;
  }
  const char* out = nullptr;
  // The lock is not held while files are read. Two threads may therefore work out the same name at
  // once; emplace keeps the first entry, and equal texts intern to the same pointer.
  if (auto comment = databaseComment(ctype, s.MimeLanguage)) {
    out = g_intern_string(comment->c_str());
  } else {
    gchar* d = g_content_type_get_description(ctype);
    out = g_intern_string(d != nullptr ? d : ctype);
    g_free(d);
  }
  std::lock_guard lock(mu);
  names->emplace(key, out);
  return out;
}

// The key orders descriptions by the locale's rules with a plain strcmp, so a sort need not
// collate the texts at each comparison. The description must be interned, since the map looks it
// up by address.
const char* typeSortKey(const char* description) {
  static std::mutex mu;
  static auto* keys = new std::unordered_map<const char*, const char*>;  // by interned description
  {
    std::lock_guard lock(mu);
    if (auto it = keys->find(description); it != keys->end()) return it->second;
  }
  gchar* k = g_utf8_collate_key(description, -1);
  const char* key = g_intern_string(k);
  g_free(k);
  std::lock_guard lock(mu);
  keys->emplace(description, key);
  return key;
}

void addViewMenu(GtkWidget* menu, const shellwindow::NativeStrings& s, int64_t mode,
                 std::function<void(int64_t)> pick) {
  GtkWidget* view = gtk_menu_item_new_with_label(s.MenuView.c_str());
  GtkWidget* sub = gtk_menu_new();
  // One heap copy serves all the items and belongs to the submenu, which deletes it when its data
  // is cleared.
  auto* shared = new std::function<void(int64_t)>(std::move(pick));
  g_object_set_data_full(G_OBJECT(sub), "zandoric-pick", shared,
                         [](gpointer p) { delete static_cast<std::function<void(int64_t)>*>(p); });
  // The menu offers three of the modes; any other shows as Icons.
  namespace vm = shellwindow::view_mode;
  const int64_t shown = mode == vm::kDetails || mode == vm::kList ? mode : vm::kIcons;
  const std::pair<const std::string*, int64_t> views[] = {
      {&s.ViewDetails, vm::kDetails}, {&s.ViewList, vm::kList}, {&s.ViewIcons, vm::kIcons}};
  for (const auto& [label, m] : views) {
    GtkWidget* item = gtk_check_menu_item_new_with_label(label->c_str());
    gtk_check_menu_item_set_draw_as_radio(GTK_CHECK_MENU_ITEM(item), TRUE);
    // Setting the tick emits activate, so it must come before the handler is connected; otherwise
    // building the menu would already call pick.
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), m == shown);
    g_object_set_data(G_OBJECT(item), "zandoric-mode", GINT_TO_POINTER(int(m)));
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* it, gpointer fn) {
                       const int64_t picked = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(it), "zandoric-mode"));
                       (*static_cast<std::function<void(int64_t)>*>(fn))(picked);
                     }),
                     shared);
    gtk_menu_shell_append(GTK_MENU_SHELL(sub), item);
  }
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(view), sub);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), view);
}

}  // namespace zandoric::window
