/*
 * Tests of the store's project calls against a catalogue database: creating, listing, looking up,
 * updating, rescanning folders, policies and archive lookups. A test seeds rows through fixture
 * helpers or raw SQL, calls the store, then checks the returned value, the error text or the rows
 * themselves. Raw SQL also plants values that the store's own setters would not write, such as
 * malformed timestamps and lists. Lookups return a result around an optional, so a failed call and
 * a missing project are told apart. Exact error texts and prefixes are part of what is checked, so
 * rewording a message in the store breaks tests here.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store/testutil/catalogue_fixture.h"
#include "store/testutil/store_test_helper.h"

namespace zandoric::store {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Adds nothing to the base fixture; it gives the tests their suite name. GoogleTest builds a new
// fixture object for each test, and the row counts below rely on a test seeing only what it seeded
// itself.
class Projects : public CatalogueTest {};

// Builds a folder whose display name is derived from its relative path, so "A" gives "Name A". The
// create and upsert tests find that name in error prefixes, and the rescan test uses it to tell a
// kept name from an overwritten one.
domain::ProjectFolder Folder(const std::string& id, const std::string& project, const std::string& rel,
                             Time seen = At(0)) {
  return {id, project, rel, "Name " + rel, "v1", "active", domain::StringList{"tia"}, true, seen};
}

// Creation takes only some of the project's fields from the caller. The object below deliberately
// carries a folder profile and a hub path that differ from the column defaults, so reading back
// "auto" and an empty path proves that those two were ignored.
TEST_F(Projects, CreateStoresTheRowWithColumnDefaultsAndReadsBack) {
  domain::Project p;
  p.id = "p1";
  p.title = "Line 7";
  p.alias = "L7";
  p.status = "dev";
  p.folder_profile = "generic";  // settings other than the six first columns are set later
  p.hub_path = "/hub";
  // The fraction is 120,000,000 ns, or 0.12 s. The stored text further down ends in "20.12Z", so
  // trailing zeros are dropped, while the value read back still equals this one.
  p.created_at = Time::FromUnix(1'700'000'000, 120'000'000);
  p.updated_at = At(5);
  // Both entries claim id 99 and are given in reverse order of their ord values, 2 then 1. The
  // read must therefore return "backup" first, and storing both rows works only because the given
  // ids are not used.
  std::vector<domain::LayoutEntry> layout{{99, "p1", "project", "PROJ_*", "", "Проект", 2, true},
                                          {99, "p1", "backup", "0_bk_*", "", "", 1, false}};
  ASSERT_TRUE(
      store->CreateProject(ctx, p, {"p1", "m1", "/w/Line7", true, At(1)}, {Folder("f1", "p1", "PROJ_A")}, layout));

  // The outer result carries a failure, the inner optional says whether the project exists. Both
  // have to be tested before the double dereference.
  auto got = store->Project(ctx, "p1", "m1");
  ASSERT_TRUE(got && *got) << (got ? "not found" : got.error().Text());
  EXPECT_EQ((*got)->path, "/w/Line7");
  const domain::Project& r = (*got)->project;
  EXPECT_EQ(r.title, "Line 7");
  EXPECT_EQ(r.alias, "L7");
  EXPECT_EQ(r.folder_profile, "auto");
  EXPECT_EQ(r.archive_name_mode, "folder");
  EXPECT_EQ(r.hub_path, "");
  EXPECT_EQ(r.hub_retention, (domain::HubRetention{false, 10, 90}));
  EXPECT_EQ(r.pintable_id, "pintable-default");
  EXPECT_EQ(r.created_at, p.created_at);
  EXPECT_EQ(Text("SELECT created_at FROM projects"), "2023-11-14T22:13:20.12Z");

  auto folders = store->Folders(ctx, "p1");
  ASSERT_TRUE(folders);
  EXPECT_THAT(*folders, ElementsAre(Folder("f1", "p1", "PROJ_A")));
  auto entries = store->Layout(ctx, "p1");
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].role, "backup");  // by ord
  EXPECT_NE((*entries)[0].id, 99);          // the catalogue assigns ids
  EXPECT_FALSE((*entries)[0].visible);
  EXPECT_EQ((*entries)[1].label, "Проект");

  // A project with no location on the asked machine is still found, only with an empty path. An
  // unknown id, by contrast, gives a successful call with an empty optional.
  auto other = store->Project(ctx, "p1", "m2");
  ASSERT_TRUE(other && *other);
  EXPECT_EQ((*other)->path, "");
  auto none = store->Project(ctx, "nope", "m1");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

// Each case breaks a later insert of the same creation: location, then folder, then layout. After
// each failure only the rows of "taken" may remain. The cases reuse the id p1, so a project row
// left behind by one would also disturb the next.
TEST_F(Projects, CreateIsAllOrNothing) {
  AddProject("taken", "Taken", "m1", "/w/Taken");
  domain::Project p;
  p.id = "p1";
  p.title = "T";
  p.created_at = p.updated_at = At(0);
  const domain::ProjectLocation loc{"p1", "m1", "/w/P", true, At(0)};
  // The first case reuses the machine and path already bound to "taken". The second passes two
  // folders with different ids but the same relative path, so the second folder is the one that
  // fails, and the message names it as "Name A".
  struct Case {
    const char* name;
    domain::ProjectLocation loc;
    std::vector<domain::ProjectFolder> folders;
    bool failing_layout;
    const char* want_prefix;
  } cases[] = {
      {"duplicate location", {"p1", "m1", "/w/Taken", true, At(0)}, {}, false, "insert location: "},
      {"duplicate folder", loc, {Folder("f1", "p1", "A"), Folder("f2", "p1", "A")}, false, "insert folder Name A: "},
      {"failing layout", loc, {Folder("f1", "p1", "A")}, true, "insert layout project: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The layout input itself is valid, so a trigger forces the failure. By then the project,
    // location and folder inserts have succeeded, which makes this the case with the most to roll
    // back.
    if (c.failing_layout) {
      Exec(
          "CREATE TRIGGER fail_layout BEFORE INSERT ON layout_entries "
          "BEGIN SELECT RAISE(ABORT, 'injected'); END");
    }
    auto s = store->CreateProject(ctx, p, c.loc, c.folders, {{0, "p1", "project", "PROJ_*", "", "", 0, true}});
    ASSERT_FALSE(s);
    EXPECT_THAT(s.error().Text(), StartsWith(c.want_prefix));
    EXPECT_EQ(Count("projects"), 1);
    EXPECT_EQ(Count("project_locations"), 1);
    EXPECT_EQ(Count("project_folders"), 0);
    EXPECT_EQ(Count("layout_entries"), 0);
    // The trigger is part of the schema and would outlive this case, making layout inserts fail
    // for any case placed after it.
    if (c.failing_layout) Exec("DROP TRIGGER fail_layout");
  }
}

TEST_F(Projects, ListOrdersCountsAndLeavesSettingsOut) {
  auto empty = store->ListProjects(ctx, "m1");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  AddProject("g", "Gamma", "m1", "/w/G");
  AddProject("b", "beta", "m2", "/w/B");
  AddProject("y", "ягода");
  AddProject("a", "Арбуз");
  AddProject("first", "zzz");
  // sort_order outranks the title. By title alone "zzz" would come after "Gamma" and before the
  // Cyrillic names; with -1 it leads the list.
  Exec("UPDATE projects SET sort_order = -1 WHERE id = 'first'");
  // The output directory is stored with the location, so it belongs to one machine, yet it is
  // returned as a field of the project.
  Exec("UPDATE project_locations SET archive_out_dir = '/out' WHERE project_id = 'g'");
  AddFolder("g1", "g", "A");
  AddFolder("g2", "g", "B");
  // A folder in state "missing" is not counted: three folders are added to g, and the summary
  // reports two.
  AddFolder("g3", "g", "C", "missing");
  AddRun(Run("r1", "g", "g1", At(10)));
  // The failed run is the newest but is left out of both the count and the last archive time. That
  // leaves r1 and r3, so the count is 2 and the latest is At(20): 22:13:20 plus 20 seconds gives
  // 22:13:40.
  AddRun(Run("r2", "g", "g1", At(30), "failed"));
  AddRun(Run("r3", "g", "g2", At(20)));

  auto list = store->ListProjects(ctx, "m1");
  ASSERT_TRUE(list) << list.error().Text();
  std::vector<std::string> ids;
  for (const ProjectSummary& s : *list) ids.push_back(s.project.id);
  // ASCII letters compare without case; Cyrillic by bytes (А before я).
  EXPECT_THAT(ids, ElementsAre("first", "b", "g", "a", "y"));
  const ProjectSummary& g = (*list)[2];
  EXPECT_EQ(g.path, "/w/G");
  EXPECT_EQ(g.project.archive_out_dir, "/out");
  EXPECT_EQ(g.folder_count, 2);
  EXPECT_EQ(g.archive_count, 2);
  EXPECT_EQ(g.last_archive, "2023-11-14T22:13:40Z");
  EXPECT_EQ(g.project.folder_profile, "");  // only Project reads the settings
  EXPECT_EQ(g.project.hub_retention, domain::HubRetention{});
  const ProjectSummary& b = (*list)[1];
  EXPECT_EQ(b.path, "");  // bound on another machine only
  EXPECT_EQ(b.last_archive, "");
  EXPECT_EQ(b.archive_count, 0);

  // One unreadable timestamp fails the whole listing instead of dropping the row, and the message
  // quotes the offending text.
  Exec("UPDATE projects SET updated_at = 'yesterday' WHERE id = 'y'");
  auto broken = store->ListProjects(ctx, "m1");
  ASSERT_FALSE(broken);
  EXPECT_THAT(broken.error().Text(), StartsWith("timestamp \"yesterday\": "));
}

TEST_F(Projects, AnEndedContextFailsTheCall) {
  AddProject("p1", "P", "m1", "/w/P");
  auto [cancelled, cancel] = WithCancel(ctx);
  cancel();
  auto list = store->ListProjects(cancelled, "m1");
  ASSERT_FALSE(list);
  EXPECT_TRUE(IsError(list.error(), kErrCanceled)) << list.error().Text();
  // The arguments are all empty, yet the error must be the cancellation and not a complaint about
  // the input. The count afterwards confirms that no row was added.
  auto s = store->CreateProject(cancelled, {}, {}, {}, {});
  ASSERT_FALSE(s);
  EXPECT_TRUE(IsError(s.error(), kErrCanceled)) << s.error().Text();
  EXPECT_EQ(Count("projects"), 1);
}

TEST_F(Projects, ByIDReadsManyAsOneLookupEach) {
  AddProject("p1", "One", "m1", "/w/One");
  AddProject("p2", "Two", "m2", "/w/Two");
  // Covers a repeated id, an unknown id and an order unlike the insertion order. Unknown ids are
  // simply absent from the result and repeated ones collapse, hence the expected size of 2.
  std::vector<std::string> ids{"p2", "ghost", "p1", "p2"};
  for (int i = 0; i < 600; ++i) ids.push_back("none-" + std::to_string(i));  // past one statement's limit
  // p1 now stands at index 2 and again at index 604, far enough apart to be looked up by different
  // statements. It must still yield a single entry.
  ids.push_back("p1");
  auto got = store->ProjectsByID(ctx, ids, "m1");
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(got->size(), 2u);
  for (const char* id : {"p1", "p2"}) {
    SCOPED_TRACE(id);
    auto one = store->Project(ctx, id, "m1");
    ASSERT_TRUE(one && *one);
    // Comparing whole projects also covers the settings, which ListProjects leaves blank but this
    // lookup has to fill just as Project does.
    EXPECT_EQ(got->at(id).project, (*one)->project);
    EXPECT_EQ(got->at(id).path, (*one)->path);
  }
  EXPECT_EQ(got->at("p1").path, "/w/One");
  EXPECT_EQ(got->at("p2").path, "");  // bound on another machine only
  auto none = store->ProjectsByID(ctx, {}, "m1");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// Case is folded for Cyrillic as well as ASCII, unlike the list order, which ignores case only for
// ASCII letters. Nothing is trimmed: the title with a trailing space finds no project.
TEST_F(Projects, ByTitleFoldsUnicodeCase) {
  AddProject("p1", "Линия Сборки", "m1", "/w/L");
  AddProject("p2", "Twin");
  AddProject("p3", "TWIN");
  struct Case {
    const char* title;
    const char* want_id;  // nullptr: not found
    bool ambiguous;
  } cases[] = {
      {"ЛИНИЯ СБОРКИ", "p1", false}, {"линия сборки", "p1", false}, {"линия сборки ", nullptr, false},
      {"twin", nullptr, true},       {"Absent", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    auto got = store->ProjectByTitle(ctx, c.title, "m1");
    // Two projects match "twin" once case is ignored. The store reports an error rather than
    // picking one, which keeps this apart from "not found", a successful call with an empty
    // optional.
    if (c.ambiguous) {
      ASSERT_FALSE(got);
      EXPECT_TRUE(IsError(got.error(), kErrAmbiguousTitle));
      EXPECT_EQ(got.error().Text(), "несколько проектов с таким названием; укажите id или путь");
      continue;
    }
    ASSERT_TRUE(got) << got.error().Text();
    if (!c.want_id) {
      EXPECT_FALSE(*got);
      continue;
    }
    ASSERT_TRUE(*got);
    EXPECT_EQ((*got)->project.id, c.want_id);
    // The path can be a constant because every case that finds a project finds p1.
    EXPECT_EQ((*got)->path, "/w/L");
  }
}

// Repeated slashes, a trailing slash, "." and ".." are resolved before comparing, so
// "/w/Work/sub/../P/." becomes "/w/Work/P". The comparison is then exact and case-sensitive:
// neither the parent directory nor a path inside the project matches.
TEST_F(Projects, ByPathComparesCleanPosixPaths) {
  AddProject("work", "Work", "m1", "/w/Work/P");
  AddProject("lower", "lower", "m1", "/w/work/p");
  AddProject("elsewhere", "Else", "m2", "/w/Other");
  struct Case {
    const char* path;
    const char* want_id;
  } cases[] = {
      {"/w/Work/P", "work"},
      {"//w//Work/P/", "work"},
      {"/w/Work/sub/../P/.", "work"},
      {"/w/work/p", "lower"},
      {"/w/WORK/P", nullptr},
      {"/w/Work", nullptr},
      {"/w/Work/P/x", nullptr},
      {"/w/Other", nullptr},  // bound on another machine
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto got = store->ProjectByPath(ctx, "m1", c.path);
    ASSERT_TRUE(got) << got.error().Text();
    if (!c.want_id) {
      EXPECT_FALSE(*got);
      continue;
    }
    ASSERT_TRUE(*got);
    EXPECT_EQ((*got)->project.id, c.want_id);
  }
}

// The cases run in order against one catalogue, and the successful ones build up the state that is
// read back after the loop. A new case that writes to p1 may therefore change those final
// expectations.
TEST_F(Projects, SettersWriteTheirColumnsOrReportTheMissingRow) {
  AddProject("p1", "P", "m1", "/w/P");
  AddProject("unbound", "U");
  AddFolder("f1", "p1", "A");
  // The calls are held as functions so that each runs inside the loop under its own trace name,
  // not while the table is being built. A error text is compared in full, including the hub path
  // message, which is worded differently and names the id.
  struct Case {
    const char* name;
    std::function<Status()> call;
    const char* want_error;  // nullptr: succeeds
  } cases[] = {
      {"status", [&] { return store->SetProjectStatus(ctx, "p1", "beta"); }, nullptr},
      {"status again", [&] { return store->SetProjectStatus(ctx, "p1", "beta"); }, nullptr},
      {"status unknown", [&] { return store->SetProjectStatus(ctx, "x", "beta"); }, "проект не найдено"},
      {"hub", [&] { return store->SetProjectHubPath(ctx, "p1", "/hub"); }, nullptr},
      {"hub unknown", [&] { return store->SetProjectHubPath(ctx, "x", "/hub"); }, "проект x не найден"},
      {"retention",
       [&] {
         return store->SetProjectHubRetention(ctx, "p1", {true, 3, 7});
       },
       nullptr},
      {"retention unknown", [&] { return store->SetProjectHubRetention(ctx, "x", {}); }, "проект не найдено"},
      {"profile", [&] { return store->SetProjectFolderProfile(ctx, "p1", "generic"); }, nullptr},
      {"profile unknown", [&] { return store->SetProjectFolderProfile(ctx, "x", "generic"); }, "проект не найдено"},
      {"name mode", [&] { return store->SetProjectArchiveNameMode(ctx, "p1", "workspace_folder"); }, nullptr},
      {"name mode unknown", [&] { return store->SetProjectArchiveNameMode(ctx, "x", "folder"); }, "проект не найдено"},
      {"options", [&] { return store->SetProjectArchiveOptions(ctx, "p1", "max", 1 << 30); }, nullptr},
      {"options unknown", [&] { return store->SetProjectArchiveOptions(ctx, "x", "max", 0); }, "проект не найдено"},
      {"warning", [&] { return store->SetProjectWorkspaceWarning(ctx, "p1", "moved", "WS"); }, nullptr},
      {"warning unknown", [&] { return store->SetProjectWorkspaceWarning(ctx, "x", "", ""); }, "проект не найдено"},
      {"folder state", [&] { return store->SetProjectFolderState(ctx, "p1", "f1", "legacy"); }, nullptr},
      {"folder of another project", [&] { return store->SetProjectFolderState(ctx, "unbound", "f1", "legacy"); },
       "папка проекта не найдено"},
      {"folder selection", [&] { return store->SetProjectFolderArchiveSelected(ctx, "p1", "f1", false); }, nullptr},
      {"folder selection unknown", [&] { return store->SetProjectFolderArchiveSelected(ctx, "p1", "x", false); },
       "папка проекта не найдено"},
      {"out dir", [&] { return store->SetProjectArchiveOutDir(ctx, "p1", "m1", "/out"); }, nullptr},
      {"out dir not bound here", [&] { return store->SetProjectArchiveOutDir(ctx, "unbound", "m1", "/out"); },
       "расположение проекта не найдено"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // "status again" writes the value already stored and must still succeed: the missing-row error
    // depends on whether the row exists, not on whether its value changed. "folder of another
    // project" shows that a folder is matched by project and id together.
    Status s = c.call();
    if (c.want_error) {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().Text(), c.want_error);
    } else {
      EXPECT_TRUE(s) << s.error().Text();
    }
  }
  auto got = store->Project(ctx, "p1", "m1");
  ASSERT_TRUE(got && *got);
  const domain::Project& p = (*got)->project;
  EXPECT_EQ(p.status, "beta");
  EXPECT_EQ(p.hub_path, "/hub");
  EXPECT_EQ(p.hub_retention, (domain::HubRetention{true, 3, 7}));
  EXPECT_EQ(p.folder_profile, "generic");
  EXPECT_EQ(p.archive_name_mode, "workspace_folder");
  EXPECT_EQ(p.archive_level, "max");
  EXPECT_EQ(p.archive_part_size, 1 << 30);
  EXPECT_EQ(p.workspace_warning, "moved");
  EXPECT_EQ(p.workspace_warning_name, "WS");
  EXPECT_EQ(p.archive_out_dir, "/out");
  // The setters also move updated_at forward from the seeded time.
  EXPECT_GT(p.updated_at, At(0));
  auto folders = store->Folders(ctx, "p1");
  ASSERT_TRUE(folders);
  EXPECT_EQ((*folders)[0].state, "legacy");
  EXPECT_FALSE((*folders)[0].archive_selected);
}

// Returns the number of projects changed, with 0 on an empty catalogue being a success. Afterwards
// the three rows share a single updated_at, so the time must not be taken separately for each row.
TEST_F(Projects, ApplyArchiveOptionsToAllCountsAndStampsEveryProject) {
  auto none = store->ApplyArchiveOptionsToAll(ctx, "fast", 0);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0);
  AddProject("a", "A");
  AddProject("b", "B");
  AddProject("c", "C");
  auto n = store->ApplyArchiveOptionsToAll(ctx, "fast", 4096);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 3);
  EXPECT_EQ(Text("SELECT COUNT(DISTINCT updated_at) FROM projects"), "1");
  EXPECT_EQ(Text("SELECT COUNT(*) FROM projects WHERE archive_level = 'fast' "
                 "AND archive_part_size = 4096"),
            "3");
}

// Folders are matched by relative path within the project, not by id. A rescan refreshes version,
// state, markers and last_seen, while the id, the name and the user's archive selection stay as
// first stored.
TEST_F(Projects, UpsertFoldersKeepsIdsNamesAndSelectionAcrossRescans) {
  AddProject("p1", "P", "m1", "/w/P");
  ASSERT_TRUE(store->UpsertProjectFolders(ctx, "p1", {Folder("f1", "p1", "A"), Folder("f2", "p1", "B")}));
  ASSERT_TRUE(store->SetProjectFolderArchiveSelected(ctx, "p1", "f1", false));

  // Collides with f1 on path "A" while differing in every other field except the project. Its
  // selection flag is true, so the false set above survives only if the upsert leaves that column
  // alone.
  domain::ProjectFolder rescan{"new-id", "p1", "A", "Renamed", "v2", "legacy", std::nullopt, true, At(50)};
  // The folder for "C" has an empty project id; the row takes the project from the call's argument
  // instead, as checked below.
  ASSERT_TRUE(store->UpsertProjectFolders(ctx, "p1", {rescan, Folder("f3", "", "C")}));
  auto folders = store->Folders(ctx, "p1");
  ASSERT_TRUE(folders);
  ASSERT_EQ(folders->size(), 3u);
  const domain::ProjectFolder& a = (*folders)[0];
  EXPECT_EQ(a.id, "f1");
  EXPECT_EQ(a.name, "Name A");
  EXPECT_FALSE(a.archive_selected);
  EXPECT_EQ(a.version, "v2");
  EXPECT_EQ(a.state, "legacy");
  EXPECT_EQ(a.markers, std::nullopt);
  EXPECT_EQ(a.last_seen, At(50));
  EXPECT_EQ((*folders)[1].id, "f2");  // absent from the rescan: untouched
  EXPECT_EQ((*folders)[1].version, "v1");
  EXPECT_EQ((*folders)[2].project_id, "p1");

  // A failing folder takes the whole call back with it.
  auto s = store->UpsertProjectFolders(ctx, "p1", {Folder("f4", "p1", "D"), Folder("f1", "p1", "E")});
  ASSERT_FALSE(s);
  EXPECT_THAT(s.error().Text(), StartsWith("upsert folder Name E: "));
  EXPECT_EQ(Count("project_folders"), 3);
  // An empty scan result is accepted and is not an error.
  ASSERT_TRUE(store->UpsertProjectFolders(ctx, "p1", {}));
}

// The names sort as Alpha, beta, Gamma; a plain byte order would put Gamma before beta. Among the
// markers, only '[]' reads as an empty list, while 'null' and an empty string both read as no list
// at all.
TEST_F(Projects, FoldersReadListsAndOrderWithoutCase) {
  AddProject("p1", "P");
  Exec(
      "INSERT INTO project_folders (id, project_id, rel_path, name, markers, last_seen) VALUES "
      "('1', 'p1', 'x', 'beta', 'null', ''), ('2', 'p1', 'y', 'Alpha', '[]', ''), "
      "('3', 'p1', 'z', 'Gamma', '', '')");
  auto folders = store->Folders(ctx, "p1");
  ASSERT_TRUE(folders) << folders.error().Text();
  ASSERT_EQ(folders->size(), 3u);
  EXPECT_EQ((*folders)[0].name, "Alpha");
  EXPECT_EQ((*folders)[0].markers, domain::StringList{});
  EXPECT_EQ((*folders)[1].markers, std::nullopt);
  EXPECT_EQ((*folders)[2].markers, std::nullopt);
  EXPECT_TRUE((*folders)[2].last_seen.IsZero());
  // Valid JSON, but its element is a number rather than a string, so the read fails and quotes the
  // raw text.
  Exec("UPDATE project_folders SET markers = '[1]' WHERE id = '3'");
  auto broken = store->Folders(ctx, "p1");
  ASSERT_FALSE(broken);
  EXPECT_THAT(broken.error().Text(), StartsWith("string list \"[1]\": "));
}

TEST_F(Projects, PolicyRoundTripAndItsErrors) {
  AddProject("p1", "P");
  // A project without a policy row yields a default policy, not an error.
  auto zero = store->ProjectPolicy(ctx, "p1");
  ASSERT_TRUE(zero);
  EXPECT_EQ(*zero, domain::ProjectPolicy{});

  ASSERT_TRUE(
      store->SetProjectPolicy(ctx, "p1", {std::nullopt, std::nullopt, domain::StringList{"*.bak", "<tmp>"}, At(1)}));
  EXPECT_EQ(Text("SELECT trash_patterns || ' ' || ignore_patterns FROM project_policies"),
            "[] [\"*.bak\",\"\\u003ctmp\\u003e\"]");
  auto got = store->ProjectPolicy(ctx, "p1");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->trash_patterns, domain::StringList{});
  EXPECT_EQ(got->ignore_patterns, (domain::StringList{"*.bak", "<tmp>"}));
  EXPECT_NE(got->updated_at, At(1));  // the store stamps its own time

  // A second write replaces the project's row instead of adding another.
  ASSERT_TRUE(store->SetProjectPolicy(ctx, "p1", {domain::StringList{"a"}, {}, {}, {}}));
  EXPECT_EQ(Count("project_policies"), 1);

  // An unreadable timestamp is tolerated here and becomes the zero time, whereas the project
  // listing fails on one.
  Exec("UPDATE project_policies SET updated_at = 'garbage', trash_exclude = 'null'");
  got = store->ProjectPolicy(ctx, "p1");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_TRUE(got->updated_at.IsZero());
  EXPECT_EQ(got->trash_exclude, std::nullopt);
  EXPECT_EQ(got->trash_patterns, domain::StringList{"a"});

  struct Bad {
    const char* column;
    const char* prefix;
  } bad[] = {{"trash_patterns", "project policy trash: "},
             {"trash_exclude", "project policy exclude: "},
             {"ignore_patterns", "project policy ignore: "}};
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.column);
    // Resets all three lists first, so the column blanked next is the only one that can fail and
    // the error prefix must be its own.
    Exec(
        "UPDATE project_policies SET trash_patterns = '[]', trash_exclude = '[]', "
        "ignore_patterns = '[]'");
    Exec(fmt::format("UPDATE project_policies SET {} = ''", b.column));  // empty is not a list here
    auto e = store->ProjectPolicy(ctx, "p1");
    ASSERT_FALSE(e);
    EXPECT_THAT(e.error().Text(), StartsWith(b.prefix));
  }

  // An id made only of spaces is refused with the store's own message. An unknown id gets as far
  // as the database, whose foreign key rejects it.
  auto blank = store->SetProjectPolicy(ctx, "  ", {});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().Text(), "project policy: empty project id");
  auto unknown = store->SetProjectPolicy(ctx, "ghost", {});
  ASSERT_FALSE(unknown);
  EXPECT_THAT(unknown.error().Text(), HasSubstr("FOREIGN KEY"));
}

TEST_F(Projects, ArchiveInfoByIDsAnyNumberOfIds) {
  AddProject("p1", "P");
  AddFolder("f1", "p1", "A");
  auto none = store->ArchiveInfoByIDs(ctx, {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  std::vector<std::string> ids;
  {
    // The rows are inserted through the store's own database inside one transaction, which spares
    // a commit for each of the 2000 inserts. The enclosing block ends the transaction object
    // before the lookup runs.
    auto tx = StoreTestHelper::DbOf(*store).Begin(ctx);
    ASSERT_TRUE(tx);
    for (int i = 0; i < 2000; ++i) {
      // Zero padding gives the ids a fixed width, so the second row is "r0001", the id repeated
      // below, and the last is "r1999".
      std::string id = fmt::format("r{:04}", i);
      ASSERT_TRUE(
          tx->conn().Exec("INSERT INTO archive_runs (id, project_id, project_folder_id, batch_id, status, level, "
                          "archive_path, manifest_path, created_at) VALUES (?, 'p1', 'f1', 'b', 'ok', 'normal', ?, "
                          "'', ?)",
                          {id, "/w/P/0_bk_P/" + id + ".zip", At(i)}));
      ids.push_back(id);
    }
    ASSERT_TRUE(tx->Commit());
  }
  ids.push_back("unknown");
  ids.push_back("r0001");  // named twice, listed once
  auto got = store->ArchiveInfoByIDs(ctx, ids);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->size(), 2000u);
  EXPECT_FALSE(got->contains("unknown"));
  // Only the file name of the archive path is returned: "/w/P/0_bk_P/r1999.zip" becomes
  // "r1999.zip". Checking the last row confirms that the lookup reaches the end of a long id list.
  EXPECT_EQ(got->at("r1999"), (ArchiveInfo{"r1999", "r1999.zip", At(1999), "ok"}));
}

}  // namespace
}  // namespace zandoric::store
