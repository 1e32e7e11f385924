// zandoric-ui-bare: the window and view of zandoric-ui without its program: no catalogue, no
// journal, no bridge (the page's calls fail). Prints "dom_ready_ms=N" (from the start of main to the page's load
// finishing) and ends.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>

#include "cmd/zandoric-ui/host/page_scheme.h"

namespace {

std::chrono::steady_clock::time_point g_start;

void onLoad(WebKitWebView*, WebKitLoadEvent ev, gpointer) {
  if (ev != WEBKIT_LOAD_FINISHED) return;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - g_start);
  std::printf("dom_ready_ms=%lld\n", static_cast<long long>(ms.count()));
  std::fflush(stdout);
  gtk_main_quit();
}

}  // namespace

int main() {
  g_start = std::chrono::steady_clock::now();
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  WebKitWebContext* ctx = webkit_web_context_new();
  // No program behind the page: its calls fail as a missing file does.
  zandoric::ui::ServePage(
      ctx,
      [](WebKitURISchemeRequest* req, std::string_view, gpointer) {
        GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no bridge");
        webkit_uri_scheme_request_finish_error(req, err);
        g_error_free(err);
      },
      nullptr);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 1180, 760);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, nullptr));
  gtk_container_add(GTK_CONTAINER(win), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(onLoad), nullptr);
  gtk_widget_show_all(win);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), zandoric::ui::kPageOrigin);
  gtk_main();
  return 0;
}
