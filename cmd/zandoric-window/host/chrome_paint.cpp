/*
 * Draws the window's bars, buttons and labels in one pass onto a Cairo context. PaintChrome sets
 * up a short-lived Painter over the caller's window record, pointer state and metrics, then paints
 * the background, the bars from top to bottom and last the border, so later steps cover earlier
 * ones. Rectangles come ready-made from the metrics and the chips layout; painting changes
 * neither. Text goes through ChromeText, which keeps shaped Pango layouts between paints. Call
 * EnsureFonts before painting: without fonts the shapes still appear, but the text is silently
 * skipped.
 */
#include "cmd/zandoric-window/host/chrome_paint.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "base/unicode.h"

namespace zandoric::window {
namespace {

using shellwindow::ChromeMetrics;
using shellwindow::HitArea;
using shellwindow::Rect;
using shellwindow::Scaled;

// More than a window ever shows at once; past it the cache starts again.
constexpr size_t kMaxLayouts = 1024;

// Cairo takes channels from 0 to 1, so a byte of 255 becomes exactly 1.0.
void setColor(cairo_t* cr, Color c) { cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0); }

// Replaces the first match and leaves later ones; a text without the pattern comes back unchanged.
std::string replaceAll(std::string s, std::string_view what, const std::string& with) {
  const size_t at = s.find(what);
  if (at != std::string::npos) s.replace(at, what.size(), with);
  return s;
}

}  // namespace

std::string DisplayText(const std::string& text) {
  if (ValidUTF8(text)) return text;
  // The returned string is ours to free, so it is copied into out first. g_free accepts null,
  // which covers the fallback branch too.
  gchar* shown = g_filename_display_name(text.c_str());
  std::string out = shown != nullptr ? shown : ToValidUTF8(text);
  g_free(shown);
  return out;
}

// Pango tries the families from left to right and takes a later one for glyphs the earlier ones
// lack.
std::string UIFontFamily(const std::string& language) {
  if (language == "zh-CN") return "Noto Sans CJK SC,Noto Sans,DejaVu Sans";
  return "Noto Sans,DejaVu Sans";
}

// The caller owns the result and releases it with pango_font_description_free.
PangoFontDescription* CreateUIFont(int points, int weight, int dpi, const std::string& language) {
  PangoFontDescription* fd = pango_font_description_new();
  pango_font_description_set_family(fd, UIFontFamily(language).c_str());
  pango_font_description_set_weight(fd, static_cast<PangoWeight>(weight));
  // Integer division rounds down to whole pixels: 9 points give 12 at 96 dpi, 15 at 120 dpi, and
  // still 12 at 100 dpi, where the exact size is 12.5. The absolute size below keeps Pango from
  // applying a resolution of its own on top.
  const int px = points * dpi / 72;
  pango_font_description_set_absolute_size(fd, static_cast<double>(px) * PANGO_SCALE);
  return fd;
}

// ---- Text ----

ChromeText::~ChromeText() {
  ResetFonts();
  // ResetFonts keeps the context so that it can serve the next dpi; it is released here and
  // nowhere else.
  if (context_ != nullptr) g_object_unref(context_);
}

void ChromeText::EnsureFonts(int dpi) {
  // Cheap enough to call before each paint. Another dpi drops the layouts along with the fonts,
  // because each layout was shaped at the old pixel size.
  if (normal_ != nullptr && fontDPI_ == dpi) return;
  ResetFonts();
  // Made once and kept across dpi changes, since the pixel size lives in the font descriptions and
  // not in the context.
  if (context_ == nullptr) {
    context_ = pango_font_map_create_context(pango_cairo_font_map_get_default());
    cairo_font_options_t* fo = cairo_font_options_create();
    cairo_font_options_set_antialias(fo, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_SLIGHT);
    // Hinted metrics round the glyph advances to whole pixels, so measured widths match what is
    // drawn on the pixel grid.
    cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_ON);
    pango_cairo_context_set_font_options(context_, fo);
    cairo_font_options_destroy(fo);
  }
  normal_ = CreateUIFont(9, 400, dpi, language_);
  bold_ = CreateUIFont(9, 600, dpi, language_);
  fontDPI_ = dpi;
}

