// zandoric-window-bare: a GTK 3 program that maps one undecorated window and nothing else,
// the baseline of bench/window/start.sh. Prints "mapped_ms=N" (from the start of main to the
// window's map event) and ends.

#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>

namespace {

std::chrono::steady_clock::time_point g_start;

gboolean onMap(GtkWidget*, GdkEvent*, gpointer) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - g_start);
  std::printf("mapped_ms=%lld\n", static_cast<long long>(ms.count()));
  std::fflush(stdout);
  gtk_main_quit();
  return FALSE;
}

}  // namespace

int main() {
  g_start = std::chrono::steady_clock::now();
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(win), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(win), 1000, 660);
  gtk_container_add(GTK_CONTAINER(win), gtk_drawing_area_new());
  g_signal_connect(win, "map-event", G_CALLBACK(onMap), nullptr);
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}
