// The tabs' folder views on GTK: the window's content is an overlay of the chrome's drawing
// area and, over the chrome's content rectangle, a stack with one page per tab; each page
// holds the tab's FolderView. A drag held over a tab opens it. Also the tab menu's popup and
// the clipboard.

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cmd/zandoric-window/host/folder_view.h"
#include "cmd/zandoric-window/host/gtk_host.h"
#include "shellwindow/chrome.h"

namespace zandoric::window {
namespace {

using shellwindow::Hit;
using shellwindow::HitArea;
using shellwindow::Rect;

// How long a drag rests on a tab before the tab opens: GTK's notebooks wait as long.
constexpr guint kSpringMs = 500;

// One tab's page and its view, as the window record sees them.
class GtkTabView final : public shellwindow::TabView {
 public:
  GtkTabView(GtkWidget* stack, GtkWidget* page, std::unique_ptr<FolderView> view)
      : stack_(stack), page_(page), view_(std::move(view)) {
    g_object_ref(stack_);
    g_object_ref(page_);
  }
  ~GtkTabView() override {
    Destroy();
    view_.reset();
    g_object_unref(page_);
    g_object_unref(stack_);
  }
  GtkTabView(const GtkTabView&) = delete;
  GtkTabView& operator=(const GtkTabView&) = delete;

  FolderView& view() { return *view_; }
  // Empty once the tab's view is destroyed: what the window keeps of it then does nothing.
  std::weak_ptr<GtkTabView*> token() const { return alive_; }

  Status Browse(const std::string& folder) override { return view_->Browse(folder); }
  Status SetRect(const shellwindow::Rect& r) override { return view_->SetRect(r); }
  Result<shellwindow::ViewSetting> ReadView() override { return view_->ReadView(); }
  Status ApplyView(const shellwindow::ViewSetting& v) override { return view_->ApplyView(v); }
  Status Refresh() override { return view_->Refresh(); }
  Status SaveViewState() override { return view_->SaveViewState(); }
  Status DisableAnimations() override { return view_->DisableAnimations(); }
  // The stack shows one page: the one shown last.
  void SetShown(bool shown) override {
    if (!destroyed_ && shown) gtk_stack_set_visible_child(GTK_STACK(stack_), page_);
  }
  void Focus() override {
    if (!destroyed_) view_->Focus();
  }
  bool ListHasFocus() override { return !destroyed_ && view_->ListHasFocus() && !view_->EditActive(); }
  // The rows are listed again over themselves: their sizes and types are made as they come.
  void SetTexts(const shellwindow::NativeStrings& texts) override {
    if (destroyed_) return;
    view_->SetStrings(texts);
    (void)view_->Refresh();
  }
  void Destroy() override {
    if (destroyed_) return;
    destroyed_ = true;
    *alive_ = nullptr;
    view_->Destroy();
    // The page is gone with the window when that was destroyed first.
    if (gtk_widget_get_parent(page_) != nullptr) gtk_widget_destroy(page_);
  }

 private:
  GtkWidget* stack_;
  GtkWidget* page_;
  std::unique_ptr<FolderView> view_;
  bool destroyed_ = false;
  std::shared_ptr<GtkTabView*> alive_ = std::make_shared<GtkTabView*>(this);
};

}  // namespace

void GtkHost::buildContent() {
  overlay_ = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay_), area_);
  stack_ = gtk_stack_new();
  gtk_stack_set_transition_type(GTK_STACK(stack_), GTK_STACK_TRANSITION_TYPE_NONE);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), stack_);
  g_signal_connect(overlay_, "get-child-position", G_CALLBACK(onContentPosition), this);
  gtk_container_add(GTK_CONTAINER(win_), overlay_);
  g_signal_connect(win_, "focus-in-event", G_CALLBACK(onFocusIn), this);
  attachTabSpring();
}

// The chrome is a drop target for every drag only to see where the drag is: over a tab it
// springs, and nothing is dropped on the chrome itself. The drops go into the folder views.
void GtkHost::attachTabSpring() {
  gtk_drag_dest_set(area_, GtkDestDefaults(0), nullptr, 0, GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_MOVE));
  g_signal_connect(area_, "drag-motion", G_CALLBACK(onDragOverChrome), this);
  g_signal_connect(area_, "drag-leave", G_CALLBACK(onDragLeaveChrome), this);
  g_signal_connect(area_, "drag-drop", G_CALLBACK(onDropOnChrome), this);
}

