/*
 * Drives the window's record on one thread against a fake host and checks what the host, the log
 * and the saved states receive. A test opens a window from the fixture's options, changes the
 * host's fields as a system would, calls the matching event, and then reads the window's public
 * members. Timers run through host.Advance and queued work through host.RunPosted, so where those
 * calls stand decides what a check sees. States sent while the window lives collect in live, the
 * final one in closed; both belong to the fixture, so a test counts them from its own start.
 */
#include "shellwindow/window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "shellwindow/native_strings.h"
#include "shellwindow/testutil/fake_host.h"
#include "shellwindow/testutil/window_fixture.h"

namespace zandoric::shellwindow {
namespace {

using namespace std::chrono_literals;
using testlib::WindowFixture;

using WindowModelTest = WindowFixture;

TEST_F(WindowModelTest, StartShowsTheWindowAtItsSavedPlaceWithItsTimers) {
  Window& win = Open(BaseOptions());
  EXPECT_EQ(host.title, "Line7 — Zandoric");
  EXPECT_TRUE(host.shown);
  EXPECT_TRUE(host.skipTaskbar);
  // Rect holds edges, not a size: 1300 − 200 = 1100 wide and 870 − 150 = 720 high. The log line
  // below uses the same order of left, top, right, bottom.
  EXPECT_EQ(host.rect, (Rect{200, 150, 1300, 870}));
  EXPECT_EQ(win.initialBounds, host.rect);
  EXPECT_EQ(win.lastNormal, host.rect);
  EXPECT_EQ(host.TimerPeriod(TimerID::kStatus), 1000ms);
  EXPECT_EQ(host.TimerPeriod(TimerID::kAnimations), 700ms);
  EXPECT_EQ(host.TimerPeriod(TimerID::kInitial), 900ms);
  EXPECT_EQ(host.minSize, (std::pair<int32_t, int32_t>{720, 480}));
  EXPECT_EQ(logs.Count("initial bounds=200,150,1300,870 saved=true"), 1);
}

TEST_F(WindowModelTest, EmptyTitleGivesTheDefaultTitleAndAnOutOfRangeActiveTabIsTheFirst) {
  Options o = BaseOptions();
  // A title of spaces alone counts as empty. The options hold three tabs, so index 7 falls back to
  // 0 instead of being clamped to the last tab.
  o.Title = "  ";
  o.ActiveTab = 7;
  Window& win = Open(o);
  EXPECT_EQ(host.title, "Zandoric — окно проекта");
  EXPECT_EQ(win.active, 0);
}

// Saved bounds that fail the validity rule are ignored, those beyond the work area are
// shrunk to it and moved inside.
TEST_F(WindowModelTest, SavedBoundsTable) {
  // Each limit is tried one unit past it: 499 − 100 = 399 wide fails, and left −20000 fails where
  // −19999 passes. A refused rectangle gives the default 1100 × 720 at 100,100. An accepted one
  // keeps its size where it fits: {1500, 500, 2500, 1200} is 1000 × 700, so in the 1920 × 1040
  // work area it moves to left 1920 − 1000 = 920 and top 1040 − 700 = 340.
  struct Case {
    const char* name;
    Rect saved;
    Rect want;
    bool used;
  } cases[] = {
      {"399 wide", {100, 100, 499, 700}, {100, 100, 1200, 820}, false},
      {"299 high", {100, 100, 900, 399}, {100, 100, 1200, 820}, false},
      {"left -20000", {-20000, 100, -19000, 800}, {100, 100, 1200, 820}, false},
      {"top -20000", {100, -20000, 1100, -19300}, {100, 100, 1200, 820}, false},
      {"left -19999 clamped", {-19999, 100, -18999, 800}, {0, 100, 1000, 800}, true},
      {"larger than the work area", {-50, -50, 2500, 1500}, {0, 0, 1920, 1040}, true},
      {"beyond the right edge", {1500, 500, 2500, 1200}, {920, 340, 1920, 1040}, true},
      {"inside", {10, 20, 810, 520}, {10, 20, 810, 520}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row gets its own host and window, so no timer or rectangle carries over. The host is
    // declared first because locals are destroyed in reverse order, and the window's destructor
    // still needs it for Finish.
    testlib::FakeHost h;
    Options o = BaseOptions();
    o.Bounds = c.saved;
    Window win(root, o, h);
    h.Attach(&win);
    win.Start();
    EXPECT_EQ(h.rect, c.want);
    EXPECT_EQ(win.savedBoundsUsed, c.used);
    EXPECT_EQ(win.initialBounds, c.want);
    // The timer that puts the window back is armed for accepted saved bounds alone; a default
    // placement has nothing to return to.
    EXPECT_EQ(h.TimerArmed(TimerID::kInitial), c.used);
    win.Finish();
  }
}

TEST_F(WindowModelTest, ClampWindowBoundsTable) {
  Window& win = Open(BaseOptions());
  // The input is written as edges, but ClampWindowBounds takes a position and a size, hence
  // Width() and Height() in the call. Row three is 800 × 600, so it ends at 1920 − 800 = 1120 and
  // 1040 − 600 = 440.
  struct Case {
    Rect in;  // x, y, x + width, y + height
    Rect want;
  } cases[] = {
      {{0, 0, 800, 600}, {0, 0, 800, 600}},
      {{-100, -100, 700, 500}, {0, 0, 800, 600}},
      {{1800, 900, 2600, 1500}, {1120, 440, 1920, 1040}},
      {{100, 100, 3100, 2100}, {0, 0, 1920, 1040}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(win.ClampWindowBounds(c.in.left, c.in.top, c.in.Width(), c.in.Height()), c.want);
  }
  // With no work area known the rectangle passes through unchanged, even off screen and only 10
  // high: −5 + 5000 = 4995 and −5 + 10 = 5.
  host.workArea.reset();
  EXPECT_EQ(win.ClampWindowBounds(-5, -5, 5000, 10), (Rect{-5, -5, 4995, 5}));
}

TEST_F(WindowModelTest, MinSizeFollowsTheDPI) {
  Window& win = Open(BaseOptions());
  EXPECT_EQ(win.MinSize(), (std::pair<int32_t, int32_t>{720, 480}));
  // No DPI event is sent here: MinSize reads the host's value at each call. 144 / 96 = 1.5, so 720
  // × 480 becomes 1080 × 720.
  host.dpi = 144;
  EXPECT_EQ(win.MinSize(), (std::pair<int32_t, int32_t>{1080, 720}));
  host.dpi = 120;  // 720 × 1.25 = 900, 480 × 1.25 = 600
  EXPECT_EQ(win.MinSize(), (std::pair<int32_t, int32_t>{900, 600}));
}

TEST_F(WindowModelTest, AStartBelowTheMinimumGrowsTheWindow) {
  host.dpi = 144;
  Options o = BaseOptions();
  o.Bounds = Rect{100, 100, 1100, 800};  // 1000 × 700 < 1080 × 720
  Window& win = Open(o);
  // Growth keeps the top left corner: 100 + 1080 = 1180 and 100 + 720 = 820.
  EXPECT_EQ(host.rect, (Rect{100, 100, 1180, 820}));
  EXPECT_EQ(host.minSize, (std::pair<int32_t, int32_t>{1080, 720}));
  // The bounds kept for the initial timer stay as they were saved, without the growth to the
  // minimum.
  EXPECT_EQ(win.initialBounds, (Rect{100, 100, 1100, 800}));
}

TEST_F(WindowModelTest, ArrangeMinSetsAndClearsTheMinimum) {
  Window& win = Open(BaseOptions());
  win.OnArrangeMin(1500, 900);
  EXPECT_EQ(win.MinSize(), (std::pair<int32_t, int32_t>{1500, 900}));
  EXPECT_EQ(host.minSize, (std::pair<int32_t, int32_t>{1500, 900}));
  EXPECT_EQ(logs.Count("arrange min=1500,900"), 1);

  // Below the default minimum too: the desktop program arranges small windows.
  win.OnArrangeMin(400, 300);
  EXPECT_EQ(host.minSize, (std::pair<int32_t, int32_t>{400, 300}));
  host.rect = Rect{0, 0, 500, 400};  // the desktop program made it small

  // Cleared: the scaled default, but never above the current size, which GTK would grow to,
  // nor above the size the arrangement gave.
  win.OnArrangeMin(0, 0);
  EXPECT_EQ(win.MinSize(), (std::pair<int32_t, int32_t>{720, 480}));
  // Each side takes the smallest of three values: the default, the arranged minimum and the
  // current size. Width is min(720, 400, 500) = 400 and height is min(480, 300, 400) = 300.
  EXPECT_EQ(host.minSize, (std::pair<int32_t, int32_t>{400, 300}));
  EXPECT_EQ(host.rect, (Rect{0, 0, 500, 400}));
  // As the window grows the usual minimum comes back, and it never drops again.
  win.OnConfigure(Rect{0, 0, 650, 420});
  // The hint follows the window up side by side, capped by the default: min(720, 650) = 650 and
  // min(480, 420) = 420.
  EXPECT_EQ(host.minSize, (std::pair<int32_t, int32_t>{650, 420}));
  win.OnConfigure(Rect{0, 0, 900, 700});
  EXPECT_EQ(host.minSize, (std::pair<int32_t, int32_t>{720, 480}));
  win.OnConfigure(Rect{0, 0, 500, 400});
  EXPECT_EQ(host.minSize, (std::pair<int32_t, int32_t>{720, 480}));

  // Stacked three high after side by side: cleared before the window has read the notice of
  // its move, it still holds the side-by-side size, and the arranged height bounds the hint.
  win.OnArrangeMin(1920, 360);
  host.rect = Rect{0, 0, 640, 1080};
  win.OnArrangeMin(0, 0);
  // Width comes from the current size, min(720, 1920, 640) = 640, and height from the arrangement,
  // min(480, 360, 1080) = 360. Without the arranged bound the height would be 480.
  EXPECT_EQ(host.minSize, (std::pair<int32_t, int32_t>{640, 360}));

  host.rect = Rect{0, 0, 1200, 800};
  win.OnArrangeMin(1500, 0);  // a single 0 also means the default
  EXPECT_EQ(win.MinSize(), (std::pair<int32_t, int32_t>{720, 480}));
  EXPECT_EQ(host.minSize, (std::pair<int32_t, int32_t>{720, 480}));
  win.OnArrangeMin(0, 900);
  EXPECT_EQ(win.MinSize(), (std::pair<int32_t, int32_t>{720, 480}));

  // Beyond the work area (1920 × 1040): clamped to it.
  win.OnArrangeMin(999999, 999999);
  EXPECT_EQ(win.MinSize(), (std::pair<int32_t, int32_t>{1920, 1040}));
  EXPECT_EQ(host.minSize, (std::pair<int32_t, int32_t>{1920, 1040}));
  // The log carries the clamped size, not the one that was asked for.
  EXPECT_EQ(logs.Count("arrange min=1920,1040"), 1);
  win.OnArrangeMin(3000, 500);
  // The sides are clamped separately: 3000 is cut to 1920 while 500 stays.
  EXPECT_EQ(win.MinSize(), (std::pair<int32_t, int32_t>{1920, 500}));
}

TEST_F(WindowModelTest, InitialTimerMovesTheWindowBackOnce) {
  Window& win = Open(BaseOptions());
  host.rect = Rect{0, 0, 1100, 720};  // the window manager placed it elsewhere
  // One millisecond short of the 900 ms period, which pins the moment of the move back.
  host.Advance(899ms);
  EXPECT_EQ(host.rect, (Rect{0, 0, 1100, 720}));
  host.Advance(1ms);
  EXPECT_EQ(host.rect, win.initialBounds);
  EXPECT_FALSE(host.TimerArmed(TimerID::kInitial));
  // Putting the window back also sends a live state, so the saved place is the corrected one.
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].Bounds, win.initialBounds);
  EXPECT_EQ(logs.Count("restore initial bounds current=0,0,1100,720 expected=200,150,1300,870"), 1);
  // The timer has fired and is gone, so a later displacement is left alone.
  host.rect = Rect{5, 5, 1105, 725};
  host.Advance(5s);
  EXPECT_EQ(host.rect, (Rect{5, 5, 1105, 725}));
}

TEST_F(WindowModelTest, InitialTimerLeavesAWindowTheUserMoved) {
  Window& win = Open(BaseOptions());
  // The start of a move is enough to mark the window as the user's; no end of the move is needed
  // before the timer comes due.
  win.OnEnterSizeMove();
  host.rect = Rect{0, 0, 1100, 720};
  host.Advance(900ms);
  EXPECT_EQ(host.rect, (Rect{0, 0, 1100, 720}));
  EXPECT_TRUE(live.empty());
  EXPECT_TRUE(win.userMoved);
}

TEST_F(WindowModelTest, InitialTimerLeavesAMinimisedWindow) {
  Open(BaseOptions());
  host.minimized = true;
  // The size of an icon differs from the initial bounds too, so the timer has to ask for the
  // minimised state before it compares rectangles.
  host.rect = Rect{0, 0, 160, 30};
  host.Advance(900ms);
  EXPECT_EQ(host.rect, (Rect{0, 0, 160, 30}));
}

TEST_F(WindowModelTest, TenQuickMovesGiveOneLiveStateAfterTheyRest) {
  Window& win = Open(BaseOptions());
  // The ten moves below take 1000 ms, which would pass the 900 ms initial timer; it would move the
  // window back and send a live state of its own.
  host.KillTimer(TimerID::kInitial);
  for (int i = 0; i < 10; ++i) {
    host.rect = Rect{300 + i, 200, 1400 + i, 920};
    win.OnConfigure(host.rect);
    host.Advance(100ms);
  }
  EXPECT_TRUE(live.empty());
  // Each move starts the wait again. The loop ended with 100 ms after the last move, so this makes
  // 599 ms, and the next millisecond completes a wait of 600 ms.
  host.Advance(499ms);
  EXPECT_TRUE(live.empty());
  host.Advance(1ms);
  ASSERT_EQ(live.size(), 1u);
  // The state holds the rectangle of the last move, i = 9, and none of those before it.
  EXPECT_EQ(live[0].Bounds, (Rect{309, 200, 1409, 920}));
  host.Advance(10s);
  EXPECT_EQ(live.size(), 1u);
}

TEST_F(WindowModelTest, TheEndOfAnInteractiveMoveSavesAtOnce) {
  Window& win = Open(BaseOptions());
  win.OnEnterSizeMove();
  host.rect = Rect{0, 0, 1000, 700};
  win.OnConfigure(host.rect);
  win.OnExitSizeMove();
  ASSERT_EQ(live.size(), 1u);
  // The configure event had armed the delayed save. The end of the move saves directly and must
  // disarm it, or the same state would go out a second time.
  EXPECT_FALSE(host.TimerArmed(TimerID::kWindowState));
  EXPECT_EQ(logs.Count("exit size move bounds=0,0,1000,700"), 1);
}

TEST_F(WindowModelTest, MinimisedAndMaximisedWindowsSaveTheirNormalRectangle) {
  Window& win = Open(BaseOptions());
  host.rect = Rect{10, 10, 1010, 710};
  win.OnConfigure(host.rect);
  // Minimised: the configure of the icon does not count.
  host.minimized = true;
  win.OnSizeState(SizeKind::kMinimized);
  host.rect = Rect{0, 1000, 160, 1030};
  win.OnConfigure(host.rect);
  EXPECT_EQ(win.BoundsForSave(), (Rect{10, 10, 1010, 710}));
  EXPECT_TRUE(win.wasMinimized);
  host.minimized = false;
  win.OnSizeState(SizeKind::kRestored);
  EXPECT_FALSE(win.wasMinimized);

  // Maximised without a placement from the system: the last normal rectangle.
  host.maximized = true;
  host.rect = Rect{0, 0, 1920, 1040};
  win.OnConfigure(host.rect);
  EXPECT_EQ(win.BoundsForSave(), (Rect{10, 10, 1010, 710}));
  // With one: that rectangle, which becomes the last normal one.
  host.normal = Rect{50, 50, 950, 650};
  // The system's own rectangle wins over the remembered one. BoundsForSave is not a pure read: it
  // also stores that rectangle in lastNormal, as the next check shows.
  EXPECT_EQ(win.BoundsForSave(), (Rect{50, 50, 950, 650}));
  EXPECT_EQ(win.lastNormal, (Rect{50, 50, 950, 650}));
  win.RequestClose();
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].Bounds, (Rect{50, 50, 950, 650}));
}

