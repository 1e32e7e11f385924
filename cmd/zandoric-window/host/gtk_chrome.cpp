// The chrome of the GTK host: layout, painting, the pointer (resize edges, window drags,
// caption buttons, tabs and their drags, clicks), the settings and window menus, and the
// message popup.
#include <algorithm>
#include <utility>

#include "base/unicode.h"
#include "cmd/zandoric-window/host/gtk_host.h"

namespace zandoric::window {
namespace {

using shellwindow::Hit;
using shellwindow::HitArea;
using shellwindow::MenuItem;
using shellwindow::Rect;
using shellwindow::ResizeEdge;
using shellwindow::Scaled;

// Turns GTK events on one drawing area into window actions and paints the result. Layout
// recomputes the metrics in chrome_ when its inputs change, and draw, onPress and onMotion call it
// before they use them. A press is recorded in pressed_, titlePressed_ or chrome_.dragTab, and
// later events finish or drop it. Moves and resizes belong to the window manager: beginSizeMove
// marks the start, and the end is noticed from later pointer events. Menus and the message popup
// are widgets of their own, held in menu_ and message_, whose callbacks come back through the host
// pointer.
GdkWindowEdge gdkEdge(ResizeEdge e) {
  switch (e) {
    case ResizeEdge::kTopLeft: return GDK_WINDOW_EDGE_NORTH_WEST;
    case ResizeEdge::kTopRight: return GDK_WINDOW_EDGE_NORTH_EAST;
    case ResizeEdge::kBottomLeft: return GDK_WINDOW_EDGE_SOUTH_WEST;
    case ResizeEdge::kBottomRight: return GDK_WINDOW_EDGE_SOUTH_EAST;
    case ResizeEdge::kLeft: return GDK_WINDOW_EDGE_WEST;
    case ResizeEdge::kRight: return GDK_WINDOW_EDGE_EAST;
    case ResizeEdge::kTop: return GDK_WINDOW_EDGE_NORTH;
    // kNone shares the bottom edge's result only to give the function a value; onPress tests for
    // kNone before it calls here.
    case ResizeEdge::kBottom:
    case ResizeEdge::kNone: break;
  }
  return GDK_WINDOW_EDGE_SOUTH;
}

// Gives the cursor name that gdk_cursor_new_from_name takes. The null for kNone is a real result:
// setEdgeCursor then sets no cursor of its own on the area.
const char* cursorName(ResizeEdge e) {
  switch (e) {
    case ResizeEdge::kTopLeft: return "nw-resize";
    case ResizeEdge::kTopRight: return "ne-resize";
    case ResizeEdge::kBottomLeft: return "sw-resize";
    case ResizeEdge::kBottomRight: return "se-resize";
    case ResizeEdge::kLeft: return "w-resize";
    case ResizeEdge::kRight: return "e-resize";
    case ResizeEdge::kTop: return "n-resize";
    case ResizeEdge::kBottom: return "s-resize";
    case ResizeEdge::kNone: break;
  }
  return nullptr;
}

// The window menu's own entries where the window manager shows none.
enum SysCommand { kSysRestore = 1, kSysMove, kSysSize, kSysMinimize, kSysMaximize, kSysClose };

}  // namespace

// ---- Layout and paint ----

void GtkHost::Layout() {
  // Runs on each draw, press and motion, so it has to cost little when nothing has changed.
  if (!alive() || area_ == nullptr || !text_) return;
  const int32_t W = gtk_widget_get_allocated_width(area_);
  const int32_t H = gtk_widget_get_allocated_height(area_);
  const int dpi = DPI();
  // These are the inputs compared between runs. A new input to the calls below needs a place in
  // this tuple, or a change to it alone would leave the old metrics standing.
  const auto key =
      std::make_tuple(W, H, dpi, window_->tabs.size(), window_->OperationCancellable(), window_->OperationLabel());
  // An equal key is not enough: the fitting below measures labels with text_, so its fonts must
  // also be the ones for this DPI.
  if (key == laidOut_ && text_->FontDPI() == dpi) return;
  laidOut_ = key;
  text_->EnsureFonts(dpi);
  // 96 DPI is scale 1, so 144 DPI gives 1.5.
  const double s = dpi / 96.0;
  // Replaces the metrics as a whole. The fitting calls after it adjust them in place, so they must
  // follow it, and with the fonts already set up.
  chrome_.metrics = shellwindow::ComputeChromeMetrics(0, 0, W, H, static_cast<int64_t>(window_->tabs.size()), s);
  shellwindow::FitStatusButtons(
      chrome_.metrics, s, window_->texts(), [this](const std::string& t) { return text_->TextWidth(t, Font::kBold); },
      PresenceOf(statusIcons_));
  shellwindow::FitSettingsButtons(chrome_.metrics, s, window_->texts(),
                                  [this](const std::string& t) { return text_->TextWidth(t, Font::kNormal); });
  shellwindow::PlaceStatusCancel(chrome_.metrics, s, window_->OperationCancellable(), window_->OperationLabel(),
                                 [this](const std::string& t) { return text_->TextWidth(t, Font::kNormal); });
  layoutChips(s);
  layoutContent();
  // When this runs inside draw it asks for one more frame; that pass finds the same key and
  // returns above, so drawing does not feed itself.
  gtk_widget_queue_draw(area_);
  a11yLater();
}

bool GtkHost::draw(cairo_t* cr) {
  if (!alive() || !text_) return false;
  const int W = gtk_widget_get_allocated_width(area_);
  const int H = gtk_widget_get_allocated_height(area_);
  if (W <= 0 || H <= 0) return true;
  // Brings the metrics up to the size just read, so that painting never uses those of an earlier
  // size.
  Layout();
  chrome_.maximized = maximized_;
  PaintChrome(cr, W, H, *window_, chrome_, *text_);
  drawChromeFocus(cr);
  // Logs the first paint only, and only once the window is mapped; an earlier draw leaves painted_
  // unset.
  if (!painted_ && mapped_) {
    painted_ = true;
    log_.Info("window painted", {Attr("width", static_cast<int64_t>(W)), Attr("height", static_cast<int64_t>(H))});
  }
  return true;
}

// ---- Maximise, the size-move loop ----

void GtkHost::ToggleMaximize() {
  // maximized_ is read here and not written: the GTK calls are requests to the window manager,
  // which carries them out later.
  if (!alive()) return;
  log_.Info("toggle maximize", {Attr("maximized", maximized_)});
  if (maximized_) {
    gtk_window_unmaximize(GTK_WINDOW(win_));
    // An empty lastNormal is skipped. Otherwise the window is moved only if clamping changes the
    // rectangle; if it still fits, the window manager's own restore stands.
    const Rect n = window_->lastNormal;
    if (n.Width() > 0 && n.Height() > 0) {
      const Rect c = window_->ClampWindowBounds(n.left, n.top, n.Width(), n.Height());
      if (c != n) MoveWindow(c);
    }
  } else {
    // The window manager maximises into the work area.
    gtk_window_maximize(GTK_WINDOW(win_));
  }
}

// Called before each hand-over to the window manager. The matching OnExitSizeMove comes from
// endSizeMove or, if a press arrives first, from onPress; both clear sizeMoving_, so the window
// gets one exit for each of these starts.
void GtkHost::beginSizeMove() {
  sizeMoving_ = true;
  window_->OnEnterSizeMove();
}

// A move or resize of the window manager has ended once no button is held any more. While a
// configure has not settled yet, its settling ends it: the window manager's last configure
// can come after the release, and would otherwise save a second time after the end.
void GtkHost::endSizeMove() {
  // The flag makes this cheap enough to call from each motion and enter event.
  if (!sizeMoving_ || !alive() || configureSource_ != 0) return;
  GdkWindow* gw = gtk_widget_get_window(win_);
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gw));
  GdkModifierType mask{};
  // Asks the device for the buttons held now, since the release itself may have gone to the window
  // manager and never reached the host.
  gdk_window_get_device_position(gw, gdk_seat_get_pointer(seat), nullptr, nullptr, &mask);
  if ((mask & (GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK)) != 0) return;
  // Cleared before the call, so an event handled during OnExitSizeMove cannot end the same move
  // twice.
  sizeMoving_ = false;
  window_->OnExitSizeMove();
}

