/*
 * Tests opening, saving and closing project windows against a real store and folders on disk. The
 * fixture adds one workspace with three project folders and an archive folder. Tests then plant a
 * window row, change the folders or switch the machine id, and compare the opened result with the
 * stored row. That pair matters because opening filters tabs in its result without rewriting the
 * row.
 */
#include "app/open_project.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/testutil/workspace_fixture.h"
#include "base/json.h"
#include "domain/project.h"

namespace zandoric::app {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using wstest::WorkspaceAppTest;
using StringList = std::vector<std::string>;

class OpenProjectTest : public WorkspaceAppTest {
 protected:
  void SetUp() override {
    WorkspaceAppTest::SetUp();
    Dir("Work/PROJ_A_V1/sub");
    Dir("Work/PROJ_B_V2");
    Dir("Work/PROJ_C_V3");
    // This folder is expected among the default tabs through the layout, not among the project's
    // three folders.
    File("Work/0_bk_Work/x.zip");
    id = Add(tmp / "Work").project.id;
  }
  // Saves a window state with these tabs and active index, as the window program would.
  void Saved(const StringList& tabs, int64_t active) {
    // Writes straight to the store, so tabs and indexes that opening would correct can be planted.
    domain::WindowState w;
    w.project_id = id;
    w.machine_id = app.Core().MachineID;
    w.bounds = {1, 2, 3, 4};
    w.tabs = tabs;
    w.active_tab = active;
    // Differs from the default, so a test can tell a saved window from a freshly built one.
    w.restore_on_start = false;
    ASSERT_TRUE(store->SaveWindowState(ctx, w));
  }
  OpenResult Open(const App& a) {
    auto r = a.Projects().OpenProject(ctx, id);
    // EXPECT is used because a fatal assertion cannot stand in a function that returns a value; on
    // failure an empty result goes back.
    EXPECT_TRUE(r) << r.error().Text();
    return r ? *r : OpenResult{};
  }
  std::string id;
};

TEST_F(OpenProjectTest, FirstOpeningGivesTheDefaultWindow) {
  auto r = Open(app);
  EXPECT_TRUE(r.is_new);
  EXPECT_FALSE(r.path_missing);
  EXPECT_EQ(r.path, (tmp / "Work").string());
  EXPECT_EQ(r.folders.size(), 3u);
  EXPECT_EQ(r.window.bounds, domain::kDefaultWindowBounds);
  EXPECT_TRUE(r.window.restore_on_start);
  EXPECT_EQ(r.window.active_tab, 0);
  EXPECT_FALSE(r.window.closed_at);
  EXPECT_EQ(r.window.project_id, id);
  EXPECT_EQ(r.window.machine_id, "machine-1");
  // Folders in list order, then the archive folder of the layout; the project row's empty
  // path is no tab.
  StringList want;
  for (const auto& f : r.folders) want.push_back(f.rel_path);
  want.push_back("0_bk_Work");
  EXPECT_EQ(r.window.tabs, want);
  // Nothing was written.
  EXPECT_EQ(Count("project_windows"), 0);
  Json j = ToJson(r);
  EXPECT_TRUE(j["is_new"].get<bool>());
  EXPECT_EQ(j["window"]["bounds"].dump(), "[120,120,1120,780]");
}

TEST_F(OpenProjectTest, SavedTabsAreFilteredAndTheActiveTabFollows) {
  struct Case {
    const char* name;
    StringList saved;
    int64_t active;
    StringList tabs;  // empty: the default list
    int64_t want_active;
  };
  // In "active tab moves", index 2 names PROJ_C_V3, which lands at 1 once "Gone" is dropped. In
  // "slashes, spaces and repeats", the first two entries merge after trimming, so the active one
  // is found at 0.
  Case cases[] = {
      {"active tab deleted", {"PROJ_A_V1", "PROJ_B_V2", "Gone"}, 2, {"PROJ_A_V1", "PROJ_B_V2"}, 0},
      {"active tab moves", {"Gone", "PROJ_A_V1", "PROJ_C_V3"}, 2, {"PROJ_A_V1", "PROJ_C_V3"}, 1},
      {"index past the end", {"PROJ_A_V1", "PROJ_B_V2"}, 2, {"PROJ_A_V1", "PROJ_B_V2"}, 0},
      {"negative index", {"PROJ_A_V1", "PROJ_B_V2"}, -1, {"PROJ_A_V1", "PROJ_B_V2"}, 0},
      {"slashes, spaces and repeats",
       {" PROJ_A_V1/sub ", "PROJ_A_V1/sub", "PROJ_B_V2"},
       1,
       {"PROJ_A_V1/sub", "PROJ_B_V2"},
       0},
      {"parent steps, absolute and empty tabs dropped",
       {"../Work/PROJ_A_V1", (tmp / "Work/PROJ_B_V2").string(), "", "PROJ_C_V3"},
       3,
       {"PROJ_C_V3"},
       0},
      {"none left", {"Gone", "../Work"}, 0, {}, 0},
  };
  // Has to be taken before the first Saved call, while no row exists and opening still yields the
  // default list.
  StringList defaults = Open(app).window.tabs.value_or(StringList{});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Saved(c.saved, c.active);
    auto r = Open(app);
    EXPECT_FALSE(r.is_new);
    EXPECT_EQ(r.window.tabs, c.tabs.empty() ? defaults : c.tabs);
    EXPECT_EQ(r.window.active_tab, c.want_active);
    EXPECT_EQ(r.window.bounds, (domain::Bounds{1, 2, 3, 4}));
    EXPECT_FALSE(r.window.restore_on_start);
    // The stored row is untouched until the window saves.
    auto stored = store->WindowState(ctx, id, "machine-1");
    EXPECT_EQ((*stored)->tabs, c.saved);
  }
}

