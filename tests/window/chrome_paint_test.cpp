// The chrome's painter into an offscreen image: pixel probes that need no font, and the text
// helpers' edges.
#include "cmd/zandoric-window/host/chrome_paint.h"
#include "cmd/zandoric-window/host/icons.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "testing/testutil.h"

#include "base/context.h"
#include "shellwindow/testutil/fake_host.h"

// fontconfig keeps its configuration and caches for the life of the process; the leak
// checker of the sanitizer lane is told so.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace zandoric::window {
namespace {

using shellwindow::HitArea;

// Before fontconfig starts: the renders use the pinned font only.
const bool kFontsPinned = [] { return ::setenv("FONTCONFIG_FILE", ZANDORIC_PAINT_FONTS_CONF, 1) == 0; }();

uint32_t Px(Color c) { return (uint32_t{c.r} << 16) | (uint32_t{c.g} << 8) | c.b; }

class ChromePaintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shellwindow::Options o;
    o.ProjectTitle = "Line7";
    o.Language = "en";
    o.Tabs = {"/ws/Line7/A", "/ws/Line7/B", "/ws/Line7/Отчёты"};
    w = std::make_unique<shellwindow::Window>(Context::Background(), std::move(o), host);
  }
  void TearDown() override {
    if (surface != nullptr) cairo_surface_destroy(surface);
  }
  // Paints W × H at dpi with the state's metrics laid out for it.
  void Paint(int dpi, int32_t W = 800, int32_t H = 600, bool fit = false,
             const shellwindow::StatusIconPresence& icons = {}) {
    st.metrics = shellwindow::ComputeChromeMetrics(0, 0, W, H, static_cast<int64_t>(w->tabs.size()), dpi / 96.0);
    text.EnsureFonts(dpi);
    if (fit) {
      shellwindow::FitStatusButtons(
          st.metrics, dpi / 96.0, w->texts(), [&](const std::string& t) { return text.TextWidth(t, Font::kBold); },
          icons);
      shellwindow::PlaceStatusCancel(st.metrics, dpi / 96.0, w->OperationCancellable(), w->texts().OpCancel,
                                     [&](const std::string& t) { return text.TextWidth(t, Font::kNormal); });
    }
    if (surface != nullptr) cairo_surface_destroy(surface);
    surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, W, H);
    cairo_t* cr = cairo_create(surface);
    PaintChrome(cr, W, H, *w, st, text);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
  }
  // The render compared with its reviewed golden image (rewritten with ZANDORIC_UPDATE_GOLDENS).
  void CheckGolden(const std::string& name) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(std::getenv("ZANDORIC_SOURCE_DIR")) / "tests" / "window" / "golden";
    const fs::path out = testutil::SelfExe().parent_path() / "renders";
    fs::create_directories(out);
    const fs::path got = out / name;
    ASSERT_EQ(cairo_surface_write_to_png(surface, got.c_str()), CAIRO_STATUS_SUCCESS);
    if (std::getenv("ZANDORIC_UPDATE_GOLDENS") != nullptr) {
      fs::create_directories(dir);
      fs::copy_file(got, dir / name, fs::copy_options::overwrite_existing);
      return;
    }
    ASSERT_TRUE(fs::exists(dir / name)) << name;
    auto r =
        testutil::RunProcess({"compare", "-metric", "AE", "-fuzz", "2%", (dir / name).string(), got.string(), "null:"});
    EXPECT_EQ(r.exit_code, 0) << name << ": " << r.stderr << r.stdout;
  }
  uint32_t At(int x, int y) {
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    return *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4) & 0xFFFFFF;
  }

  shellwindow::testlib::FakeHost host;
  std::unique_ptr<shellwindow::Window> w;
  ChromeState st;
  ChromeText text{"en"};
  cairo_surface_t* surface = nullptr;
};

TEST_F(ChromePaintTest, TheBorderIsOnePixelAt96AndTwoAt144) {
  Paint(96);
  EXPECT_EQ(At(0, 300), Px(kColEdge));
  EXPECT_EQ(At(799, 300), Px(kColEdge));
  EXPECT_EQ(At(400, 599), Px(kColEdge));
  EXPECT_EQ(At(1, 300), Px(kColChrome));
  Paint(144);
  EXPECT_EQ(At(1, 300), Px(kColEdge));
  EXPECT_EQ(At(798, 300), Px(kColEdge));
  EXPECT_EQ(At(2, 300), Px(kColChrome));
}

