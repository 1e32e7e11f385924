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

// Hands the choice on and closes the chooser. The choice goes first: tearing the chooser
// down (its folder models and monitors) takes a while and need not delay what the choice
// starts; the teardown itself waits for the main loop to be idle, behind the first work
// the choice posted.
void finishPick(GtkWidget* d, Pick* pick, std::optional<std::string> chosen) {
  auto done = std::move(pick->done);
  pick->done = nullptr;
  if (!done) return;  // answered already
  gtk_widget_hide(d);
  Guarded([&] { done(std::move(chosen)); });
  g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer w) -> gboolean {
        gtk_widget_destroy(GTK_WIDGET(w));
        g_object_unref(w);
        return G_SOURCE_REMOVE;
      },
      g_object_ref(d), nullptr);
}

void onPickResponse(GtkDialog* d, gint response, gpointer data) {
  std::optional<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d)); name != nullptr) {
      chosen = std::string(name);
      g_free(name);
    }
  }
  finishPick(GTK_WIDGET(d), static_cast<Pick*>(data), std::move(chosen));
}

// Enter in the location entry on an absolute path that names a folder: that folder is the
// choice at once. GTK's own handling of a typed path first queries the file and its parent
// again and only answers a quarter of a second later; anything else (a relative name, a
// path that is no folder, a file list row) is left to it.
gboolean onPickKey(GtkWidget* d, GdkEventKey* e, gpointer data) {
  if (e->keyval != GDK_KEY_Return && e->keyval != GDK_KEY_KP_Enter && e->keyval != GDK_KEY_ISO_Enter) {
    return FALSE;
  }
  if ((e->state & gtk_accelerator_get_default_mod_mask()) != 0) return FALSE;
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(d));
  if (focus == nullptr || !GTK_IS_ENTRY(focus)) return FALSE;
  const gchar* text = gtk_entry_get_text(GTK_ENTRY(focus));
  if (text == nullptr || text[0] != '/' || !g_file_test(text, G_FILE_TEST_IS_DIR)) return FALSE;
  // The same form GTK would give: its path of the typed text (no trailing or doubled "/").
  GFile* file = g_file_new_for_path(text);
  gchar* path = g_file_get_path(file);
  g_object_unref(file);
  if (path == nullptr) return FALSE;
  std::string chosen(path);
  g_free(path);
  finishPick(d, static_cast<Pick*>(data), std::move(chosen));
  return TRUE;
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
  const shellwindow::NativeStrings& t = window_ != nullptr ? window_->texts() : shellwindow::NativeStringsFor("ru");
  GtkWindow* owner = dialogOwner();
  GtkWidget* d =
      gtk_file_chooser_dialog_new(title.c_str(), owner, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, t.DialogCancel.c_str(),
                                  GTK_RESPONSE_CANCEL, t.OpenFolder.c_str(), GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(d), TRUE);
  gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(d), TRUE);
  gtk_window_set_modal(GTK_WINDOW(d), TRUE);
  // Gone with its owner: a window that closes meanwhile never hears of the choice.
  gtk_window_set_destroy_with_parent(GTK_WINDOW(d), TRUE);
  // Without a folder to start at, GTK opens its recent files, where a typed folder cannot
  // be chosen: the home folder is the start then.
  const bool usable =
      !initial.empty() && initial.find('\0') == std::string::npos && g_file_test(initial.c_str(), G_FILE_TEST_IS_DIR);
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(d), usable ? initial.c_str() : g_get_home_dir());
  auto* pick = new Pick{std::move(done)};
  g_signal_connect(d, "key-press-event", G_CALLBACK(onPickKey), pick);
  g_signal_connect_data(
      d, "response", G_CALLBACK(onPickResponse), pick,
      [](gpointer data, GClosure*) { delete static_cast<Pick*>(data); }, GConnectFlags(0));
  gtk_window_present(GTK_WINDOW(d));
}

}  // namespace zandoric::window