TEST_F(WindowModelTest, AnErrorFlashesThirteenTimesAndStays) {
  Window& win = Open(BaseOptions());
  win.SetActionError("Архив: диск полон");
  EXPECT_TRUE(win.statusError);
  EXPECT_EQ(host.TimerPeriod(TimerID::kBlink), 450ms);
  int flips = 0;
  bool last = win.statusBlinkOn;
  // Twenty periods are offered but the flashing ends at the 14th, so the last six change nothing.
  for (int i = 0; i < 20; ++i) {
    host.Advance(450ms);
    if (win.statusBlinkOn != last) ++flips;
    last = win.statusBlinkOn;
  }
  // 13 flips, then the 14th tick leaves the text drawn (13 phase changes and a final on).
  EXPECT_EQ(win.statusBlinkTicks, 14);
  EXPECT_TRUE(win.statusBlinkOn);
  EXPECT_FALSE(host.TimerArmed(TimerID::kBlink));
  // Starting drawn, 13 flips leave the text hidden; the closing tick draws it again and this loop
  // counts that change as well, hence a lower bound.
  EXPECT_GE(flips, 13);
}

TEST_F(WindowModelTest, APlainStatusStopsTheFlashing) {
  Window& win = Open(BaseOptions());
  win.SetActionError("Архив: ошибка");
  // An odd number of ticks leaves the text hidden, so the check after SetAction proves that a
  // plain status draws it again and does not merely stop the timer.
  host.Advance(450ms * 3);
  EXPECT_FALSE(win.statusBlinkOn);
  win.SetAction("Архивация вкладки…");
  EXPECT_FALSE(host.TimerArmed(TimerID::kBlink));
  EXPECT_TRUE(win.statusBlinkOn);
  EXPECT_FALSE(win.statusError);
  EXPECT_EQ(win.lastAction, "Архивация вкладки…");
}