TEST_F(ChromePaintTest, TheHoveredCloseButtonIsRedWithAWhiteCross) {
  Paint(96);
  EXPECT_EQ(At(750, 2), Px(kColChrome));
  EXPECT_EQ(At(767, 13), Px(kColInk));  // the cross at cx − 4, cy − 4
  st.hover.Update({HitArea::kWinClose});
  Paint(96);
  EXPECT_EQ(At(750, 2), Px(kColCloseHover));
  EXPECT_EQ(At(767, 13), Px(kColWhite));
  EXPECT_EQ(At(771, 17), Px(kColWhite));       // the centre
  EXPECT_EQ(At(775, 21), Px(kColCloseHover));  // the end pixel is left out
  // Another button's hover is the soft accent.
  st.hover.Update({HitArea::kMin});
  Paint(96);
  EXPECT_EQ(At(660, 2), Px(kColAccentSoft));
  EXPECT_EQ(At(750, 2), Px(kColChrome));
}

TEST_F(ChromePaintTest, TheRestoreGlyphOnlyWhileMaximised) {
  // The maximise button 702–748: centre 725, 17.
  Paint(96);
  EXPECT_EQ(At(721, 12), Px(kColInk));  // the maximise square's top left
  EXPECT_EQ(At(724, 9), Px(kColChrome));
  st.maximized = true;
  Paint(96);
  EXPECT_EQ(At(724, 9), Px(kColInk));   // the back square's top row
  EXPECT_EQ(At(718, 17), Px(kColInk));  // the front square's top row
  EXPECT_EQ(At(721, 12), Px(kColChrome));
}

TEST_F(ChromePaintTest, GlyphsKeepTheirPixelSizeAt144) {
  // At 144 dpi the minimise button is 584–653, 51 high: centre 618, 25; the bar is 10 wide.
  Paint(144);
  EXPECT_EQ(At(613, 25), Px(kColInk));
  EXPECT_EQ(At(622, 25), Px(kColInk));
  EXPECT_EQ(At(612, 25), Px(kColChrome));
  EXPECT_EQ(At(623, 25), Px(kColChrome));
  EXPECT_EQ(At(618, 26), Px(kColChrome));
}

TEST_F(ChromePaintTest, TheActiveTabsAccentBarIsInt2sHigh) {
  Paint(144);  // tab 0 at 9,96: a bar of 3 rows
  EXPECT_EQ(At(60, 96), Px(kColAccent));
  EXPECT_EQ(At(60, 98), Px(kColAccent));
  EXPECT_EQ(At(60, 99), Px(kColWhite));
  Paint(96);  // at 6,64: 2 rows
  EXPECT_EQ(At(60, 65), Px(kColAccent));
  EXPECT_EQ(At(60, 66), Px(kColWhite));
  EXPECT_EQ(At(300, 64), Px(kColStripIdle));  // an inactive tab has none
}

TEST_F(ChromePaintTest, TheDraggedTabAndItsMarker) {
  st.dragTab = 2;
  st.dragTarget = 0;
  st.dragMoved = true;
  Paint(96);
  EXPECT_EQ(At(500, 90), Px(kColAccentSoft));  // the dragged tab
  EXPECT_EQ(At(6, 80), Px(kColAccent));        // left of the target: at its left edge
  EXPECT_EQ(At(215, 80), Px(kColLine));        // the active tab's side
  st.dragTab = 0;
  st.dragTarget = 1;
  Paint(96);
  EXPECT_EQ(At(428, 80), Px(kColAccent));  // right of it: at the target's right edge
  EXPECT_EQ(At(427, 80), Px(kColAccent));
  EXPECT_EQ(At(218, 80), Px(kColSoft));
}

TEST_F(ChromePaintTest, ProgressFillsInt37PercentOfTheInside) {
  w->archiving = true;
  w->archivePercent = 37;
  Paint(96);
  // Status bar 546–600, middle 573; the bar from 583 to 589 and 6 + 120 wide.
  EXPECT_EQ(At(6, 583), Px(kColSoft));
  EXPECT_EQ(At(7, 585), Px(kColAccent));
  EXPECT_EQ(At(7 + 42, 585), Px(kColAccent));  // int(37·118/100) = 43 pixels
  EXPECT_EQ(At(7 + 43, 585), Px(kColWhite));
  EXPECT_EQ(At(125, 585), Px(kColSoft));
  // An error hides the bar.
  w->statusError = true;
  Paint(96);
  EXPECT_EQ(At(7, 585), Px(kColChrome));
}

