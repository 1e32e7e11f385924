/*
 * Checks how rebinding a project to a new folder rewrites the paths stored for its storages, runs
 * and copies. The fixture fills project p1 with paths inside, outside and confusingly near the old
 * folder, some of them untidy, and a trigger logs each update of a run. Tests call Rebind and read
 * the rows back as text. Because the whole rebind is one transaction, the collision cases also
 * check that a late failure undoes the earlier steps.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "store/testutil/catalogue_fixture.h"

namespace zandoric::store {
namespace {

using ::testing::HasSubstr;

// The seeded paths are chosen as a set: clean ones can move by swapping the root, untidy ones need
// a computed value, and names such as "/w/Work/P2" merely begin with the same text as the root.
// Changing one of them may remove the only case of its kind.
class Relocation : public CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    AddProject("p1", "Old title", "m1", "/w/Work/P");
    AddProject("p1-other", "Other", "m1", "/w/Taken");
    // A second machine may hold the same path for the project. Rebinding on m1 must leave this row
    // as it is.
    Exec(
        "INSERT INTO project_locations (project_id, machine_id, path, last_seen) "
        "VALUES ('p1', 'm2', '/w/Work/P', '')");
    AddFolder("f1", "p1", "A");
    AddStorage("s-backup", "/w/Work/P/backup");
    AddStorage("s-store", "/srv/Store");
    AddStorage("s-root", "/w/Work/P");
    // The doubled slash and the trailing "./" mean that replacing the prefix would not give the
    // clean result, so this row is written with its computed value.
    AddStorage("s-messy", "/w/Work/P//backup2/./");
    domain::ArchiveRun r = Run("r1", "p1", "f1", At(0));
    // The spaces and the doubled slash keep r1 from being moved by a plain swap, so all three of
    // its paths are written as values.
    r.archive_path = " /w/Work/P/out//a.zip ";
    r.manifest_path = "/w/Work/P/out/a.json";
    r.trash_path = "";
    AddRun(r);
    r = Run("r2", "p1", "f1", At(1));
    r.archive_path = "/srv/Store/b.zip";
    // This path is outside the old folder but has a leading space. Since the quarantine path of r2
    // does move, the run is written and the space is trimmed.
    r.manifest_path = " /srv/Store/b.json";
    r.trash_path = "/w/Work/P/A/_Zandoric_quarantine/r2";
    AddRun(r);
    r = Run("r3", "p1", "f1", At(2));
    // No path of r3 lies under "/w/Work/P", so the run is not written at all and even these spaces
    // must survive.
    r.archive_path = " /srv/c.zip ";
    r.manifest_path = "/w/Work/P2/c.json";
    r.trash_path = "/w/Work/PA";
    AddRun(r);
    AddCopy(Copy("c-inside", "r1", "/w/Work/P/copies", "", "ok"));
    AddCopy(Copy("c-sibling", "r1", "/w/Work/P2", "", "ok"));
    AddCopy(Copy("c-case", "r1", "/w/work/p/copies", "", "ok"));
    // Counts the rows each rebasing step writes.
    Exec("CREATE TABLE writes (tbl TEXT, id TEXT)");
    // One entry is logged per updated row, so a run written twice would show up twice.
    Exec(
        "CREATE TRIGGER runs_written AFTER UPDATE ON archive_runs "
        "BEGIN INSERT INTO writes VALUES ('run', NEW.id); END");
  }
  // Both times are At(0), which lets a test tell a rewritten row from an untouched one by its
  // updated_at.
  void AddStorage(const std::string& id, const std::string& path) {
    Exec(
        "INSERT INTO project_storages (id, project_id, label, path, created_at, updated_at) "
        "VALUES (?, 'p1', ?, ?, ?, ?)",
        {id, id, path, At(0), At(0)});
  }
  std::string Path(std::string_view sql, const std::string& id) { return Text(sql, {id}); }
  std::string Storage(const std::string& id) { return Path("SELECT path FROM project_storages WHERE id = ?", id); }
  // Joins the three paths with "|" so one comparison covers them all; an empty path leaves nothing
  // after its separator.
  std::string RunPaths(const std::string& id) {
    return Path(
        "SELECT archive_path || '|' || manifest_path || '|' || trash_path "
        "FROM archive_runs WHERE id = ?",
        id);
  }
  std::string Dest(const std::string& id) { return Path("SELECT dest FROM archive_copies WHERE id = ?", id); }
  // Works on p1 and m1 and stamps At(500), 8 minutes 20 seconds after the At(0) of the seeded
  // storages.
  Status Rebind(std::string_view old_path, std::string_view new_path, std::string_view title = "") {
    return store->RebindProjectLocation(ctx, "p1", "m1", old_path, new_path, "/out/new", title, At(500));
  }
};

// The new path ends in a slash on purpose. The location row stores it exactly as given, while
// rebased paths are built from the cleaned root, so no doubled slash appears.
TEST_F(Relocation, RebasesEveryStoredPathUnderTheOldFolder) {
  ASSERT_TRUE(Rebind("/w/Work/P", "/n/New/P/"));

  EXPECT_EQ(Text("SELECT path || '|' || archive_out_dir || '|' || is_primary || '|' || last_seen "
                 "FROM project_locations WHERE project_id = 'p1' AND machine_id = 'm1'"),
            "/n/New/P/|/out/new|1|2023-11-14T22:21:40Z");
  EXPECT_EQ(Text("SELECT path FROM project_locations WHERE project_id = 'p1' AND machine_id = 'm2'"), "/w/Work/P");
  EXPECT_EQ(Storage("s-backup"), "/n/New/P/backup");
  // A path equal to the root has nothing after it and becomes the new root itself.
  EXPECT_EQ(Storage("s-root"), "/n/New/P");
  EXPECT_EQ(Storage("s-messy"), "/n/New/P/backup2");
  EXPECT_EQ(Storage("s-store"), "/srv/Store");
  EXPECT_EQ(Path("SELECT updated_at FROM project_storages WHERE id = ?", "s-backup"), "2023-11-14T22:21:40Z");
  EXPECT_EQ(Path("SELECT updated_at FROM project_storages WHERE id = ?", "s-store"), "2023-11-14T22:13:20Z");
  // Moved values are clean; the others of a written run are trimmed; an empty one stays.
  EXPECT_EQ(RunPaths("r1"), "/n/New/P/out/a.zip|/n/New/P/out/a.json|");
  EXPECT_EQ(RunPaths("r2"), "/srv/Store/b.zip|/srv/Store/b.json|/n/New/P/A/_Zandoric_quarantine/r2");
  EXPECT_EQ(RunPaths("r3"), " /srv/c.zip |/w/Work/P2/c.json|/w/Work/PA");
  // Each written run is logged once, although r1 had two paths to move, and r3 is missing.
  EXPECT_EQ(Text("SELECT group_concat(id) FROM (SELECT id FROM writes ORDER BY id)"), "r1,r2");
  EXPECT_EQ(Dest("c-inside"), "/n/New/P/copies");
  EXPECT_EQ(Dest("c-sibling"), "/w/Work/P2");
  EXPECT_EQ(Dest("c-case"), "/w/work/p/copies");  // another folder on a case-sensitive system
  // LIKE has no escape character unless one is declared, so this pattern looks for a literal
  // backslash in a destination.
  EXPECT_EQ(Text("SELECT COUNT(*) FROM archive_copies WHERE dest LIKE '%\\%'"), "0");
  EXPECT_EQ(Text("SELECT title FROM projects WHERE id = 'p1'"), "Old title");
}

// A blank path, or two paths that are equal once cleaned, skips the rebase, but the location row
// is still written.
TEST_F(Relocation, OnlyTheLocationWhenThereIsNothingToRebase) {
  struct Case {
    const char* name;
    const char* old_path;
    const char* new_path;
  } cases[] = {
      {"no old path", "", "/n/P"},
      {"blank old path", "  ", "/n/P"},
      {"same folder with a trailing slash", "/w/Work/P/", "/w/Work/P"},
      {"same folder with a dot", "/w/Work/./P", "/w/Work/P"},
  };
  // The cases share one database, and each overwrites the location left by the one before. The old
  // root comes from the argument, not from the stored location, so that does not affect the later
  // cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Rebind(c.old_path, c.new_path));
    EXPECT_EQ(Text("SELECT path FROM project_locations WHERE project_id = 'p1' AND machine_id = 'm1'"), c.new_path);
    EXPECT_EQ(Storage("s-backup"), "/w/Work/P/backup");
    EXPECT_EQ(Dest("c-inside"), "/w/Work/P/copies");
    EXPECT_EQ(Count("writes"), 0);
  }
}

// The two roots differ only in letter case, yet they count as different folders and the rebase
// runs.
TEST_F(Relocation, LetterCaseNamesAnotherFolder) {
  Exec("DELETE FROM archive_copies WHERE id = 'c-case'");  // would be met by c-inside
  ASSERT_TRUE(Rebind("/w/Work/P", "/w/work/p"));
  EXPECT_EQ(Storage("s-backup"), "/w/work/p/backup");
  EXPECT_EQ(Storage("s-messy"), "/w/work/p/backup2");
  EXPECT_EQ(Dest("c-inside"), "/w/work/p/copies");
}

// A title of white space alone is ignored. Any other title is stored as given, outer spaces
// included, and updates the project's time.
TEST_F(Relocation, NewTitle) {
  ASSERT_TRUE(Rebind("", "/n/P", "   "));
  EXPECT_EQ(Text("SELECT title FROM projects WHERE id = 'p1'"), "Old title");
  ASSERT_TRUE(Rebind("", "/n/P", "  Новое имя "));
  EXPECT_EQ(Text("SELECT title || '|' || updated_at FROM projects WHERE id = 'p1'"),
            "  Новое имя |2023-11-14T22:21:40Z");
}

// The first case fails on the location row itself, because "/w/Taken" belongs to p1-other on m1
// and the upsert handles only a conflict on project and machine. The second fails later, when
// s-backup would become "/n/P/backup", so the location already written has to be rolled back.
TEST_F(Relocation, ACollisionChangesNothing) {
  AddStorage("s-new", "/n/P/backup");  // where s-backup would land
  struct Case {
    const char* name;
    const char* new_path;
    const char* want;
  } cases[] = {
      {"folder bound to another project", "/w/Taken", "UNIQUE"},
      {"rebased storage meets another storage", "/n/P", "UNIQUE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = Rebind("/w/Work/P", c.new_path, "New title");
    ASSERT_FALSE(s);
    EXPECT_THAT(s.error().Text(), HasSubstr(c.want));
    EXPECT_EQ(Text("SELECT path FROM project_locations WHERE project_id = 'p1' AND machine_id = 'm1'"), "/w/Work/P");
    EXPECT_EQ(Text("SELECT title FROM projects WHERE id = 'p1'"), "Old title");
    EXPECT_EQ(Storage("s-backup"), "/w/Work/P/backup");
    EXPECT_EQ(Count("writes"), 0);
  }

  // A copy destination that meets another copy of its run rolls back the runs before it.
  Exec("DELETE FROM project_storages WHERE id = 's-new'");
  // Copies are rebased last. When c-inside becomes "/m/P/copies" and meets this row, the storages
  // and runs have already been rewritten in the same transaction.
  AddCopy(Copy("c-there", "r1", "/m/P/copies", "", "ok"));
  auto s = Rebind("/w/Work/P", "/m/P");
  ASSERT_FALSE(s);
  EXPECT_THAT(s.error().Text(), HasSubstr("UNIQUE"));
  // The original spaces and doubled slash are back, which shows the run row was restored and not
  // merely mapped back.
  EXPECT_EQ(RunPaths("r1"), " /w/Work/P/out//a.zip |/w/Work/P/out/a.json|");
  EXPECT_EQ(Storage("s-backup"), "/w/Work/P/backup");
  EXPECT_EQ(Dest("c-inside"), "/w/Work/P/copies");
}

// With "/" on either side the root already ends in a slash, so joining must neither double nor
// lose it: "/w/Work/P/backup" becomes "/backup" and then returns.
TEST_F(Relocation, RootsAtTheTopOfTheTree) {
  ASSERT_TRUE(Rebind("/w/Work/P", "/"));
  EXPECT_EQ(Storage("s-backup"), "/backup");
  EXPECT_EQ(Storage("s-root"), "/");
  EXPECT_EQ(Dest("c-inside"), "/copies");
  ASSERT_TRUE(Rebind("/", "/w/Work/P"));
  EXPECT_EQ(Storage("s-backup"), "/w/Work/P/backup");
  EXPECT_EQ(Storage("s-store"), "/w/Work/P/srv/Store");  // everything lies under "/"
  // The round trip gives clean text; the untidy form of the archive path was dropped by the first
  // move.
  EXPECT_EQ(RunPaths("r1"), "/w/Work/P/out/a.zip|/w/Work/P/out/a.json|");
}

// A new location row starts as primary, and an empty old path means nothing is rebased.
TEST_F(Relocation, BindsAProjectThatHadNoLocationHere) {
  ASSERT_TRUE(store->RebindProjectLocation(ctx, "p1", "m3", "", "/x/P", "", "", At(9)));
  EXPECT_EQ(Text("SELECT path || '|' || is_primary FROM project_locations "
                 "WHERE project_id = 'p1' AND machine_id = 'm3'"),
            "/x/P|1");
  // Clearing the flag first shows that the update branch of the upsert leaves is_primary alone
  // instead of setting it to 1 again.
  Exec("UPDATE project_locations SET is_primary = 0 WHERE machine_id = 'm3'");
  ASSERT_TRUE(store->RebindProjectLocation(ctx, "p1", "m3", "/x/P", "/y/P", "", "", At(9)));
  EXPECT_EQ(Text("SELECT path || '|' || is_primary FROM project_locations "
                 "WHERE project_id = 'p1' AND machine_id = 'm3'"),
            "/y/P|0");
}

}  // namespace
}  // namespace zandoric::store
