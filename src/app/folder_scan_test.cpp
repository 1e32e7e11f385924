/*
 * Checks profile choice, summary and refresh against real folders in a temporary directory and
 * rows in a real store. The usual course is to create folders, add the workspace, change the disk
 * or insert rows, refresh, and compare the stored states. The last test needs no store and checks
 * the path rules alone.
 */
#include "app/folder_scan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "app/app.h"
#include "app/internal/folder_scan.h"
#include "app/testutil/workspace_fixture.h"
#include "base/json.h"
#include "base/quote.h"
#include "platform/sys.h"

namespace zandoric::app {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using wstest::WorkspaceAppTest;
using StringList = std::vector<std::string>;

class FolderScanTest : public WorkspaceAppTest {
 protected:
  // rel_path -> state, as stored.
  std::map<std::string, std::string> States(const std::string& id) {
    // Reads the store afresh, so a check on this map proves what was written and not just what the
    // refresh returned.
    std::map<std::string, std::string> out;
    auto folders = store->Folders(ctx, id);
    EXPECT_TRUE(folders);
    for (const auto& f : *folders) out[f.rel_path] = f.state;
    return out;
  }
  // Loads the project again on each call, so a profile stored by an earlier refresh or by
  // SetFolderProfile takes effect here.
  std::vector<domain::ProjectFolder> Refresh(const std::string& id) {
    auto found = store->Project(ctx, id, app.Core().MachineID);
    EXPECT_TRUE(found && *found);
    auto r = refreshProjectFolders(app.Core(), ctx, (*found)->project, (*found)->path);
    EXPECT_TRUE(r) << r.error().Text();
    return r ? *r : std::vector<domain::ProjectFolder>{};
  }
  // Writes the row with plain SQL, past the app's own code, so that tests can store paths and
  // states a scan would not produce. The text goes into the statement as it is, so rel must not
  // hold a single quote.
  void InsertFolder(const std::string& id, const std::string& rel, const std::string& state) {
    // Static, so the ids f-1, f-2 and so on stay distinct across calls.
    static int n = 0;
    Sql("INSERT INTO project_folders (id, project_id, rel_path, name, version, state, markers, "
        "archive_selected, last_seen) VALUES ('f-" +
        std::to_string(++n) + "', '" + id + "', '" + rel + "', '" + rel + "', '', '" + state + "', 'null', 1, '')");
  }
};

TEST_F(FolderScanTest, ProfileChoiceAndSummary) {
  Dir("Plain/Station_A");
  Dir("Plain/Station_B");
  Dir("Empty");
  Dir("PROJ_Line/Sub");
  Dir("proj_lower/PROJ_X");

  auto plain = chooseWorkspaceProfile((tmp / "Plain").string());
  EXPECT_EQ(plain.profile, "generic");
  EXPECT_EQ(plain.reason, "generic_fallback");
  ASSERT_EQ(plain.report.project_folders.size(), 2u);

  // Nothing is listed under other or docs here, so "generic" is not tried.
  auto empty = chooseWorkspaceProfile((tmp / "Empty").string());
  EXPECT_EQ(empty.profile, "auto");
  EXPECT_EQ(empty.reason, "auto_empty");
  FolderScan es = newFolderScan(empty.profile, empty.reason, (tmp / "Empty").string(), empty.report);
  EXPECT_TRUE(es.added.empty());
  EXPECT_TRUE(es.hints.empty());
  // Comparing the whole text pins both rules of the output: empty lists leave no key, while zero
  // counts are still written.
  EXPECT_EQ(ToJson(es).dump(), R"({"profile":"auto","profile_reason":"auto_empty","selected":0,"total":0})");

  auto level = chooseWorkspaceProfile((tmp / "PROJ_Line").string());
  // The added slash checks that the workspace's own name is still found. Sub is taken by the
  // fallback and nothing is left excluded, so there is no "profile_switch" hint.
  FolderScan ls = newFolderScan(level.profile, level.reason, (tmp / "PROJ_Line").string() + "/", level.report);
  EXPECT_EQ(ls.profile, "generic");
  EXPECT_THAT(ls.hints, ElementsAre("archive", "workspace_level"));
  auto lower = chooseWorkspaceProfile((tmp / "proj_lower").string());
  FolderScan lws = newFolderScan(lower.profile, lower.reason, (tmp / "proj_lower").string(), lower.report);
  // Only the last hint is checked, which relies on "workspace_level" being appended after the
  // others.
  EXPECT_EQ(lws.hints.back(), "workspace_level");
}

// PROJ_New appears after the fallback was stored. If the profile were chosen again, "auto" would
// win with PROJ_New alone and both stations would turn "legacy".
TEST_F(FolderScanTest, GenericFallbackStaysForGood) {
  Dir("Plain/Station_A");
  Dir("Plain/Station_B");
  auto ws = Add(tmp / "Plain");
  EXPECT_EQ(ws.project.folder_profile, "generic");
  ASSERT_TRUE(ws.folder_scan);
  EXPECT_EQ(ws.folder_scan->profile_reason, "generic_fallback");
  EXPECT_EQ(ws.folders.size(), 2u);
  Dir("Plain/PROJ_New");
  Refresh(ws.project.id);
  EXPECT_EQ(Column("SELECT folder_profile FROM projects"), StringList{"generic"});
  EXPECT_EQ(States(ws.project.id), (std::map<std::string, std::string>{
                                       {"PROJ_New", "active"}, {"Station_A", "active"}, {"Station_B", "active"}}));
}

TEST_F(FolderScanTest, RefreshFollowsTheDisk) {
  Dir("Work/PROJ_A");
  Dir("Work/PROJ_B");
  Dir("Work/Station");
  std::string id = Add(tmp / "Work").project.id;
  fs::remove(tmp / "Work/PROJ_B");
  auto after = Refresh(id);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(States(id)["PROJ_B"], "missing");
  // The returned rows must agree with the store, since the refresh changes the state in both
  // places.
  for (const auto& f : after) EXPECT_EQ(f.state, States(id)[f.rel_path]);

  Dir("Work/PROJ_B");
  Refresh(id);
  EXPECT_EQ(States(id)["PROJ_B"], "active");

  // Still on disk but no longer a project folder: "legacy".
  ASSERT_TRUE(app.Projects().SetFolderProfile(ctx, id, "Generic "));
  // Station had no row under "auto"; the switch to "generic" adds it. The spelling "Generic "
  // passes because the profile is trimmed and lower-cased.
  EXPECT_EQ(States(id)["Station"], "active");
  auto back = app.Projects().SetFolderProfile(ctx, id, "auto");
  ASSERT_TRUE(back) << back.error().Text();
  // Under "auto" only PROJ_A and PROJ_B are found, so Station, still on disk, fails the lookup.
  EXPECT_EQ(States(id)["Station"], "legacy");
  EXPECT_EQ(Column("SELECT folder_profile FROM projects"), StringList{"auto"});
}

// Inserts rows a scan would not write and checks that a refresh judges each by its path and the
// disk. PROJ_A is found, so present folders outside the found set become "legacy".
TEST_F(FolderScanTest, StoredRowsOfAnyFormAreJudgedSafely) {
  Dir("Work/PROJ_A");
  Dir("Work/sub/deep");
  Dir("Work/.cfg");
  Dir("Outside");
  std::string id = Add(tmp / "Work").project.id;
  InsertFolder(id, "../Outside", "active");
  InsertFolder(id, (tmp / "Outside").string(), "active");
  InsertFolder(id, "  ", "active");
  InsertFolder(id, "sub/deep", "missing");
  // Two foreign rows differ only in the disk: Received gets its folder before the refresh, Gone
  // never does.
  InsertFolder(id, "Received", "foreign");
  InsertFolder(id, "Gone", "foreign");
  InsertFolder(id, "proj_a", "active");  // names are case-sensitive here
  Dir("Work/Received");
  Refresh(id);
  auto s = States(id);
  // The folder does exist next to the workspace, so the state shows that leaving the workspace is
  // refused, not that the stat failed.
  EXPECT_EQ(s["../Outside"], "missing");
  EXPECT_EQ(s[(tmp / "Outside").string()], "missing");
  EXPECT_EQ(s["  "], "missing");
  EXPECT_EQ(s["sub/deep"], "legacy");
  EXPECT_EQ(s["Received"], "legacy");
  EXPECT_EQ(s["Gone"], "foreign");
  EXPECT_EQ(s["proj_a"], "missing");
  EXPECT_EQ(s["PROJ_A"], "active");
}

// The workspace holds only a backup and .cfg, so no project folder is found and there is nothing
// to tell "legacy" by. The present .cfg goes back to "active", while Old, which is not on disk,
// still becomes "missing".
TEST_F(FolderScanTest, NoProjectFolderFoundKeepsPresentFoldersActive) {
  File("Work/0_bk_Work/a.zip");
  Dir("Work/.cfg");
  std::string id = Add(tmp / "Work").project.id;
  InsertFolder(id, ".cfg", "legacy");
  InsertFolder(id, "Old", "active");
  Refresh(id);
  auto s = States(id);
  EXPECT_EQ(s[".cfg"], "active");
  EXPECT_EQ(s["Old"], "missing");
}

// Moving the whole workspace away must not mark its rows "missing"; the refresh returns them
// before any is judged.
TEST_F(FolderScanTest, MissingWorkspaceChangesNothing) {
  Dir("Work/PROJ_A");
  std::string id = Add(tmp / "Work").project.id;
  InsertFolder(id, "Old", "active");
  fs::rename(tmp / "Work", tmp / "Away");
  auto got = Refresh(id);
  EXPECT_EQ(got.size(), 2u);
  EXPECT_EQ(States(id), (std::map<std::string, std::string>{{"Old", "active"}, {"PROJ_A", "active"}}));
}

TEST_F(FolderScanTest, UnreadableWorkspaceChangesNothing) {
  Dir("Work/PROJ_A");
  std::string id = Add(tmp / "Work").project.id;
  InsertFolder(id, "Old", "active");
  {
    // The fault lasts only for this block, so the state below is read after it has ended.
    platform::sys::FaultForTest denied(platform::sys::Call::kOpen, tmp / "Work", EACCES);
    Refresh(id);
    // Proves that the refresh really tried to open the folder, so the unchanged row comes from the
    // failed read and not from a skipped scan.
    EXPECT_GE(denied.failed(), 1);
  }
  EXPECT_EQ(States(id)["Old"], "active");
}

// The second machine has no path for this project. PROJ_A is gone from disk, yet its row stays
// "active" because an empty path stops the refresh from judging anything.
TEST_F(FolderScanTest, EmptyPathOnlyReads) {
  Dir("Work/PROJ_A");
  std::string id = Add(tmp / "Work").project.id;
  fs::remove(tmp / "Work/PROJ_A");
  App other = app;
  other.Core().MachineID = "machine-2";
  auto found = store->Project(ctx, id, "machine-2");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->path, "");
  auto got = refreshProjectFolders(other.Core(), ctx, (*found)->project, (*found)->path);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].state, "active");
  EXPECT_EQ(Column("SELECT folder_profile FROM projects"), StringList{"auto"});
}