// Afterwards layout() returns null until EnsureFonts runs again. The pointers are cleared so that
// a second call, such as the one from the destructor, frees nothing twice.
void ChromeText::ResetFonts() {
  for (auto& [key, l] : layouts_) g_object_unref(l);
  layouts_.clear();
  if (normal_ != nullptr) pango_font_description_free(normal_);
  if (bold_ != nullptr) pango_font_description_free(bold_);
  normal_ = bold_ = nullptr;
  fontDPI_ = 0;
}

// Returns the cached layout for exactly this text, font, box and flags, or shapes a new one. The
// colour is not in the key, so a label keeps one layout whether hovered or not. The cache owns the
// result: callers must not unref it, nor hold it past the next call, which may empty the cache.
PangoLayout* ChromeText::layout(const std::string& text, Font font, int32_t width, int32_t height, unsigned flags) {
  if (normal_ == nullptr) return nullptr;
  auto key = std::make_tuple(static_cast<int>(font), text, width, height, flags);
  if (auto it = layouts_.find(key); it != layouts_.end()) return it->second;
  // Everything goes at once instead of the oldest entry, so no order of use has to be tracked.
  // This is sound because the callers finish with a layout before they ask for another.
  if (layouts_.size() >= kMaxLayouts) {
    for (auto& [k, l] : layouts_) g_object_unref(l);
    layouts_.clear();
  }
  PangoLayout* l = pango_layout_new(context_);
  pango_layout_set_font_description(l, font == Font::kBold ? bold_ : normal_);
  // Never markup: a name like <span> shows as it is.
  const std::string shown = DisplayText(text);
  pango_layout_set_text(l, shown.c_str(), static_cast<int>(shown.size()));
  // Pango measures in units of 1/PANGO_SCALE pixel. A width of 0 leaves the layout unbounded,
  // which TextWidth relies on.
  if (width > 0) pango_layout_set_width(l, width * PANGO_SCALE);
  if ((flags & kTextCenter) != 0) pango_layout_set_alignment(l, PANGO_ALIGN_CENTER);
  if ((flags & kTextSingleLine) != 0) {
    pango_layout_set_single_paragraph_mode(l, TRUE);
    // An ellipsis needs a width to cut at, and so does centring: kCentredLine works because it
    // includes kTextEndEllipsis. A line without that flag loses its width below and starts at the
    // left.
    if ((flags & kTextEndEllipsis) != 0 && width > 0) {
      pango_layout_set_ellipsize(l, PANGO_ELLIPSIZE_END);
    } else {
      pango_layout_set_width(l, -1);  // a plain line is cut by the box, not wrapped
    }
  } else if ((flags & kTextWordBreak) != 0) {
    // Breaks between words where possible, and inside a word that is wider than the line, such as
    // a long path. A height of 0 leaves the number of lines open for measuring.
    pango_layout_set_wrap(l, PANGO_WRAP_WORD_CHAR);
    if (height > 0) {
      // A text taller than its box ends in an ellipsis on the last line that fits.
      pango_layout_set_height(l, height * PANGO_SCALE);
      pango_layout_set_ellipsize(l, PANGO_ELLIPSIZE_END);
    }
  }
  layouts_.emplace(std::move(key), l);
  return l;
}

// Measures without a box, so the result is the full width of the text even where the drawing will
// cut it. Empty text or missing fonts give 0.
int32_t ChromeText::TextWidth(const std::string& text, Font font) {
  if (text.empty()) return 0;
  PangoLayout* l = layout(text, font, 0, 0, kPlainLine);
  if (l == nullptr) return 0;
  int w = 0, h = 0;
  pango_layout_get_pixel_size(l, &w, &h);
  return w;
}

int32_t ChromeText::MeasureTextHeight(const std::string& text, int32_t width, Font font, unsigned flags) {
  if (width <= 0) return 0;
  // With no height and no ellipsis nothing is shortened, so wrapped text reports the height of all
  // its lines.
  PangoLayout* l = layout(text, font, width, 0, flags & ~unsigned(kTextEndEllipsis));
  if (l == nullptr) return 0;
  int w = 0, h = 0;
  pango_layout_get_pixel_size(l, &w, &h);
  return h;
}