TEST_F(OpenProjectTest, MissingWorkspaceLeavesNoTabs) {
  Saved({"PROJ_A_V1", "PROJ_B_V2"}, 1);
  // The project stays bound to the old path, so the path is known but the folder is gone.
  fs::rename(tmp / "Work", tmp / "Away");
  auto r = Open(app);
  EXPECT_TRUE(r.path_missing);
  EXPECT_EQ(r.folders.size(), 3u);
  // The folders keep their state when the whole workspace is away, so the empty tab list must come
  // from the presence test.
  for (const auto& f : r.folders) EXPECT_EQ(f.state, "active");
  EXPECT_EQ(r.window.tabs, StringList{});
  EXPECT_EQ(r.window.active_tab, 0);

  ASSERT_TRUE(app.Projects().CloseProject(ctx, id));
  auto stored = store->WindowState(ctx, id, "machine-1");
  // An empty list is stored, which is different from tabs that were never set.
  EXPECT_EQ((*stored)->tabs, StringList{});
  EXPECT_TRUE((*stored)->closed_at);
}

TEST_F(OpenProjectTest, NoLocationOnThisMachine) {
  // The copy uses the same catalogue under another machine id, so it sees the project but no
  // workspace path.
  App other = app;
  other.Core().MachineID = "machine-2";
  // Works as a plain remove because the folder is empty.
  fs::remove(tmp / "Work/PROJ_C_V3");
  ASSERT_TRUE(app.Projects().OpenProject(ctx, id));  // marks PROJ_C_V3 missing
  auto r = Open(other);
  EXPECT_EQ(r.path, "");
  EXPECT_FALSE(r.path_missing);
  EXPECT_TRUE(r.is_new);
  // No presence test without a path, but missing folders stay out.
  StringList want;
  for (const auto& f : r.folders) {
    if (f.state != "missing") want.push_back(f.rel_path);
  }
  want.push_back("0_bk_Work");
  EXPECT_EQ(r.window.tabs, want);
  // The two folders still present plus the archive folder.
  EXPECT_EQ(want.size(), 3u);

  domain::WindowState w;
  w.project_id = id;
  w.machine_id = "machine-2";
  // Neither tab exists and the index is out of range, yet the row has to come back unchanged,
  // because nothing can be checked without a path.
  w.tabs = StringList{"../x", "Nowhere"};
  w.active_tab = 7;
  ASSERT_TRUE(store->SaveWindowState(ctx, w));
  EXPECT_EQ(Open(other).window, w);
}

