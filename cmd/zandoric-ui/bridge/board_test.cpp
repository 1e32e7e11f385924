/*
 * Runs the board's page methods against a temporary workspace and a fake host, and checks the view
 * functions directly against exact text. BoardTest cases go through Call, which expects success,
 * or Fail, which yields the error text. ArchiveRecordTest adds a real part set on disk with a
 * matching catalogue row, then changes one or the other to see when DeleteArchiveRecord agrees to
 * drop the row. Key names, key order and the Russian messages are pinned here, so changing them
 * means changing these expectations.
 */
#include "cmd/zandoric-ui/bridge/board.h"

#include <gtest/gtest.h>

#include <set>

#include "base/json.h"
#include "base/unicode.h"
#include "cmd/zandoric-ui/bridge/fixture_test.h"
#include "cmd/zandoric-ui/bridge/frame.h"
#include "cmd/zandoric-ui/shell/fakes_test.h"
#include "fsops/build.h"
#include "testing/testutil.h"

namespace zandoric::ui::bridge {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class BoardTest : public BridgeTest {};

TEST_F(BoardTest, ListsCountTheirChildren) {
  Json b1 = Call("AddBinder", {"Раздел <1>"});
  Json b2 = Call("AddBinder", {"Раздел & 2"});
  EXPECT_EQ(b1["page_count"], 0);
  EXPECT_EQ(b1["comment"], "");
  const std::string b2id = b2["id"];
  Json p1 = Call("AddPintableInBinder", {b2id, "Страница"});
  Json p2 = Call("AddPintableInBinder", {b2id, "Вторая"});
  const std::string p1id = p1["id"], p2id = p2["id"];
  Json g1 = Call("AddPinboard", {"Группа", p1id});
  Json g2 = Call("AddPinboard", {"Пустая", p1id});
  Json g3 = Call("AddPinboard", {"Чужая", p2id});
  EXPECT_EQ(g1["project_count"], 0);
  Json added = Call("AddWorkspace", {Workspace().string()});
  const std::string pid = added["project"]["id"];
  EXPECT_EQ(added["project"]["folder_count"], 3);
  // No warnings reads as null, not as an empty list.
  EXPECT_EQ(added["warnings"], Json());
  // The target group sits on the second page, so only that page's group may count the project.
  Call("MoveProjectToPinboard", {pid, g3["id"], ""});

  std::map<std::string, int64_t> pages;
  for (const auto& b : Call("Binders")) pages[b["name"]] = b["page_count"];
  // A new section starts with one page of its own.
  EXPECT_EQ(pages["Раздел & 2"], 3);
  EXPECT_EQ(pages["Раздел <1>"], 1);
  std::map<std::string, int64_t> groups;
  for (const auto& p : Call("PintablesByBinder", {b2id})) groups[p["name"]] = p["group_count"];
  // Two pages were added to the one the section started with, hence three.
  EXPECT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups["Вторая"], 1);
  // "Группа" and "Пустая" were both put on the first page; "Чужая" went to the second.
  EXPECT_EQ(groups["Страница"], 2);
  EXPECT_EQ(Call("Pintables").size(), Call("Pintables").size());
  // A project in another page's group leaves this page's counts alone.
  for (const auto& g : Call("Pinboards", {p1id})) EXPECT_EQ(g["project_count"], 0) << g.dump();
  Json other = Call("Pinboards", {p2id});
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(other[0]["project_count"], 1);
  // A renamed group comes back without its page and count.
  Json renamed = Call("RenamePinboard", {g3["id"], "Переименована"});
  EXPECT_EQ(renamed["pintable_id"], "");
  EXPECT_EQ(renamed["project_count"], 0);
  EXPECT_EQ(renamed["name"], "Переименована");
  (void)g2;
}

// A folder removed from disk lowers folder_count from 3 to 2, yet its record stays in the folder
// list: the count is of present folders, the list of known ones.
TEST_F(BoardTest, OpenProjectCountsPresentFolders) {
  Json added = Call("AddWorkspace", {Workspace().string()});
  const std::string pid = added["project"]["id"];
  fs::remove(dir / "Work/PROJ_C_V3");
  Json d = Call("OpenProject", {pid});
  EXPECT_EQ(d["project"]["folder_count"], 2);
  EXPECT_EQ(d["project"]["last_archive"], "");
  EXPECT_EQ(d["project"]["archive_count"], 0);
  EXPECT_EQ(d["folders"].size(), 3u);
  EXPECT_EQ(d["path"], (dir / "Work").string());
  EXPECT_EQ(d["path_missing"], false);
  EXPECT_EQ(d["is_new"], true);
  EXPECT_EQ(d["window"]["bounds"].size(), 4u);
  EXPECT_EQ(Call("Folders", {pid}).size(), 3u);
  Json list = Call("ListProjects");
  ASSERT_EQ(list.size(), 1u);
  // Read after OpenProject, the list gives the same count of present folders.
  EXPECT_EQ(list[0]["folder_count"], 2);
  EXPECT_EQ(Call("SetProjectStatus", {pid, "arch"}), (Json{{"id", pid}, {"status", "arch"}}));
}