void GtkHost::setEdgeCursor(ResizeEdge edge) {
  if (edge == cursorEdge_) return;
  cursorEdge_ = edge;
  GdkWindow* gw = gtk_widget_get_window(area_);
  if (gw == nullptr) return;
  const char* name = cursorName(edge);
  GdkCursor* c = name != nullptr ? gdk_cursor_new_from_name(gdk_window_get_display(gw), name) : nullptr;
  // A null cursor makes the area use its parent window's cursor, which is how the resize arrow
  // goes away.
  gdk_window_set_cursor(gw, c);
  // The GDK window keeps its own reference, so the one from the constructor is given up here.
  if (c != nullptr) g_object_unref(c);
}

// ---- The pointer ----

gboolean GtkHost::onPress(GtkWidget*, GdkEventButton* e, gpointer self) {
  auto* h = static_cast<GtkHost*>(self);
  if (!h->alive()) return FALSE;
  // A return inside the lambda leaves only the lambda. With the host alive, the handler reports
  // the press as taken whichever branch ran.
  Guarded([&] {
    // A new press: the window manager's move or resize before it has ended.
    if (h->sizeMoving_) {
      h->sizeMoving_ = false;
      h->window_->OnExitSizeMove();
    }
    // The hit test below reads the metrics, so they must match the current size first.
    h->Layout();
    const auto x = static_cast<int32_t>(e->x);
    const auto y = static_cast<int32_t>(e->y);
    const int32_t W = gtk_widget_get_allocated_width(h->area_);
    const int32_t H = gtk_widget_get_allocated_height(h->area_);
    const Hit hit = h->HitAt(x, y);
    if (e->button == 1 && e->type == GDK_2BUTTON_PRESS) {
      // Only the title takes a double click; elsewhere the second press stays a click of its
      // own (a chip or a button clicked twice in quick succession).
      if (hit.area == HitArea::kTitle) {
        // GTK delivers the second click as a plain press before it sends the double click, so that
        // press has already armed titlePressed_. Without the reset, a small motion after it would
        // start a window drag.
        h->pressed_ = false;
        h->titlePressed_ = false;
        h->ToggleMaximize();
      }
      return;
    }
    // Drops triple clicks, and double clicks of the other buttons; their plain presses have been
    // handled already.
    if (e->type != GDK_BUTTON_PRESS) return;
    h->titlePressed_ = false;
    if (e->button != 1) {
      // The right button arms the release, where its menus open. The middle button and the rest
      // disarm it.
      h->pressed_ = e->button == 3;
      return;
    }
    // Only the last line of this handler arms the left button again, so a press that began a
    // resize, a title press or a tab drag never also counts as a click on release.
    h->pressed_ = false;
    const ResizeEdge edge = shellwindow::ResizeEdgeAt(W, H, x, y, h->DPI(), h->maximized_);
    // Edges are tested before the title and the tabs, so a point that lies in both resizes the
    // window.
    if (edge != ResizeEdge::kNone) {
      h->beginSizeMove();
      gtk_window_begin_resize_drag(GTK_WINDOW(h->win_), gdkEdge(edge), 1, static_cast<gint>(e->x_root),
                                   static_cast<gint>(e->y_root), e->time);
      return;
    }
    if (hit.area == HitArea::kTitle) {
      // A maximised window stays where it is; its title only takes the double click.
      // The move waits for the pointer to move: a press handed to the window manager at once
      // would take the pointer from the window, and the second press of a double click with it.
      if (h->maximized_) return;
      h->titlePressed_ = true;
      // The press is kept in two systems: root coordinates for gtk_window_begin_move_drag, area
      // coordinates for the distance test in onMotion.
      h->titlePressRootX_ = static_cast<gint>(e->x_root);
      h->titlePressRootY_ = static_cast<gint>(e->y_root);
      h->dragStartX_ = x;
      h->dragStartY_ = y;
      return;
    }
    if (hit.area == HitArea::kTab) {
      // A dragTab of 0 or more means a tab is held, and -1 means none. The target starts at the
      // tab itself, and dragMoved decides on release between a click and a move.
      h->chrome_.dragTab = hit.index;
      h->chrome_.dragTarget = hit.index;
      h->chrome_.dragMoved = false;
      h->dragStartX_ = x;
      h->dragStartY_ = y;
      return;
    }
    h->pressed_ = true;
  });
  return TRUE;
}