TEST_F(OpenProjectTest, UnknownReferences) {
  // The slash makes the reference also be tried as a workspace path before the title.
  auto open = app.Projects().OpenProject(ctx, "no/such");
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error().Text(), "проект \"no/such\" не найден");
  auto close = app.Projects().CloseProject(ctx, "nobody");
  ASSERT_FALSE(close);
  EXPECT_EQ(close.error().Text(), "проект \"nobody\" не найден");
  // SaveWindow takes an id and does not resolve it; the tab character shows that the message
  // prints it raw.
  auto save = app.Projects().SaveWindow(ctx, "nobody\t", {1, 2, 3, 4}, {"PROJ_A_V1"}, 0);
  ASSERT_FALSE(save);
  EXPECT_EQ(save.error().Text(), "проект nobody\t не найден");
  auto snap = app.Projects().SaveWindowSnapshot(ctx, "nobody", WindowSnapshot{});
  ASSERT_FALSE(snap);
  // The snapshot route has no check for the project, so the refusal comes from the database's
  // foreign key.
  EXPECT_THAT(snap.error().Text(), HasSubstr("FOREIGN KEY"));
  EXPECT_EQ(Count("project_windows"), 0);
}

TEST_F(OpenProjectTest, CloseOfANeverOpenedProjectStoresTheDefault) {
  Time before = Time::Now();
  // "Work" is neither an id nor a path, so this also covers finding the project by title.
  ASSERT_TRUE(app.Projects().CloseProject(ctx, "Work"));
  auto stored = store->WindowState(ctx, id, "machine-1");
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->bounds, domain::kDefaultWindowBounds);
  EXPECT_TRUE((*stored)->restore_on_start);
  EXPECT_EQ((*stored)->tabs, Open(app).window.tabs);
  ASSERT_TRUE((*stored)->closed_at);
  // Cut to whole seconds, because a stored time without its fraction could otherwise appear
  // earlier than before.
  EXPECT_GE(*(*stored)->closed_at, before.Truncate(std::chrono::seconds(1)));
  EXPECT_FALSE(Open(app).is_new);
}

TEST_F(OpenProjectTest, SnapshotsReachTheSessionsAndClearTheClosedTime) {
  Dir("Other/PROJ_Z");
  std::string other = Add(tmp / "Other").project.id;
  // The first session is marked for start-up and the second becomes the latest, so a single save
  // has to reach two different sessions.
  auto s1 = app.Board().CaptureSession(ctx, {{id, {}, false}});
  ASSERT_TRUE(s1.second);
  ASSERT_TRUE(app.Board().MarkStartupSession(ctx));
  auto s2 = app.Board().CaptureSession(ctx, {{other, {}, false}, {id, {}, false}});
  ASSERT_TRUE(s2.second);
  ASSERT_TRUE(s2.first.created);

  WindowSnapshot snap;
  snap.bounds = {10, 20, 300, 400};
  snap.tabs = {"PROJ_B_V2"};
  snap.views = {domain::WindowView{1, 32, {}, {}}};
  snap.path_views = {{"PROJ_B_V2", domain::WindowView{2, 16, {}, {}}}};
  ASSERT_TRUE(app.Projects().SaveClosedWindow(ctx, id, snap));
  auto stored = store->WindowState(ctx, id, "machine-1");
  ASSERT_TRUE((*stored)->closed_at);
  EXPECT_TRUE((*stored)->restore_on_start);
  EXPECT_EQ((*stored)->path_views, snap.path_views);

  // New bounds, so the values checked below can only come from this second save.
  snap.bounds = {5, 6, 700, 800};
  ASSERT_TRUE(app.Projects().SaveWindowSnapshot(ctx, id, snap));
  stored = store->WindowState(ctx, id, "machine-1");
  EXPECT_FALSE((*stored)->closed_at);
  EXPECT_EQ((*stored)->bounds, snap.bounds);
  for (const auto& sid : {s1.first.session.id, s2.first.session.id}) {
    auto windows = store->SessionWindows(ctx, sid);
    ASSERT_TRUE(windows);
    for (const auto& w : *windows) {
      if (w.project_id == id) {
        EXPECT_EQ(w.bounds, snap.bounds) << sid;
      } else {
        // The other project's window shares the second session and must keep its own bounds.
        EXPECT_EQ(w.bounds, domain::kDefaultWindowBounds);
      }
    }
  }

  ASSERT_TRUE(app.Projects().SaveWindow(ctx, id, {0, 0, 9, 9}, {"PROJ_A_V1"}, 0));
  stored = store->WindowState(ctx, id, "machine-1");
  // The plain save carries no views, so those stored by the snapshot are gone.
  EXPECT_FALSE((*stored)->views);
  EXPECT_TRUE((*stored)->path_views.empty());
  EXPECT_EQ((*stored)->tabs, StringList{"PROJ_A_V1"});
}

}  // namespace
}  // namespace zandoric::app