TEST_F(WindowModelTest, KeyTable) {
  // Modifiers must match exactly: Ctrl+W closes a tab, while Ctrl+Shift+W is no command and stays
  // free for others.
  struct Case {
    Key key;
    bool ctrl, shift;
    std::optional<Command> want;
  } cases[] = {
      {Key::kTab, true, false, Command::kTabNext},  {Key::kTab, true, true, Command::kTabPrev},
      {Key::kTab, false, false, std::nullopt},      {Key::kW, true, false, Command::kCloseTab},
      {Key::kW, true, true, std::nullopt},          {Key::kA, true, true, Command::kArchive},
      {Key::kA, true, false, std::nullopt},         {Key::kR, true, true, Command::kRestore},
      {Key::kO, true, false, Command::kOpenFolder}, {Key::kF6, false, false, Command::kFocusChrome},
      {Key::kF6, true, false, std::nullopt},        {Key::kOther, true, true, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CommandForKey(c.key, c.ctrl, c.shift), c.want) << static_cast<int>(c.key);
  }
  Window& win = Open(BaseOptions());
  // Id 4 is the gap in the table and 9 lies past its end; both are reported as not handled.
  EXPECT_FALSE(win.HandleCommand(4));
  EXPECT_FALSE(win.HandleCommand(9));
  EXPECT_TRUE(win.HandleCommand(8));
}

