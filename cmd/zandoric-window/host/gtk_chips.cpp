// The chips row of the GTK host: the window system's top-level windows for the record's
// chips, the clicks, arrows and wheel of the row, and the tooltip, a popup window placed
// exactly (a GTK tooltip chooses its own place).
#include <algorithm>

#include "cmd/zandoric-window/host/gtk_host.h"
#include "platform/x11/project_windows.h"
#include "platform/x11/top_levels.h"

#include <gdk/gdkx.h>

namespace zandoric::window {
namespace {

using shellwindow::Hit;
using shellwindow::HitArea;
using shellwindow::ListedWindow;
using shellwindow::Rect;
using shellwindow::Scaled;

constexpr const char* kTooltipClass = "ZandoricChipTooltip";
constexpr int32_t kNotch = 120;

// The window system's side: the batched read of the managed clients, and the activation the
// desktop program uses too (a pager's _NET_ACTIVE_WINDOW, the window de-iconified first).
class XLister final : public shellwindow::WindowLister {
 public:
  // own is called on each listing instead of once, so the own window's id and title are read fresh
  // every time.
  XLister(std::unique_ptr<platform::x11::TopLevelReader> reader, std::unique_ptr<platform::x11::ClientLayer> layer,
          std::function<std::pair<uint64_t, std::string>()> own)
      : reader_(std::move(reader)), layer_(std::move(layer)), own_(std::move(own)) {}

  // Builds the list in the reader's order, top window first. Class names and titles are moved out
  // of the reader's entries, so those entries must not be read again after their turn in the loop.
  std::vector<ListedWindow> TopLevels() override {
    std::vector<ListedWindow> out;
    const auto [self, title] = own_();
    bool haveSelf = false;
    for (platform::x11::TopLevel& t : reader_->TopFirst()) {
      haveSelf = haveSelf || t.id == self;
      out.push_back(ListedWindow{t.id, std::move(t.className), std::move(t.title), t.shown});
    }
    // The own window has its chip before the window manager lists it.
    if (!haveSelf && self != 0) {
      // The entry goes to the front because the list runs top first, so the own window counts as
      // topmost until the reader reports it. An id of 0 means there is no X window yet, and then
      // nothing is added.
      out.insert(out.begin(), ListedWindow{self, kWindowClass, title, true});
    }
    return out;
  }

  void Activate(uint64_t id) override { (void)layer_->Focus(id); }
  std::optional<Rect> Where(uint64_t id) override {
    auto r = layer_->OuterRect(id);
    if (!r) return std::nullopt;
    return Rect{static_cast<int32_t>(r->left), static_cast<int32_t>(r->top), static_cast<int32_t>(r->right),
                static_cast<int32_t>(r->bottom)};
  }