// A file operation's progress line ends with its cancel control: framed, white, the accent's
// soft colour under the pointer; the next status takes it away.
TEST_F(ChromePaintTest, TheProgressLinesCancelControlAndItsHover) {
  w->SetProgress("Copying “big” — 1.0 MB of 3.1 MB · Esc to cancel", [] {});
  for (int dpi : {96, 144}) {
    SCOPED_TRACE(dpi);
    st = ChromeState{};
    Paint(dpi, 1100 * dpi / 96, 720 * dpi / 96, true);
    const shellwindow::Rect c = st.metrics.statusCancel;
    ASSERT_GT(c.Width(), 0);
    EXPECT_EQ(At(c.left, (c.top + c.bottom) / 2), Px(kColLine));
    EXPECT_EQ(At(c.left + 2, c.top + 2), Px(kColWhite));
    st.hover.Update({HitArea::kStatusCancel});
    Paint(dpi, 1100 * dpi / 96, 720 * dpi / 96, true);
    EXPECT_EQ(At(c.left + 2, c.top + 2), Px(kColAccentSoft));
  }
  w->SetAction("Cancelled: big");
  st = ChromeState{};
  Paint(96, 1100, 720, true);
  EXPECT_EQ(st.metrics.statusCancel, shellwindow::Rect{});
}

// Offscreen renders of the chrome's states, compared with the reviewed images in golden/
// (ImageMagick's compare, 2 % fuzz). ZANDORIC_UPDATE_GOLDENS=1 writes them anew for review.
TEST_F(ChromePaintTest, RendersMatchTheReviewedImages) {
  ASSERT_TRUE(kFontsPinned);
  if (std::getenv("ZANDORIC_SOURCE_DIR") == nullptr) GTEST_SKIP() << "ZANDORIC_SOURCE_DIR not set";
  struct Case {
    const char* name;
    std::function<void(shellwindow::Window&, ChromeState&)> set;
  } cases[] = {
      {"idle", [](auto&, auto&) {}},
      {"hover-close", [](auto&, ChromeState& s) { s.hover.Update({HitArea::kWinClose}); }},
      {"hover-max", [](auto&, ChromeState& s) { s.hover.Update({HitArea::kMax}); }},
      {"maximised", [](auto&, ChromeState& s) { s.maximized = true; }},
      {"drag-left",
       [](auto&, ChromeState& s) {
         s.dragTab = 2;
         s.dragTarget = 0;
         s.dragMoved = true;
       }},
      {"drag-right",
       [](auto&, ChromeState& s) {
         s.dragTab = 0;
         s.dragTarget = 1;
         s.dragMoved = true;
       }},
      {"archiving",
       [](shellwindow::Window& win, auto&) {
         win.archiving = true;
         win.archivePercent = 37;
         win.lastAction = "Архивация вкладки… 37%";
       }},
      {"error-on",
       [](shellwindow::Window& win, auto&) {
         win.statusError = true;
         win.lastAction =
             "Archive: the archive folder is missing; set it in the desktop program or "
             "create 0_bk_* next to the project's folders <span size=\"99999\">x</span>";
       }},
      {"error-off",
       [](shellwindow::Window& win, auto&) {
         win.statusError = true;
         win.statusBlinkOn = false;
         win.lastAction = "Archive: the archive folder is missing";
       }},
  };
  for (int dpi : {96, 144}) {
    for (const Case& c : cases) {
      SetUp();
      st = ChromeState{};
      c.set(*w, st);
      // The window's minimum at each scale is wider than this.
      Paint(dpi, 900 * dpi / 96, 560 * dpi / 96, true);
      CheckGolden(std::string(c.name) + "-" + std::to_string(dpi) + ".png");
    }
  }
}