gboolean GtkHost::onRelease(GtkWidget*, GdkEventButton* e, gpointer self) {
  auto* h = static_cast<GtkHost*>(self);
  if (!h->alive()) return FALSE;
  Guarded([&] {
    const auto x = static_cast<int32_t>(e->x);
    const auto y = static_cast<int32_t>(e->y);
    // Taken and cleared in one step, so one press leads to at most one action.
    const bool pressed = std::exchange(h->pressed_, false);
    if (e->button == 1) h->titlePressed_ = false;
    if (e->button == 1 && h->chrome_.dragTab >= 0) {
      // The drag is cleared before the window is called, so events handled meanwhile see no tab
      // held. With tab 2 pressed and dragged to target 0 this calls MoveTab(2, 0); without enough
      // movement it calls SetActiveTab(2).
      const int64_t from = std::exchange(h->chrome_.dragTab, -1);
      const int64_t to = std::exchange(h->chrome_.dragTarget, -1);
      const bool moved = std::exchange(h->chrome_.dragMoved, false);
      if (moved) {
        h->window_->MoveTab(from, to);
      } else {
        h->window_->SetActiveTab(from);
      }
      h->focusActiveTab();
      h->Invalidate();
      return;
    }
    if (!pressed) return;
    auto* ev = reinterpret_cast<const GdkEvent*>(e);
    if (e->button == 1) {
      h->HandleChromeClick(x, y, ev);
    } else if (e->button == 3) {
      const Hit hit = h->HitAt(x, y);
      if (hit.area == HitArea::kTitle) h->ShowAppSystemMenu(x, y, ev);
      // A tab's menu never activates the tab.
      if (hit.area == HitArea::kTab) h->window_->ShowTabMenu(hit.index, x, y);
      if (hit.area == HitArea::kRestore) h->window_->ShowRestoreDialog();
    }
  });
  return TRUE;
}

