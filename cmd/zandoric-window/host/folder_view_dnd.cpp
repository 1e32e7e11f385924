/*
 * Turns GTK's drag signals on the two item lists into calls on one shared set of host callbacks.
 * As a target, a list picks the destination folder on each motion, fixes it on the context at the
 * drop, asks for the data, and sorts the URIs when they arrive before handing the local ones to
 * the host. As a source, it answers with the selected URIs. The tree also holds back a plain press
 * on a multiple selection, which then ends either as a drag or as a click.
 */
#include "cmd/zandoric-window/host/folder_view_dnd.h"

#include <memory>
#include <utility>

#include "platform/host.h"

namespace zandoric::window {
namespace {

constexpr guint kURIList = 1;

// Used for sources, targets and the drag begun by hand alike, so the info value that onGet checks
// is the same in each.
GtkTargetEntry uriTargets[] = {{const_cast<gchar*>("text/uri-list"), 0, kURIList}};

// One record serves both lists. The tree pointer tells the helpers whether a widget takes the tree
// view calls or the icon view ones.
struct Shared {
  DragAndDropHost host;
  GtkWidget* tree = nullptr;
  GtkWidget* icons = nullptr;
};

Shared* sharedOf(GtkWidget* w) { return static_cast<Shared*>(g_object_get_data(G_OBJECT(w), "zandoric-dnd")); }

// The model row under a point of w (widget coordinates), or null.
GtkTreePath* rowAt(Shared& s, GtkWidget* w, gint x, gint y) {
  // The caller owns the path returned and must free it.
  GtkTreePath* path = nullptr;
  if (w == s.tree) {
    GtkTreeViewDropPosition pos;
    if (!gtk_tree_view_get_dest_row_at_pos(GTK_TREE_VIEW(w), x, y, &path, &pos)) return nullptr;
  } else {
    GtkIconViewDropPosition pos;
    if (!gtk_icon_view_get_dest_item_at_pos(GTK_ICON_VIEW(w), x, y, &path, &pos)) return nullptr;
  }
  return path;
}

bool rowSelected(Shared& s, GtkWidget* w, GtkTreePath* path) {
  if (w == s.tree) return gtk_tree_selection_path_is_selected(gtk_tree_view_get_selection(GTK_TREE_VIEW(w)), path);
  return gtk_icon_view_path_is_selected(GTK_ICON_VIEW(w), path);
}

// A null path clears the highlight.
void highlight(Shared& s, GtkWidget* w, GtkTreePath* path) {
  if (w == s.tree) {
    gtk_tree_view_set_drag_dest_row(GTK_TREE_VIEW(w), path, GTK_TREE_VIEW_DROP_INTO_OR_AFTER);
  } else {
    gtk_icon_view_set_drag_dest_item(GTK_ICON_VIEW(w), path, GTK_ICON_VIEW_DROP_INTO);
  }
}

// Where a drop at the point goes: the folder row under it (unless that row is part of what
// this very list drags), else the folder shown; the row to highlight comes with it.
std::string targetAt(Shared& s, GtkWidget* w, GdkDragContext* ctx, gint x, gint y, GtkTreePath** row) {
  *row = nullptr;
  // The path passes to the caller through row only when a folder row is the target; otherwise it
  // is freed here. With folders A and B selected and dragged within one list, a point over A gives
  // the folder shown, not A. The same point under a drag from the other list or another program
  // gives A, since the source widget differs.
  if (GtkTreePath* p = rowAt(s, w, x, y)) {
    const bool dragged = gtk_drag_get_source_widget(ctx) == w && rowSelected(s, w, p);
    if (auto folder = dragged ? std::nullopt : s.host.folderRow(p)) {
      *row = p;
      return *folder;
    }
    gtk_tree_path_free(p);
  }
  return s.host.folder();
}

// Affects only the feedback during the drag; DropMode decides what is done. An offer of exactly
// copy or move wins, then the suggested action, then move before copy. Copy, move and link offered
// with link suggested shows move; link alone gives 0, a refusal.
GdkDragAction shownAction(GdkDragContext* ctx) {
  const GdkDragAction offered = gdk_drag_context_get_actions(ctx);
  if (offered == GDK_ACTION_COPY || offered == GDK_ACTION_MOVE) return offered;
  const GdkDragAction suggested = gdk_drag_context_get_suggested_action(ctx);
  if ((suggested & (GDK_ACTION_COPY | GDK_ACTION_MOVE)) != 0) return suggested;
  if ((offered & GDK_ACTION_MOVE) != 0) return GDK_ACTION_MOVE;
  if ((offered & GDK_ACTION_COPY) != 0) return GDK_ACTION_COPY;
  return GdkDragAction(0);
}

gboolean onMotion(GtkWidget* w, GdkDragContext* ctx, gint x, gint y, guint time, gpointer) {
  Shared& s = *sharedOf(w);
  if (gtk_drag_dest_find_target(w, ctx, nullptr) == GDK_NONE || s.host.folder().empty()) {
    gdk_drag_status(ctx, GdkDragAction(0), time);
    return TRUE;
  }
  GtkTreePath* row = nullptr;
  (void)targetAt(s, w, ctx, x, y, &row);
  // A null row clears the mark left by an earlier motion.
  highlight(s, w, row);
  if (row != nullptr) gtk_tree_path_free(row);
  gdk_drag_status(ctx, shownAction(ctx), time);
  return TRUE;
}

void onLeave(GtkWidget* w, GdkDragContext*, guint, gpointer) { highlight(*sharedOf(w), w, nullptr); }

// The data comes later, in onReceived, so every path here either finishes the drag or requests the
// data.
gboolean onDrop(GtkWidget* w, GdkDragContext* ctx, gint x, gint y, guint time, gpointer) {
  Shared& s = *sharedOf(w);
  GdkAtom target = gtk_drag_dest_find_target(w, ctx, nullptr);
  if (target == GDK_NONE || s.host.folder().empty()) {
    gtk_drag_finish(ctx, FALSE, FALSE, time);
    return TRUE;
  }
  GtkTreePath* row = nullptr;
  std::string folder = targetAt(s, w, ctx, x, y, &row);
  if (row != nullptr) gtk_tree_path_free(row);
  highlight(s, w, nullptr);
  // Kept on the context because the folder shown may change before the data arrives, and
  // onReceived ignores its coordinates. The context owns the copy.
  g_object_set_data_full(G_OBJECT(ctx), "zandoric-drop-folder", g_strdup(folder.c_str()), g_free);
  gtk_drag_get_data(w, ctx, target, time);
  return TRUE;
}

void onReceived(GtkWidget* w, GdkDragContext* ctx, gint, gint, GtkSelectionData* sel, guint, guint time, gpointer) {
  Shared& s = *sharedOf(w);
  const auto* folder = static_cast<const gchar*>(g_object_get_data(G_OBJECT(ctx), "zandoric-drop-folder"));
  if (folder == nullptr) {
    gtk_drag_finish(ctx, FALSE, FALSE, time);
    return;
  }
  // Data that holds no URIs gives null, which leaves the lists empty and finishes the drag as
  // failed.
  gchar** uris = sel != nullptr ? gtk_selection_data_get_uris(sel) : nullptr;
  std::vector<std::string> offered;
  for (gchar** u = uris; u != nullptr && *u != nullptr; ++u) offered.emplace_back(*u);
  g_strfreev(uris);
  std::vector<std::string> refused;
  std::vector<std::string> local = LocalFileURIs(std::move(offered), refused);
  // A mixed drop is not refused whole: with two local files and one web address, the address is
  // reported and the two files still go in.
  if (!refused.empty()) s.host.error(RefusedURIsText(s.host.strings().DropNotLocal, refused, s.host.strings()));
  // The files are moved here, by this program: the source is never asked to delete.
  gtk_drag_finish(ctx, !local.empty(), FALSE, time);
  if (!local.empty()) s.host.drop(std::move(local), folder, DropMode(gdk_drag_context_get_actions(ctx)));
}

void onGet(GtkWidget* w, GdkDragContext*, GtkSelectionData* sel, guint info, guint, gpointer) {
  if (info != kURIList) return;
  Shared& s = *sharedOf(w);
  // The list must outlive uris, which only borrows its strings and needs a null at the end.
  std::vector<std::string> list = s.host.selectedURIs();
  std::vector<gchar*> uris;
  for (auto& u : list) uris.push_back(u.data());
  uris.push_back(nullptr);
  gtk_selection_data_set_uris(sel, uris.data());
}

// The list never removes rows for a drop elsewhere: the folder's monitor shows what went.
void onDelete(GtkWidget* w, GdkDragContext*, gpointer) { g_signal_stop_emission_by_name(w, "drag-data-delete"); }

// A press on one of several selected rows keeps them all selected, so that they can be
// dragged together: the tree would select that row alone at once. The press is held here;
// a move past the drag threshold starts the drag of the selection, a release without one
// selects the row alone, as the tree's own click does.
struct HeldPress {
  // Owned; null means that no press is held.
  GtkTreePath* path = nullptr;
  // In bin window coordinates, as the button event gives them.
  int x = 0, y = 0;
};

HeldPress& held(GtkWidget* w) {
  auto* h = static_cast<HeldPress*>(g_object_get_data(G_OBJECT(w), "zandoric-held-press"));
  if (h == nullptr) {
    h = new HeldPress;
    g_object_set_data_full(G_OBJECT(w), "zandoric-held-press", h, [](gpointer p) {
      auto* hp = static_cast<HeldPress*>(p);
      if (hp->path != nullptr) gtk_tree_path_free(hp->path);
      delete hp;
    });
  }
  return *h;
}

// Clears only the path: onTreeMotion still reads x and y afterwards.
void letGo(HeldPress& h) {
  if (h.path != nullptr) gtk_tree_path_free(h.path);
  h.path = nullptr;
}

// FALSE leaves the press to the tree, TRUE keeps it from the tree. With rows 2, 3 and 5 selected,
// a plain press on 3 is held, while one on 7 selects 7 and goes on to the tree.
gboolean onTreePress(GtkWidget* w, GdkEventButton* e, gpointer) {
  HeldPress& h = held(w);
  letGo(h);
  if (e->type != GDK_BUTTON_PRESS || e->button != GDK_BUTTON_PRIMARY) return FALSE;
  if ((e->state & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0) return FALSE;
  auto* tv = GTK_TREE_VIEW(w);
  // Presses outside the rows' window, such as on the headers, have coordinates that don't fit the
  // row lookup.
  if (e->window != gtk_tree_view_get_bin_window(tv)) return FALSE;
  GtkTreeSelection* sel = gtk_tree_view_get_selection(tv);
  GtkTreePath* path = nullptr;
  if (!gtk_tree_view_get_path_at_pos(tv, int(e->x), int(e->y), &path, nullptr, nullptr, nullptr)) return FALSE;
  if (!gtk_tree_selection_path_is_selected(sel, path)) {
    // A press on a row not selected selects it first, as a file manager's does: the tree
    // would start a rubber band from it, and the row could never be dragged without a
    // click before.
    gtk_tree_view_set_cursor(tv, path, nullptr, FALSE);
    gtk_tree_path_free(path);
    return FALSE;
  }
  // A single selected row needs no holding: the tree's own drag source carries it.
  if (gtk_tree_selection_count_selected_rows(sel) < 2) {
    gtk_tree_path_free(path);
    return FALSE;
  }
  h.path = path;
  h.x = int(e->x);
  h.y = int(e->y);
  // The tree never sees the held press, so it would not take the focus itself.
  gtk_widget_grab_focus(w);
  return TRUE;
}

gboolean onTreeMotion(GtkWidget* w, GdkEventMotion* e, gpointer) {
  HeldPress& h = held(w);
  if (h.path == nullptr) return FALSE;
  // Below the threshold the motion is swallowed too, as the tree knows of no press.
  if (!gtk_drag_check_threshold(w, h.x, h.y, int(e->x), int(e->y))) return TRUE;
  // Let go before the drag begins, so that a later release is not taken for a click.
  letGo(h);
  GtkTargetList* list = gtk_target_list_new(uriTargets, 1);
  int wx = 0, wy = 0;
  // The drag starts from where the button went down, and GTK wants that point in widget
  // coordinates.
  gtk_tree_view_convert_bin_window_to_widget_coords(GTK_TREE_VIEW(w), h.x, h.y, &wx, &wy);
  gtk_drag_begin_with_coordinates(w, list, GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_MOVE), GDK_BUTTON_PRIMARY,
                                  reinterpret_cast<GdkEvent*>(e), wx, wy);
  gtk_target_list_unref(list);
  return TRUE;
}

gboolean onTreeRelease(GtkWidget* w, GdkEventButton*, gpointer) {
  HeldPress& h = held(w);
  if (h.path == nullptr) return FALSE;
  gtk_tree_view_set_cursor(GTK_TREE_VIEW(w), h.path, nullptr, FALSE);
  letGo(h);
  return TRUE;
}

void attach(GtkWidget* w, std::shared_ptr<Shared> s) {
  // Each list holds the record; the handlers read it through the plain pointer.
  g_object_set_data_full(G_OBJECT(w), "zandoric-dnd-holder", new std::shared_ptr<Shared>(s),
                         [](gpointer p) { delete static_cast<std::shared_ptr<Shared>*>(p); });
  g_object_set_data(G_OBJECT(w), "zandoric-dnd", s.get());
  const auto actions = GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_MOVE);
  if (GTK_IS_TREE_VIEW(w)) {
    gtk_tree_view_enable_model_drag_source(GTK_TREE_VIEW(w), GDK_BUTTON1_MASK, uriTargets, 1, actions);
    // Connected ahead of the tree's own handlers, so that returning TRUE stops them.
    g_signal_connect(w, "button-press-event", G_CALLBACK(onTreePress), nullptr);
    g_signal_connect(w, "motion-notify-event", G_CALLBACK(onTreeMotion), nullptr);
    g_signal_connect(w, "button-release-event", G_CALLBACK(onTreeRelease), nullptr);
  } else {
    gtk_icon_view_enable_model_drag_source(GTK_ICON_VIEW(w), GDK_BUTTON1_MASK, uriTargets, 1, actions);
  }
  // No defaults: the handlers below must themselves give the status, the highlight, the data
  // request and the finish.
  gtk_drag_dest_set(w, GtkDestDefaults(0), uriTargets, 1, actions);
  // Runs after the widget's own handler, so the URIs set here are what stands.
  g_signal_connect_after(w, "drag-data-get", G_CALLBACK(onGet), nullptr);
  // Runs before the widget's own handler, which it keeps from deleting the dragged rows.
  g_signal_connect(w, "drag-data-delete", G_CALLBACK(onDelete), nullptr);
  g_signal_connect(w, "drag-motion", G_CALLBACK(onMotion), nullptr);
  g_signal_connect(w, "drag-leave", G_CALLBACK(onLeave), nullptr);
  g_signal_connect(w, "drag-drop", G_CALLBACK(onDrop), nullptr);
  g_signal_connect(w, "drag-data-received", G_CALLBACK(onReceived), nullptr);
}

}  // namespace

