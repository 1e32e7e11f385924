/*
 * Tests saving, comparing and reading window states against a real store with one project, p1, on
 * machine m1. Most tests start from the filled state that Full builds, save it, and check both
 * what the store reads back and the raw column text. Some change the table directly with SQL to
 * make rows that a save would not produce. Triggers count the writes where a test must prove that
 * nothing was written.
 */
#include <algorithm>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "base/log.h"
#include "store/testutil/catalogue_fixture.h"
#include "testing/testutil.h"

namespace zandoric::store {
namespace {

namespace fs = std::filesystem;

using ::testing::HasSubstr;
using ::testing::StartsWith;

class WindowStates : public CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    AddProject("p1", "P", "m1", "/w/P");
  }
  // Gives every field a value that can be told from its default, so a field lost in saving or
  // reading shows up in a comparison. The negative left edge, the angle brackets in a tab and the
  // half second in the close time check details of the encoding. The path views are listed with b
  // before A, so that the stored order has to come from sorting.
  domain::WindowState Full() {
    domain::WindowState s;
    s.project_id = "p1";
    s.machine_id = "m1";
    s.bounds = {-8, 10, 1920, 1040};
    s.tabs = domain::StringList{"/w/P/A", "/w/P/<B>"};
    s.active_tab = 1;
    s.views =
        std::vector<domain::WindowView>{{4, 48, {{"name", 320}, {"size", 80}}, {{"name", true}}}, {1, 16, {}, {}}};
    s.path_views = {{"/w/P/b", {2, 32, {}, {{"date", false}}}}, {"/w/P/A", {1, 16, {}, {}}}};
    s.restore_on_start = true;
    s.closed_at = Time::FromUnix(1'700'000'000, 500'000'000);
    return s;
  }
  // The column text is placed in the query as it is, so a test may pass a whole SQL expression and
  // check several columns at once. Only the machine is a bound value.
  std::string Column(std::string_view column, std::string_view machine = "m1") {
    return Text(fmt::format("SELECT {} FROM project_windows WHERE project_id = 'p1' "
                            "AND machine_id = ?",
                            column),
                {machine});
  }
};

TEST_F(WindowStates, RoundTripAndTheStoredJson) {
  const domain::WindowState s = Full();
  ASSERT_TRUE(store->SaveWindowState(ctx, s));
  auto got = store->WindowState(ctx, "p1", "m1");
  ASSERT_TRUE(got && *got) << (got ? "not found" : got.error().Text());
  EXPECT_EQ(**got, s);
  EXPECT_EQ(Column("tabs"), "[\"/w/P/A\",\"/w/P/\\u003cB\\u003e\"]");
  EXPECT_EQ(Column("views"),
            "[{\"mode\":4,\"icon_size\":48,\"columns\":[{\"id\":\"name\",\"width\":320},"
            "{\"id\":\"size\",\"width\":80}],\"sort\":[{\"id\":\"name\",\"descending\":true}]},"
            "{\"mode\":1,\"icon_size\":16}]");
  // Keys in ascending byte order.
  EXPECT_EQ(Column("path_views"),
            "{\"/w/P/A\":{\"mode\":1,\"icon_size\":16},"
            "\"/w/P/b\":{\"mode\":2,\"icon_size\":32,\"sort\":[{\"id\":\"date\",\"descending\":false}]}}");
  // 1,700,000,000 seconds is 22:13:20 on that day, and 500,000,000 nanoseconds become .5 with no
  // trailing zeros.
  EXPECT_EQ(Column("closed_at"), "2023-11-14T22:13:20.5Z");
  EXPECT_EQ(Column("\"left\" || ',' || \"bottom\" || ',' || restore_on_start"), "-8,1040,1");
}

TEST_F(WindowStates, AbsentAndEmptyForms) {
  domain::WindowState s;
  s.project_id = "p1";
  s.machine_id = "m1";
  ASSERT_TRUE(store->SaveWindowState(ctx, s));
  // Joining with || would give NULL if one part were NULL, so this also proves that an open window
  // stores an empty closed_at.
  EXPECT_EQ(Column("tabs || ' ' || views || ' ' || path_views || ' [' || closed_at || ']'"), "null null null []");
  auto got = store->WindowState(ctx, "p1", "m1");
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, s);
  EXPECT_FALSE((*got)->closed_at);

