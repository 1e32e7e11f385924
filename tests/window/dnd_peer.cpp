// Another program's side of drag and drop for the folder view's tests: a plain GTK window
// that is either a drop target reading text/uri-list or a drag source offering it.
//
//   zandoric_dnd_peer target READY OUT    a drop writes "ACTION\nURI\n..." to OUT
//   zandoric_dnd_peer source READY URI... a drag from the window offers the URIs
//
// Both place the window at 1380,100 (200 x 200) and, once it is on screen, write its origin,
// size and X window id ("x y w h id") to READY. Files are written whole under a temporary name, then
// renamed, so that a reader never sees half of one.

#include <gdk/gdkx.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<std::string> offered;
const char* outPath = nullptr;

void writeWhole(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp";
  g_file_set_contents(tmp.c_str(), text.data(), gssize(text.size()), nullptr);
  g_rename(tmp.c_str(), path.c_str());
}

const char* actionName(GdkDragAction a) {
  switch (a) {
    case GDK_ACTION_COPY: return "copy";
    case GDK_ACTION_MOVE: return "move";
    case GDK_ACTION_LINK: return "link";
    default: return "none";
  }
}

GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 1}};

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s target READY OUT | source READY URI...\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  static std::string ready = argv[2];
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), mode == "target" ? "dnd target" : "dnd source");
  gtk_window_set_default_size(GTK_WINDOW(win), 200, 200);
  gtk_window_move(GTK_WINDOW(win), 1380, 100);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(win), box);
  const auto actions = GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_MOVE);
  if (mode == "target") {
    outPath = argv[3];
    gtk_drag_dest_set(box, GTK_DEST_DEFAULT_ALL, targets, 1, actions);
    g_signal_connect(
        box, "drag-data-received",
        G_CALLBACK(+[](GtkWidget*, GdkDragContext* ctx, gint, gint, GtkSelectionData* sel, guint, guint, gpointer) {
          std::string text = actionName(gdk_drag_context_get_selected_action(ctx));
          text += "\n";
          gchar** uris = gtk_selection_data_get_uris(sel);
          for (gchar** u = uris; u != nullptr && *u != nullptr; ++u) text += std::string(*u) + "\n";
          g_strfreev(uris);
          writeWhole(outPath, text);
        }),
        nullptr);
  } else {
    for (int i = 3; i < argc; ++i) offered.emplace_back(argv[i]);
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, targets, 1, actions);
    g_signal_connect(box, "drag-data-get",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* sel, guint, guint, gpointer) {
                       std::vector<gchar*> uris;
                       for (auto& u : offered) uris.push_back(u.data());
                       uris.push_back(nullptr);
                       gtk_selection_data_set_uris(sel, uris.data());
                     }),
                     nullptr);
  }
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // Ready once the window is where the window manager put it: its origin after the first
  // configure that follows the map.
  g_signal_connect(win, "map-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) {
                     g_timeout_add(
                         50,
                         +[](gpointer data) {
                           auto* widget = static_cast<GtkWidget*>(data);
                           GdkWindow* gw = gtk_widget_get_window(widget);
                           if (gw == nullptr || !gdk_window_is_viewable(gw)) return gboolean(G_SOURCE_CONTINUE);
                           int x = 0, y = 0;
                           gdk_window_get_origin(gw, &x, &y);
                           writeWhole(ready, std::to_string(x) + " " + std::to_string(y) + " " +
                                                 std::to_string(gdk_window_get_width(gw)) + " " +
                                                 std::to_string(gdk_window_get_height(gw)) + " " +
                                                 std::to_string(gdk_x11_window_get_xid(gw)));
                           return gboolean(G_SOURCE_REMOVE);
                         },
                         w);
                     return FALSE;
                   }),
                   nullptr);
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}