TEST_F(WindowModelTest, CtrlTabWrapsBothWays) {
  Window& win = Open(BaseOptions());
  EXPECT_TRUE(win.OnKey(Key::kTab, true, true));
  EXPECT_EQ(win.active, 2);
  EXPECT_TRUE(win.OnKey(Key::kTab, true, false));
  EXPECT_EQ(win.active, 0);
  win.OnKey(Key::kTab, true, false);
  EXPECT_EQ(win.active, 1);
  // Every switch sends its own live state at once, without the delay that window moves have.
  ASSERT_EQ(live.size(), 3u);
  EXPECT_EQ(live.back().ActiveTab, 1);
  win.ActivateRelativeTab(-7);  // (1 - 7) mod 3 = 0
  EXPECT_EQ(win.active, 0);
}

TEST_F(WindowModelTest, SetActiveTabIgnoresTheActiveAndOutOfRangeIndexes) {
  Window& win = Open(BaseOptions());
  // Index 0 is active already and 3 is one past the last tab. Neither may send a state, since
  // nothing changed.
  win.SetActiveTab(0);
  win.SetActiveTab(3);
  win.SetActiveTab(-1);
  EXPECT_TRUE(live.empty());
  EXPECT_EQ(win.active, 0);
}

TEST_F(WindowModelTest, MoveTabRules) {
  struct Case {
    int64_t active, from, to;
    std::vector<std::string> tabs;
    int64_t want_active;
  } cases[] = {
      {0, 0, 2, {"/ws/B", "/ws/C", "/ws/A"}, 2},  // the active tab moves with itself
      {1, 2, 0, {"/ws/C", "/ws/A", "/ws/B"}, 2},  // to <= active < from: one up
      {1, 0, 2, {"/ws/B", "/ws/C", "/ws/A"}, 0},  // from < active <= to: one down
      {0, 1, 2, {"/ws/A", "/ws/C", "/ws/B"}, 0},  // elsewhere: stays
  };
  for (const Case& c : cases) {
    testlib::FakeHost h;
    Options o = BaseOptions();
    o.ActiveTab = c.active;
    // The modes 1, 2 and 3 mark the views of A, B and C, so that the loop below can tell from a
    // tab's last letter which view it should have: 'C' − 'A' + 1 = 3.
    o.Views = {{1, 16, {}, {}}, {2, 32, {}, {}}, {3, 48, {}, {}}};
    Window win(root, o, h);
    h.Attach(&win);
    win.Start();
    win.MoveTab(c.from, c.to);
    EXPECT_EQ(win.tabs, c.tabs);
    EXPECT_EQ(win.active, c.want_active);
    // The remembered view goes with its tab.
    for (size_t i = 0; i < win.tabs.size(); ++i) {
      EXPECT_EQ(win.views[i].Mode, win.tabs[i].back() - 'A' + 1);
    }
    win.Finish();
  }
  // The windows of the rows reported to the same live vector, so it is emptied before the check
  // that refused moves send nothing.
  live.clear();
  Window& win = Open(BaseOptions());
  win.MoveTab(0, 0);
  win.MoveTab(0, 3);
  win.MoveTab(-1, 1);
  EXPECT_EQ(win.tabs, (std::vector<std::string>{"/ws/A", "/ws/B", "/ws/C"}));
  EXPECT_TRUE(live.empty());
}