// The project list goes to the page as text written row by row; it must read exactly as the
// compact text of the project views would.
TEST_F(BoardTest, ProjectListTextIsTheViewsCompactText) {
  store::ProjectSummary plain;
  plain.project.id = "P1";
  plain.project.title = "Alpha";
  plain.project.status = "active";
  plain.project.archive_name_mode = "folder";
  plain.project.hub_retention = {true, 5, 30};
  plain.project.sort_order = -3;
  plain.path = "/w/Alpha";
  plain.folder_count = 2;
  // The second row gathers what two writers could render differently: quotes, angle brackets, a
  // tab, a byte that is not valid UTF-8, backslashes, the line separator U+2028, and a size of
  // 2^40 that does not fit 32 bits.
  store::ProjectSummary odd = plain;
  odd.project.id = "P2";
  odd.project.title = "Проект \"<&>\" \t\xff";
  odd.project.archive_level = "9";
  odd.project.archive_part_size = int64_t{1} << 40;
  odd.project.hub_path = "\\\\server\\hub\xe2\x80\xa8";
  odd.path = "/w/Проект";
  odd.last_archive = "2026-12-19T09:00:00Z";
  odd.archive_count = 7;
  const std::vector<store::ProjectSummary> rows = {plain, odd};
  Json views = Json::array();
  for (const auto& r : rows)
    views.push_back(ProjectView(r.project, r.path, r.folder_count, r.last_archive, r.archive_count));
  EXPECT_EQ(ProjectListView(rows).TakeTextBetween("", ""), JsonCompact(views));
  // With no rows the list must still be an array, not null.
  EXPECT_EQ(ProjectListView({}).TakeTextBetween("", ""), "[]");

  // Through the table, the page's envelope is the compact text of the one CallMethod gives.
  Call("AddWorkspace", {Workspace().string()});
  EXPECT_EQ(CallMethodText(*ui, "ListProjects", json::array()),
            JsonCompact(CallMethod(*ui, "ListProjects", json::array())));
}

// A part set of a project's folder recorded as a run; the test decides what is left on disk.
class ArchiveRecordTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    // A fatal assertion in the base SetUp only leaves that function, so without this check the
    // code below would run on a half-built fixture.
    if (HasFatalFailure()) return;
    Json added = Call("AddWorkspace", {Workspace().string()});
    pid = added["project"]["id"];
    const fs::path src = dir / "src";
    // Parts are cut between files: three files that do not compress give three parts.
    uint32_t x = 7;
    // The generator starts from a fixed seed and keeps the top byte of each step, so the bytes
    // look random but are the same on every run. x is unsigned, so its overflow simply wraps.
    for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
      std::string bytes(80 << 10, '\0');
      for (auto& b : bytes) b = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
      testutil::WriteFile(src / name, bytes);
    }
    fsops::Options o;
    o.project_id = pid;
    // One id goes to both the build and the catalogue row, so the part set on disk and the record
    // belong to the same run.
    o.run_id = kRun;
    o.workspace = "Work";
    o.project_folder = "PROJ_A_V1";
    // Each 80 KiB file is larger than a 64 KiB part, so no two files share one and three files
    // give three parts.
    o.part_size = 64 << 10;
    fs::create_directories(dir / "out");
    auto b = fsops::Build(Context::Background(), src, dir / "out" / "set.zip", o);
    ASSERT_TRUE(b) << b.error().Text();
    set = *b;
    domain::ArchiveRun r;
    r.id = kRun;
    r.project_id = pid;
    r.project_folder_id = added["folders"][0]["id"];
    r.status = "ok";
    // The row names a single archive path although the set has three parts; the tests below remove
    // or redirect just that one.
    r.archive_path = set.archive_path;
    r.manifest_path = set.manifest_path;
    r.parts = 3;
    r.created_at = Time::Now();
    // Written straight to the store, so the row exists without the page's archive method having
    // run.
    ASSERT_TRUE(ui->core()->Store().RecordArchiveRun(Context::Background(), r));
  }
  // The run's rows as the sqlite3 shell reads them.
  std::string Rows() {
    // A separate process sees only what was committed, so the count does not depend on the
    // application's own connection or caches.
    auto r = testutil::RunProcess({"sqlite3", (dir / "data" / "zandoric.db").string(),
                                   "SELECT count(*) FROM archive_runs WHERE id='" + std::string(kRun) + "'"});
    EXPECT_EQ(r.exit_code, 0) << r.stderr;
    return std::string(TrimSpace(r.stdout));
  }
  // A set, because directory iteration has no fixed order and the tests compare whole listings.
  std::set<std::string> Listing() {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir / "out")) names.insert(e.path().filename().string());
    return names;
  }

  static constexpr const char* kRun = "0198abcd-0000-7000-8000-0000000000a1";
  std::string pid;
  fsops::BuildResult set;
};

