/*
 * Exercises the window state conversions on literal paths and settings, with /ws as the workspace.
 * Most tests discard the log; the snapshot test writes a real one to a temporary folder, because
 * the warning is part of what it checks. The path cases concentrate on what lies just inside or
 * just outside the workspace, and the view cases on nothing being lost when converting there and
 * back.
 */
#include "shellwindow/state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log.h"
#include "testing/testutil.h"

namespace zandoric::shellwindow {
namespace {

TEST(StateTest, RelativePaths) {
  EXPECT_EQ(RelativePath("/ws", "/ws"), ".");
  EXPECT_EQ(RelativePath("/ws/", "/ws/A//b/"), "A/b");
  EXPECT_EQ(RelativePath("/ws", "/other/x"), "../other/x");
  EXPECT_EQ(RelativePath("/ws", "/ws/../ws/A"), "A");
  // An absolute base and a relative target have no lexical relation, so the result holds an error.
  EXPECT_FALSE(RelativePath("/ws", "A"));
  EXPECT_TRUE(LeavesBase(".."));
  EXPECT_TRUE(LeavesBase("../x"));
  EXPECT_TRUE(LeavesBase("/abs"));
  EXPECT_FALSE(LeavesBase("..x"));
  // Only the beginning is looked at: this path climbs but ends inside its base.
  EXPECT_FALSE(LeavesBase("a/../b"));
  EXPECT_FALSE(LeavesBase("."));
}

TEST(StateTest, RelativeTabsKeepThoseInsideTheWorkspace) {
  const Logger log = Logger::Discard();
  // Where the active tab is dropped, the expected index is 0, as in the first row. "/ws2/A"
  // becomes "../ws2/A", since paths are compared by whole components and not by characters. The
  // relative tab "A" cannot be related to /ws and is dropped, so index 0 then means "/ws/A".
  struct Case {
    const char* name;
    std::vector<std::string> tabs;
    int64_t active;
    std::vector<std::string> want;
    int64_t want_active;
  } cases[] = {
      {"root, inner, outside active", {"/ws", "/ws/A/sub", "/elsewhere"}, 2, {".", "A/sub"}, 0},
      {"active follows its tab", {"/x", "/ws/B", "/ws/C"}, 2, {"B", "C"}, 1},
      {"a sibling that shares the prefix", {"/ws2/A", "/ws/A"}, 1, {"A"}, 0},
      {"a dot-dot inside the path", {"/ws/A/../B"}, 0, {"B"}, 0},
      {"relative tab", {"A", "/ws/A"}, 0, {"A"}, 0},
      {"the parent", {"/ws/..", "/"}, 0, {}, 0},
      {"a backslash is a name character", {"/ws/a\\b"}, 0, {"a\\b"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [tabs, active] = RelativeTabs("/ws", c.tabs, c.active, log);
    EXPECT_EQ(tabs, c.want);
    EXPECT_EQ(active, c.want_active);
  }
}

TEST(StateTest, AbsoluteTabsSkipWhatLeavesTheWorkspace) {
  const Logger log = Logger::Discard();
  // "a/../.." looks as if it starts inside the workspace but cleans to "..", so it is skipped like
  // the plain "..". Three of the seven entries remain.
  EXPECT_EQ(AbsoluteTabs("/ws", {".", "A", "A//sub/", "..", "../x", "/abs", "a/../.."}, log),
            (std::vector<std::string>{"/ws", "/ws/A", "/ws/A/sub"}));
  EXPECT_EQ(AbsoluteTabs("/ws/", {}, log), (std::vector<std::string>{"/ws"}));
  // Every entry is refused here, which must give the same fallback as the empty list above.
  EXPECT_EQ(AbsoluteTabs("/ws", {"..", "/etc"}, log), (std::vector<std::string>{"/ws"}));
  EXPECT_EQ(AbsoluteTabs("/ws", {"a\\b"}, log), (std::vector<std::string>{"/ws/a\\b"}));
}

TEST(StateTest, ViewsConvertMemberForMember) {
  ViewSetting v{4,
                48,
                {{"B725F130-47EF-101A-A5F1-02608C9EEBAC-10", 240}, {"X-4", 80}},
                {{"B725F130-47EF-101A-A5F1-02608C9EEBAC-14", true}}};
  domain::WindowView d = DomainView(v);
  EXPECT_EQ(d.mode, 4);
  EXPECT_EQ(d.icon_size, 48);
  ASSERT_EQ(d.columns.size(), 2u);
  EXPECT_EQ(d.columns[0].id, "B725F130-47EF-101A-A5F1-02608C9EEBAC-10");
  EXPECT_EQ(d.columns[0].width, 240);
  ASSERT_EQ(d.sort.size(), 1u);
  EXPECT_TRUE(d.sort[0].descending);
  // The round trip catches a member forgotten in either direction; the empty setting below checks
  // that defaults survive as well.
  EXPECT_EQ(ShellView(d), v);
  EXPECT_EQ(ShellViews(DomainViews({v, {}})), (std::vector<ViewSetting>{v, {}}));
  std::map<std::string, ViewSetting> pv{{".", v}, {"a/b", {}}};
  EXPECT_EQ(ShellPathViews(DomainPathViews(pv)), pv);
  EXPECT_TRUE(DomainPathViews({}).empty());
}

TEST(StateTest, SnapshotLeavesOutWhatIsNotUTF8) {
  State s;
  s.Bounds = Rect{1, 2, 1001, 702};
  // The byte 0xff cannot occur in UTF-8, so the middle tab is dropped. The active tab then moves
  // from 2 to 1, and the modes left are 1 and 3.
  s.Tabs = {"/ws/A", "/ws/bad\xff", "/ws/C"};
  s.ActiveTab = 2;
  s.Views = {{1, 0, {}, {}}, {2, 0, {}, {}}, {3, 0, {}, {}}};
  s.PathViews = {{"a", {7, 0, {}, {}}}, {"bad\xfe", {8, 0, {}, {}}}};
  testutil::TempDir tmp;
  auto log = Logger::OpenFile(tmp / "window.log");
  ASSERT_TRUE(log);
  app::WindowSnapshot snap = SnapshotOf("/ws", s, *log);
  // The log is closed before its file is read back.
  ASSERT_TRUE(log->Close());
  const std::string text = testutil::ReadFile(tmp / "window.log");
  // The dropped tab and the dropped folder key log the same message, so this search is satisfied
  // by either one.
  EXPECT_NE(text.find("level=WARN msg=\"tab path\""), std::string::npos) << text;
  EXPECT_EQ(snap.tabs, (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(snap.active_tab, 1);
  ASSERT_EQ(snap.views.size(), 2u);
  EXPECT_EQ(snap.views[0].mode, 1);
  EXPECT_EQ(snap.views[1].mode, 3);  // the views stay with their tabs
  EXPECT_EQ(snap.path_views.size(), 1u);
  EXPECT_TRUE(snap.path_views.contains("a"));
  EXPECT_EQ(snap.bounds, (domain::Bounds{1, 2, 1001, 702}));
}

}  // namespace
}  // namespace zandoric::shellwindow
