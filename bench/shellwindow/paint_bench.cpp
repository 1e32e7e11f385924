// zandoric-bench-shellwindow paint: the chrome's real painter into an offscreen Cairo image
// at 1920 × 1080 with 20 tabs in three rows, progress at 37 % and an error text, against
// the same fills, lines and cached layouts drawn by bare Cairo and Pango calls; and the
// chrome's hit test over 20 tabs and 30 chips against a bare loop over the same rectangles.
// Prints the medians, the first (cold) paint and ratio= for each.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "bench/shellwindow/timing.h"
#include "cmd/zandoric-window/host/chrome_paint.h"
#include "shellwindow/chrome.h"
#include "shellwindow/testutil/fake_host.h"
#include "shellwindow/window.h"

namespace zandoric::window {
namespace {

using shellwindow::Rect;

// Cairo takes colour channels from 0 to 1, so each byte is divided by 255.0: 51 becomes 0.2.
// cairo_fill also clears the path, so the next call starts from an empty one.
void fill(cairo_t* cr, const Rect& r, Color c) {
  cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0);
  cairo_rectangle(cr, r.left, r.top, r.Width(), r.Height());
  cairo_fill(cr);
}

}  // namespace

// rounds must be at least 1, since Median indexes into the samples with no check for an empty
// vector.
int PaintBench(int rounds) {
  constexpr int32_t W = 1920, H = 1080;
  shellwindow::testlib::FakeHost host;
  shellwindow::Options o;
  o.ProjectTitle = "Line7 — Проект с длинным названием";
  o.Language = "ru";
  for (int i = 0; i < 20; ++i) o.Tabs.push_back("/ws/Line7/folder-" + std::to_string(i));
  shellwindow::Window w(Context::Background(), std::move(o), host);
  w.archiving = true;
  w.archivePercent = 37;
  w.lastAction =
      "Архив: не удалось записать часть 3 из 7: на устройстве не осталось места; "
      "освободите место в папке архивов и повторите архивацию вкладки";
  w.statusError = true;

  ChromeText text("ru");
  ChromeState st;
  // The metrics come from the tab count passed here, not from the window, so the 20 has to stay
  // equal to the number of paths put in o.Tabs.
  st.metrics = shellwindow::ComputeChromeMetrics(0, 0, W, H, 20, 1.0);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, W, H);
  cairo_t* cr = cairo_create(surface);
  double cold = 0;
  // Font setup and button fitting are inside this one timed call, so cold_ms holds them as well as
  // the first paint; the rounds below repeat PaintChrome alone.
  cold = Ms([&] {
    text.EnsureFonts(96);
    shellwindow::FitStatusButtons(st.metrics, 1.0, w.texts(),
                                  [&](const std::string& t) { return text.TextWidth(t, Font::kBold); }, {});
    PaintChrome(cr, W, H, w, st, text);
  });
  std::printf("tabs=%zu rows=%d\n", st.metrics.tabs.size(), st.metrics.tabRows);

  // The bare side: the painter's rectangles and texts with layouts made once.
  const auto& m = st.metrics;
  // Filled in order, so the backgrounds stand first and later rectangles land on top of them.
  std::vector<std::pair<Rect, Color>> rects = {
      {{0, 0, W, H}, kColChrome}, {{0, 0, W, m.titleH}, kColChrome},
      {m.chips, kColStrip},       {{0, m.titleH + m.chipH, W, m.tabsBottom}, kColStrip},
      {m.settings, kColChrome},   {{0, H - m.statusH, W, H}, kColChrome}};
  // Each tab adds 15 fills: its body, two one-pixel side lines and 12 single pixels in the close
  // box. k / 2 is integer division, so k = 0 and 1 both give offset 4 and k = 11 gives offset 9:
  // six diagonal pixels, each filled twice.
  for (const Rect& r : m.tabs) {
    rects.push_back({r, kColStripIdle});
    rects.push_back({{r.left, r.top, r.left + 1, r.bottom}, kColSoft});
    rects.push_back({{r.right - 1, r.top, r.right, r.bottom}, kColSoft});
    const Rect b = shellwindow::TabCloseBox(r, 1.0);
    for (int k = 0; k < 12; ++k)
      rects.push_back({{b.left + 4 + k / 2, b.top + 4 + k / 2, b.left + 5 + k / 2, b.top + 5 + k / 2}, kColMuted});
  }
  // Five fills a button: the body and four one-pixel lines over its top four rows. Seven buttons
  // make 35, so with 20 tabs the list ends at 6 + 300 + 35 + 16 = 357 rectangles.
  for (const Rect& r : {m.setLevel, m.setParts, m.archive, m.restore, m.excluded, m.openFolder, m.projectRoot}) {
    rects.push_back({r, kColWhite});
    for (int k = 0; k < 4; ++k) rects.push_back({{r.left, r.top + k, r.right, r.top + k + 1}, kColLine});
  }
  for (int k = 0; k < 16; ++k) rects.push_back({{0, k, 1, k + 1}, kColEdge});
  // The default font map is borrowed from Pango and must not be unreferenced; the context made
  // from it is owned here and released at the end.
  PangoContext* pc = pango_font_map_create_context(pango_cairo_font_map_get_default());
  PangoFontDescription* fd = CreateUIFont(9, 400, 96, "ru");
  std::vector<std::string> texts = {
      o.ProjectTitle,       w.tabs[0],         w.lastAction,          w.texts().SettingsLevel, w.texts().SettingsParts,
      w.texts().ArchiveTab, w.texts().Restore, w.texts().ExcludedTab, w.texts().OpenFolder,    w.texts().ProjectRoot};
  for (int i = 0; i < 20; ++i) texts.push_back(shellwindow::TabLabelAt(w.tabs, i));
  std::vector<PangoLayout*> layouts;
  // Layout widths are in Pango units, so 180 pixels are multiplied by PANGO_SCALE. Text that is
  // wider gets an ellipsis at its end.
  for (const std::string& t : texts) {
    PangoLayout* l = pango_layout_new(pc);
    pango_layout_set_font_description(l, fd);
    pango_layout_set_text(l, t.c_str(), -1);
    pango_layout_set_width(l, 180 * PANGO_SCALE);
    pango_layout_set_ellipsize(l, PANGO_ELLIPSIZE_END);
    layouts.push_back(l);
  }
  // The save and restore pair undoes the clip for each text. A Cairo clip can only shrink, so
  // without the restore the second row would be intersected with the first and nothing more would
  // show. Thirty texts at 20-pixel steps end at y = 600, inside the image.
  auto bare = [&] {
    for (const auto& [r, c] : rects) fill(cr, r, c);
    int y = 0;
    for (PangoLayout* l : layouts) {
      cairo_save(cr);
      cairo_rectangle(cr, 0, y, 200, 20);
      cairo_clip(cr);
      cairo_set_source_rgb(cr, 0, 0, 0);
      cairo_move_to(cr, 10, y);
      pango_cairo_show_layout(cr, l);
      cairo_restore(cr);
      y += 20;
    }
  };
  // Run once untimed, so that the layouts are already shaped when the rounds start, as the cold
  // paint did for the painter's side.
  bare();
  std::vector<double> a, b;
  // The two sides alternate, so a slow change in the machine's speed falls on both.
  for (int i = 0; i < rounds; ++i) {
    a.push_back(Ms([&] { PaintChrome(cr, W, H, w, st, text); }));
    b.push_back(Ms(bare));
  }
  std::printf("paint_ms=%.3f cold_ms=%.3f bare_ms=%.3f ratio=%.3f\n", Median(a), cold, Median(b),
              Median(a) / Median(b));

  // Hit testing: every pixel row of a diagonal through the chrome.
  shellwindow::ChipsLayout chips;
  chips.clip = Rect{80, m.chips.top, W - 80, m.chips.bottom};
  for (int i = 0; i < 30; ++i) {
    // Chips are 54 wide at a pitch of 58, leaving gaps of 4. The last runs from 1762 to 1816,
    // short of the clip's right edge at 1840.
    chips.chipRects.push_back(Rect{80 + i * 58, m.chips.top + 4, 80 + i * 58 + 54, m.chips.bottom - 4});
  }
  // The bare loop stops at the first rectangle that holds the point, and a miss walks the whole
  // list, so both the order and the length of this list affect its time.
  std::vector<Rect> all = {m.icon,    m.minBtn,     m.maxBtn,      m.closeBtn, m.archive, m.excluded,
                           m.restore, m.openFolder, m.projectRoot, m.setLevel, m.setParts};
  all.insert(all.end(), chips.chipRects.begin(), chips.chipRects.end());
  all.insert(all.end(), m.tabs.begin(), m.tabs.end());
  constexpr int kPoints = 200000;
  // Gathers the results of both loops and is printed at the end, so the compiler can't drop the
  // work as unused.
  long sink = 0;
  std::vector<double> ha, hb;
  for (int i = 0; i < rounds; ++i) {
    ha.push_back(Ms([&] {
      for (int k = 0; k < kPoints; ++k) {
        // The steps 7 and 13 share no factor with 1920 and 1080, so the points repeat only after
        // 17,280 of them. For k = 300 the point is (180, 660).
        sink += static_cast<int>(shellwindow::HitClient(m, (k * 7) % W, (k * 13) % H, chips).area);
      }
    }));
    hb.push_back(Ms([&] {
      for (int k = 0; k < kPoints; ++k) {
        const int32_t x = (k * 7) % W, y = (k * 13) % H;
        for (size_t j = 0; j < all.size(); ++j) {
          if (shellwindow::Contains(all[j], x, y)) {
            sink += static_cast<long>(j);
            break;
          }
        }
      }
    }));
  }
  // Milliseconds for a whole round become nanoseconds per point: 2 ms over 200,000 points is 10
  // ns.
  std::printf("hit_ns=%.1f bare_ns=%.1f ratio=%.3f (%ld)\n", Median(ha) * 1e6 / kPoints, Median(hb) * 1e6 / kPoints,
              Median(ha) / Median(hb), sink % 2);

  for (PangoLayout* l : layouts) g_object_unref(l);
  pango_font_description_free(fd);
  g_object_unref(pc);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return 0;
}

}  // namespace zandoric::window