  // Set but empty lists must come back as empty lists, not as absent ones.
  s.tabs = domain::StringList{};
  s.views = std::vector<domain::WindowView>{};
  ASSERT_TRUE(store->SaveWindowState(ctx, s));
  EXPECT_EQ(Column("tabs || ' ' || views"), "[] []");
  got = store->WindowState(ctx, "p1", "m1");
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->tabs, domain::StringList{});
  EXPECT_EQ((*got)->views, std::vector<domain::WindowView>{});

  // Table defaults and a close time left NULL by an earlier release.
  Exec("DELETE FROM project_windows");
  Exec("INSERT INTO project_windows (project_id, machine_id, closed_at) VALUES ('p1', 'm1', NULL)");
  got = store->WindowState(ctx, "p1", "m1");
  ASSERT_TRUE(got && *got) << (got ? "not found" : got.error().Text());
  // The table's own defaults read as empty lists, unlike the null that saving an untouched state
  // stores.
  EXPECT_EQ((*got)->tabs, domain::StringList{});
  EXPECT_EQ((*got)->views, std::vector<domain::WindowView>{});
  EXPECT_TRUE((*got)->path_views.empty());
  EXPECT_TRUE((*got)->restore_on_start);
  EXPECT_FALSE((*got)->closed_at);

  // Blank text is not valid JSON, yet it has to read as absent views and not as an error.
  Exec("UPDATE project_windows SET views = '  ', path_views = ''");
  got = store->WindowState(ctx, "p1", "m1");
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->views, std::nullopt);
}

TEST_F(WindowStates, EachMachineKeepsItsOwnRow) {
  domain::WindowState a = Full();
  ASSERT_TRUE(store->SaveWindowState(ctx, a));
  // A missing row is a successful call with an empty optional, so the two are checked apart.
  auto none = store->WindowState(ctx, "p1", "m2");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  domain::WindowState b = a;
  b.machine_id = "m2";
  b.bounds = {0, 0, 800, 600};
  b.closed_at.reset();
  ASSERT_TRUE(store->SaveWindowState(ctx, b));
  EXPECT_EQ(**store->WindowState(ctx, "p1", "m1"), a);
  EXPECT_EQ(**store->WindowState(ctx, "p1", "m2"), b);

  // Resetting a field that was stored before shows that the save overwrites it with null and does
  // not keep the old tabs.
  a.tabs.reset();
  a.restore_on_start = false;
  ASSERT_TRUE(store->SaveWindowState(ctx, a));  // replaces the whole row
  EXPECT_EQ(**store->WindowState(ctx, "p1", "m1"), a);
  // Three saves leave two rows, because the last one replaced the row of m1.
  EXPECT_EQ(Count("project_windows"), 2);
}