gboolean GtkHost::onMotion(GtkWidget*, GdkEventMotion* e, gpointer self) {
  auto* h = static_cast<GtkHost*>(self);
  if (!h->alive()) return FALSE;
  Guarded([&] {
    // The first motion that reaches the host after a window manager's move is one of the places
    // where its end is noticed.
    h->endSizeMove();
    h->Layout();
    const auto x = static_cast<int32_t>(e->x);
    const auto y = static_cast<int32_t>(e->y);
    ChromeState& c = h->chrome_;
    if (h->titlePressed_) {
      // The button is up although no release was seen, so the press is forgotten instead of
      // becoming a drag.
      if ((e->state & GDK_BUTTON1_MASK) == 0) {
        h->titlePressed_ = false;
      } else if (shellwindow::DragMoved(x - h->dragStartX_, y - h->dragStartY_, c.metrics.scale)) {
        // From here the window manager has the pointer and the release may not arrive, so the
        // title press is closed now.
        h->titlePressed_ = false;
        h->beginSizeMove();
        // Passes the point of the press, not the present one, so the window keeps its place under
        // the pointer despite the distance already travelled.
        gtk_window_begin_move_drag(GTK_WINDOW(h->win_), 1, h->titlePressRootX_, h->titlePressRootY_, e->time);
        return;
      }
    }
    if (c.dragTab >= 0) {
      // Once set, dragMoved stays set until the drag ends: a tab carried back to where it began
      // still counts as moved, not as a click.
      if (!c.dragMoved && shellwindow::DragMoved(x - h->dragStartX_, y - h->dragStartY_, c.metrics.scale)) {
        c.dragMoved = true;
        h->Invalidate();
      }
      if (c.dragMoved) {
        const int64_t t = shellwindow::DropTarget(c.metrics, x, y);
        // Repaints only when the drop target changes, not for each motion.
        if (t != c.dragTarget) {
          c.dragTarget = t;
          h->Invalidate();
        }
      }
      // Hover and the edge cursor rest while a tab is held.
      return;
    }
    const int32_t W = gtk_widget_get_allocated_width(h->area_);
    const int32_t H = gtk_widget_get_allocated_height(h->area_);
    h->setEdgeCursor(shellwindow::ResizeEdgeAt(W, H, x, y, h->DPI(), h->maximized_));
    if (c.hover.Update(h->HitAt(x, y))) {
      h->updateChipTooltip();
      h->Invalidate();
    }
  });
  return FALSE;
}

// The pointer comes back when the window manager lets it go after a move or resize.
gboolean GtkHost::onEnter(GtkWidget*, GdkEventCrossing*, gpointer self) {
  auto* h = static_cast<GtkHost*>(self);
  if (h->alive()) Guarded([&] { h->endSizeMove(); });
  return FALSE;
}

gboolean GtkHost::onLeave(GtkWidget*, GdkEventCrossing* e, gpointer self) {
  auto* h = static_cast<GtkHost*>(self);
  // Other modes come from grabs, such as an opening menu taking the pointer. The pointer has not
  // really left then, so the hover stays.
  if (!h->alive() || e->mode != GDK_CROSSING_NORMAL) return FALSE;
  Guarded([&] {
    h->hideChipTooltip();
    if (h->chrome_.hover.Clear()) h->Invalidate();
  });
  return FALSE;
}

gboolean GtkHost::onGrabBroken(GtkWidget*, GdkEvent*, gpointer self) {
  auto* h = static_cast<GtkHost*>(self);
  if (!h->alive()) return FALSE;
  Guarded([&] {
    // With the grab gone the release may never come, so the armed click and the tab drag are
    // dropped here. The tab is neither moved nor activated.
    h->pressed_ = false;
    if (h->chrome_.dragTab < 0) return;
    h->chrome_.dragTab = -1;
    h->chrome_.dragTarget = -1;
    h->chrome_.dragMoved = false;
    h->Invalidate();
  });
  return FALSE;
}

