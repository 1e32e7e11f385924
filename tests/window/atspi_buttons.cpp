// A plain GTK window of N buttons ("Кнопка 1" ...), the yardstick of the accessibility
// tests and benchmark: what GTK's own widgets give a screen reader. A click renames the
// button ("Нажата N").
//   zandoric_atspi_buttons N

#include <gtk/gtk.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const int n = argc > 1 ? std::atoi(argv[1]) : 3;
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), "atspi buttons");
  GtkWidget* grid = gtk_grid_new();
  gtk_container_add(GTK_CONTAINER(win), grid);
  for (int i = 1; i <= n; ++i) {
    GtkWidget* b = gtk_button_new_with_label(("Кнопка " + std::to_string(i)).c_str());
    g_signal_connect(b, "clicked", G_CALLBACK(+[](GtkButton* button, gpointer index) {
                       gtk_button_set_label(button, ("Нажата " + std::to_string(GPOINTER_TO_INT(index))).c_str());
                     }),
                     GINT_TO_POINTER(i));
    gtk_grid_attach(GTK_GRID(grid), b, (i - 1) % 13, (i - 1) / 13, 1, 1);
  }
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}
