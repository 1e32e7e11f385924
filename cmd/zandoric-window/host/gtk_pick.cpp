// The folder picker: GTK's own file chooser in folder mode. Never the desktop portal: a
// portal hands back paths under its document store, which would all lie outside the
// project's folders.

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "cmd/zandoric-window/host/gtk_host.h"

namespace zandoric::window {
namespace {

struct Pick {
  std::function<void(std::optional<std::string>)> done;
};

void onPickResponse(GtkDialog* d, gint response, gpointer data) {
  auto* pick = static_cast<Pick*>(data);
  std::optional<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d)); name != nullptr) {
      chosen = std::string(name);
      g_free(name);
    }
  }
  // The choice is handed on before the chooser is torn down, which takes a while (its
  // folder model and monitors) and need not delay what the choice starts.
  auto done = std::move(pick->done);
  pick->done = nullptr;
  gtk_widget_hide(GTK_WIDGET(d));
  if (done) Guarded([&] { done(std::move(chosen)); });
  gtk_widget_destroy(GTK_WIDGET(d));
}

}  // namespace

// The window while no dialog of it is open; else its modal dialog, which the picker must
// sit above to be reachable at all.
GtkWindow* GtkHost::dialogOwner() {
  GtkWindow* owner = GTK_WINDOW(win_);
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l != nullptr; l = l->next) {
    GtkWindow* w = GTK_WINDOW(l->data);
    if (gtk_window_get_transient_for(w) == GTK_WINDOW(win_) && gtk_window_get_modal(w) &&
        gtk_widget_get_visible(GTK_WIDGET(w))) {
      owner = w;
      break;
    }
  }
  g_list_free(all);
  return owner;
}

void GtkHost::PickFolder(const std::string& title, const std::string& initial,
                         std::function<void(std::optional<std::string>)> done) {
  if (destroyed_ || title.find('\0') != std::string::npos) {
    done(std::nullopt);
    return;
  }
  const shellwindow::NativeStrings& t =
      shellwindow::NativeStringsFor(window_ != nullptr ? window_->opts.Language : "");
  GtkWindow* owner = dialogOwner();
  GtkWidget* d = gtk_file_chooser_dialog_new(
      title.c_str(), owner, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, t.DialogCancel.c_str(),
      GTK_RESPONSE_CANCEL, t.OpenFolder.c_str(), GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(d), TRUE);
  gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(d), TRUE);
  gtk_window_set_modal(GTK_WINDOW(d), TRUE);
  // Gone with its owner: a window that closes meanwhile never hears of the choice.
  gtk_window_set_destroy_with_parent(GTK_WINDOW(d), TRUE);
  // Without a folder to start at, GTK opens its recent files, where a typed folder cannot
  // be chosen: the home folder is the start then.
  const bool usable = !initial.empty() && initial.find('\0') == std::string::npos &&
                      g_file_test(initial.c_str(), G_FILE_TEST_IS_DIR);
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(d), usable ? initial.c_str() : g_get_home_dir());
  auto* pick = new Pick{std::move(done)};
  g_signal_connect_data(d, "response", G_CALLBACK(onPickResponse), pick,
                        [](gpointer data, GClosure*) { delete static_cast<Pick*>(data); },
                        GConnectFlags(0));
  gtk_window_present(GTK_WINDOW(d));
}

}  // namespace zandoric::window