 private:
  std::unique_ptr<platform::x11::TopLevelReader> reader_;
  std::unique_ptr<platform::x11::ClientLayer> layer_;
  std::function<std::pair<uint64_t, std::string>()> own_;
};

}  // namespace

void GtkHost::initChips() {
  gtk_widget_add_events(area_, GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK);
  g_signal_connect(area_, "scroll-event", G_CALLBACK(onScroll), this);
}

// Opens the X connections on first use and keeps the result. Without ws_ it returns null but
// records nothing, so a later call tries again; a failed open is recorded in listerFailed_ and is
// final, which also keeps the warning to one log line.
shellwindow::WindowLister* GtkHost::Windows() {
  if (lister_ || listerFailed_ || !ws_) return lister_.get();
  auto reader = platform::x11::TopLevelReader::Open();
  auto layer = platform::x11::OpenClientLayer(*ws_);
  if (!reader || !layer) {
    listerFailed_ = true;
    // If both opens failed, the reader's error is the one logged; the layer's appears only when
    // the reader opened.
    log_.Warn("chips: window list", {Attr("error", reader ? layer.error() : reader.error())});
    return nullptr;
  }
  // The callback holds a bare this, so the lister must not be used after the host is gone.
  lister_ = std::make_unique<XLister>(std::move(*reader), std::move(*layer), [this] {
    const char* t = win_ != nullptr ? gtk_window_get_title(GTK_WINDOW(win_)) : nullptr;
    return std::pair<uint64_t, std::string>{OwnWindowID(), t != nullptr ? t : ""};
  });
  return lister_.get();
}

// Returns 0 when the host is destroyed, has no window, or the widget is not realized and so has no
// GdkWindow. Callers treat 0 as no window.
uint64_t GtkHost::OwnWindowID() {
  if (destroyed_ || win_ == nullptr) return 0;
  GdkWindow* gw = gtk_widget_get_window(win_);
  return gw != nullptr ? static_cast<uint64_t>(gdk_x11_window_get_xid(gw)) : 0;
}

// The hover is cleared before the tooltip update, which looks up its target from that hover; the
// other order could show a tip for the wrong chip.
void GtkHost::ChipsChanged(bool listChanged) {
  if (!alive()) return;
  // A new list: the hovered index named another chip.
  if (listChanged && chrome_.hover.area == HitArea::kChip) chrome_.hover.Clear();
  chrome_.ownWindow = OwnWindowID();
  updateChipTooltip();
  a11ySync();
}

Hit GtkHost::HitAt(int32_t x, int32_t y) const {
  // Stands in for the row while there is no window_, so hit testing still works on the metrics
  // alone.
  const shellwindow::ChipsLayout none;
  return shellwindow::HitClient(chrome_.metrics, x, y, window_ != nullptr ? window_->chipsRow.layout : none);
}

void GtkHost::layoutChips(double scale) {
  if (!alive() || !text_) return;
  chrome_.ownWindow = OwnWindowID();
  const shellwindow::ChromeMetrics& m = chrome_.metrics;
  // The back button's caption is measured with this host's own text in the normal font, so the
  // row's layout matches what is drawn here.
  window_->LayoutChipsRow(m.chips, m.chipH, scale, text_->TextWidth(window_->texts().Back, Font::kNormal));
  updateChipTooltip();
}

// Needs a non-null window_, which it reads unchecked. A chip index is checked against the current
// row, so a hit without a chip or past the end does nothing.
void GtkHost::chipsClick(const Hit& hit) {
  shellwindow::ChipsRow& row = window_->chipsRow;
  switch (hit.area) {
    case HitArea::kBack: window_->ActivateBack(); break;
    case HitArea::kChip:
      if (hit.index >= 0 && static_cast<size_t>(hit.index) < row.chips.size()) {
        window_->ActivateChip(row.chips[static_cast<size_t>(hit.index)].hwnd);
      }
      break;
    case HitArea::kChipScrollLeft: (void)window_->ScrollChipsBy(-shellwindow::ChipsArrowPage(row)); break;
    case HitArea::kChipScrollRight: (void)window_->ScrollChipsBy(shellwindow::ChipsArrowPage(row)); break;
    default: break;
  }
  // A click can scroll the row or change its contents, so the tooltip is worked out again.
  updateChipTooltip();
}

// A notch up or left is +120, down or right −120; smooth deltas count 120 a unit, in the
// directions of the notches.
gboolean GtkHost::onScroll(GtkWidget*, GdkEventScroll* e, gpointer self) {
  auto* h = static_cast<GtkHost*>(self);
  if (!h->alive()) return FALSE;
  int32_t delta = 0;
  switch (e->direction) {
    case GDK_SCROLL_UP:
    case GDK_SCROLL_LEFT: delta = kNotch; break;
    case GDK_SCROLL_DOWN:
    case GDK_SCROLL_RIGHT: delta = -kNotch; break;
    case GDK_SCROLL_SMOOTH: {
      const double d = e->delta_y != 0 ? e->delta_y : e->delta_x;
      // The sign flips because GDK's smooth deltas grow downwards and to the right: a delta_y of
      // 0.5 gives -60, and -1.5 gives 180. The clamp comes before the cast, since converting a
      // double outside the int32_t range is undefined.
      delta = static_cast<int32_t>(std::clamp(-d * kNotch, -1e6, 1e6));
      break;
    }
  }
  bool taken = false;
  Guarded([&] {
    taken = h->window_->HandleChipsWheel(delta, static_cast<int32_t>(e->x), static_cast<int32_t>(e->y));
    if (taken) h->updateChipTooltip();
  });
  // TRUE ends the handling of the event; FALSE lets GTK pass it on to other handlers and parent
  // widgets.
  return taken ? TRUE : FALSE;
}

// ---- The tooltip ----

void GtkHost::initChipTooltip() {
  // Called before each showing, but builds the window only once. The class is set here while the
  // window is still unrealized, as GTK requires.
  if (chipTooltip_ != nullptr || !alive()) return;
  GtkWidget* tip = gtk_window_new(GTK_WINDOW_POPUP);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_window_set_wmclass(GTK_WINDOW(tip), kWindowInstance, kTooltipClass);
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_window_set_type_hint(GTK_WINDOW(tip), GDK_WINDOW_TYPE_HINT_TOOLTIP);
  gtk_window_set_transient_for(GTK_WINDOW(tip), GTK_WINDOW(win_));
  gtk_window_set_resizable(GTK_WINDOW(tip), FALSE);
  // Keeps GTK from painting the theme's background, leaving the surface to the draw handler below.
  gtk_widget_set_app_paintable(tip, TRUE);
  // The unary plus turns the captureless lambda into a plain function pointer, which G_CALLBACK
  // can cast.
  g_signal_connect(tip, "draw", G_CALLBACK((+[](GtkWidget* w, cairo_t* cr, gpointer) -> gboolean {
                     const int W = gtk_widget_get_allocated_width(w);
                     const int H = gtk_widget_get_allocated_height(w);
                     cairo_save(cr);
                     cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
                     FillRectColor(cr, Rect{0, 0, W, H}, kColInk);
                     // White inset by one pixel leaves the ink as a border: in a 100 by 20 window
                     // it covers 1 to 99 across and 1 to 19 down.
                     FillRectColor(cr, Rect{1, 1, W - 1, H - 1}, kColWhite);
                     cairo_restore(cr);
                     return FALSE;  // the label draws over it
                   })),
                   nullptr);
  GtkWidget* label = gtk_label_new(nullptr);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
  gtk_label_set_single_line_mode(GTK_LABEL(label), TRUE);
  gtk_container_add(GTK_CONTAINER(tip), label);
  chipTooltip_ = tip;
  chipTooltipLabel_ = label;
}

void GtkHost::destroyChips() {
  // Destroying the window destroys the label it contains, so the label's pointer is only reset.
  // With both null, hiding does nothing.
  if (chipTooltip_ != nullptr) gtk_widget_destroy(chipTooltip_);
  chipTooltip_ = nullptr;
  chipTooltipLabel_ = nullptr;
}

void GtkHost::hideChipTooltip() {
  if (chipTooltip_ != nullptr) gtk_widget_hide(chipTooltip_);
}

// Decides between showing, moving and hiding from the current hover and layout, so callers just
// call it after changing either.
void GtkHost::updateChipTooltip() {
  if (!alive() || !text_) return;
  const std::optional<shellwindow::TooltipTarget> target =
      shellwindow::TooltipFor(window_->chipsRow, chrome_.hover, chrome_.metrics, window_->texts().ArchiveTabTip);
  if (!target) {
    hideChipTooltip();
    return;
  }
  initChipTooltip();
  GdkWindow* gw = gtk_widget_get_window(area_);
  if (chipTooltip_ == nullptr || gw == nullptr) return;
  const double s = chrome_.metrics.scale;
  // The same converted string is measured and shown, so the rectangle fits the text.
  const std::string text = DisplayText(target->text);
  const Rect r = shellwindow::TooltipRect(text_->TextWidth(text, Font::kNormal), target->anchor, target->above, s);
  gint ox = 0, oy = 0;
  // The rectangle is relative to the drawing area, while a popup is placed in root coordinates.
  // With an origin of 300, 200, a rectangle at 12, 40 goes to 312, 240.
  gdk_window_get_origin(gw, &ox, &oy);
  PangoFontDescription* font = CreateUIFont(9, 400, DPI(), window_->Language());
  PangoAttrList* attrs = pango_attr_list_new();
  pango_attr_list_insert(attrs, pango_attr_font_desc_new(font));
  gtk_label_set_attributes(GTK_LABEL(chipTooltipLabel_), attrs);
  // The label holds its own reference to the list, and the attribute copied the font description,
  // so both are released here.
  pango_attr_list_unref(attrs);
  pango_font_description_free(font);
  gtk_label_set_text(GTK_LABEL(chipTooltipLabel_), text.c_str());
  gtk_widget_set_margin_start(chipTooltipLabel_, Scaled(10, s));
  gtk_widget_set_margin_end(chipTooltipLabel_, Scaled(10, s));
  gtk_window_set_title(GTK_WINDOW(chipTooltip_), text.c_str());
  gtk_widget_set_size_request(chipTooltip_, r.Width(), r.Height());
  gtk_window_resize(GTK_WINDOW(chipTooltip_), r.Width(), r.Height());
  // Size and place are set before the show, so a hidden tip does not first appear at its previous
  // spot.
  gtk_window_move(GTK_WINDOW(chipTooltip_), ox + r.left, oy + r.top);
  gtk_widget_show_all(chipTooltip_);
}

}  // namespace zandoric::window