std::vector<std::string> LocalFileURIs(std::vector<std::string> uris, std::vector<std::string>& refused) {
  std::vector<std::string> local;
  for (std::string& u : uris) {
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(u.c_str(), &host, nullptr);
    const bool here = path != nullptr && platform::LocalURIHost(host != nullptr ? host : "");
    g_free(path);
    g_free(host);
    (here ? local : refused).push_back(std::move(u));
  }
  return local;
}

std::string RefusedURIsText(const std::string& format, const std::vector<std::string>& refused,
                            const shellwindow::NativeStrings& s) {
  constexpr size_t kShown = 3;
  constexpr glong kLongest = 120;  // characters of one URI shown
  std::string list;
  for (size_t i = 0; i < refused.size() && i < kShown; ++i) {
    // From outside: made valid UTF-8 on one line, and cut short.
    gchar* valid = g_utf8_make_valid(refused[i].c_str(), gssize(refused[i].size()));
    std::string one;
    // Counts characters, not bytes, so a cut never splits a UTF-8 sequence.
    glong n = 0;
    for (const gchar* p = valid; *p != '\0' && n < kLongest; p = g_utf8_next_char(p), ++n) {
      const gunichar c = g_utf8_get_char(p);
      if (g_unichar_iscntrl(c)) {
        one += '?';
      } else {
        one.append(p, size_t(g_utf8_next_char(p) - p));
      }
    }
    // Exactly 120 characters stay whole; 121 become 120 and the ellipsis.
    if (g_utf8_strlen(valid, -1) > kLongest) one += "…";
    g_free(valid);
    list += (i ? ", " : "") + one;
  }
  // Five refused URIs give three shown and a count of 2.
  if (refused.size() > kShown) {
    list += " " + shellwindow::FillText(s.AndMore, std::to_string(refused.size() - kShown));
  }
  return shellwindow::FillText(format, list);
}

// Compares the whole mask, not single bits: copy and move together, or no action, give kByVolume.
TransferMode DropMode(GdkDragAction offered) {
  if (offered == GDK_ACTION_COPY) return TransferMode::kCopy;
  if (offered == GDK_ACTION_MOVE) return TransferMode::kMove;
  return TransferMode::kByVolume;
}

void AttachDragAndDrop(GtkWidget* tree, GtkWidget* icons, DragAndDropHost host) {
  // After the return only the two widgets hold the record, so it goes with the last of them.
  auto s = std::make_shared<Shared>();
  s->host = std::move(host);
  s->tree = tree;
  s->icons = icons;
  attach(tree, s);
  attach(icons, s);
}

}  // namespace zandoric::window
