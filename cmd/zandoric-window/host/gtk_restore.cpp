// The restore dialog's window: a GtkWindow of its own class, transient and modal for the
// project window, its controls placed where the dialog's layout puts them. The missing-parts
// question is a message dialog answered through its response signal, so the main loop (and
// the restore's progress) goes on while it is open.

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cmd/zandoric-window/host/gtk_host.h"

namespace zandoric::window {
namespace {

using shellwindow::Rect;
using shellwindow::RestoreDialogEvents;
using shellwindow::RestoreDialogSpec;
using shellwindow::RestoreDialogView;

// The class half of WM_CLASS. The dialog shares kWindowInstance as its instance name, so this is
// what tells its window apart by WM_CLASS.
inline constexpr const char* kRestoreClass = "ZandoricRestoreDialog";
inline constexpr const char* kQuestionCaption = "Zandoric";

// The client area white, its texts dark grey; once per screen.
void installStyle() {
  // A provider added to a screen stays there, so adding one for each dialog would pile up copies
  // of the same rules. The selectors name the zandoric-restore class, which keeps the colours off
  // the other windows.
  static bool done = false;
  if (done) return;
  done = true;
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css,
                                  "window.zandoric-restore, window.zandoric-restore fixed"
                                  " { background-color: #ffffff; }\n"
                                  "window.zandoric-restore label { color: rgb(20, 20, 20); }\n",
                                  -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The screen holds its own reference to the provider by now; this gives up the one from
  // gtk_css_provider_new.
  g_object_unref(css);
}

// Puts w at r, in the coordinates of the fixed container. The size is held at 1 or more because
// GTK reads -1 as "no size set": a collapsed rectangle of 0 by -1 becomes a 1 by 1 widget instead
// of one at its natural size.
void place(GtkFixed* fixed, GtkWidget* w, const Rect& r) {
  gtk_widget_set_size_request(w, std::max(1, r.Width()), std::max(1, r.Height()));
  gtk_fixed_put(fixed, w, r.left, r.top);
}

// A label that never asks for more than its place: a long text (an error with a path)
// wraps or ends in "…" instead of widening the dialog.
GtkWidget* newLabel(const std::string& text) {
  GtkWidget* l = gtk_label_new(text.c_str());
  gtk_label_set_xalign(GTK_LABEL(l), 0);
  gtk_label_set_yalign(GTK_LABEL(l), 0);
  // Keeps the natural width to about one character, so the width comes from the size request set
  // in place() or from the box around the label, not from the text.
  gtk_label_set_max_width_chars(GTK_LABEL(l), 1);
  return l;
}

// What one question dialog carries to onAnswer. The signal connection owns it, and answer is empty
// once it has been used.
struct Question {
  std::function<void(bool)> answer;
};

// The logic drives the dialog through the setters, and what the user does goes back through
// events_. The GTK window and this object can end in either order: if the window goes first, with
// its parent, onDestroy clears win_ and the setters turn into no-ops; if the object goes first,
// the destructor detaches the handlers that could still fire and destroys the window. Changes the
// logic makes to the list run under quiet_, so they don't come back to it as the user's
// selections.
class GtkRestoreView final : public RestoreDialogView {
 public:
  GtkRestoreView(GtkWindow* parent, const RestoreDialogSpec& spec, RestoreDialogEvents& events) : events_(events) {
    installStyle();
    win_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_window_set_wmclass(GTK_WINDOW(win_), kWindowInstance, kRestoreClass);
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_style_context_add_class(gtk_widget_get_style_context(win_), "zandoric-restore");
    gtk_window_set_title(GTK_WINDOW(win_), spec.title.c_str());
    gtk_window_set_transient_for(GTK_WINDOW(win_), parent);
    gtk_window_set_modal(GTK_WINDOW(win_), TRUE);
    // Closing the project window therefore destroys this window while the view object lives on;
    // onDestroy takes note of it.
    gtk_window_set_destroy_with_parent(GTK_WINDOW(win_), TRUE);
    gtk_window_set_type_hint(GTK_WINDOW(win_), GDK_WINDOW_TYPE_HINT_DIALOG);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(win_), TRUE);
    gtk_window_set_resizable(GTK_WINDOW(win_), FALSE);
    gtk_window_set_position(GTK_WINDOW(win_), GTK_WIN_POS_NONE);