gboolean GtkHost::onDragOverChrome(GtkWidget*, GdkDragContext* ctx, gint x, gint y, guint time, gpointer self) {
  auto* h = static_cast<GtkHost*>(self);
  gdk_drag_status(ctx, GdkDragAction(0), time);
  if (!h->alive()) return TRUE;
  Guarded([&] {
    const Hit hit = h->HitAt(x, y);
    // The tab shows the drag over it as it shows the pointer.
    if (h->chrome_.hover.Update(hit)) h->Invalidate();
    h->springTo(hit.area == HitArea::kTab || hit.area == HitArea::kTabClose ? hit.index : -1);
  });
  return TRUE;
}

void GtkHost::onDragLeaveChrome(GtkWidget*, GdkDragContext*, guint, gpointer self) {
  auto* h = static_cast<GtkHost*>(self);
  if (!h->alive()) return;
  Guarded([&] {
    h->cancelSpring();
    if (h->chrome_.hover.Clear()) h->Invalidate();
  });
}

gboolean GtkHost::onDropOnChrome(GtkWidget*, GdkDragContext* ctx, gint, gint, guint time, gpointer) {
  gtk_drag_finish(ctx, FALSE, FALSE, time);
  return TRUE;
}

// The drag rests on tab (-1: on none): the wait starts again on every other tab, and the
// active tab has nothing to open.
void GtkHost::springTo(int64_t tab) {
  if (tab == springTab_) return;
  cancelSpring();
  springTab_ = tab;
  if (tab >= 0 && tab != window_->active) springSource_ = g_timeout_add(kSpringMs, onSpring, this);
}

void GtkHost::cancelSpring() {
  if (springSource_ != 0) g_source_remove(springSource_);
  springSource_ = 0;
  springTab_ = -1;
}

gboolean GtkHost::onSpring(gpointer self) {
  auto* h = static_cast<GtkHost*>(self);
  h->springSource_ = 0;
  if (!h->alive()) return G_SOURCE_REMOVE;
  Guarded([&] {
    const int64_t tab = h->springTab_;
    if (tab >= 0 && tab < static_cast<int64_t>(h->window_->tabs.size()) && tab != h->window_->active) {
      h->hideChipTooltip();
      h->window_->SetActiveTab(tab);
    }
  });
  return G_SOURCE_REMOVE;
}

gboolean GtkHost::onContentPosition(GtkOverlay*, GtkWidget* child, GdkRectangle* at, gpointer self) {
  auto* h = static_cast<GtkHost*>(self);
  if (child != h->stack_) return FALSE;
  const Rect& c = h->chrome_.metrics.content;
  if (c.Width() <= 0 || c.Height() <= 0) {
    // Before the chrome's first layout: out of sight, at a size its lists can lay out in,
    // and over none of the chrome.
    at->x = -200;
    at->y = -200;
    at->width = 100;
    at->height = 100;
    return TRUE;
  }
  at->x = c.left;
  at->y = c.top;
  at->width = c.Width();
  at->height = c.Height();
  return TRUE;
}

// The window took the keyboard focus with no widget to give it to: the active view gets it.
gboolean GtkHost::onFocusIn(GtkWidget*, GdkEventFocus*, gpointer self) {
  auto* h = static_cast<GtkHost*>(self);
  if (!h->alive()) return FALSE;
  if (gtk_window_get_focus(GTK_WINDOW(h->win_)) == nullptr) {
    Guarded([&] { h->window_->FocusActiveView(); });
  }
  return FALSE;
}

void GtkHost::layoutContent() {
  if (stack_ == nullptr || !alive()) return;
  gtk_widget_queue_resize(stack_);
  const Rect& c = chrome_.metrics.content;
  window_->LayoutViews(c.Width(), c.Height());
}