void ChromeText::DrawTextColor(cairo_t* cr, const std::string& text, const Rect& r, Color c, Font font,
                               unsigned flags) {
  if (text.empty() || r.Width() <= 0 || r.Height() <= 0) return;
  const bool wrapped = (flags & kTextSingleLine) == 0;
  // The height is part of the cache key but shapes only wrapped text. Passing 0 for a single line
  // lets boxes of different heights share one layout.
  PangoLayout* l = layout(text, font, r.Width(), wrapped ? r.Height() : 0, flags);
  if (l == nullptr) return;
  int w = 0, h = 0;
  pango_layout_get_pixel_size(l, &w, &h);
  int32_t y = r.top;
  // Text taller than its box gets a negative offset and is clipped evenly: 16 pixels of text in a
  // box of 10 start 3 above the top.
  if ((flags & kTextVCenter) != 0) y = r.top + (r.Height() - h) / 2;
  cairo_save(cr);
  cairo_rectangle(cr, r.left, r.top, r.Width(), r.Height());
  cairo_clip(cr);
  setColor(cr, c);
  cairo_move_to(cr, r.left, y);
  pango_cairo_show_layout(cr, l);
  cairo_restore(cr);
}

// ---- Shapes ----

void FillRectColor(cairo_t* cr, const Rect& r, Color c) {
  // Cairo would fill a negative width or height as a mirrored rectangle, so an inverted one from a
  // cramped layout must stop here.
  if (r.Width() <= 0 || r.Height() <= 0) return;
  setColor(cr, c);
  cairo_rectangle(cr, r.left, r.top, r.Width(), r.Height());
  cairo_fill(cr);
}

// Pixel by pixel from the start towards the end, the end itself left out, as one-pixel
// fills: exact on every device and free of anti-aliasing.
void DrawLineColor(cairo_t* cr, int32_t x1, int32_t y1, int32_t x2, int32_t y2, Color c) {
  setColor(cr, c);
  if (y1 == y2) {
    // The bounds shift by one when the line runs backwards, so that the start stays in and the end
    // stays out: from 10 to 5 gives a = 6 and b = 11, the pixels 6 to 10. Equal ends give an empty
    // range and draw nothing.
    const int32_t a = x1 < x2 ? x1 : x2 + 1;
    const int32_t b = x1 < x2 ? x2 : x1 + 1;
    if (b > a) cairo_rectangle(cr, a, y1, b - a, 1);
  } else if (x1 == x2) {
    const int32_t a = y1 < y2 ? y1 : y2 + 1;
    const int32_t b = y1 < y2 ? y2 : y1 + 1;
    if (b > a) cairo_rectangle(cr, x1, a, 1, b - a);
  } else {
    // Bresenham's line with integer error terms; dy is kept negative so that one err serves both
    // axes. From (0,0) to (4,2), dx is 4, dy is -2 and err starts at 2; the pixels are (0,0),
    // (1,1), (2,1) and (3,2), and the loop stops on reaching (4,2).
    const int32_t dx = std::abs(x2 - x1), dy = -std::abs(y2 - y1);
    const int32_t sx = x1 < x2 ? 1 : -1, sy = y1 < y2 ? 1 : -1;
    int32_t err = dx + dy;
    int32_t x = x1, y = y1;
    while (x != x2 || y != y2) {
      cairo_rectangle(cr, x, y, 1, 1);
      const int32_t e2 = 2 * err;
      if (e2 >= dy) {
        err += dy;
        x += sx;
      }
      if (e2 <= dx) {
        err += dx;
        y += sy;
      }
    }
  }
  // The branches above only gather rectangles in the path; this one fill paints them together and
  // empties the path.
  cairo_fill(cr);
}

void DrawIcon(cairo_t* cr, int32_t x, int32_t y, int32_t size, GdkPixbuf* icon) {
  if (icon == nullptr || size <= 0) return;
  const int iw = gdk_pixbuf_get_width(icon);
  const int ih = gdk_pixbuf_get_height(icon);
  if (iw <= 0 || ih <= 0) return;
  cairo_save(cr);
  // Translating before scaling keeps x and y in device pixels. Each axis has its own factor, so an
  // image that is not square is stretched to size by size; a 16-pixel one drawn at 20 is scaled by
  // 1.25.
  cairo_translate(cr, x, y);
  cairo_scale(cr, static_cast<double>(size) / iw, static_cast<double>(size) / ih);
  gdk_cairo_set_source_pixbuf(cr, icon, 0, 0);
  // The filter belongs to the source pattern, so it has to be set after the pixbuf has become the
  // source.
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  cairo_restore(cr);
}