void GtkHost::HandleChromeClick(int32_t x, int32_t y, const GdkEvent* trigger) {
  focusClicked(x, y);
  const Hit hit = HitAt(x, y);
  switch (hit.area) {
    case HitArea::kMenu: ShowAppSystemMenu(x, y, trigger); break;
    case HitArea::kMin: gtk_window_iconify(GTK_WINDOW(win_)); break;
    case HitArea::kMax: ToggleMaximize(); break;
    case HitArea::kWinClose: window_->OnCloseRequest(); break;
    // A left press on a tab does not come this way: onRelease settles it through dragTab and
    // returns first.
    case HitArea::kTab:
      hideChipTooltip();
      window_->SetActiveTab(hit.index);
      break;
    case HitArea::kTabClose:
      hideChipTooltip();
      window_->CloseTab(hit.index);
      break;
    case HitArea::kBack:
    case HitArea::kChip:
    case HitArea::kChipScrollLeft:
    case HitArea::kChipScrollRight: chipsClick(hit); break;
    case HitArea::kArchive: window_->StartArchive(); break;
    case HitArea::kExcluded: window_->StartExcluded(); break;
    case HitArea::kRestore: window_->ShowRestoreDialog(); break;
    case HitArea::kSettingsLevel: ShowLevelMenu(x, y, trigger); break;
    case HitArea::kSettingsParts: ShowPartsMenu(x, y, trigger); break;
    case HitArea::kOpenFolder: window_->StartOpenFolder(); break;
    case HitArea::kProjectRoot: window_->ReturnToProjectRoot(); break;
    case HitArea::kStatusCancel: window_->CancelOperation(); break;
    default: break;
  }
}

// ---- Menus ----

void GtkHost::popupMenu(GtkWidget* menu, int32_t x, int32_t y, const GdkEvent* trigger) {
  // The previous menu is destroyed when the next one opens, not when it closes. GTK emits
  // "deactivate" before the chosen item's "activate", so destroying it in the handler below would
  // take the choice with it.
  if (menu_ != nullptr) gtk_widget_destroy(menu_);
  menu_ = menu;
  menuOpen_ = true;
  gtk_menu_attach_to_widget(GTK_MENU(menu), area_, nullptr);
  g_signal_connect(menu, "deactivate",
                   G_CALLBACK((+[](GtkMenuShell*, gpointer self) { static_cast<GtkHost*>(self)->menuOpen_ = false; })),
                   this);
  gtk_widget_show_all(menu);
  // A rectangle of one pixel in the area's coordinates; with both gravities north-west, the menu's
  // top left corner lands on the point clicked.
  const GdkRectangle at{x, y, 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(menu), gtk_widget_get_window(area_), &at, GDK_GRAVITY_NORTH_WEST,
                         GDK_GRAVITY_NORTH_WEST, trigger);
}

void GtkHost::showChoice(const std::vector<MenuItem>& items, int marked, int32_t x, int32_t y, const GdkEvent* trigger,
                         std::function<void(int)> chosen) {
  GtkWidget* menu = gtk_menu_new();
  auto* cb = new std::function<void(int)>(std::move(chosen));
  // The menu owns the callback and deletes it when its data is cleared; the items only borrow the
  // pointer. It therefore lives as long as the menu can still report a choice.
  g_object_set_data_full(G_OBJECT(menu), "zandoric-choice", cb,
                         [](gpointer p) { delete static_cast<std::function<void(int)>*>(p); });
  for (const MenuItem& it : items) {
    GtkWidget* item = gtk_check_menu_item_new_with_label(DisplayText(it.label).c_str());
    gtk_check_menu_item_set_draw_as_radio(GTK_CHECK_MENU_ITEM(item), TRUE);
    // Must stay ahead of the "activate" connection: setting a check item active emits that signal,
    // so the marked entry would otherwise be chosen while the menu is being built.
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), it.id == marked);
    g_object_set_data(G_OBJECT(item), "zandoric-id", GINT_TO_POINTER(it.id));
    g_signal_connect(item, "activate", G_CALLBACK((+[](GtkMenuItem* mi, gpointer data) {
                       const int id = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(mi), "zandoric-id"));
                       Guarded([&] { (*static_cast<std::function<void(int)>*>(data))(id); });
                     })),
                     cb);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  popupMenu(menu, x, y, trigger);
}

// A settings choice shows in the settings bar at once; any other id changes nothing.
void GtkHost::applyChoice(int id) {
  // The choice arrives some time after the menu was opened, so alive() is asked again before
  // window_ is used.
  if (alive() && shellwindow::ApplyArchiveCommand(window_->archiveSettings, id)) Invalidate();
}

// Both settings menus hand their ids to the same applyChoice, which does not know which menu was
// open, so the ids of levels and parts must not overlap.
void GtkHost::ShowLevelMenu(int32_t x, int32_t y, const GdkEvent* trigger) {
  showChoice(shellwindow::LevelMenuItems(window_->texts()),
             shellwindow::LevelMenuMarked(window_->archiveSettings.Level), x, y, trigger,
             [this](int id) { applyChoice(id); });
}