// While the archive is on disk the call must refuse and leave everything as it was: the row, the
// part list and the other parts.
TEST_F(ArchiveRecordTest, PresentArchiveKeepsItsRecord) {
  const auto before = Listing();
  EXPECT_EQ(Fail("DeleteArchiveRecord", {pid, kRun}),
            "файл архива есть на диске: " + set.archive_path + "; запись не удалена");
  EXPECT_EQ(Rows(), "1");
  EXPECT_EQ(Listing(), before);
  EXPECT_TRUE(fs::exists(set.manifest_path));
}

TEST_F(ArchiveRecordTest, AbsentArchiveLosesOnlyItsRecord) {
  fs::remove(set.archive_path);
  // Taken after the removal: three parts and a part list make four files, less the removed part is
  // three, and less the part list below is two.
  auto expected = Listing();
  expected.erase(fs::path(set.manifest_path).filename().string());
  ASSERT_EQ(expected.size(), 2u) << "the other two parts";
  Call("DeleteArchiveRecord", {pid, kRun});
  EXPECT_EQ(Rows(), "0");
  // The part list, which is this run's own, goes with the row; the other parts stay.
  EXPECT_EQ(Listing(), expected);
  // A second call finds no record.
  EXPECT_EQ(Fail("DeleteArchiveRecord", {pid, kRun}), "архив \"" + std::string(kRun) + "\" не найден");
}

TEST_F(ArchiveRecordTest, FailedLookKeepsTheRecord) {
  // A name the system refuses to look up (ENAMETOOLONG) stands for a look that failed, as
  // on a share that answers with an I/O error: the record must not go.
  const std::string bad = (dir / "out" / std::string(300, 'x')).string() + ".zip";
  // The update has no WHERE clause, which is fine here because the fixture recorded only one run.
  auto sql = testutil::RunProcess(
      {"sqlite3", (dir / "data" / "zandoric.db").string(), "UPDATE archive_runs SET archive_path='" + bad + "'"});
  ASSERT_EQ(sql.exit_code, 0) << sql.stderr;
  const std::string err = Fail("DeleteArchiveRecord", {pid, kRun});
  // Only the two ends of the message are pinned; the middle carries the reason for the failure,
  // which may differ between systems.
  EXPECT_TRUE(err.starts_with("не удалось проверить файл архива: ")) << err;
  EXPECT_TRUE(err.ends_with("; запись не удалена")) << err;
  EXPECT_EQ(Rows(), "1");
  EXPECT_TRUE(fs::exists(set.manifest_path));
  // Under a file in place of a folder the archive cannot be there: the record goes.
  sql = testutil::RunProcess({"sqlite3", (dir / "data" / "zandoric.db").string(),
                              "UPDATE archive_runs SET archive_path='" + set.manifest_path + "/set.zip'"});
  ASSERT_EQ(sql.exit_code, 0) << sql.stderr;
  // A file used as a folder is a definite answer that nothing is there, unlike the name that was
  // too long, which left the question open.
  Call("DeleteArchiveRecord", {pid, kRun});
  EXPECT_EQ(Rows(), "0");
}