// ---- The chrome ----

namespace {

enum class Glyph { kMinimise, kMaximise, kRestore, kClose };

// The state of one paint, held by reference: it must not outlive the PaintChrome call. It is built
// as an aggregate there, so the order of the fields must match that initialiser.
struct Painter {
  cairo_t* cr;
  int32_t W, H;
  const shellwindow::Window& w;
  const ChromeState& st;
  ChromeText& text;
  const ChromeMetrics& m;
  double s;

  // Takes edges and not sizes; the right and bottom edges are left out, so neighbouring fills
  // share an edge without overlapping.
  void fill(int32_t l, int32_t t, int32_t r, int32_t b, Color c) { FillRectColor(cr, Rect{l, t, r, b}, c); }
  // The frame lies inside r and does not grow it. The corners are filled twice, which is harmless
  // because the colours are opaque.
  void frame(const Rect& r, int32_t t, Color c) {
    fill(r.left, r.top, r.right, r.top + t, c);
    fill(r.left, r.bottom - t, r.right, r.bottom, c);
    fill(r.left, r.top, r.left + t, r.bottom, c);
    fill(r.right - t, r.top, r.right, r.bottom, c);
  }
  bool hovered(HitArea a) const { return st.hover.area == a; }

  void border() {
    const int32_t t = s >= 1.5 ? 2 : 1;
    frame(Rect{0, 0, W, H}, t, kColEdge);
  }

  // The offsets are plain pixels from the centre of the button and ignore the scale, so the
  // strokes stay one pixel wide and the symbols keep their size.
  void glyph(const Rect& r, Glyph g, Color c) {
    const int32_t cx = r.left + r.Width() / 2;
    const int32_t cy = r.top + r.Height() / 2;
    switch (g) {
      case Glyph::kMinimise: fill(cx - 5, cy, cx + 5, cy + 1, c); break;
      case Glyph::kMaximise:
        fill(cx - 4, cy - 5, cx + 5, cy - 4, c);
        fill(cx - 4, cy + 4, cx + 5, cy + 5, c);
        fill(cx - 5, cy - 4, cx - 4, cy + 4, c);
        fill(cx + 4, cy - 4, cx + 5, cy + 4, c);
        break;
      case Glyph::kRestore:
        // Two 6 by 6 outlines that do not touch: this one covers rows cy-8 to cy-3 on the right,
        // the next covers rows cy to cy+5 on the left.
        fill(cx - 1, cy - 8, cx + 5, cy - 7, c);
        fill(cx - 1, cy - 3, cx + 5, cy - 2, c);
        fill(cx - 1, cy - 7, cx, cy - 2, c);
        fill(cx + 4, cy - 7, cx + 5, cy - 2, c);
        fill(cx - 7, cy, cx - 1, cy + 1, c);
        fill(cx - 7, cy + 5, cx - 1, cy + 6, c);
        fill(cx - 7, cy + 1, cx - 6, cy + 5, c);
        fill(cx - 2, cy + 1, cx - 1, cy + 5, c);
        break;
      case Glyph::kClose:
        DrawLineColor(cr, cx - 4, cy - 4, cx + 4, cy + 4, c);
        DrawLineColor(cr, cx + 4, cy - 4, cx - 4, cy + 4, c);
        break;
    }
  }

  // Paints a background only under the pointer; otherwise the title bar shows through, so the bar
  // must be filled first.
  void titleButton(const Rect& r, HitArea area, Glyph g) {
    const bool hot = hovered(area);
    if (hot) FillRectColor(cr, r, area == HitArea::kWinClose ? kColCloseHover : kColAccentSoft);
    glyph(r, g, hot && area == HitArea::kWinClose ? kColWhite : kColInk);
  }