TEST_F(WindowModelTest, CloseTabRules) {
  Options o = BaseOptions();
  o.ActiveTab = 2;
  Window& win = Open(o);
  win.CloseTab(0);  // before the active one: the same tab stays active
  EXPECT_EQ(win.tabs, (std::vector<std::string>{"/ws/B", "/ws/C"}));
  EXPECT_EQ(win.active, 1);
  win.CloseTab(1);  // the active last one: the new last becomes active
  EXPECT_EQ(win.tabs, (std::vector<std::string>{"/ws/B"}));
  EXPECT_EQ(win.active, 0);
  // An index out of range is ignored, which the count of two states confirms: one for each tab
  // really closed.
  win.CloseTab(5);
  EXPECT_EQ(live.size(), 2u);
  EXPECT_EQ(live.back().Tabs, (std::vector<std::string>{"/ws/B"}));

  // Closing the last tab closes the window, through the window's own queue.
  EXPECT_TRUE(win.OnKey(Key::kW, true, false));
  // The close is only queued, so the window is not destroyed inside its own key handler. The last
  // tab also stays in the record, and the final state still lists it.
  EXPECT_FALSE(host.destroyed);
  host.RunPosted();
  EXPECT_TRUE(host.destroyed);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].Tabs, (std::vector<std::string>{"/ws/B"}));
}