// The chips row: Back, the desktop chip outside the scrolled part, the own chip selected, a
// hovered chip, a label that looks like markup shown as text, and the arrows of a row that
// does not fit.
TEST_F(ChromePaintTest, TheChipsRowMatchesTheReviewedImages) {
  ASSERT_TRUE(kFontsPinned);
  if (std::getenv("ZANDORIC_SOURCE_DIR") == nullptr) GTEST_SKIP() << "ZANDORIC_SOURCE_DIR not set";
  for (int dpi : {96, 144}) {
    SetUp();
    st = ChromeState{};
    const double s = dpi / 96.0;
    const int32_t W = 900 * dpi / 96, H = 560 * dpi / 96;
    std::vector<shellwindow::ListedWindow> listed = {
        {1, "Zandoric", "Zandoric 1.0.76", true},
        {2, "ZandoricProjectWindow", "Line7 — Zandoric", true},
        {3, "ZandoricProjectWindow", "<span size=\"99999\">x</span> — Zandoric", true},
        {4, "ZandoricProjectWindow", "A very long project title that the chip cuts — Zandoric", true},
    };
    for (uint64_t i = 0; i < 6; ++i) {
      listed.push_back({10 + i, "ZandoricProjectWindow", "Проект " + std::to_string(i) + " — Zandoric", true});
    }
    shellwindow::ChipsRow& row = w->chipsRow;
    row.chips = shellwindow::EnumerateChips(listed, 2, w->texts().Console);
    row.backTarget = 10;
    const auto m = shellwindow::ComputeChromeMetrics(0, 0, W, H, static_cast<int64_t>(w->tabs.size()), s);
    text.EnsureFonts(dpi);
    shellwindow::LayoutChips(row, m.chips, m.chipH, s, text.TextWidth(w->texts().Back, Font::kNormal), true, 2);
    ASSERT_TRUE(row.layout.arrows);
    st.ownWindow = 2;
    st.hover.Update({HitArea::kChip, 2});
    Paint(dpi, W, H, true);
    CheckGolden("chips-" + std::to_string(dpi) + ".png");
    // The own chip's background and the row's bottom line.
    const shellwindow::Rect own = row.layout.chipRects[static_cast<size_t>(row.indexOf(2))];
    EXPECT_EQ(At(own.left + 3, own.top + 3), Px(kColAccentSoft));
    EXPECT_EQ(At(own.left, own.top + 5), Px(kColAccent));
    EXPECT_EQ(At(W / 2, m.chips.bottom - 1), Px(kColSoft));
    // Without a target Back is drawn disabled.
    row.backTarget = 0;
    Paint(dpi, W, H, true);
    EXPECT_EQ(At(row.layout.back.left + 3, row.layout.back.top + 3), Px(kColStripIdle));
    EXPECT_EQ(At(row.layout.back.left, row.layout.back.top + 5), Px(kColSoft));
  }
}

TEST(WindowIconsTest, EveryEmbeddedImageLoadsAtItsSize) {
  for (const char* name : {"folder", "filter", "restore", "archive", "root"}) {
    for (int px : {16, 32}) {
      GdkPixbuf* p = LoadEmbeddedIcon(name, px);
      ASSERT_NE(p, nullptr) << name << " " << px;
      EXPECT_EQ(gdk_pixbuf_get_width(p), px);
      EXPECT_EQ(gdk_pixbuf_get_height(p), px);
      EXPECT_TRUE(gdk_pixbuf_get_has_alpha(p));
      g_object_unref(p);
    }
  }
  EXPECT_EQ(LoadEmbeddedIcon("folder", 24), nullptr);
  EXPECT_EQ(LoadEmbeddedIcon("../folder", 16), nullptr);
  GList* window = LoadWindowIcons();
  std::vector<int> sizes;
  for (GList* l = window; l != nullptr; l = l->next) {
    auto* p = GDK_PIXBUF(l->data);
    EXPECT_EQ(gdk_pixbuf_get_width(p), gdk_pixbuf_get_height(p));
    sizes.push_back(gdk_pixbuf_get_width(p));
  }
  EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 128, 256}));
  g_list_free_full(window, g_object_unref);
}