void GtkHost::ShowPartsMenu(int32_t x, int32_t y, const GdkEvent* trigger) {
  showChoice(shellwindow::PartsMenuItems(window_->texts()),
             shellwindow::PartsMenuMarked(window_->archiveSettings.PartSize), x, y, trigger,
             [this](int id) { applyChoice(id); });
}

void GtkHost::ShowAppSystemMenu(int32_t x, int32_t y, const GdkEvent* trigger) {
  if (!alive()) return;
  GdkWindow* gw = gtk_widget_get_window(win_);
  // The window manager's own menu comes first. The one below is built if there is no event to pass
  // on or GDK reports that it could not show its menu.
  if (trigger != nullptr && gdk_window_show_window_menu(gw, const_cast<GdkEvent*>(trigger))) {
    return;
  }
  const auto& t = window_->texts();
  GtkWidget* menu = gtk_menu_new();
  const std::pair<const std::string*, int> entries[] = {
      {&t.MenuRestore, kSysRestore},   {&t.MenuMove, kSysMove},         {&t.MenuSize, kSysSize},
      {&t.MenuMinimize, kSysMinimize}, {&t.MenuMaximize, kSysMaximize}, {&t.DialogClose, kSysClose},
  };
  for (const auto& [label, id] : entries) {
    GtkWidget* item = gtk_menu_item_new_with_label(label->c_str());
    // While maximised, Maximise and Size are greyed; otherwise only Restore is. This also keeps
    // the shared toggle below going the way its label says.
    if ((id == kSysRestore && !maximized_) || ((id == kSysMaximize || id == kSysSize) && maximized_)) {
      gtk_widget_set_sensitive(item, FALSE);
    }
    g_object_set_data(G_OBJECT(item), "zandoric-id", GINT_TO_POINTER(id));
    g_signal_connect(item, "activate", G_CALLBACK((+[](GtkMenuItem* mi, gpointer self) {
                       auto* h = static_cast<GtkHost*>(self);
                       if (!h->alive()) return;
                       const int chosen = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(mi), "zandoric-id"));
                       Guarded([&] {
                         GtkWindow* w = GTK_WINDOW(h->win_);
                         switch (chosen) {
                           case kSysRestore:
                           case kSysMaximize: h->ToggleMaximize(); break;
                           case kSysMove:
                             h->beginSizeMove();
                             // Button 0: the window manager's keyboard move.
                             gtk_window_begin_move_drag(w, 0, 0, 0, GDK_CURRENT_TIME);
                             break;
                           case kSysSize:
                             h->beginSizeMove();
                             // Button 0 again stands for the keyboard, here for a resize from the
                             // bottom right corner.
                             gtk_window_begin_resize_drag(w, GDK_WINDOW_EDGE_SOUTH_EAST, 0, 0, 0, GDK_CURRENT_TIME);
                             break;
                           case kSysMinimize: gtk_window_iconify(w); break;
                           case kSysClose: h->window_->OnCloseRequest(); break;
                           default: break;
                         }
                       });
                     })),
                     this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  popupMenu(menu, x, y, trigger);
}

// ---- The message popup ----