TEST_F(WindowStates, ASaveOfTheStoredStateWritesNothing) {
  Exec("CREATE TABLE writes (n INTEGER NOT NULL)");
  Exec("INSERT INTO writes VALUES (0)");
  // Both triggers are needed: a first save fires the insert trigger and a later one the update
  // trigger. An update counts even if it sets equal values, so an unchanged n means that no write
  // took place.
  Exec("CREATE TRIGGER count_inserts AFTER INSERT ON project_windows BEGIN UPDATE writes SET n = n + 1; END");
  Exec("CREATE TRIGGER count_updates AFTER UPDATE ON project_windows BEGIN UPDATE writes SET n = n + 1; END");
  auto save = [&](const domain::WindowState& s) {
    auto r = store->SaveProjectWindowState(ctx, s);
    EXPECT_TRUE(r) << r.error().Text();
    // A failed save has already been reported by the line above; the fallback only gives the
    // lambda something to return.
    return r ? *r : Store::WindowSave::kNoProject;
  };
  domain::WindowState s = Full();
  EXPECT_EQ(save(s), Store::WindowSave::kWritten);
  EXPECT_EQ(save(s), Store::WindowSave::kUnchanged);
  EXPECT_EQ(Int("SELECT n FROM writes"), 1);

  // The changes build on each other, because they are applied to the same state in turn. Each must
  // therefore differ from what the one before it left: tabs go from one entry to none to an empty
  // list, and the window is opened again before it gets a new close time.
  struct Case {
    const char* what;
    std::function<void(domain::WindowState&)> change;
  } cases[] = {
      {"bounds", [](domain::WindowState& w) { w.bounds.bottom += 1; }},
      {"tabs", [](domain::WindowState& w) { w.tabs = domain::StringList{"/w/P/A"}; }},
      {"no tabs", [](domain::WindowState& w) { w.tabs.reset(); }},
      {"empty tabs", [](domain::WindowState& w) { w.tabs = domain::StringList{}; }},
      {"active tab", [](domain::WindowState& w) { w.active_tab = 0; }},
      {"views", [](domain::WindowState& w) { w.views.reset(); }},
      {"path views", [](domain::WindowState& w) { w.path_views.clear(); }},
      {"restore", [](domain::WindowState& w) { w.restore_on_start = false; }},
      {"open again", [](domain::WindowState& w) { w.closed_at.reset(); }},
      {"closed", [](domain::WindowState& w) { w.closed_at = Time::FromUnix(1'700'000'001, 0); }},
  };
  auto stored = [&](const std::vector<domain::WindowState>& states) {
    auto r = store->WindowStatesStored(ctx, states);
    EXPECT_TRUE(r) << r.error().Text();
    return r ? *r : std::vector<bool>();
  };
  int64_t writes = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change(s);
    // Asking before and after the save shows that WindowStatesStored agrees with what
    // SaveProjectWindowState decides.
    EXPECT_EQ(stored({s}), std::vector<bool>{false});
    EXPECT_EQ(save(s), Store::WindowSave::kWritten);
    EXPECT_EQ(stored({s}), std::vector<bool>{true});
    EXPECT_EQ(Int("SELECT n FROM writes"), ++writes);
    EXPECT_EQ(**store->WindowState(ctx, "p1", "m1"), s);
    EXPECT_EQ(save(s), Store::WindowSave::kUnchanged);
    EXPECT_EQ(Int("SELECT n FROM writes"), writes);
  }

  domain::WindowState other = s;
  other.machine_id = "m2";
  EXPECT_EQ(save(other), Store::WindowSave::kWritten);
  // With a missing project the save gives kNoProject and not a foreign key error, and it adds no
  // row, as the count of 2 shows.
  domain::WindowState ghost = s;
  ghost.project_id = "ghost";
  EXPECT_EQ(save(ghost), Store::WindowSave::kNoProject);
  EXPECT_EQ(Count("project_windows"), 2);
  domain::WindowState unsaved = s;
  unsaved.machine_id = "m3";
  // The project of the fourth state exists but has no row for m3; the second has no project at
  // all. Both are false, and the answers keep the order of the question.
  EXPECT_EQ(stored({s, ghost, other, unsaved}), (std::vector<bool>{true, false, true, false}));
  EXPECT_EQ(stored({}), std::vector<bool>{});
  // The first save and the ten cases make 11 writes, and the row for m2 makes 12.
  EXPECT_EQ(Int("SELECT n FROM writes"), writes + 1);  // the readings wrote nothing
}

// A plain save does not look for the project first, so the foreign key is what refuses it.
TEST_F(WindowStates, Failures) {
  domain::WindowState ghost = Full();
  ghost.project_id = "ghost";
  auto fk = store->SaveWindowState(ctx, ghost);
  ASSERT_FALSE(fk);
  EXPECT_THAT(fk.error().Text(), HasSubstr("FOREIGN KEY"));
}

// A row from a restored backup may hold anything: the column that does not parse reads as its
// default, the rest as stored, and one warning line names it.
TEST_F(WindowStates, ColumnThatDoesNotParseReadsAsItsDefault) {
  // The state read after the change, and what the reading logged.
  auto read = [&](const std::string& set, std::string& logged) {
    Exec("UPDATE project_windows SET " + set);
    const fs::path log = dir / "w.log";
    fs::remove(log);
    const Logger before = DefaultLogger();
    SetDefaultLogger(*Logger::OpenFile(log));
    auto got = store->WindowState(ctx, "p1", "m1");
    EXPECT_TRUE(DefaultLogger().Close());
    SetDefaultLogger(before);
    logged = testutil::ReadFile(log);
    return got;
  };
  // The cases cover text that is not JSON, JSON of the wrong kind, and a right outer shape with
  // one bad element, which drops the whole column. The last case breaks four columns at once and
  // fixes the order in which they are named.
  struct Case {
    const char* set;
    const char* dropped;
    std::function<void(domain::WindowState&)> defaulted;
  } cases[] = {
      {"tabs = '{}'", "tabs", [](auto& s) { s.tabs.reset(); }},
      {"tabs = '[\"/w/P/A\", 5]'", "tabs", [](auto& s) { s.tabs.reset(); }},
      {"tabs = 'not json'", "tabs", [](auto& s) { s.tabs.reset(); }},
      {"views = '{\"mode\":1}'", "views", [](auto& s) { s.views.reset(); }},
      {"views = '[{\"mode\":\"big\"}]'", "views", [](auto& s) { s.views.reset(); }},
      {"path_views = '[]'", "path_views", [](auto& s) { s.path_views.clear(); }},
      {"path_views = '{\"/a\":{\"icon_size\":[]}}'", "path_views", [](auto& s) { s.path_views.clear(); }},
      {"closed_at = 'later'", "closed_at", [](auto& s) { s.closed_at.reset(); }},
      {"tabs = 'x', views = 'x', path_views = 'x', closed_at = 'x'", "tabs,views,path_views,closed_at",
       [](auto& s) {
         s.tabs.reset();
         s.views.reset();
         s.path_views.clear();
         s.closed_at.reset();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    // Saving the full state again repairs what the previous case broke.
    ASSERT_TRUE(store->SaveWindowState(ctx, Full()));
    std::string logged;
    auto got = read(c.set, logged);
    ASSERT_TRUE(got && *got) << (got ? "not found" : got.error().Text());
    domain::WindowState want = Full();
    c.defaulted(want);
    EXPECT_EQ(**got, want);
    // One line is expected even when four columns fail.
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
    EXPECT_THAT(logged, HasSubstr("level=WARN msg=\"saved window state does not parse; defaults used\""));
    // Including the start of the next attribute pins the whole list, so an extra dropped column
    // would fail the test.
    EXPECT_THAT(logged, HasSubstr(fmt::format("dropped={} error=", c.dropped))) << logged;
  }
  // A row that parses says nothing.
  ASSERT_TRUE(store->SaveWindowState(ctx, Full()));
  std::string logged;
  ASSERT_TRUE(read("active_tab = 0", logged));
  EXPECT_EQ(logged, "");
}

}  // namespace
}  // namespace zandoric::store