  void titleBar() {
    fill(0, 0, W, m.titleH, kColChrome);
    DrawLineColor(cr, 0, m.titleH - 1, W, m.titleH - 1, kColSoft);
    int32_t start = m.pad + Scaled(4, s);
    if (st.iconSm != nullptr) {
      DrawIcon(cr, m.icon.left, m.icon.top, m.icon.Width(), st.iconSm);
      start = m.icon.right + Scaled(8, s);
    }
    // Titles are trimmed before the test, so one made of spaces falls through to the next choice
    // as an empty one does.
    std::string title = TrimSpace(w.opts.ProjectTitle);
    if (title.empty()) title = TrimSpace(w.opts.Title);
    if (title.empty()) title = "Zandoric";
    // The project title gets a third of the space up to the minimise button, held between 90 and
    // 260 scaled pixels. At scale 1, 600 free pixels give 200, 1000 give 260 and 150 give 90.
    const int32_t box = std::min(std::max(Scaled(90, s), (m.minBtn.left - start) / 3), Scaled(260, s));
    text.DrawTextColor(cr, title, Rect{start, 0, start + box, m.titleH}, kColAccent, Font::kBold, kLine);
    // An active index outside the tabs, such as -1, leaves this part of the bar empty.
    if (w.active >= 0 && static_cast<size_t>(w.active) < w.tabs.size()) {
      text.DrawTextColor(cr, w.tabs[static_cast<size_t>(w.active)],
                         Rect{start + box + Scaled(4, s), 0, m.minBtn.left - Scaled(8, s), m.titleH}, kColMuted,
                         Font::kNormal, kLine);
    }
    titleButton(m.minBtn, HitArea::kMin, Glyph::kMinimise);
    titleButton(m.maxBtn, HitArea::kMax, st.maximized ? Glyph::kRestore : Glyph::kMaximise);
    titleButton(m.closeBtn, HitArea::kWinClose, Glyph::kClose);
  }

  // ---- The chips row ----

  void chipButtonRect(const Rect& r, const std::string& label, Color bg, Color border, Color ink, Font font) {
    FillRectColor(cr, r, bg);
    frame(r, 1, border);
    // A button no wider than the two insets leaves the label no room, and DrawTextColor then skips
    // it while the frame stays.
    const int32_t inset = Scaled(8, s);
    text.DrawTextColor(cr, label, Rect{r.left + inset, r.top, r.right - inset, r.bottom}, ink, font, kCentredLine);
  }

  // The index must be valid for both the chips and their rectangles, which chips() checks before
  // calling.
  void chipAt(size_t i) {
    const shellwindow::ChipsRow& row = w.chipsRow;
    // The zero test keeps a chip whose handle is 0 from being drawn as selected when the host has
    // named no own window.
    const bool own = st.ownWindow != 0 && row.chips[i].hwnd == st.ownWindow;
    const bool hot = st.hover.area == HitArea::kChip && st.hover.chip == static_cast<int64_t>(i);
    Color ink = own ? kColAccent : kColInk;
    Color border = own ? kColAccent : kColLine;
    Color bg = own ? kColAccentSoft : kColWhite;
    // Hovering changes the fill and border but not the ink or font, so the own window's chip stays
    // recognisable under the pointer.
    if (hot) {
      bg = kColAccentSoft;
      border = kColAccent;
    }
    chipButtonRect(row.layout.chipRects[i], row.chips[i].title, bg, border, ink, own ? Font::kBold : Font::kNormal);
  }

  void backButton() {
    const Rect& r = w.chipsRow.layout.back;
    if (r.Width() <= 0) return;
    // Tested before the hover, so a disabled button does not light up under the pointer.
    if (!w.chipsRow.backEnabled()) {
      chipButtonRect(r, w.texts().Back, kColStripIdle, kColSoft, kColMuted, Font::kNormal);
    } else if (hovered(HitArea::kBack)) {
      chipButtonRect(r, w.texts().Back, kColAccentSoft, kColAccent, kColInk, Font::kNormal);
    } else {
      chipButtonRect(r, w.texts().Back, kColWhite, kColLine, kColInk, Font::kNormal);
    }
  }