Result<std::unique_ptr<shellwindow::TabView>> GtkHost::CreateTabView(shellwindow::TabViewEvents events) {
  if (destroyed_ || stack_ == nullptr) return std::unexpected(Error("не удалось создать вкладку"));
  GtkWidget* page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_stack_add_named(GTK_STACK(stack_), page, ("tab-" + std::to_string(++pageCount_)).c_str());
  const Rect& c = chrome_.metrics.content;
  auto made = FolderView::Create(page, Rect{0, 0, std::max(c.Width(), 10), std::max(c.Height(), 10)});
  if (!made) {
    gtk_widget_destroy(page);
    return std::unexpected(made.error());
  }
  std::unique_ptr<FolderView> fv = std::move(*made);
  GtkWidget* root = fv->Widget();
  gtk_widget_set_hexpand(root, TRUE);
  gtk_widget_set_vexpand(root, TRUE);
  if (window_ != nullptr) fv->SetStrings(window_->texts());
  auto tab = std::make_unique<GtkTabView>(stack_, page, std::move(fv));
  GtkTabView* self = tab.get();
  FolderViewEvents fe;
  fe.pending = [self, e = events.pending](const std::string&) {
    if (e) e(*self);
  };
  fe.complete = [self, e = events.complete](const std::string& path) {
    if (e) e(*self, path);
  };
  fe.failed = [self, e = events.failed](const std::string&, const Error& err) {
    if (e) e(*self, err.Text());
  };
  fe.status = [this](const std::string& text, bool error) {
    if (!alive()) return;
    if (error) {
      window_->SetActionError(text);
    } else {
      window_->SetAction(text);
    }
  };
  fe.progress = [this, self, token = self->token()](const std::string& text) {
    if (!alive()) return;
    window_->SetProgress(
        text,
        [token] {
          if (auto t = token.lock(); t && *t != nullptr) (*t)->view().CancelOperations();
        },
        self);
  };
  fe.offer = [this, self, token = self->token()](const std::string& text, const std::string& label,
                                                 std::function<void()> act) {
    if (!alive()) return;
    window_->SetProgress(
        text,
        [token, act = std::move(act)] {
          if (auto t = token.lock(); t && *t != nullptr) act();
        },
        self, label);
  };
  fe.pressed = [this] {
    if (alive()) window_->OnViewPress();
  };
  self->view().Advise(std::move(fe));
  gtk_widget_show_all(page);
  return std::unique_ptr<shellwindow::TabView>(std::move(tab));
}

bool GtkHost::viewKey(const GdkEventKey* e) {
  if (!alive() || !window_) return false;
  const int64_t a = window_->active;
  if (a < 0 || a >= static_cast<int64_t>(window_->browsers.size())) return false;
  auto* v = dynamic_cast<GtkTabView*>(window_->browsers[static_cast<size_t>(a)].get());
  if (v == nullptr || !v->ListHasFocus()) return false;
  return v->view().TranslateAccelerator(e).handled;
}

Status GtkHost::SetClipboardText(const std::string& text) { return setClipboardText(text); }

void GtkHost::PopupMenu(const std::vector<shellwindow::MenuItem>& items, int32_t x, int32_t y,
                        std::function<void(int id)> chosen) {
  if (!alive() || items.empty()) return;
  GtkWidget* menu = gtk_menu_new();
  auto* cb = new std::function<void(int)>(std::move(chosen));
  g_object_set_data_full(G_OBJECT(menu), "zandoric-choice", cb,
                         [](gpointer p) { delete static_cast<std::function<void(int)>*>(p); });
  for (const shellwindow::MenuItem& it : items) {
    GtkWidget* item = gtk_menu_item_new_with_label(it.label.c_str());
    g_object_set_data(G_OBJECT(item), "zandoric-id", GINT_TO_POINTER(it.id));
    g_signal_connect(item, "activate", G_CALLBACK((+[](GtkMenuItem* mi, gpointer data) {
                       const int id = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(mi), "zandoric-id"));
                       Guarded([&] { (*static_cast<std::function<void(int)>*>(data))(id); });
                     })),
                     cb);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  // Over a window that is not in front, the menu would take no pointer grab.
  gtk_window_present(GTK_WINDOW(win_));
  popupMenu(menu, x, y, nullptr);
}

}  // namespace zandoric::window