TEST_F(WindowModelTest, TabLabels) {
  EXPECT_EQ(TabLabel("/ws/Line7/Docs"), "Docs");
  EXPECT_EQ(TabLabel("/ws/Line7/Docs//"), "Docs");
  EXPECT_EQ(TabLabel("/"), "/");
  EXPECT_EQ(TabLabel(""), "");
  EXPECT_EQ(TabLabel("."), ".");
  EXPECT_EQ(TabLabel("/ws/a\\b"), "a\\b");  // a backslash is a name character here

  std::vector<std::string> tabs = {"/ws/A/Docs", "/ws/B/Docs", "/ws/C/docs", "/ws/Plan"};
  EXPECT_EQ(TabLabelAt(tabs, 0), "Docs — A");
  EXPECT_EQ(TabLabelAt(tabs, 1), "Docs — B");
  EXPECT_EQ(TabLabelAt(tabs, 2), "docs");  // letter case counts
  EXPECT_EQ(TabLabelAt(tabs, 3), "Plan");
  EXPECT_EQ(TabLabelAt(tabs, 4), "");
  EXPECT_EQ(TabLabelAt(tabs, -1), "");
  // Trailing slashes go before labels are compared, so both are "Docs" under the same parent, and
  // the longer labels still coincide.
  std::vector<std::string> same = {"/ws/Line7/Docs", "/ws/Line7/Docs/"};
  EXPECT_EQ(TabLabelAt(same, 0), "Docs — Line7");
  EXPECT_EQ(TabLabelAt(same, 1), "Docs — Line7");
  std::vector<std::string> parent_same = {"/x/DOCS/docs", "/y/docs"};
  EXPECT_EQ(TabLabelAt(parent_same, 0), "docs");  // the parent is the label in other case
  EXPECT_EQ(TabLabelAt(parent_same, 1), "docs — y");
  // A path of one element has no parent name to add, so the shared label stays bare.
  std::vector<std::string> relative = {"docs", "docs"};
  EXPECT_EQ(TabLabelAt(relative, 0), "docs");
}