  // A chevron of two one-pixel lines that keeps its pixel size at every scale.
  void chipArrow(const Rect& r, HitArea area, bool left) {
    FillRectColor(cr, r, hovered(area) ? kColAccentSoft : kColWhite);
    frame(r, 1, kColLine);
    const int32_t cx = r.left + r.Width() / 2;
    const int32_t cy = r.top + r.Height() / 2;
    // The sign turns the chevron: with d = 3 the tip lies at cx - 3 and points left. The first
    // line leaves out its end, the tip, and the second starts on it, so the chevron has no gap.
    const int32_t d = left ? 3 : -3;
    DrawLineColor(cr, cx + d, cy - 6, cx - d, cy, kColInk);
    DrawLineColor(cr, cx - d, cy, cx + d, cy + 6, kColInk);
  }

  void chips() {
    const Rect& R = m.chips;
    FillRectColor(cr, R, kColStrip);
    DrawLineColor(cr, 0, R.bottom - 1, W, R.bottom - 1, kColSoft);
    const shellwindow::ChipsRow& row = w.chipsRow;
    const size_t n = row.chips.size();
    // Chips and rectangles are matched by index. If their counts differ, the layout does not
    // belong to this list, and the bare strip is shown instead of reading past the end.
    if (n == 0 || row.layout.chipRects.size() != n) return;
    backButton();
    const int64_t main = row.layout.mainChip;
    // The main chip is drawn outside the clip below, which cuts the other chips at the edges of
    // their own area. A negative index means there is none, and the loop then draws every chip.
    if (main >= 0 && static_cast<size_t>(main) < n) chipAt(static_cast<size_t>(main));
    const Rect& clip = row.layout.clip;
    cairo_save(cr);
    cairo_rectangle(cr, clip.left, clip.top, clip.Width(), clip.Height());
    cairo_clip(cr);
    for (size_t i = 0; i < n; ++i) {
      if (static_cast<int64_t>(i) != main) chipAt(i);
    }
    cairo_restore(cr);
    if (row.layout.arrows) {
      chipArrow(row.layout.scrollLeft, HitArea::kChipScrollLeft, true);
      chipArrow(row.layout.scrollRight, HitArea::kChipScrollRight, false);
    }
  }

  void tabStrip() {
    fill(0, m.titleH + m.chipH, W, m.tabsBottom, kColStrip);
    const auto n = static_cast<int64_t>(m.tabs.size());
    for (int64_t i = 0; i < n; ++i) {
      const Rect& r = m.tabs[static_cast<size_t>(i)];
      const bool act = i == w.active;
      Color bg = act ? kColWhite : kColStripIdle;
      // The drag colour replaces the active or idle one, but only once the pointer has moved, so a
      // plain press does not change the tab.
      if (st.dragMoved && st.dragTab == i) bg = kColAccentSoft;
      FillRectColor(cr, r, bg);
      if (act) fill(r.left, r.top, r.right, r.top + Scaled(2, s), kColAccent);
      const Color side = act ? kColLine : kColSoft;
      DrawLineColor(cr, r.left, r.top, r.left, r.bottom, side);
      DrawLineColor(cr, r.right - 1, r.top, r.right - 1, r.bottom, side);
      text.DrawTextColor(cr, shellwindow::TabLabelAt(w.tabs, i),
                         Rect{r.left + Scaled(8, s), r.top, r.right - Scaled(24, s), r.bottom},
                         act ? kColInk : kColMuted, Font::kNormal, kLine);
      const Rect box = shellwindow::TabCloseBox(r, s);
      const bool hot = st.hover.area == HitArea::kTabClose && st.hover.tab == i;
      if (hot) FillRectColor(cr, box, kColCloseHover);
      const Color cross = hot ? kColWhite : kColMuted;
      DrawLineColor(cr, box.left + 4, box.top + 4, box.right - 4, box.bottom - 4, cross);
      DrawLineColor(cr, box.right - 4, box.top + 4, box.left + 4, box.bottom - 4, cross);
    }
    if (st.dragTab >= 0 && st.dragMoved && n > 0) {
      // Clamped so that a drop target beyond either end, including the default of -1, still names
      // an existing tab.
      const int64_t target = std::clamp<int64_t>(st.dragTarget, 0, n - 1);
      const Rect& r = m.tabs[static_cast<size_t>(target)];
      // The mark stands on the side where the tab would land: dragging tab 3 onto tab 1 marks the
      // left edge of tab 1, dragging tab 1 onto tab 3 the right edge of tab 3.
      const int32_t x = st.dragTab >= target ? r.left : r.right;
      fill(x - 1, r.top + Scaled(2, s), x + 1, r.bottom - Scaled(2, s), kColAccent);
    }
    // Drawn after the tabs so that their fills cannot cover it.
    DrawLineColor(cr, 0, m.tabsBottom - 1, W, m.tabsBottom - 1, kColLine);
  }

