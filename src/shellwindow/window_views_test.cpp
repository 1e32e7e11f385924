// The tabs' folder views as the window drives them: made per tab, shown one at a time,
// followed when they navigate, their views remembered per folder, and the folder commands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shellwindow/testutil/fake_host.h"
#include "shellwindow/testutil/window_fixture.h"
#include "shellwindow/window.h"

namespace zandoric::shellwindow {
namespace {

using testlib::FakeTabView;
using testlib::WindowFixture;

ViewSetting View(int64_t mode, const std::string& column = "") {
  ViewSetting v;
  v.Mode = mode;
  v.IconSize = mode == 4 ? 16 : 48;
  if (!column.empty()) v.Columns.push_back(ColumnSetting{column, 120});
  return v;
}

class WindowViewsTest : public WindowFixture {
 protected:
  void SetUp() override { host.withViews = true; }
  FakeTabView& ViewOf(int64_t i) { return *static_cast<FakeTabView*>(w->browsers[i].get()); }
};

TEST_F(WindowViewsTest, StartMakesOneViewPerTabAndShowsTheActiveOne) {
  Options o = BaseOptions();
  o.ActiveTab = 1;
  o.Views = {View(0), View(1, "c1")};
  o.PathViews = {{"C", View(6)}, {"c", View(2)}};
  Window& win = Open(o);
  ASSERT_EQ(host.madeViews.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ViewOf(i).browsed, std::vector<std::string>{win.tabs[i]});
    EXPECT_EQ(ViewOf(i).shown, i == 1);
  }
  // A saved view with a mode, then the folder's own remembered view, by its exact key.
  EXPECT_TRUE(ViewOf(0).applied.empty());
  EXPECT_EQ(ViewOf(1).applied, std::vector<ViewSetting>{View(1, "c1")});
  EXPECT_EQ(ViewOf(2).applied, std::vector<ViewSetting>{View(6)});
  EXPECT_GE(ViewOf(1).focuses, 1);
}

// The progress line of a file operation belongs to the tab whose view runs it: closing
// another tab keeps the line and its cancel, closing that tab clears both.
TEST_F(WindowViewsTest, ClosingTheTabOfAnOperationClearsItsProgressLine) {
  Window& win = Open(BaseOptions());
  ASSERT_EQ(win.browsers.size(), 3u);
  ASSERT_NE(win.browsers[1], nullptr);
  int cancels = 0;
  win.SetProgress(
      "Copying “big” — 1 MB of 3 MB · Esc to cancel", [&] { ++cancels; }, win.browsers[1].get());
  win.CloseTab(0);
  EXPECT_TRUE(win.OperationCancellable());
  EXPECT_EQ(win.lastAction, "Copying “big” — 1 MB of 3 MB · Esc to cancel");
  win.CloseTab(0);  // the operation's tab, now first
  EXPECT_FALSE(win.OperationCancellable());
  EXPECT_EQ(win.lastAction, "");
  win.CancelOperation();
  EXPECT_EQ(cancels, 0);
}

TEST_F(WindowViewsTest, AViewThatCannotBeMadeLeavesItsTabUsable) {
  host.createError = "no view";
  Window& win = Open(BaseOptions());
  EXPECT_EQ(win.browsers[0], nullptr);
  EXPECT_EQ(logs.Count("вкладка 0 (/ws/A): no view"), 1);
  win.SetActiveTab(1);
  win.SetActiveTab(0);
  win.CloseTab(0);
  EXPECT_EQ(win.tabs, (std::vector<std::string>{"/ws/B", "/ws/C"}));
  EXPECT_EQ(win.browsers.size(), 2u);
}

TEST_F(WindowViewsTest, AddTabFindsAnOpenTabByteForByte) {
  Window& win = Open(BaseOptions());
  // The same folder with a trailing "/" or a doubled one: the open tab is activated.
  for (const char* same : {"/ws/B/", "/ws//B"}) {
    win.SetActiveTab(0);
    ASSERT_TRUE(win.AddTab(same));
    EXPECT_EQ(win.tabs.size(), 3u);
    EXPECT_EQ(win.active, 1);
    EXPECT_EQ(win.lastAction, win.texts().FolderOpened + same);
  }
  // Another letter case is another folder, with its own remembered view.
  win.pathViews["b"] = View(3);
  win.pathViews["B"] = View(6);
  host.RunPosted();
  ASSERT_TRUE(win.AddTab("/ws/b"));
  EXPECT_EQ(win.tabs, (std::vector<std::string>{"/ws/A", "/ws/B", "/ws/C", "/ws/b"}));
  EXPECT_EQ(win.active, 3);
  EXPECT_EQ(win.browsers.size(), 4u);
  EXPECT_TRUE(ViewOf(3).shown);
  EXPECT_FALSE(ViewOf(1).shown);
  EXPECT_EQ(live.back().Tabs.size(), 4u);
  host.RunPosted();
  EXPECT_EQ(ViewOf(3).applied, (std::vector<ViewSetting>{View(3), View(3)}));
}

TEST_F(WindowViewsTest, AFolderThatCannotBeShownAddsNoTab) {
  Window& win = Open(BaseOptions());
  host.refusedFolders["/ws/D"] = "browse /ws/D: Not a directory";
  const size_t before = host.madeViews.size();
  Status st = win.AddTab("/ws/D");
  ASSERT_FALSE(st);
  ASSERT_EQ(host.madeViews.size(), before + 1);
  const std::shared_ptr<bool> madeDestroyed = host.madeDestroyed.back();
  EXPECT_EQ(st.error().Text(), "browse /ws/D: Not a directory");
  EXPECT_EQ(win.tabs.size(), 3u);
  EXPECT_EQ(win.browsers.size(), 3u);
  EXPECT_TRUE(*madeDestroyed);
}

TEST_F(WindowViewsTest, BackspaceClimbsInsideTheRootOnlyWhileTheListHasTheFocus) {
  Options o = BaseOptions();
  o.Tabs = {"/ws/A/sub", "/ws", "/other/x"};
  Window& win = Open(o);
  EXPECT_TRUE(win.OnKey(Key::kBackspace, false, false));
  EXPECT_EQ(win.tabs[0], "/ws/A");
  EXPECT_EQ(ViewOf(0).browsed.back(), "/ws/A");
  EXPECT_EQ(live.back().Tabs[0], "/ws/A");

  // A text field in the view has the focus: the key is its own, nothing navigates.
  ViewOf(0).listFocused = false;
  EXPECT_FALSE(win.OnKey(Key::kBackspace, false, false));
  EXPECT_FALSE(win.OnKey(Key::kF5, false, false));
  EXPECT_EQ(win.tabs[0], "/ws/A");
  EXPECT_EQ(ViewOf(0).refreshes, 0);
  ViewOf(0).listFocused = true;
  EXPECT_TRUE(win.OnKey(Key::kF5, false, false));
  EXPECT_EQ(ViewOf(0).refreshes, 1);

  // The workspace folder itself and a folder outside it never climb.
  win.OnKey(Key::kBackspace, false, false);
  EXPECT_EQ(win.tabs[0], "/ws");
  EXPECT_TRUE(win.OnKey(Key::kBackspace, false, false));
  EXPECT_EQ(win.tabs[0], "/ws");
  win.SetActiveTab(2);
  EXPECT_TRUE(win.OnKey(Key::kBackspace, false, false));
  EXPECT_EQ(win.tabs[2], "/other/x");
  EXPECT_EQ(ViewOf(2).browsed.size(), 1u);
}

TEST_F(WindowViewsTest, BackspaceUnderALowerCaseTwinStaysInside) {
  Options o = BaseOptions();
  o.Root = "/ws/Docs";
  o.Tabs = {"/ws/docs/x"};
  Window& win = Open(o);
  // "/ws/docs" is not the workspace folder "/ws/Docs": the tab lies outside, no climb.
  EXPECT_TRUE(win.OnKey(Key::kBackspace, false, false));
  EXPECT_EQ(win.tabs[0], "/ws/docs/x");
}

TEST_F(WindowViewsTest, ANavigatedFolderGetsItsRememberedViewTwiceAndLeavesItsOwn) {
  Options o = BaseOptions();
  o.PathViews = {{"A/Docs", View(6)}, {"A/docs", View(2)}, {"/far/away", View(3)}};
  Window& win = Open(o);
  host.RunPosted();
  FakeTabView& v = ViewOf(0);
  v.current = View(4, "col");
  const size_t before = live.size();
  v.UserNavigates("/ws/A/Docs");
  EXPECT_EQ(win.tabs[0], "/ws/A/Docs");
  EXPECT_EQ(live.size(), before + 1);
  EXPECT_EQ(win.pathViews.at("A"), View(4, "col"));  // the folder left
  ASSERT_EQ(v.applied, std::vector<ViewSetting>{View(6)});
  host.RunPosted();
  EXPECT_EQ(v.applied, (std::vector<ViewSetting>{View(6), View(6)}));
  // Nothing else in the map changed.
  EXPECT_EQ(win.pathViews.at("A/docs"), View(2));
  EXPECT_EQ(win.pathViews.at("/far/away"), View(3));

  // The same folder again (a refresh) applies it again for the active tab only.
  v.UserNavigates("/ws/A/Docs/");
  host.RunPosted();
  EXPECT_EQ(v.applied.size(), 4u);
  ViewOf(1).UserNavigates("/ws/B");
  host.RunPosted();
  EXPECT_TRUE(ViewOf(1).applied.empty());
}

TEST_F(WindowViewsTest, OpenFolderRefusesOutsideAndAnEmptyRoot) {
  Window& win = Open(BaseOptions());
  host.pick = std::nullopt;  // cancelled
  win.HandleCommand(static_cast<int>(Command::kOpenFolder));
  EXPECT_EQ(win.tabs.size(), 3u);
  ASSERT_EQ(host.pickedWith.size(), 1u);
  EXPECT_EQ(host.pickedWith[0], std::make_pair(win.texts().OpenFolderTitle, std::string("/ws")));

  host.pick = "/wsx/E";
  EXPECT_TRUE(win.OnKey(Key::kO, true, false));
  EXPECT_EQ(win.lastAction, win.texts().FolderOutside + "/wsx/E");
  EXPECT_TRUE(win.statusError);
  EXPECT_EQ(logs.Count("status error: " + win.texts().FolderOutside + "/wsx/E"), 1);

  host.pick = "/ws/A/Deep/";
  win.StartOpenFolder();
  EXPECT_EQ(win.tabs.back(), "/ws/A/Deep/");
  EXPECT_EQ(win.active, 3);
  EXPECT_EQ(win.lastAction, win.texts().FolderOpened + "Deep");

  host.refusedFolders["/ws/Gone"] = "browse /ws/Gone: No such file or directory";
  host.pick = "/ws/Gone";
  win.StartOpenFolder();
  EXPECT_EQ(win.lastAction, win.texts().OpenFolderError + "browse /ws/Gone: No such file or directory");
  EXPECT_EQ(win.tabs.size(), 4u);

  Options o = BaseOptions();
  o.Root = "  ";
  w.reset();
  Window& bare = Open(o);
  bare.StartOpenFolder();
  EXPECT_EQ(bare.lastAction, bare.texts().RootNotSet);
}

TEST_F(WindowViewsTest, ProjectRootSendsTheActiveViewToTheRoot) {
  Options o = BaseOptions();
  Window& win = Open(o);
  win.ReturnToProjectRoot();
  EXPECT_EQ(win.tabs[0], "/ws");
  EXPECT_EQ(win.lastAction, win.texts().FolderOpened + "/ws");
  host.refusedFolders["/ws"] = "browse /ws: Permission denied";
  win.SetActiveTab(1);
  win.ReturnToProjectRoot();
  EXPECT_EQ(win.tabs[1], "/ws/B");
  EXPECT_EQ(win.lastAction, win.texts().OpenFolderError + "browse /ws: Permission denied");
}

TEST_F(WindowViewsTest, TheTabMenuCopiesThePathWithoutActivatingTheTab) {
  Window& win = Open(BaseOptions());
  win.ShowTabMenu(2, 40, 12);
  EXPECT_EQ(host.menuLabels, std::vector<std::string>{win.texts().MenuCopyPath});
  EXPECT_EQ(host.menuIDs, std::vector<int>{kMenuTabCopy});
  EXPECT_EQ(host.menuAt, std::make_pair(40, 12));
  host.menuChosen(kMenuTabCopy);
  EXPECT_EQ(host.clipboard, "/ws/C");
  EXPECT_EQ(win.lastAction, win.texts().PathCopied + "/ws/C");
  EXPECT_EQ(win.active, 0);
  host.menuLabels.clear();
  win.ShowTabMenu(3, 0, 0);
  EXPECT_TRUE(host.menuLabels.empty());
}

TEST_F(WindowViewsTest, TabsCarryTheirViewsAndTheSavesReadThem) {
  Options o = BaseOptions();
  o.Views = {View(1), View(2), View(3)};
  o.PathViews = {{"Seeded/Folder", View(5, "X")}};
  Window& win = Open(o);
  FakeTabView* c = &ViewOf(2);
  win.MoveTab(2, 0);
  EXPECT_EQ(win.browsers[0].get(), c);
  EXPECT_TRUE(c->shown == false);
  EXPECT_TRUE(ViewOf(1).shown);  // "/ws/A", still active
  c->current = View(8, "Y");
  ViewOf(1).readError = "no view";
  ASSERT_FALSE(live.empty());
  win.EmitLiveState();
  // Read views replace the entry; a view that cannot be read keeps its last one.
  EXPECT_EQ(live.back().Views[0], View(8, "Y"));
  EXPECT_EQ(live.back().Views[1], View(1));
  EXPECT_GE(c->saves, 1);

  const std::shared_ptr<bool> cDestroyed = c->destroyed;
  win.CloseTab(0);
  EXPECT_TRUE(*cDestroyed);
  EXPECT_EQ(win.views.size(), 2u);
  std::vector<std::shared_ptr<bool>> rest{ViewOf(0).destroyed, ViewOf(1).destroyed};
  ViewOf(0).readError.clear();
  ViewOf(0).current = View(4);
  win.RequestClose();
  ASSERT_EQ(closed.size(), 1u);
  // The active folder's view is taken into the final state; seeded keys come back as they were.
  EXPECT_EQ(closed[0].PathViews.at("A"), View(4));
  EXPECT_EQ(closed[0].PathViews.at("Seeded/Folder"), View(5, "X"));
  for (const std::shared_ptr<bool>& gone : rest) EXPECT_TRUE(*gone);
  EXPECT_TRUE(win.browsers.empty() || win.browsers[0] == nullptr);
}

TEST_F(WindowViewsTest, AnimationsEndAtTheFirstAttemptWithViews) {
  Window& win = Open(BaseOptions());
  host.Advance(std::chrono::milliseconds(700));
  EXPECT_EQ(win.animAttempts, 1);
  EXPECT_TRUE(win.animationsDone);
}

TEST_F(WindowViewsTest, LayoutSizesEveryViewToItsPage) {
  Window& win = Open(BaseOptions());
  win.LayoutViews(800, 500);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ViewOf(i).rect, (Rect{0, 0, 800, 500}));
}

}  // namespace
}  // namespace zandoric::shellwindow