void GtkHost::ShowMessage(const std::string& text) {
  // Only one message shows at a time; a second one, like a blank one, is dropped and not queued.
  if (!alive() || message_ != nullptr || TrimSpace(text).empty() || !text_) return;
  const int dpi = DPI();
  text_->EnsureFonts(dpi);
  // A scale not above zero cannot be used, so it is worked out from the DPI: 120 gives 1.25.
  const double s = chrome_.metrics.scale > 0 ? chrome_.metrics.scale : dpi / 96.0;
  const Rect win = WindowRect();
  const std::optional<Rect> work = WorkAreaNear(win.left, win.top);
  const int32_t tw =
      shellwindow::MessageTextWidth(win.Width(), work ? std::optional<int32_t>(work->Width()) : std::nullopt, s);
  // The height depends on where lines wrap, so the width has to be settled first.
  int32_t th = text_->MeasureTextHeight(text, tw, Font::kNormal, kWrapped);
  if (th <= 0) th = Scaled(40, s);
  // A text taller than the work area allows is cut, so the popup never outgrows it.
  if (work) th = std::max<int32_t>(1, std::min(th, shellwindow::MessageMaxTextHeight(work->Height(), s)));
  messageGeom_ = shellwindow::ComputeMessageGeometry(tw, th, s);
  // Kept for drawMessage, which runs later and must use the scale the geometry was computed with,
  // even if the window's own has changed since.
  messageScale_ = s;
  messageText_ = text;
  messageHover_ = false;
  const auto [x, y] = shellwindow::PlaceMessage(win, messageGeom_.width, messageGeom_.height, work, s);

  GtkWidget* popup = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_window_set_wmclass(GTK_WINDOW(popup), kWindowInstance, kMessageClass);
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_window_set_title(GTK_WINDOW(popup), "Zandoric");
  gtk_window_set_decorated(GTK_WINDOW(popup), FALSE);
  gtk_window_set_transient_for(GTK_WINDOW(popup), GTK_WINDOW(win_));
  gtk_window_set_modal(GTK_WINDOW(popup), TRUE);
  gtk_window_set_type_hint(GTK_WINDOW(popup), GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(popup), TRUE);
  gtk_window_set_resizable(GTK_WINDOW(popup), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(popup), messageGeom_.width, messageGeom_.height);
  GdkGeometry g{};
  // Equal minimum and maximum fix the size, and the user position hint asks the window manager to
  // respect the position set below.
  g.min_width = g.max_width = messageGeom_.width;
  g.min_height = g.max_height = messageGeom_.height;
  gtk_window_set_geometry_hints(GTK_WINDOW(popup), nullptr, &g,
                                GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE | GDK_HINT_USER_POS));
  gtk_window_move(GTK_WINDOW(popup), x, y);
  // The text is only painted, so assistive technology could not read it without this name.
  atk_object_set_name(gtk_widget_get_accessible(popup), DisplayText(text).c_str());
  GtkWidget* area = gtk_drawing_area_new();
  gtk_widget_set_size_request(area, messageGeom_.width, messageGeom_.height);
  // The events are asked for on the popup because its handlers are connected there, not on the
  // drawing area.
  gtk_widget_add_events(popup, GDK_BUTTON_PRESS_MASK | GDK_POINTER_MOTION_MASK | GDK_KEY_PRESS_MASK);
  gtk_container_add(GTK_CONTAINER(popup), area);
  g_signal_connect(area, "draw", G_CALLBACK((+[](GtkWidget*, cairo_t* cr, gpointer self) -> gboolean {
                     bool done = false;
                     Guarded([&] { done = static_cast<GtkHost*>(self)->drawMessage(cr); });
                     return done ? TRUE : FALSE;
                   })),
                   this);
  // Return, the keypad's Enter and Escape close the message. Other keys are reported as handled,
  // so they go no further.
  g_signal_connect(popup, "key-press-event", G_CALLBACK((+[](GtkWidget*, GdkEventKey* e, gpointer self) -> gboolean {
                     if (e->keyval != GDK_KEY_Return && e->keyval != GDK_KEY_KP_Enter && e->keyval != GDK_KEY_Escape) {
                       return TRUE;
                     }
                     Guarded([&] { static_cast<GtkHost*>(self)->closeMessage(); });
                     return TRUE;
                   })),
                   this);
  g_signal_connect(popup, "button-press-event",
                   G_CALLBACK((+[](GtkWidget*, GdkEventButton* e, gpointer self) -> gboolean {
                     bool taken = false;
                     Guarded([&] { taken = static_cast<GtkHost*>(self)->messagePress(e); });
                     return taken ? TRUE : FALSE;
                   })),
                   this);
  g_signal_connect(popup, "motion-notify-event",
                   G_CALLBACK((+[](GtkWidget* wdg, GdkEventMotion* e, gpointer self) -> gboolean {
                     auto* h = static_cast<GtkHost*>(self);
                     gint ox = 0, oy = 0;
                     gdk_window_get_origin(gtk_widget_get_window(wdg), &ox, &oy);
                     // Uses root coordinates less the popup's origin, as messagePress does, so the
                     // point is right whichever window the event was reported for.
                     const bool hover = shellwindow::Contains(h->messageGeom_.ok, static_cast<int32_t>(e->x_root) - ox,
                                                              static_cast<int32_t>(e->y_root) - oy);
                     if (hover != h->messageHover_) {
                       h->messageHover_ = hover;
                       gtk_widget_queue_draw(wdg);
                     }
                     return FALSE;
                   })),
                   this);
  g_signal_connect(popup, "map-event", G_CALLBACK((+[](GtkWidget* wdg, GdkEvent*, gpointer) -> gboolean {
                     // The pointer goes to the popup, so a click anywhere outside reaches it.
                     GdkWindow* gw = gtk_widget_get_window(wdg);
                     // Done on "map-event" because a grab on a window that is not yet viewable
                     // fails.
                     gdk_seat_grab(gdk_display_get_default_seat(gdk_window_get_display(gw)), gw,
                                   GDK_SEAT_CAPABILITY_ALL_POINTING, TRUE, nullptr, nullptr, nullptr, nullptr);
                     return FALSE;
                   })),
                   nullptr);
  // Set before the popup is shown, since drawMessage and messagePress do nothing while message_ is
  // null.
  message_ = popup;
  // Keeps the main window from taking input while the message is up; closeMessage turns it on
  // again.
  gtk_widget_set_sensitive(win_, FALSE);
  gtk_widget_show_all(popup);
  gtk_window_present(GTK_WINDOW(popup));
}