  void settingsButton(const Rect& r, const std::string& label, bool hot) {
    FillRectColor(cr, r, hot ? kColAccentSoft : kColWhite);
    frame(r, 1, kColLine);
    text.DrawTextColor(cr, label, Rect{r.left + Scaled(8, s), r.top, r.right - Scaled(22, s), r.bottom}, kColInk,
                       Font::kNormal, kLine);
  }

  void settingsBar() {
    FillRectColor(cr, m.settings, kColChrome);
    DrawLineColor(cr, m.settings.left, m.settings.top, m.settings.right, m.settings.top, kColSoft);
    const auto& t = w.texts();
    settingsButton(m.setLevel, shellwindow::SettingsLevelLabel(t, w.archiveSettings.Level),
                   hovered(HitArea::kSettingsLevel));
    settingsButton(m.setParts, shellwindow::SettingsPartsLabel(t, w.archiveSettings.PartSize),
                   hovered(HitArea::kSettingsParts));
  }

  void statusInfo(Rect row, int32_t R) {
    // The badge leaves at least 80 scaled pixels for the tab count and is dropped when less than
    // 140 remain for itself. At scale 1 with row.left = 12 and R = 400 it is 308 wide and starts
    // at 92, and the count ends at 84. With R = 200 only 108 remain, so the count has the row to
    // itself.
    const int32_t a = std::min(R - row.left - Scaled(80, s), Scaled(320, s));
    if (a >= Scaled(140, s)) {
      const int32_t bh = Scaled(22, s);
      const int32_t top = row.top + (row.Height() - bh) / 2;
      const Rect badge{R - a, top, R, top + bh};
      FillRectColor(cr, badge, kColWarnBg);
      frame(badge, std::max(1, Scaled(2, s)), kColWarn);
      text.DrawTextColor(cr, w.texts().Warning, badge, kColInk, Font::kBold, kCentredLine);
      R = badge.left - Scaled(8, s);
    }
    const std::string count = replaceAll(w.texts().TabsFormat, "%d", std::to_string(w.tabs.size()));
    text.DrawTextColor(cr, count, Rect{row.left, row.top, R, row.bottom}, kColMuted, Font::kNormal, kLine);
  }

  void statusButton(const Rect& r, const std::string& label, bool hot, const StatusIconSet* icons) {
    FillRectColor(cr, r, hot ? kColAccentSoft : kColWhite);
    frame(r, 1, kColAccent);
    const int32_t i = Scaled(14, s);
    const int32_t g = Scaled(5, s);
    const bool withIcon = icons != nullptr && icons->small != nullptr;
    const int32_t content = text.TextWidth(label, Font::kBold) + (withIcon ? i + g : 0);
    // Icon, gap and label are centred as one block. In a button 100 wide, a 50-pixel label with a
    // 14-pixel icon and a gap of 5 makes 69, so the block starts 15 in. The lower bound of 0 keeps
    // the start visible when the block is too wide; its end is cut.
    int32_t x = r.left + std::max(0, (r.Width() - content) / 2);
    if (withIcon) {
      // The larger image takes over above 18 pixels, so scale 1 (14) uses the small one and scale
      // 1.5 (21) the large one, if present.
      GdkPixbuf* img = i > 18 && icons->large != nullptr ? icons->large : icons->small;
      DrawIcon(cr, x, r.top + (r.Height() - i) / 2, i, img);
      x += i + g;
    }
    text.DrawTextColor(cr, label, Rect{x, r.top, r.right, r.bottom}, kColAccent, Font::kBold, kPlainLine);
  }