TEST_F(WindowModelTest, CommandsWithoutTheirCallbackSayTheyAreUnavailable) {
  Window& win = Open(BaseOptions());
  win.StartArchive();
  EXPECT_EQ(win.lastAction, "Архивирование не подключено");
  EXPECT_TRUE(win.statusError);
  // The refusal comes before the busy flag is set; a flag left on would hold up a later close.
  EXPECT_FALSE(win.archiving);
  win.StartExcluded();
  EXPECT_EQ(win.lastAction, "Предпросмотр исключений не подключён");
  EXPECT_TRUE(win.statusError);
}

TEST_F(WindowModelTest, ShowInfoDropsTextsWithNulAndMendsInvalidBytes) {
  Window& win = Open(BaseOptions());
  // The explicit length keeps the NUL and what follows; a plain literal would end at "a" and test
  // nothing. Such a text gives no box at all.
  win.ShowInfo("t", std::string("a\0b", 3));
  EXPECT_TRUE(host.infos.empty());
  win.ShowInfo("t", "bad \xff name");
  ASSERT_EQ(host.infos.size(), 1u);
  // The byte 0xFF cannot occur in UTF-8, so it is replaced by U+FFFD, the three bytes EF BF BD,
  // and the rest of the text is kept.
  EXPECT_EQ(host.infos[0].second, "bad \xEF\xBF\xBD name");
}

TEST_F(WindowModelTest, CloseWhileIdleSavesOnceAndDestroys) {
  Window& win = Open(BaseOptions());
  win.SetActiveTab(1);
  win.OnCloseRequest();
  EXPECT_TRUE(host.destroyed);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].ActiveTab, 1);
  EXPECT_EQ(closed[0].Tabs.size(), 3u);
  EXPECT_EQ(closed[0].Views.size(), 3u);
  // Both a repeated request and a direct FinishClose must find the window finished, since the
  // final state may be handed over only once.
  win.OnCloseRequest();
  win.FinishClose();
  EXPECT_EQ(closed.size(), 1u);
  EXPECT_EQ(logs.Count("close state actual=200,150,1300,870 saved=200,150,1300,870"), 1);
}