bool GtkHost::messagePress(const GdkEventButton* e) {
  if (message_ == nullptr || e->type != GDK_BUTTON_PRESS) return true;
  gint ox = 0, oy = 0;
  gdk_window_get_origin(gtk_widget_get_window(message_), &ox, &oy);
  // Root coordinates: with the grab, a press on another window arrives here too.
  const auto x = static_cast<int32_t>(e->x_root) - ox;
  const auto y = static_cast<int32_t>(e->y_root) - oy;
  // With the popup at root x 400 and 300 wide, a press at root x 750 gives x = 350 and is outside,
  // so the message closes. A press inside but off the button leaves it open.
  const bool outside = x < 0 || y < 0 || x >= messageGeom_.width || y >= messageGeom_.height;
  if (outside || shellwindow::Contains(messageGeom_.ok, x, y)) closeMessage();
  return true;
}

void GtkHost::closeMessage() {
  if (message_ == nullptr) return;
  // message_ is emptied before the ungrab and the destroy, so a draw, press or second close that
  // these set off returns at its first test.
  GtkWidget* popup = std::exchange(message_, nullptr);
  if (GdkWindow* gw = gtk_widget_get_window(popup)) {
    gdk_seat_ungrab(gdk_display_get_default_seat(gdk_window_get_display(gw)));
  }
  gtk_widget_destroy(popup);
  // The popup is destroyed in either case, but win_ may only be touched while the host is alive.
  if (!alive()) return;
  gtk_widget_set_sensitive(win_, TRUE);
  gtk_window_present(GTK_WINDOW(win_));
}

bool GtkHost::drawMessage(cairo_t* cr) {
  if (message_ == nullptr || !text_) return false;
  const int32_t W = gtk_widget_get_allocated_width(message_);
  const int32_t H = gtk_widget_get_allocated_height(message_);
  const double s = messageScale_;
  // The border is one pixel below scale 1.5 and two from there on; a scale of 1.25 still gives
  // one.
  const int32_t t = s >= 1.5 ? 2 : 1;
  cairo_save(cr);
  // Without antialiasing the thin borders stay sharp instead of blending into their neighbours.
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  FillRectColor(cr, Rect{0, 0, W, H}, kColWhite);
  FillRectColor(cr, Rect{0, 0, W, t}, kColEdge);
  // Rect takes right and bottom edges, not a width and height: with H = 200 and t = 2 this strip
  // covers rows 198 and 199.
  FillRectColor(cr, Rect{0, H - t, W, H}, kColEdge);
  FillRectColor(cr, Rect{0, 0, t, H}, kColEdge);
  FillRectColor(cr, Rect{W - t, 0, W, H}, kColEdge);
  FillRectColor(cr, Rect{t, t, W - t, messageGeom_.header.bottom + Scaled(4, s)}, kColError);
  text_->DrawTextColor(cr, "Zandoric", messageGeom_.header, kColWhite, Font::kBold, kPlainLine);
  // The body is as high as ShowMessage allowed, wrapped at words to match the measured height.
  text_->DrawTextColor(cr, messageText_, messageGeom_.body, kColInk, Font::kNormal, kTextWordBreak | kTextNoPrefix);
  const Rect& ok = messageGeom_.ok;
  FillRectColor(cr, ok, messageHover_ ? kColAccentSoft : kColWhite);
  // The button's frame is four one-pixel fills laid over its background, so they must come after
  // the fill above.
  FillRectColor(cr, Rect{ok.left, ok.top, ok.right, ok.top + 1}, kColAccent);
  FillRectColor(cr, Rect{ok.left, ok.bottom - 1, ok.right, ok.bottom}, kColAccent);
  FillRectColor(cr, Rect{ok.left, ok.top, ok.left + 1, ok.bottom}, kColAccent);
  FillRectColor(cr, Rect{ok.right - 1, ok.top, ok.right, ok.bottom}, kColAccent);
  // The label falls back to a fixed "OK" if there is no window to take the texts from.
  text_->DrawTextColor(cr, window_ != nullptr ? window_->texts().DialogOK : "OK", ok, kColAccent, Font::kBold,
                       kCentredLine);
  cairo_restore(cr);
  return true;
}

}  // namespace zandoric::window