  void statusBar() {
    const int32_t T = H - m.statusH;
    const int32_t M = T + m.statusH / 2;
    fill(0, T, W, H, kColChrome);
    DrawLineColor(cr, 0, T, W, T, kColSoft);
    // The text area ends 8 scaled pixels before the leftmost button, which depends on whether the
    // project root button is shown.
    const int32_t R = (m.showProjectRoot ? m.projectRoot.left : m.openFolder.left) - Scaled(8, s);
    // The bar has two rows split at M: the badge and tab count above, progress and the last action
    // below. An error message takes both, so the upper row is skipped.
    if (!w.statusError) statusInfo(Rect{m.pad, T, R, M}, R);
    int32_t textX = m.pad;
    if (w.archiving && !w.statusError) {
      const int32_t b = Scaled(120, s);
      const int32_t top = M + (m.statusH / 2 - Scaled(6, s)) / 2;
      const int32_t bottom = M + (m.statusH / 2 + Scaled(6, s)) / 2;
      fill(m.pad, top, m.pad + b, bottom, kColSoft);
      fill(m.pad + 1, top + 1, m.pad + b - 1, bottom - 1, kColWhite);
      // The fill is a share of the width inside the one-pixel frame: at scale 1 that is 118, so 50
      // percent gives 59. A result that rounds down to 0 draws nothing.
      const int32_t filled = w.archivePercent * (b - 2) / 100;
      if (filled > 0) fill(m.pad + 1, top + 1, m.pad + 1 + filled, bottom - 1, kColAccent);
      textX = m.pad + b + Scaled(8, s);
    }
    if (w.statusError) {
      // statusBlinkOn only picks between two colours here; the blinking comes from repeated paints
      // with the flag changed in between.
      text.DrawTextColor(cr, w.lastAction, Rect{m.pad, T + Scaled(3, s), R, H - Scaled(3, s)},
                         w.statusBlinkOn ? kColError : kColErrorDim, Font::kBold, kWrapped);
    } else if (const Rect& c = m.statusCancel; c.Width() > 0 && w.OperationCancellable()) {
      text.DrawTextColor(cr, w.lastAction, Rect{textX, M, c.left - Scaled(8, s), H}, kColInk, Font::kNormal, kLine);
      FillRectColor(cr, c, hovered(HitArea::kStatusCancel) ? kColAccentSoft : kColWhite);
      frame(c, 1, kColLine);
      text.DrawTextColor(cr, w.OperationLabel(), c, kColInk, Font::kNormal, kCentredLine);
    } else {
      text.DrawTextColor(cr, w.lastAction, Rect{textX, M, R, H}, kColInk, Font::kNormal, kLine);
    }
    const StatusIcons* ic = st.statusIcons;
    const auto& t = w.texts();
    if (m.showProjectRoot) {
      statusButton(m.projectRoot, t.ProjectRoot, hovered(HitArea::kProjectRoot), ic ? &ic->root : nullptr);
    }
    statusButton(m.openFolder, t.OpenFolder, hovered(HitArea::kOpenFolder), ic ? &ic->folder : nullptr);
    statusButton(m.excluded, t.ExcludedTab, hovered(HitArea::kExcluded), ic ? &ic->filter : nullptr);
    statusButton(m.restore, t.Restore, hovered(HitArea::kRestore), ic ? &ic->restore : nullptr);
    statusButton(m.archive, t.ArchiveTab, hovered(HitArea::kArchive), ic ? &ic->archive : nullptr);
  }
};

}  // namespace

void PaintChrome(cairo_t* cr, int32_t W, int32_t H, const shellwindow::Window& w, const ChromeState& st,
                 ChromeText& text) {
  if (W <= 0 || H <= 0) return;
  cairo_save(cr);
  // Keeps the edges of shapes sharp on whole pixels; glyphs follow the font options of the Pango
  // context instead. The save and restore around the paint give the caller back its own setting.
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  // The metrics must have been laid out for this same W and H, because the bars mix positions from
  // both.
  Painter p{cr, W, H, w, st, text, st.metrics, st.metrics.scale};
  FillRectColor(cr, Rect{0, 0, W, H}, kColChrome);
  p.titleBar();
  p.chips();
  p.tabStrip();
  p.settingsBar();
  p.statusBar();
  // Comes last because the bars run to the edges of the window and would paint over it.
  p.border();
  cairo_restore(cr);
}

}  // namespace zandoric::window