TEST_F(FolderScanTest, SetFolderProfileAndSelection) {
  Dir("Work/PROJ_A");
  std::string id = Add(tmp / "Work").project.id;
  // Both the project and the profile are unknown here; the error about the profile shows that it
  // is checked first. The quoted "smart" is the trimmed, lower-cased form.
  auto bad = app.Projects().SetFolderProfile(ctx, "nobody", " Smart ");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "неизвестный профиль папок \"smart\"");
  // A valid profile passes the first check, so the lookup of the project now fails instead.
  auto unknown = app.Projects().SetFolderProfile(ctx, "nobody", "auto");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Text(), "проект \"nobody\" не найден");

  auto folders = store->Folders(ctx, id);
  ASSERT_TRUE(folders && folders->size() == 1);
  // The project is given by its name here, not by its id.
  auto sel = app.Projects().SetFolderArchiveSelected(ctx, "Work", (*folders)[0].id, false);
  ASSERT_TRUE(sel) << sel.error().Text();
  ASSERT_EQ(sel->size(), 1u);
  EXPECT_FALSE((*sel)[0].archive_selected);
  // The refresh keeps the user's choice.
  EXPECT_FALSE(Refresh(id)[0].archive_selected);
}

TEST(FolderPresent, PathsOutsideTheWorkspaceAreNeverPresent) {
  testutil::TempDir tmp;
  fs::create_directories(tmp / "ws/a/b");
  fs::create_directories(tmp / "other");
  testutil::WriteFile(tmp / "ws/file", "x");
  std::string ws = (tmp / "ws").string();
  struct Case {
    std::string rel;
    bool present;
  };
  // "a/../a" is refused although it cleans to "a", and an absolute path is refused even when it
  // points inside the workspace. "file" exists but is no directory, and in "a\b" the backslash is
  // part of a name, not a separator. Outer blanks and doubled slashes do no harm.
  Case cases[] = {{"a", true},  {" a/b ", true},    {"a//b/", true},     {"a/../a", false},
                  {"", false},  {"..", false},      {"../other", false}, {"a/../../other", false},
                  {"/", false}, {ws + "/a", false}, {"file", false},     {"a\\b", false},
                  {".", true}};
  for (const auto& c : cases) {
    // The quoted path in the message shows which case failed, even for the empty one.
    EXPECT_EQ(projectFolderPresent(ws, c.rel), c.present) << Quote(c.rel);
  }
}

}  // namespace
}  // namespace zandoric::app