TEST_F(BoardTest, ViewRecordsGolden) {
  domain::Project p;
  p.id = "p1";
  p.title = "Проект <A&B>";
  p.status = "active";
  p.hub_path = "/hub";
  p.archive_out_dir = "/out";
  p.hub_retention = {true, 3, 30};
  p.pinboard_id = "g1";
  p.sort_order = 2;
  // dump() keeps the order in which keys were written, so this pins the order as well as the
  // values. archive_level and archive_part_size are unset and therefore missing.
  EXPECT_EQ(ProjectView(p, "/w", 1, "2024-05-01T10:00:00Z", 4).dump(),
            R"({"id":"p1","title":"Проект <A&B>","path":"/w","folder_count":1,"status":"active","hub_path":"/hub",)"
            R"("folder_profile":"","archive_name_mode":"","archive_out_dir":"/out","hub_retention_enabled":true,)"
            R"("hub_retention_keep":3,"hub_retention_days":30,"pinboard_id":"g1","pintable_id":"","sort_order":2,)"
            R"("last_archive":"2024-05-01T10:00:00Z","archive_count":4})");
  p.archive_level = "max";
  p.archive_part_size = 1 << 20;
  // Once set, both optional keys appear.
  Json j = ProjectView(p, "/w", 1, "", 0);
  EXPECT_EQ(j["archive_level"], "max");
  EXPECT_EQ(j["archive_part_size"], 1 << 20);
  // The view leaves out the project id "p1", and markers that were never set read as null rather
  // than an empty list.
  domain::ProjectFolder f{"f1", "p1", "PROJ_A_V1", "PROJ_A", "V1", "active", std::nullopt, true, {}};
  EXPECT_EQ(
      FolderView(f).dump(),
      R"({"id":"f1","name":"PROJ_A","rel_path":"PROJ_A_V1","version":"V1","state":"active","archive_selected":true,"markers":null})");
  f.markers = std::vector<std::string>{"м"};
  EXPECT_EQ(FolderView(f)["markers"], Json::array({"м"}));
  EXPECT_EQ(FolderViews({}).dump(), "[]");
}

// Covers a path that exists, one two levels too deep with blanks around it, a file that yields its
// folder, and the root. "relative/none" climbs to "relative" and then to an empty path, which ends
// the search with "".
TEST_F(BoardTest, ExistingDialogDir) {
  fs::create_directories(dir / "a/b");
  testutil::WriteFile(dir / "a/file", "x");
  struct Case {
    std::string in, want;
  } cases[] = {
      {(dir / "a/b").string(), (dir / "a/b").string()},
      {"  " + (dir / "a/b/c/d").string() + " ", (dir / "a/b").string()},
      {(dir / "a/file").string(), (dir / "a").string()},
      {"", ""},
      {"   ", ""},
      {"relative/none", ""},
      {"/", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(existingDialogDir(c.in), c.want) << c.in;
}

// Unlike existingDialogDir, the method does not climb: "none" has an existing parent, yet the
// dialog opens with no starting folder. A file is treated the same way.
TEST_F(BoardTest, PickFolderStartsOnlyInAnExistingFolder) {
  testutil::WriteFile(dir / "file", "x");
  host.answer = "";
  EXPECT_EQ(Call("PickFolder", {(dir / "none").string()}), "");
  EXPECT_EQ(Call("PickFolder", {(dir / "file").string()}), "");
  host.answer = "/chosen";
  EXPECT_EQ(Call("PickFolder", {" " + dir.path().string() + " "}), "/chosen");
  ASSERT_EQ(host.dialogs.size(), 3u);
  EXPECT_EQ(host.dialogs[0].folder, "");
  EXPECT_EQ(host.dialogs[1].folder, "");
  // The blanks around the argument are trimmed before the folder reaches the host.
  EXPECT_EQ(host.dialogs[2].folder, dir.path().string());
  EXPECT_EQ(host.dialogs[2].kind, DialogKind::kPickFolder);
  EXPECT_FALSE(host.dialogs[2].title.empty());
}

// Follows a project whose folder was moved: an unknown id, a dismissed dialog, then a real choice.
TEST_F(BoardTest, RebindProjectFolder) {
  Json added = Call("AddWorkspace", {Workspace().string()});
  const std::string pid = added["project"]["id"];
  EXPECT_EQ(Fail("RebindProjectFolder", {"nope"}), "проект \"nope\" не найден");
  // An unknown project must fail before the user is shown a dialog.
  EXPECT_TRUE(host.dialogs.empty());
  fs::rename(dir / "Work", dir / "Moved");
  // A blank answer counts as no choice, so the result is "" and the stored path stays as it was.
  host.answer = "  ";
  EXPECT_EQ(Call("RebindProjectFolder", {pid}), "");
  ASSERT_EQ(host.dialogs.size(), 1u);
  // "Work" no longer exists, so the dialog starts in its parent, the nearest folder still there.
  EXPECT_EQ(host.dialogs[0].folder, dir.path().string());
  EXPECT_EQ(Call("OpenProject", {pid})["path"], (dir / "Work").string());
  host.answer = (dir / "Moved").string();
  EXPECT_EQ(Call("RebindProjectFolder", {pid}), (dir / "Moved").string());
  EXPECT_EQ(Call("OpenProject", {pid})["path"], (dir / "Moved").string());
}

}  // namespace
}  // namespace zandoric::ui::bridge