TEST_F(WindowModelTest, StatusUpdatesBeforeTheWindowExistsAreDropped) {
  Window win(root, BaseOptions(), host);
  win.SetStatusUpdate("early", 10);
  // Nothing is even queued before Start, so the early text cannot appear later.
  EXPECT_EQ(host.PostsQueued(), 0u);
  host.Attach(&win);
  win.Start();
  win.SetStatusUpdate("a", 10);
  win.SetStatusUpdate("b", -1);
  host.RunPosted();
  EXPECT_EQ(win.lastAction, "b");
  // The percent −1 of "b" means that the text carries none, so the 10 from "a" stays. Below, 250
  // is cut to 100.
  EXPECT_EQ(win.archivePercent, 10);
  win.SetStatusUpdate("c", 250);
  host.RunPosted();
  EXPECT_EQ(win.archivePercent, 100);
  win.Finish();
}

TEST_F(WindowModelTest, TheStatusQueueDropsWhatDoesNotFit) {
  Window& win = Open(BaseOptions());
  for (int i = 0; i < 12; ++i) win.SetStatusUpdate("p" + std::to_string(i), i);
  // The queue holds 8 texts and each accepted one posts once; a refused text posts nothing. The
  // newest are the ones lost, so p0 to p7 are shown and p8 to p11 are not.
  EXPECT_EQ(host.PostsQueued(), 8u);
  host.RunPosted();
  EXPECT_EQ(win.lastAction, "p7");
}

TEST_F(WindowModelTest, AnimationAttemptsEndAfterSix) {
  Window& win = Open(BaseOptions());
  host.Advance(700ms);
  EXPECT_EQ(host.TimerPeriod(TimerID::kAnimations), 600ms);
  // Ten more periods are more than needed: the attempts stop at six and the timer is disarmed with
  // them.
  host.Advance(600ms * 10);
  EXPECT_EQ(win.animAttempts, 6);
  EXPECT_TRUE(win.animationsDone);
  EXPECT_FALSE(host.TimerArmed(TimerID::kAnimations));
}

TEST(PosterTest, PostsStopOnceTheWindowIsGone) {
  testlib::FakeHost host;
  Poster poster(&host);
  int ran = 0;
  EXPECT_TRUE(poster.Post([&] { ++ran; }));
  EXPECT_TRUE(poster.Post([&] { ++ran; }));
  host.RunPosted();
  EXPECT_EQ(ran, 2);
  EXPECT_TRUE(poster.Post([&] { ++ran; }));  // queued before the window went
  poster.Close();
  EXPECT_TRUE(poster.Closed());
  EXPECT_FALSE(poster.Post([&] { ++ran; }));
  // Close does not take work out of the host's queue: the earlier post is still there, but it
  // checks for the closed poster when it runs and does nothing.
  EXPECT_EQ(host.PostsQueued(), 1u);
  host.RunPosted();
  EXPECT_EQ(ran, 2);
  // A poster without a host refuses work in the same way.
  EXPECT_FALSE(Poster().Post([] {}));
}

TEST_F(WindowModelTest, RunFailsWithoutTabs) {
  Options o = BaseOptions();
  o.Tabs.clear();
  Status st = shellwindow::Run(root, o, host);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "shellwindow: нет вкладок");
  // The check for tabs comes before the window is shown, so a failed run leaves nothing on the
  // screen.
  EXPECT_FALSE(host.shown);
}

TEST_F(WindowModelTest, RunReturnsAfterTheWindowClosed) {
  Window* seen = nullptr;
  Status st = shellwindow::Run(root, BaseOptions(), host, [&](Window& win) {
    seen = &win;
    host.Attach(&win);
    // Attach runs before Start, so the close has to be queued for the main loop; Run then returns
    // by the normal way out.
    host.Post([&win] { win.OnCloseRequest(); });
  });
  ASSERT_TRUE(st) << st.error().Text();
  // The pointer is only compared: the window lived inside Run and is gone by now.
  EXPECT_NE(seen, nullptr);
  EXPECT_TRUE(host.destroyed);
  EXPECT_EQ(closed.size(), 1u);
  // For the same reason the host must drop its pointer to the window before anything else uses it.
  host.Attach(nullptr);
}

}  // namespace
}  // namespace zandoric::shellwindow