    const auto& l = spec.layout;
    GtkWidget* fixed = gtk_fixed_new();
    // A window that can't be resized takes its size from what its content requests, so this
    // request is what fixes the dialog's size.
    gtk_widget_set_size_request(fixed, spec.bounds.Width(), spec.bounds.Height());
    gtk_container_add(GTK_CONTAINER(win_), fixed);
    auto* fx = GTK_FIXED(fixed);

    header_ = newLabel(spec.prompt);
    GtkWidget* header = header_;
    gtk_label_set_ellipsize(GTK_LABEL(header), PANGO_ELLIPSIZE_END);
    place(fx, header, l.header);

    // One text column in a flat list: a row's index here is the number that SelectRow takes and
    // OnSelectionChanged reports.
    store_ = gtk_list_store_new(1, G_TYPE_STRING);
    list_ = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store_));
    g_object_unref(store_);  // the view holds it
    gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(list_), FALSE);
    gtk_tree_view_set_enable_search(GTK_TREE_VIEW(list_), FALSE);
    GtkCellRenderer* cell = gtk_cell_renderer_text_new();
    // With horizontal scrolling off, the scrolled window has to be as wide as its content asks.
    // Cells that end in "…" ask for little, so a long row can't push the box beyond its place.
    g_object_set(cell, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
    // "text", never "markup": names and labels from the catalogue are shown as they are.
    GtkTreeViewColumn* col = gtk_tree_view_column_new_with_attributes("", cell, "text", 0, nullptr);
    gtk_tree_view_column_set_expand(col, TRUE);
    gtk_tree_view_append_column(GTK_TREE_VIEW(list_), col);
    listBox_ = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(listBox_), GTK_SHADOW_IN);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(listBox_), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_container_add(GTK_CONTAINER(listBox_), list_);
    place(fx, listBox_, l.list);

    details_ = newLabel("");
    gtk_label_set_selectable(GTK_LABEL(details_), TRUE);
    gtk_label_set_line_wrap(GTK_LABEL(details_), TRUE);
    // Breaks inside a word when the word alone is wider than the line, as a long path without
    // spaces can be.
    gtk_label_set_line_wrap_mode(GTK_LABEL(details_), PANGO_WRAP_WORD_CHAR);
    GtkWidget* detailsBox = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(detailsBox), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_container_add(GTK_CONTAINER(detailsBox), details_);
    place(fx, detailsBox, l.details);

    progress_ = gtk_progress_bar_new();
    place(fx, progress_, l.progress);

    status_ = newLabel(spec.status);
    gtk_label_set_line_wrap(GTK_LABEL(status_), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(status_), PANGO_WRAP_WORD_CHAR);
    // Wrapping, the limit of two lines and the ellipsis work together: a status too long for two
    // lines ends in "…" on the second.
    gtk_label_set_lines(GTK_LABEL(status_), 2);
    gtk_label_set_ellipsize(GTK_LABEL(status_), PANGO_ELLIPSIZE_END);
    place(fx, status_, l.status);

    restore_ = gtk_button_new_with_label(spec.restoreText.c_str());
    // Has to come before gtk_window_set_default below, which accepts only a widget that can be the
    // default.
    gtk_widget_set_can_default(restore_, TRUE);
    place(fx, restore_, l.restore);
    close_ = gtk_button_new_with_label(spec.closeText.c_str());
    place(fx, close_, l.close);
    gtk_window_set_default(GTK_WINDOW(win_), restore_);

    // Connected once all the widgets exist, so no handler meets a half-built view. The selection
    // is an object of its own, not part of win_'s handlers, which is why it is disconnected
    // separately in the destructor and in onDestroy.
    g_signal_connect(win_, "destroy", G_CALLBACK(onDestroy), this);
    g_signal_connect(win_, "delete-event", G_CALLBACK(onDelete), this);
    g_signal_connect(win_, "key-press-event", G_CALLBACK(onKey), this);
    g_signal_connect(gtk_tree_view_get_selection(GTK_TREE_VIEW(list_)), "changed", G_CALLBACK(onSelection), this);
    g_signal_connect(list_, "row-activated", G_CALLBACK(onRowActivated), this);
    g_signal_connect(restore_, "clicked", G_CALLBACK(onRestore), this);
    g_signal_connect(close_, "clicked", G_CALLBACK(onClose), this);

    gtk_window_set_default_size(GTK_WINDOW(win_), spec.bounds.Width(), spec.bounds.Height());
    gtk_window_move(GTK_WINDOW(win_), spec.bounds.left, spec.bounds.top);
    gtk_widget_show_all(win_);
  }

  ~GtkRestoreView() override {
    // Set before anything is torn down: the handlers on the list and the buttons stay connected,
    // and this flag keeps them from calling events_ if the teardown sets one off.
    dying_ = true;
    if (win_ != nullptr) {
      GtkWidget* w = std::exchange(win_, nullptr);
      // Takes off onDestroy too, so destroying the window below doesn't call back into this
      // object.
      g_signal_handlers_disconnect_by_data(w, this);
      g_signal_handlers_disconnect_by_data(gtk_tree_view_get_selection(GTK_TREE_VIEW(list_)), this);
      gtk_widget_destroy(w);  // the question and a picker above it go with it
    }
  }

  void Raise() override {
    if (win_ == nullptr) return;
    gtk_widget_show(win_);
    gtk_window_present(GTK_WINDOW(win_));
    gtk_widget_grab_focus(list_);
  }

  void SetRows(const std::vector<std::string>& rows) override {
    if (win_ == nullptr) return;
    // Clearing the store drops a selected row and so emits "changed"; without quiet_ the logic
    // would hear of a selection the user never made.
    quiet_ = true;
    gtk_list_store_clear(store_);
    for (const std::string& r : rows) {
      GtkTreeIter it;
      // The first -1 is the position and appends the row; the last one ends the list of column and
      // value pairs.
      gtk_list_store_insert_with_values(store_, &it, -1, 0, r.c_str(), -1);
    }
    quiet_ = false;
  }

  // A negative row clears the selection. Otherwise the cursor moves to the row, which also selects
  // it and scrolls it into view. Neither is reported through OnSelectionChanged.
  void SelectRow(int row) override {
    if (win_ == nullptr) return;
    quiet_ = true;
    GtkTreeSelection* sel = gtk_tree_view_get_selection(GTK_TREE_VIEW(list_));
    if (row < 0) {
      gtk_tree_selection_unselect_all(sel);
    } else {
      GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
      gtk_tree_view_set_cursor(GTK_TREE_VIEW(list_), path, nullptr, FALSE);
      gtk_tree_path_free(path);
    }
    quiet_ = false;
  }

  void SetDetails(const std::string& text) override {
    if (win_ != nullptr) gtk_label_set_text(GTK_LABEL(details_), text.c_str());
  }
  void SetStatus(const std::string& text) override {
    if (win_ != nullptr) gtk_label_set_text(GTK_LABEL(status_), text.c_str());
  }
  void SetProgress(int percent) override {
    // The fraction runs from 0 to 1, so 45 becomes 0.45. The divisor has to be a double: in whole
    // numbers, 45 / 100 would be 0.
    if (win_ != nullptr) gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(progress_), percent / 100.0);
  }
  void EnableList(bool on) override {
    // Acts on the scrolled box; the list inside becomes insensitive with it.
    if (win_ != nullptr) gtk_widget_set_sensitive(listBox_, on);
  }
  void EnableRestore(bool on) override {
    if (win_ != nullptr) gtk_widget_set_sensitive(restore_, on);
  }
  void SetCloseText(const std::string& text) override {
    if (win_ != nullptr) gtk_button_set_label(GTK_BUTTON(close_), text.c_str());
  }
  void SetFixedTexts(const std::string& title, const std::string& prompt, const std::string& restoreText) override {
    if (win_ == nullptr) return;
    gtk_window_set_title(GTK_WINDOW(win_), title.c_str());
    gtk_label_set_text(GTK_LABEL(header_), prompt.c_str());
    gtk_button_set_label(GTK_BUTTON(restore_), restoreText.c_str());
  }

  // Returns at once; the answer comes later from onAnswer. If the window is already gone, or the
  // dialog is destroyed along with it, answer is never called, so the caller must not count on
  // hearing back.
  void AskPartial(const std::string& text, std::function<void(bool)> answer) override {
    if (win_ == nullptr) return;
    // The text is passed as an argument to "%s", so a percent sign in it is shown and not read as
    // a format.
    GtkWidget* q =
        gtk_message_dialog_new(GTK_WINDOW(win_), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                               GTK_MESSAGE_WARNING, GTK_BUTTONS_YES_NO, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(q), kQuestionCaption);
    // No is both the default and the focused button, so an Enter pressed by reflex declines.
    gtk_dialog_set_default_response(GTK_DIALOG(q), GTK_RESPONSE_NO);
    if (GtkWidget* no = gtk_dialog_get_widget_for_response(GTK_DIALOG(q), GTK_RESPONSE_NO)) {
      gtk_widget_grab_focus(no);
    }
    // Freed by the connection's destroy notifier, whether the question was answered or simply went
    // away with its parent.
    auto* data = new Question{std::move(answer)};
    g_signal_connect_data(
        q, "response", G_CALLBACK(onAnswer), data, [](gpointer d, GClosure*) { delete static_cast<Question*>(d); },
        GConnectFlags(0));
    gtk_widget_show_all(q);
    if (GtkWidget* no = gtk_dialog_get_widget_for_response(GTK_DIALOG(q), GTK_RESPONSE_NO)) {
      gtk_widget_grab_focus(no);
    }
  }

 private:
  // Each handler hands the event on last: the dialog's logic may destroy this view in it.
  static void onDestroy(GtkWidget*, gpointer self) {
    auto* v = static_cast<GtkRestoreView*>(self);
    // The list still exists at this point, as GTK runs connected "destroy" handlers before its own
    // teardown. Disconnecting now keeps that teardown from reporting a selection change.
    g_signal_handlers_disconnect_by_data(gtk_tree_view_get_selection(GTK_TREE_VIEW(v->list_)), v);
    v->win_ = nullptr;
  }
  static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* v = static_cast<GtkRestoreView*>(self);
    if (!v->dying_) Guarded([&] { v->events_.OnCancelOrClose(); });
    // TRUE stops GTK from destroying the window itself: a close request only informs the logic,
    // which decides when the view goes.
    return TRUE;
  }
  static gboolean onKey(GtkWidget*, GdkEventKey* e, gpointer self) {
    auto* v = static_cast<GtkRestoreView*>(self);
    // FALSE passes the key on, so Enter, the arrows and the rest still reach the focused widget.
    if (e->keyval != GDK_KEY_Escape || v->dying_) return FALSE;
    Guarded([&] { v->events_.OnCancelOrClose(); });
    return TRUE;
  }
  static void onSelection(GtkTreeSelection* sel, gpointer self) {
    auto* v = static_cast<GtkRestoreView*>(self);
    if (v->quiet_ || v->dying_ || v->win_ == nullptr) return;
    // Stays -1 when nothing is selected. In a flat list the path has a single index, so the third
    // row gives 2.
    int row = -1;
    GtkTreeModel* model = nullptr;
    GtkTreeIter it;
    if (gtk_tree_selection_get_selected(sel, &model, &it)) {
      GtkTreePath* path = gtk_tree_model_get_path(model, &it);
      row = gtk_tree_path_get_indices(path)[0];
      gtk_tree_path_free(path);
    }
    Guarded([&] { v->events_.OnSelectionChanged(row); });
  }
  // GTK reports Enter and a double click alike; only Enter starts the restore.
  static void onRowActivated(GtkTreeView*, GtkTreePath*, GtkTreeViewColumn*, gpointer self) {
    auto* v = static_cast<GtkRestoreView*>(self);
    GdkEvent* e = gtk_get_current_event();
    const bool key = e != nullptr && e->type == GDK_KEY_PRESS;
    // gtk_get_current_event returns a copy that the caller must free, or null when no event is
    // being handled.
    if (e != nullptr) gdk_event_free(e);
    if (!key || v->dying_) return;
    Guarded([&] { v->events_.OnRestorePressed(); });
  }
  static void onRestore(GtkButton*, gpointer self) {
    auto* v = static_cast<GtkRestoreView*>(self);
    if (!v->dying_) Guarded([&] { v->events_.OnRestorePressed(); });
  }
  static void onClose(GtkButton*, gpointer self) {
    auto* v = static_cast<GtkRestoreView*>(self);
    if (!v->dying_) Guarded([&] { v->events_.OnCancelOrClose(); });
  }
  static void onAnswer(GtkDialog* d, gint response, gpointer data) {
    auto* q = static_cast<Question*>(data);
    // Taken out of the dialog's data first, so it doesn't depend on the dialog, and emptied there
    // so that a second response does nothing. The dialog is destroyed before the call because the
    // answer may destroy the whole view.
    auto answer = std::move(q->answer);
    q->answer = nullptr;
    gtk_widget_destroy(GTK_WIDGET(d));
    // Only Yes counts as consent: No, Escape and closing the question all give false.
    if (answer) Guarded([&] { answer(response == GTK_RESPONSE_YES); });
  }

  // Held by reference, so it must outlive the view.
  RestoreDialogEvents& events_;
  // Null once the window is destroyed. The widget pointers below are borrowed from it and dangle
  // from then on, so check win_ before using them.
  GtkWidget* win_ = nullptr;
  GtkListStore* store_ = nullptr;
  GtkWidget* list_ = nullptr;
  GtkWidget* listBox_ = nullptr;
  GtkWidget* details_ = nullptr;
  GtkWidget* progress_ = nullptr;
  GtkWidget* status_ = nullptr;
  GtkWidget* restore_ = nullptr;
  GtkWidget* close_ = nullptr;
  GtkWidget* header_ = nullptr;
  bool quiet_ = false;  // a change the logic made itself
  bool dying_ = false;
};

}  // namespace

std::unique_ptr<RestoreDialogView> GtkHost::CreateRestoreDialog(const RestoreDialogSpec& spec,
                                                                RestoreDialogEvents& events) {
  // Gives null when there is no project window to sit above; the caller has to handle that.
  if (destroyed_ || win_ == nullptr) return nullptr;
  return std::make_unique<GtkRestoreView>(GTK_WINDOW(win_), spec, events);
}

// The dialogs are toplevels of their own, so they stay usable while the project window is
// insensitive. It is made sensitive before it is presented, so that its widgets can take the focus
// when it comes forward.
void GtkHost::SetInputEnabled(bool on) {
  if (destroyed_ || win_ == nullptr) return;
  gtk_widget_set_sensitive(win_, on ? TRUE : FALSE);
  if (on) gtk_window_present(GTK_WINDOW(win_));
}

}  // namespace zandoric::window