TEST(WindowIconsTest, DestroyingTwiceFreesOnceAndClearsTheHandles) {
  StatusIcons icons;
  LoadStatusIcons(icons);
  GdkPixbuf* keep = icons.root.large;
  ASSERT_NE(keep, nullptr);
  g_object_ref(keep);
  DestroyStatusIcons(&icons);
  EXPECT_EQ(G_OBJECT(keep)->ref_count, 1u);  // only ours is left
  for (const StatusIconSet* s : {&icons.folder, &icons.filter, &icons.restore, &icons.archive, &icons.root}) {
    EXPECT_EQ(s->small, nullptr);
    EXPECT_EQ(s->large, nullptr);
  }
  DestroyStatusIcons(&icons);
  EXPECT_EQ(G_OBJECT(keep)->ref_count, 1u);
  g_object_unref(keep);
  DestroyStatusIcons(nullptr);
  const auto none = PresenceOf(icons);
  EXPECT_FALSE(none.archive || none.restore || none.filter || none.folder || none.root);
}

// The status buttons take their 16 px images at 96 and 120 dpi and the 32 px ones at 144; the
// title shows the small window icon.
TEST_F(ChromePaintTest, StatusIconsSmallAt96And120LargeAt144) {
  ASSERT_TRUE(kFontsPinned);
  if (std::getenv("ZANDORIC_SOURCE_DIR") == nullptr) GTEST_SKIP() << "ZANDORIC_SOURCE_DIR not set";
  StatusIcons icons;
  LoadStatusIcons(icons);
  GdkPixbuf* windowSmall = LoadEmbeddedIcon("window", 16);
  ASSERT_NE(windowSmall, nullptr);
  for (int dpi : {96, 120, 144}) {
    SetUp();
    st = ChromeState{};
    st.statusIcons = &icons;
    st.iconSm = windowSmall;
    Paint(dpi, 900 * dpi / 96, 560 * dpi / 96, true, PresenceOf(icons));
    CheckGolden("icons-" + std::to_string(dpi) + ".png");
  }
  g_object_unref(windowSmall);
  DestroyStatusIcons(&icons);
}

TEST(ChromeTextTest, EdgesWithoutFontsAndLiteralMarkup) {
  ChromeText t("ru");
  EXPECT_EQ(t.TextWidth("", Font::kNormal), 0);
  EXPECT_EQ(t.TextWidth("abc", Font::kNormal), 0);  // no fonts yet: no layout
  EXPECT_EQ(t.MeasureTextHeight("abc", 0, Font::kNormal, kWrapped), 0);
  EXPECT_EQ(t.CachedLayouts(), 0u);
  t.EnsureFonts(96);
  EXPECT_EQ(t.MeasureTextHeight("abc", 0, Font::kNormal, kWrapped), 0);
  EXPECT_EQ(t.TextWidth("", Font::kBold), 0);
  // A name that looks like markup shows as it is, in the chrome's size.
  const std::string markup = "<span size=\"99999\">x</span>";
  EXPECT_GT(t.TextWidth(markup, Font::kNormal), t.TextWidth("x", Font::kNormal) * 10);
  EXPECT_LT(t.MeasureTextHeight(markup, 2000, Font::kNormal, kWrapped), 30);
  // A folder name that is not UTF-8 is measured through its display form.
  EXPECT_GT(t.TextWidth(std::string("a\xff\xfe"), Font::kNormal), 0);
  EXPECT_GT(t.CachedLayouts(), 0u);
  t.ResetFonts();
  EXPECT_EQ(t.CachedLayouts(), 0u);
  EXPECT_EQ(t.FontDPI(), 0);
}

TEST(ChromeTextTest, FontsFollowTheLanguageAndTheDpi) {
  EXPECT_EQ(UIFontFamily("zh-CN").rfind("Noto Sans CJK SC,", 0), 0u);
  for (const char* lang : {"zh", "ru", "en", ""}) {
    EXPECT_EQ(UIFontFamily(lang).find("CJK"), std::string::npos) << lang;
  }
  for (auto [dpi, px] : {std::pair{96, 12}, std::pair{144, 18}, std::pair{120, 15}}) {
    PangoFontDescription* fd = CreateUIFont(9, 600, dpi, "en");
    EXPECT_TRUE(pango_font_description_get_size_is_absolute(fd));
    EXPECT_EQ(pango_font_description_get_size(fd), px * PANGO_SCALE) << dpi;
    EXPECT_EQ(pango_font_description_get_weight(fd), 600);
    pango_font_description_free(fd);
  }
}

}  // namespace
}  // namespace zandoric::window
