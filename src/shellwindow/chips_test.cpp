#include "shellwindow/chips.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shellwindow/testutil/fake_host.h"
#include "shellwindow/window.h"
#include "testing/testutil.h"
#include "windowtrack/windowtrack.h"

namespace zandoric::shellwindow {
namespace {

using namespace std::chrono_literals;

constexpr uint64_t kSelf = 100;

ListedWindow project(uint64_t id, std::string title, bool visible = true) {
  return ListedWindow{id, "ZandoricProjectWindow", std::move(title), visible};
}
ListedWindow desktop(uint64_t id, std::string title = "Zandoric 1.0.76") {
  return ListedWindow{id, "Zandoric", std::move(title), true};
}

std::vector<uint64_t> ids(const std::vector<WindowChip>& chips) {
  std::vector<uint64_t> out;
  for (const WindowChip& c : chips) out.push_back(c.hwnd);
  return out;
}

TEST(ChipsModel, LabelTable) {
  struct Case {
    const char* title;
    const char* label;
  } cases[] = {
      {"Мост — Zandoric", "Мост"},
      {"  Мост — Zandoric  ", "Мост"},
      {"A — B — Zandoric", "A — B"},  // the last separator
      {"Без разделителя", "Без разделителя"},
      {" — Zandoric", "— Zandoric"},  // at the start after trimming: the whole title
      {"Мост—Zandoric", "Мост—Zandoric"},
      {"   ", ""},
      {"", ""},
      // Any program may take the class: its title is only text.
      {"<b>Злой</b>\t — Zandoric", "<b>Злой</b>"},
      {"%s%n — Zandoric", "%s%n"},
  };
  for (const Case& c : cases) EXPECT_EQ(ProjectChipTitle(c.title), c.label) << c.title;
}

TEST(ChipsModel, TheDesktopFirstThenLowerCasedLabelsAndZOrderOnTies) {
  const std::vector<ListedWindow> listed = {
      project(1, "beta — Zandoric"),
      project(2, "Альфа — Zandoric"),
      desktop(3),
      project(4, "Beta — Zandoric"),  // the same label lower-cased: keeps its place after 1
      project(5, "alpha — Zandoric"),
      desktop(6, "Zandoric 1.0.75"),  // a second desktop window: only the higher one
      ListedWindow{7, "Other", "Zandoric tool", true},
      ListedWindow{8, "Zandoric", "Not the desktop", true},
      project(9, "   "),  // blank: no chip
      project(10, "Hidden — Zandoric", false),
      project(kSelf, "Zeta — Zandoric", false),  // the own window always
      project(11, "Без разделителя"),
  };
  const std::vector<WindowChip> chips = EnumerateChips(listed, kSelf, "Зандор");
  EXPECT_EQ(ids(chips), (std::vector<uint64_t>{3, 5, 1, 4, kSelf, 2, 11}));
  EXPECT_EQ(chips[0], (WindowChip{3, "Зандор", "Zandoric 1.0.76", true}));
  EXPECT_EQ(chips[1], (WindowChip{5, "alpha", "alpha — Zandoric", false}));
  EXPECT_EQ(chips.back().title, "Без разделителя");
}

TEST(ChipsModel, TheBackTargetMatchesExactlyAndNeverSelf) {
  const std::vector<WindowChip> chips = EnumerateChips(
      {desktop(3), project(kSelf, "Мост — Zandoric"), project(1, "Мост — Zandoric"), project(2, "Груз — Zandoric")},
      kSelf, "Зандор");
  struct Case {
    std::string title;
    uint64_t want;
  } cases[] = {
      {"Груз — Zandoric", 2},
      {"  Груз — Zandoric\n", 2},  // the stored title is trimmed
      {"груз — Zandoric", 0},      // case counts
      {"Груз", 0},
      {"Мост — Zandoric", 1},  // the other window of that title, never the own one
      {"Zandoric 1.0.76", 3},
      {"", 0},
      {"   ", 0},
      {std::string(5000, 'x'), 0},
      {std::string("\xff\xfe\0Груз", 9), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ResolveBackTarget(chips, c.title, kSelf), c.want) << c.title;
  EXPECT_EQ(
      ResolveBackTarget(EnumerateChips({project(kSelf, "Мост — Zandoric")}, kSelf, "Зандор"), "Мост — Zandoric", kSelf),
      0u);
}

// At 96 dpi in an 800 wide row: Back 6..58 (its label 30 wide gives the 52 minimum), the
// desktop chip 62..222, the scrolled chips from 226.
ChipsRow laidOut(size_t projects, uint64_t self, int32_t width = 800, double s = 1) {
  ChipsRow r;
  std::vector<ListedWindow> listed = {desktop(1)};
  for (size_t i = 0; i < projects; ++i) {
    listed.push_back(project(10 + i, "P" + std::string(1, static_cast<char>('a' + i)) + " — Zandoric"));
  }
  r.chips = EnumerateChips(listed, self, "Зандор");
  LayoutChips(r, Rect{0, 34, width, 64}, 30, s, 30, true, self);
  return r;
}

TEST(ChipsModel, LayoutWithoutArrowsWhenTheChipsFit) {
  ChipsRow r = laidOut(3, 10);
  EXPECT_EQ(r.layout.back, (Rect{6, 38, 58, 60}));
  EXPECT_EQ(r.layout.mainChip, 0);
  EXPECT_EQ(r.layout.chipRects[0], (Rect{62, 38, 222, 60}));
  EXPECT_EQ(r.layout.chipRects[1], (Rect{226, 38, 386, 60}));
  EXPECT_EQ(r.layout.chipRects[3], (Rect{554, 38, 714, 60}));
  EXPECT_FALSE(r.layout.arrows);
  EXPECT_EQ(r.chipsMaxScroll, 0);
  EXPECT_EQ(r.layout.clip, (Rect{226, 34, 794, 64}));
  // The Back button is at most 90 wide.
  LayoutChips(r, r.row, 30, 1, 200, false, 10);
  EXPECT_EQ(r.layout.back.Width(), 90);
  // No chips: nothing laid out.
  ChipsRow empty;
  LayoutChips(empty, Rect{0, 34, 800, 64}, 30, 1, 30, true, 10);
  EXPECT_EQ(empty.layout.back, Rect{});
}

TEST(ChipsModel, ArrowsAppearTheOwnChipIsScrolledIntoViewAndScrollingStopsAtBothEnds) {
  // Eight scrolled chips of 160 and gaps of 4: 1308 in a view of 794 − 2·22 − 2·4 − 226.
  ChipsRow r = laidOut(8, 17);
  ASSERT_TRUE(r.layout.arrows);
  EXPECT_EQ(r.layout.scrollRight, (Rect{772, 38, 794, 60}));
  EXPECT_EQ(r.layout.scrollLeft, (Rect{746, 38, 768, 60}));
  EXPECT_EQ(r.chipsView, 742 - 226);
  EXPECT_EQ(r.chipsMaxScroll, 1308 - 516);
  // The own chip, the last, ends at the view's right edge.
  const Rect own = r.layout.chipRects[static_cast<size_t>(r.indexOf(17))];
  EXPECT_EQ(own.right, r.layout.clip.right);
  EXPECT_EQ(r.chipsScroll, r.chipsMaxScroll);
  EXPECT_TRUE(ScrollChips(r, 10000, 17));
  EXPECT_EQ(r.chipsScroll, r.chipsMaxScroll);
  EXPECT_TRUE(ScrollChips(r, -ChipsArrowPage(r), 17));
  EXPECT_EQ(r.chipsScroll, r.chipsMaxScroll - (516 - 40));
  EXPECT_TRUE(ScrollChips(r, -10000, 17));
  EXPECT_EQ(r.chipsScroll, 0);
  EXPECT_EQ(r.layout.chipRects[1].left, 226);
  // The own chip first: brought back from the right.
  r.chipsScroll = r.chipsMaxScroll;
  LayoutChips(r, r.row, 30, 1, 30, true, 10);
  EXPECT_EQ(r.chipsScroll, 0);
  // A row that fits does not scroll.
  ChipsRow fits = laidOut(2, 10);
  EXPECT_FALSE(ScrollChips(fits, 50, 10));
  EXPECT_EQ(fits.chipsScroll, 0);
  // The arrow page is at least int(60·s).
  ChipsRow narrow = laidOut(8, 10, 380);
  EXPECT_EQ(narrow.chipsView, 96);
  EXPECT_EQ(ChipsArrowPage(narrow), 60);
}

TEST(ChipsModel, WheelStepTable) {
  struct Case {
    int32_t delta;
    double s;
    std::optional<int32_t> want;
  } cases[] = {
      {120, 1, -60}, {-120, 1, 60}, {240, 1.5, -180}, {120, 1.25, -75},
      {1, 1, -1},    {-1, 1, 1},    {60, 1, -30},     {0, 1, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ChipsWheelStep(c.delta, c.s), c.want) << c.delta << " " << c.s;
}

TEST(ChipsModel, TooltipPlaceTable) {
  const Rect anchor{100, 38, 260, 60};
  struct Case {
    int32_t textWidth;
    bool above;
    double s;
    Rect want;
  } cases[] = {
      {50, false, 1, {100, 62, 220, 86}},                                           // at least 120
      {300, false, 1, {100, 62, 420, 86}},                                          // text + 20
      {5000, false, 1, {100, 62, 720, 86}},                                         // at most 620
      {5000, false, 1.5, {100, 62, 1030, 98}}, {300, true, 1, {100, 12, 420, 36}},  // above: 24 high and 2 clear
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TooltipRect(c.textWidth, anchor, c.above, c.s), c.want) << c.textWidth;
  }
  ChipsRow r = laidOut(2, 10);
  ChromeMetrics m;
  m.archive = Rect{900, 620, 990, 642};
  HoverState h;
  h.Update(Hit{HitArea::kChip, 1});
  auto chip = TooltipFor(r, h, m, "Архивировать вкладку");
  ASSERT_TRUE(chip);
  EXPECT_EQ(chip->text, "Pa — Zandoric");
  EXPECT_EQ(chip->anchor, r.layout.chipRects[1]);
  EXPECT_FALSE(chip->above);
  h.Update(Hit{HitArea::kArchive});
  auto archive = TooltipFor(r, h, m, "Архивировать вкладку");
  ASSERT_TRUE(archive);
  EXPECT_TRUE(archive->above);
  EXPECT_EQ(archive->anchor, m.archive);
  h.Update(Hit{HitArea::kChip, 7});
  EXPECT_FALSE(TooltipFor(r, h, m, "x"));
  h.Update(Hit{HitArea::kTab, 0});
  EXPECT_FALSE(TooltipFor(r, h, m, "x"));
}

// ---- The row in the window record ----

class FakeLister : public WindowLister {
 public:
  std::vector<ListedWindow> TopLevels() override {
    ++lists;
    return windows;
  }
  void Activate(uint64_t id) override { activated.push_back(id); }
  std::optional<Rect> Where(uint64_t id) override {
    auto it = where.find(id);
    if (it == where.end()) return std::nullopt;
    return it->second;
  }
  std::vector<ListedWindow> windows;
  std::map<uint64_t, Rect> where;
  std::vector<uint64_t> activated;
  int lists = 0;
};

class ChipsHost : public testlib::FakeHost {
 public:
  WindowLister* Windows() override { return &lister; }
  uint64_t OwnWindowID() override { return kSelf; }
  void ChipsChanged(bool listChanged) override { (listChanged ? replaced : retargeted)++; }
  FakeLister lister;
  int replaced = 0;
  int retargeted = 0;
};

class ChipsWindowTest : public ::testing::Test {
 protected:
  Window& Open() {
    Options o;
    o.Title = "Мост — Zandoric";
    o.ProjectTitle = "Мост";
    o.Root = "/ws";
    o.Tabs = {"/ws/A"};
    host.lister.windows = {project(kSelf, "Мост — Zandoric"), desktop(3), project(2, "Груз — Zandoric")};
    w = std::make_unique<Window>(Context::Background(), std::move(o), host);
    w->lastWindowFile = dir.path() / "Zandoric" / "last_window.txt";
    host.Attach(w.get());
    w->Start();
    w->LayoutChipsRow(Rect{0, 34, 800, 64}, 30, 1, 30);
    return *w;
  }
  void TearDown() override {
    if (w) w->Finish();
  }

  testutil::TempDir dir;
  ChipsHost host;
  std::unique_ptr<Window> w;
};

// A new window (no saved state on this machine) opens one step below and right of the
// project window on top, as file managers cascade theirs, wherever that one stands; at the
// work area's edge the cascade starts again at the default place; without another window, and
// for a window with saved bounds, the bounds stand.
TEST(NewWindowPlace, CascadesFromTheProjectWindowOnTop) {
  const Rect defaults{120, 120, 1120, 780};
  struct Case {
    const char* name;
    bool is_new;
    std::vector<std::pair<uint64_t, Rect>> others;  // top first
    Rect want;
  };
  const Case cases[] = {
      {"from the top one, moved by the user",
       true,
       {{2, Rect{500, 300, 1500, 960}}, {4, Rect{120, 120, 1120, 780}}},
       Rect{528, 328, 1528, 988}},
      {"over the default place", true, {{2, defaults}}, Rect{148, 148, 1148, 808}},
      {"past the work area's edge", true, {{2, Rect{900, 400, 1900, 1060}}}, defaults},
      {"the default place taken again",
       true,
       {{2, Rect{900, 400, 1900, 1060}}, {4, defaults}},
       Rect{148, 148, 1148, 808}},
      {"alone", true, {}, defaults},
      {"saved bounds", false, {{2, defaults}}, defaults},
  };
  for (const Case& c : cases) {
    testutil::TempDir dir;
    ChipsHost host;
    for (const auto& [id, at] : c.others) {
      host.lister.windows.push_back(project(id, "P" + std::to_string(id) + " — Zandoric"));
      host.lister.where[id] = at;
    }
    host.lister.windows.push_back(desktop(3));
    Options o;
    o.Title = "Мост — Zandoric";
    o.ProjectTitle = "Мост";
    o.Root = "/ws";
    o.Tabs = {"/ws/A"};
    o.Bounds = defaults;
    o.NewWindow = c.is_new;
    Window w(Context::Background(), std::move(o), host);
    w.lastWindowFile = dir.path() / "Zandoric" / "last_window.txt";
    host.Attach(&w);
    w.Start();
    EXPECT_EQ(host.rect, c.want) << c.name << ": " << host.rect.left << "," << host.rect.top;
    w.Finish();
  }
}

TEST_F(ChipsWindowTest, TheTimerRefreshesAndTheSameListChangesNothing) {
  Window& win = Open();
  EXPECT_EQ(ids(win.chipsRow.chips), (std::vector<uint64_t>{3, 2, kSelf}));
  EXPECT_EQ(host.replaced, 1);
  const int paints = host.invalidations;
  const int lists = host.lister.lists;
  // The timer's own repaint only: the refresh adds none and raises no event.
  host.Advance(1000ms);
  EXPECT_EQ(host.lister.lists, lists + 1);
  EXPECT_EQ(host.replaced, 1);
  EXPECT_EQ(host.retargeted, 0);
  EXPECT_EQ(host.invalidations, paints + 1);
  const int before = host.invalidations;
  win.RefreshChips();
  EXPECT_EQ(host.invalidations, before);
  // A new title is a new list.
  host.lister.windows[2].title = "Груз 2 — Zandoric";
  host.Advance(1000ms);
  EXPECT_EQ(host.replaced, 2);
  EXPECT_EQ(win.chipsRow.chips[1].title, "Груз 2");
}

TEST_F(ChipsWindowTest, ActivationRemembersTheWindowTheUserCameFromAndBackGoesThere) {
  Window& win = Open();
  EXPECT_FALSE(win.chipsRow.backEnabled());  // no last-window file yet
  windowtrack::rememberAt(win.lastWindowFile, "Груз — Zandoric");
  win.OnActivate(true);
  EXPECT_EQ(windowtrack::lastAt(win.lastWindowFile), "Мост — Zandoric");
  EXPECT_EQ(win.chipsRow.backTitle, "Груз — Zandoric");
  EXPECT_EQ(win.chipsRow.backTarget, 2u);
  EXPECT_EQ(host.retargeted, 1);
  // Activated again over its own title: the target stays.
  win.OnActivate(false);
  win.OnActivate(true);
  EXPECT_EQ(win.chipsRow.backTarget, 2u);
  win.ActivateBack();
  EXPECT_EQ(host.lister.activated, (std::vector<uint64_t>{2}));
  // The target's window closes: Back is disabled at the next tick.
  host.lister.windows.pop_back();
  host.Advance(1000ms);
  EXPECT_FALSE(win.chipsRow.backEnabled());
  win.ActivateBack();
  EXPECT_EQ(host.lister.activated.size(), 1u);
}

TEST_F(ChipsWindowTest, LongOrBinaryLastWindowTextMatchesNothing) {
  Window& win = Open();
  for (const std::string& text :
       {std::string(5000, 'A'), std::string("Груз\0 — Zandoric", 18), std::string("\xff\xfe\x01\x02")}) {
    testutil::WriteFile(win.lastWindowFile, text);
    win.OnActivate(true);
    EXPECT_EQ(win.chipsRow.backTarget, 0u);
  }
}

TEST_F(ChipsWindowTest, TheOwnChipDoesNothingAndAnyOtherSwitchesThenRefreshes) {
  Window& win = Open();
  const int lists = host.lister.lists;
  win.ActivateChip(kSelf);
  win.ActivateChip(0);
  EXPECT_TRUE(host.lister.activated.empty());
  EXPECT_EQ(host.lister.lists, lists);
  // A window that has gone meanwhile: the switch only refreshes the row.
  host.lister.windows.pop_back();
  win.ActivateChip(2);
  EXPECT_EQ(host.lister.activated, (std::vector<uint64_t>{2}));
  EXPECT_EQ(host.lister.lists, lists + 1);
  EXPECT_EQ(win.chipsRow.indexOf(2), -1);
}

TEST_F(ChipsWindowTest, TheWheelScrollsOnlyInTheRowAndStopsAtTheEnds) {
  Window& win = Open();
  for (uint64_t i = 0; i < 8; ++i) {
    host.lister.windows.push_back(project(200 + i, "Z" + std::to_string(i) + " — Zandoric"));
  }
  win.RefreshChips();
  const ChipsRow& r = win.chipsRow;
  ASSERT_GT(r.chipsMaxScroll, 0);
  // The own chip sorts last ("мост" after the Latin labels) and is scrolled into view.
  EXPECT_EQ(r.chipsScroll, r.chipsMaxScroll);
  EXPECT_FALSE(win.HandleChipsWheel(120, 300, 10));  // the title bar
  EXPECT_FALSE(win.HandleChipsWheel(0, 300, 40));
  EXPECT_TRUE(win.HandleChipsWheel(120, 300, 40));  // a notch forward: toward the start
  EXPECT_EQ(r.chipsScroll, r.chipsMaxScroll - 60);
  EXPECT_TRUE(win.HandleChipsWheel(120000, 300, 40));
  EXPECT_EQ(r.chipsScroll, 0);
  EXPECT_TRUE(win.HandleChipsWheel(-120000, 300, 40));
  EXPECT_EQ(r.chipsScroll, r.chipsMaxScroll);
}

}  // namespace
}  // namespace zandoric::shellwindow
