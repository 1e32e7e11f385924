/*
 * Drives import, listing, deletion and restore of archive runs against a real catalogue and real
 * archive sets on disk. The fixture packs one small source tree into sets whose manifests differ,
 * an import or a direct store call turns a set into a catalogue row, and restore or deletion then
 * works from that row's id. Results are checked from several sides: the returned report, rows read
 * through the store or the sqlite3 tool, and the files left on disk. The order matters: the
 * project must exist before its sets are imported, and a run needs its row before it can be
 * restored or deleted. The name and path rules are tested apart, with plain values and no
 * catalogue.
 */
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>

#include <map>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/internal/history.h"
#include "app/testutil/archive_fixture.h"
#include "base/json.h"
#include "fsops/build.h"
#include "journal/journal.h"
#include "platform/locked_file.h"
#include "testing/testutil.h"

namespace zandoric::app {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using testlib::ArchiveTest;

// Every file below root with its size and modification time, to prove nothing changed.
std::map<std::string, std::pair<int64_t, int64_t>> Snapshot(const fs::path& root) {
  // Keys are paths relative to root and directories are entries too, so a file that is added and
  // removed again still shows through its folder's changed time.
  std::map<std::string, std::pair<int64_t, int64_t>> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    struct stat st {};
    // lstat describes a symbolic link itself rather than what it points to, so a link swapped for
    // a file of the same content would show up.
    EXPECT_EQ(::lstat(it->path().c_str(), &st), 0);
    // Seconds and nanoseconds are joined into one number, for instance 2 s and 5 ns give
    // 2000000005. A rewrite that keeps the size is therefore still seen.
    out[fs::relative(it->path(), root).string()] = {st.st_size, st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec};
  }
  return out;
}

// Counts through a separate sqlite3 process, so the answer doesn't depend on the store's own
// queries. atoi turns empty output into 0, which is why the exit code is checked: without that, a
// failed query would pass where a count of 0 is expected.
int SqliteCount(const fs::path& db, const std::string& sql) {
  auto r = testutil::RunProcess({"sqlite3", db.string(), sql});
  EXPECT_EQ(r.exit_code, 0) << r.stderr;
  return std::atoi(r.stdout.c_str());
}

// Inside this unnamed namespace the fixture hides the class of the same name, so tests reach the
// code under test through app.History().
class History : public ArchiveTest {
 protected:
  // The base part runs first because the paths below are built from ws and tmp.
  void SetUp() override {
    ArchiveTest::SetUp();
    out = fs::path(ws) / "0_bk_Line7";
    fs::create_directories(out);
    src = tmp / "src";
    testutil::WriteFile(src / "doc.txt", "document");
    std::string noise(6000, '\0');
    // A linear congruential generator with a fixed seed gives the same bytes in every run. The
    // unsigned product wraps at 32 bits and the top byte is kept: the first step makes x
    // 3554416254, so the first byte is 211. Since 6000 such bytes don't compress, a part size of
    // 2048 has to split them.
    uint32_t x = 12345;
    for (char& c : noise) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    testutil::WriteFile(src / "sub" / "data.bin", noise);  // incompressible: several parts
  }

  // A set built as another machine would have written it.
  fsops::BuildResult Set(const std::string& name, const std::string& run_id, const std::string& workspace,
                         const std::string& project_id, const std::string& folder, int64_t part_size = 0,
                         const std::string& note = "") {
    // Project id, run id, workspace and folder go into the manifest exactly as given, so a test
    // can make them disagree with each other or with the project.
    fsops::Options o;
    o.project_id = project_id;
    o.run_id = run_id;
    o.workspace = workspace;
    o.project_folder = folder;
    o.machine = "OTHER-PC";
    o.note = note;
    o.part_size = part_size;
    // The packed tree is the same for each set; what an import decides therefore depends on the
    // manifest, the file name and the state of the files.
    auto b = fsops::Build(ctx, src, out / (name + ".zip"), o);
    EXPECT_TRUE(b) << b.error().Text();
    // A failed build is recorded but doesn't stop the test. The caller then gets an empty result,
    // so tests that index into the parts assert on them first.
    return b ? *b : fsops::BuildResult{};
  }

  // A run of the project's folder "A" naming the set's files.
  domain::ArchiveRun RunOf(const std::string& id, const std::string& status, const fsops::BuildResult& b) {
    domain::ArchiveRun r;
    r.id = id;
    r.project_id = "p1";
    // The id that the project's folder "A" has in the catalogue; an import that attaches a run to
    // "A" stores the same one.
    r.project_folder_id = "f-A";
    r.batch_id = "b";
    r.status = status;
    r.archive_path = b.archive_path;
    r.manifest_path = b.manifest_path;
    // A test that depends on the order of the list overrides this time.
    r.created_at = Time::Now();
    return r;
  }

  // The folder the sets are built in, and the one an import of Line7 reads when its options name
  // no other.
  fs::path out;
  // The tree that goes into the sets and against which a restored copy is compared.
  fs::path src;
};

// These ids differ in the last digit only, so a lookup has to compare the whole id. In the large
// import test they mark the five sets that must be accepted; the refused ones use other ids.
const char* kRun1 = "0198abcd-0000-7000-8000-000000000001";
const char* kRun2 = "0198abcd-0000-7000-8000-000000000002";
const char* kRun3 = "0198abcd-0000-7000-8000-000000000003";
const char* kRun4 = "0198abcd-0000-7000-8000-000000000004";
const char* kRun5 = "0198abcd-0000-7000-8000-000000000005";

// An id is 8 to 64 characters of hex digits, in either letter case, and dashes: seven characters
// fail, 64 pass and 65 fail, and "abcdefgh" fails for its g and h. Blanks around an id are
// tolerated here, while the import refuses a manifest whose run id starts with one.
TEST(HistoryNames, ValidRunIDAndDeliveryName) {
  struct Case {
    std::string id;
    bool ok;
  } ids[] = {{"0198abcd-0000-7000-8000-000000000001", true},
             {"ABCDEF01", true},
             {" abcdef01 ", true},
             {"abcdef0", false},
             {std::string(64, 'a'), true},
             {std::string(65, 'a'), false},
             {"../x", false},
             {"abcdefgh", false},
             {"abcd/ef01", false},
             {"", false}};
  for (const auto& c : ids) EXPECT_EQ(validRunID(c.id), c.ok) << c.id;

  // A delivery name has to be one path component. Both kinds of slash and the colon are refused on
  // this platform too, and of the dotted names only "." and ".." themselves, so "..a" passes.
  struct NameCase {
    std::string name;
    bool ok;
  } names[] = {{"A", true},    {" A ", true},   {"", false},   {" ", false},  {".", false},     {"..", false},
               {"a/b", false}, {"a\\b", false}, {"C:", false}, {"..a", true}, {"Папка 1", true}};
  for (const auto& c : names) EXPECT_EQ(validDeliveryName(c.name), c.ok) << c.name;
}

TEST(HistoryNames, FolderForManifest) {
  // Builds a folder with just the three fields the lookup is tested on.
  auto folder = [](std::string id, std::string rel, std::string name) {
    domain::ProjectFolder f;
    f.id = std::move(id);
    f.rel_path = std::move(rel);
    f.name = std::move(name);
    return f;
  };
  const std::vector<domain::ProjectFolder> one = {folder("1", "docs/A", "Альфа")};
  const std::vector<domain::ProjectFolder> two = {folder("1", "docs/A", "Альфа"), folder("2", "B", "B")};
  // A blank name is resolved only when there is no choice: with one folder it means that folder,
  // with two or none there is no answer.
  EXPECT_EQ(folderForManifest(one, "  ")->id, "1");
  EXPECT_FALSE(folderForManifest(two, ""));
  EXPECT_FALSE(folderForManifest({}, ""));
  EXPECT_EQ(folderForManifest(two, "АЛЬФА")->id, "1");   // Cyrillic without letter case
  EXPECT_EQ(folderForManifest(two, "DOCS/a")->id, "1");  // by relative path
  EXPECT_FALSE(folderForManifest(two, " B"));            // the name as passed, untrimmed
  // The single-folder rule is for blank names. A name that matches nothing stays unmatched even
  // when the project has one folder.
  EXPECT_FALSE(folderForManifest(one, "C"));
}

TEST(HistoryNames, RestoreNames) {
  // The expected stamp is formatted from local time because the fallback names use it. In a zone
  // three hours ahead of UTC this instant gives 20250114_123012, so a fixed string would hold in
  // one zone only.
  const Time at = Time::FromCivilUTC({2025, 1, 14, 9, 30, 12, 0});
  const Time::Civil l = at.Local();
  const std::string stamp =
      fmt::format("{:04}{:02}{:02}_{:02}{:02}{:02}", l.year, l.month, l.day, l.hour, l.minute, l.second);
  auto run = [](std::string manifest, std::string archive) {
    domain::ArchiveRun r;
    r.manifest_path = std::move(manifest);
    r.archive_path = std::move(archive);
    return r;
  };
  // The manifest's name is tried before the archive's. What stands before a date and time stamp is
  // dropped along with the suffix, so "Set_20241231_235959_x.parts.json" becomes
  // "20241231_235959_x". A name without a stamp gets the given time appended, and when neither
  // path yields a name, "RESTORE" takes its place. A manifest path of "/" has no name, so the
  // archive "b.zip" decides.
  struct Case {
    domain::ArchiveRun run;
    std::string name;
  } cases[] = {
      {run("/a/PUMP_20250114_093012_PC-07_0198abcd_ok.manifest.json", ""), "20250114_093012_PC-07_0198abcd_ok"},
      {run("", " /a/PUMP_20250114_093012_PC-07_0198abcd_ok.zip "), "20250114_093012_PC-07_0198abcd_ok"},
      {run("/a/Set_20241231_235959_x.parts.json", "/a/Set_20241231_235959_x.part001.zip"), "20241231_235959_x"},
      {run("", "/a/plain.zip"), "plain_" + stamp},
      {run("/a/.manifest.json", ""), "RESTORE_" + stamp},
      {run("", ""), "RESTORE_" + stamp},
      {run("/", "/a/b.zip"), "b_" + stamp},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(restoreTargetName(at, c.run), c.name) << c.run.manifest_path << " | " << c.run.archive_path;
  }
}

// Thirteen sets go in. Five become runs: own, separator, note, evil-folder and no-folder. Eight
// are skipped: foreign, confusable, anonymous, no-run, climb, long, spaced and broken.
TEST_F(History, ImportOfAnotherMachinesFolder) {
  MakeProject({"A", "B"});
  Set("own", kRun1, "Line7", "p1", "A");
  Set("separator", kRun2, "Line_7", "", "B");
  // A note of 2097152 bytes. The run is still imported, with an empty note and a warning, so an
  // oversized note doesn't cost the user the record.
  Set("note", kRun3, "Line7", "", "A", 0, std::string(2 << 20, 'n'));
  Set("evil-folder", kRun4, "Line7", "p1", "..\\evil:");
  // With folders A and B a blank folder name is ambiguous, so this run goes to the fallback
  // folder, as does the one whose folder name is no valid component.
  Set("no-folder", kRun5, "Line7", "p1", "");
  Set("foreign", "0198abcd-0000-7000-8000-00000000000f", "Other", "other", "A");
  Set("confusable", "0198abcd-0000-7000-8000-00000000000e", "Lіne7", "", "A");  // Cyrillic і
  Set("anonymous", "0198abcd-0000-7000-8000-00000000000d", "", "", "A");
  Set("no-run", "", "Line7", "p1", "A");
  Set("climb", "../../x", "Line7", "p1", "A");
  Set("long", std::string(10000, 'a'), "Line7", "p1", "A");
  Set("spaced", " 0198abcd-0000-7000-8000-00000000000c", "Line7", "p1", "A");
  auto broken = Set("broken", "0198abcd-0000-7000-8000-00000000000b", "Line7", "p1", "A", 2048);
  // Both checks must stop the test on failure, since the second part is indexed right after them.
  ASSERT_TRUE(broken.part_set);
  ASSERT_GE(broken.part_set->parts.size(), 2u);
  fs::remove(out / broken.part_set->parts[1].name);
  // Taken after the last change to the sets and before the first import, so a later difference can
  // only come from the imports.
  const auto before = Snapshot(ws);

  auto j = journal::Journal::Open(tmp / "journal", {"1", "linux", "m1", "m1", "test"});
  ASSERT_TRUE(j) << j.error().Text();
  // The core gets a bare pointer while j keeps the ownership, so the pointer is cleared again
  // before the test ends and j is destroyed.
  app.Core().Journal = j->get();
  auto [rep, st] = app.History().ImportArchives(ctx, "Line7", {});
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_EQ(rep.imported, 5);
  EXPECT_EQ(rep.existing, 0);
  // Five and eight add up to the thirteen sets, so none is lost without being counted.
  EXPECT_EQ(rep.skipped, 8);
  EXPECT_EQ(rep.path, out.string());
  const auto& w = rep.warnings;
  EXPECT_THAT(w, Contains("foreign.zip: архив другого проекта (workspace Other)"));
  EXPECT_THAT(w, Contains(HasSubstr("confusable.zip: workspace «Lіne7» и имя проекта «Line7» отличаются похожими")));
  EXPECT_THAT(
      w, Contains(HasSubstr("separator.zip: workspace «Line_7» отличается от имени проекта «Line7» разделителями")));
  EXPECT_THAT(w, Contains("anonymous.zip: нет project_id/workspace, пропущен"));
  EXPECT_THAT(w, Contains("no-run.zip: в манифесте нет run_id"));
  EXPECT_THAT(w, Contains("climb.zip: недопустимый run_id в манифесте, пропущен"));
  EXPECT_THAT(w, Contains("long.zip: недопустимый run_id в манифесте, пропущен"));
  EXPECT_THAT(w, Contains("spaced.zip: недопустимый run_id в манифесте, пропущен"));
  EXPECT_THAT(w, Contains("broken: архив не прошёл проверку, пропущен"));
  EXPECT_THAT(w, Contains("note.zip: примечание не прочитано"));
  EXPECT_THAT(w, Contains("evil-folder.zip: папка проекта отсутствует, создана запись «Импортированные архивы»"));

  // Crafted ids never become rows, and the fallback folder is made once and reused.
  store->Close().IgnoreError();
  // The store is closed and released before another process opens the database file. The second
  // import therefore runs through an App that is given the newly opened store.
  store.reset();
  const fs::path db = tmp / "catalogue.db";
  EXPECT_EQ(SqliteCount(db, "SELECT count(*) FROM archive_runs"), 5);
  // Looks for the shapes of the three refused ids: the climbing one has dots, the long one has
  // 10000 characters and the spaced one starts with a blank.
  EXPECT_EQ(SqliteCount(db,
                        "SELECT count(*) FROM archive_runs WHERE id LIKE '%.%' OR length(id) > 64 "
                        "OR id LIKE ' %'"),
            0);
  EXPECT_EQ(SqliteCount(db, "SELECT count(*) FROM archive_runs WHERE batch_id = 'import' AND status = 'ok'"), 5);
  // The fallback folder is recorded as missing and not selected for archiving, since no such
  // folder exists in the project.
  EXPECT_EQ(SqliteCount(db,
                        "SELECT count(*) FROM project_folders WHERE name = 'Импортированные архивы' "
                        "AND state = 'missing' AND archive_selected = 0"),
            1);
  // The two runs are those of evil-folder and no-folder.
  EXPECT_EQ(SqliteCount(db,
                        "SELECT count(*) FROM archive_runs r JOIN project_folders f ON "
                        "f.id = r.project_folder_id WHERE f.name = 'Импортированные архивы'"),
            2);
  EXPECT_EQ(SqliteCount(db, "SELECT count(*) FROM archive_runs WHERE id = '" + std::string(kRun3) + "' AND note = ''"),
            1);
  auto s = store::Store::Open(ctx, db);
  ASSERT_TRUE(s);
  store = std::move(*s);
  const App reopened(app, *store);

  auto [again, st2] = reopened.History().ImportArchives(ctx, "Line7", {});
  ASSERT_TRUE(st2) << st2.error().Text();
  // Importing again is idempotent: the five runs are found by id and counted as existing, while
  // the eight refused sets left no row and are judged afresh.
  EXPECT_EQ(again.imported, 0);
  EXPECT_EQ(again.existing, 5);
  EXPECT_EQ(again.skipped, 8);
  EXPECT_THAT(again.warnings, ::testing::Not(Contains(HasSubstr("создана запись"))));
  EXPECT_EQ(Snapshot(ws), before);  // nothing on disk changed

  // Closed before its files are read back.
  ASSERT_TRUE(app.Core().Journal->Close());
  app.Core().Journal = nullptr;
  std::string lines;
  // The files are joined in whatever order the directory gives them, which is enough because only
  // substrings are looked for.
  for (const auto& e : fs::directory_iterator(tmp / "journal")) lines += testutil::ReadFile(e.path());
  EXPECT_THAT(lines, HasSubstr("\"action\":\"import\""));
  EXPECT_THAT(lines, HasSubstr("\"imported\":5"));
}

TEST_F(History, ImportAttachesByNameOrPathAndKeepsOtherProjectsRuns) {
  MakeProject({"A"});
  AddProject("p2", "Other", "m1", (tmp / "other").string());
  // The run id is already known under another project: existing, never re-attached.
  domain::ArchiveRun known;
  known.id = kRun1;
  known.project_id = "p2";
  known.batch_id = "b";
  known.status = "ok";
  known.created_at = Time::Now();
  // The other project's folder is stored before the run that refers to it.
  ASSERT_TRUE(store->UpsertProjectFolders(ctx, "p2", {[] {
                                            domain::ProjectFolder f;
                                            f.id = "f-o";
                                            f.project_id = "p2";
                                            f.rel_path = "O";
                                            f.name = "O";
                                            f.state = "active";
                                            return f;
                                          }()}));
  known.project_folder_id = "f-o";
  ASSERT_TRUE(store->RecordArchiveRun(ctx, known));
  // The manifest claims project p1 although the catalogue holds this run id under p2; the row must
  // win.
  Set("known", kRun1, "Line7", "p1", "A");
  Set("single-folder", kRun2, "Line7", "p1", "");  // the project's only folder
  Set("parts0", kRun3, "Line7", "p1", "a");        // name without letter case

  auto [rep, st] = app.History().SyncArchiveHistory(ctx, "Line7", {});
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_EQ(rep.imported, 2);
  EXPECT_EQ(rep.existing, 1);
  EXPECT_THAT(rep.warnings, IsEmpty());
  auto r1 = store->ArchiveRunByID(ctx, kRun1);
  // Counting the set as existing must not move its row to the project being imported.
  EXPECT_EQ((*r1)->project_id, "p2");
  for (const char* id : {kRun2, kRun3}) {
    auto r = store->ArchiveRunByID(ctx, id);
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->project_folder_id, "f-A");
    // A set that wasn't split counts as one part, not as none.
    EXPECT_EQ((*r)->parts, 1);
    EXPECT_EQ((*r)->batch_id, "import");
    EXPECT_FALSE((*r)->created_at.IsZero());
  }
}

// A set received under the project's hub key from a workspace named apart: its run is the
// project's in the catalogue, so the folder holds no other project's archive.
TEST_F(History, ASetOfTheProjectsRunIsOwnWhateverItsWorkspace) {
  MakeProject({"A"});
  // Neither the project id nor the workspace in this manifest matches Line7, so without a row the
  // set is taken for another project's.
  auto b = Set("A-Site_x", kRun1, "A-Site", "p-sender", "A");
  auto [before, st0] = app.History().ImportArchives(ctx, "Line7", {});
  ASSERT_TRUE(st0) << st0.error().Text();
  EXPECT_EQ(before.skipped, 1);
  EXPECT_THAT(before.warnings, Contains("A-Site_x.zip: архив другого проекта (workspace A-Site)"));

  // The only change between the two imports is this row; the set's files stay as they were.
  ASSERT_TRUE(store->RecordArchiveRun(ctx, RunOf(kRun1, "ok", b)));
  auto [rep, st] = app.History().ImportArchives(ctx, "Line7", {});
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_EQ(rep.existing, 1);
  EXPECT_EQ(rep.skipped, 0);
  EXPECT_THAT(rep.warnings, IsEmpty());
  auto folder = app.Archives().ArchiveFolder(ctx, "Line7", {});
  ASSERT_TRUE(folder) << folder.error().Text();
  // The folder view has to agree with the import on whose set this is, or it would report a
  // mismatch for a run the history accepts.
  EXPECT_EQ(folder->mismatched, 0);
}

TEST_F(History, ImportOfAMissingFolderFails) {
  MakeProject({"A"});
  fs::remove_all(out);
  // The configured folder is never created, and the usual one was removed above, so neither can be
  // read.
  ASSERT_TRUE(store->SetProjectArchiveOutDir(ctx, "p1", "m1", (tmp / "gone").string()));
  auto [rep, st] = app.History().ImportArchives(ctx, "Line7", {});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "папка архивов недоступна: " + (tmp / "gone").string());
  // The project is filled in even on failure, so a caller can still say whose import failed.
  EXPECT_EQ(rep.project.id, "p1");
}

TEST_F(History, RestoreTwiceIntoOneTargetAndCompareWithTheSource) {
  MakeProject({"A"});
  auto built = Set("Line7_A_20250114_093012_PC-07_0198abcd_ok", kRun1, "Line7", "p1", "A");
  auto [imp, ist] = app.History().SyncArchiveHistory(ctx, "Line7", {});
  ASSERT_TRUE(ist) << ist.error().Text();
  ASSERT_EQ(imp.imported, 1);

  // Neither level exists yet; the restore has to create both.
  const fs::path target = tmp / "restored" / "deep";
  auto [first, st1] = app.History().RestoreArchive(ctx, kRun1, target.string());
  ASSERT_TRUE(st1) << st1.error().Text();
  EXPECT_EQ(first.run.id, kRun1);
  EXPECT_EQ(first.result.target, (target / "20250114_093012_PC-07_0198abcd_ok").string());
  EXPECT_EQ(first.result.files, 2);
  // The archive keeps the source folder's own name as its top level, hence "/src". The recursive
  // diff exits with 0 only when both trees hold the same names and contents.
  auto diff = testutil::RunProcess({"diff", "-r", src.string(), first.result.target + "/src"});
  EXPECT_EQ(diff.exit_code, 0) << diff.stdout << diff.stderr;

  // The blanks around the target must be trimmed, or the files would land under a differently
  // named folder. As the first restore took the plain name, this one gets "_2".
  auto [second, st2] = app.History().RestoreArchiveWith(ctx, kRun1, " " + target.string() + " ", {});
  ASSERT_TRUE(st2) << st2.error().Text();
  EXPECT_EQ(second.result.target, (target / "20250114_093012_PC-07_0198abcd_ok_2").string());
  auto j = ToJson(second);
  EXPECT_EQ(j.begin().key(), "run");
  EXPECT_TRUE(j["result"].contains("target"));
}

// A restore that fails or is cancelled takes away the folder it made, so the next one gets
// the name without a suffix; its message keeps the "restore:" tag.
TEST_F(History, FailedAndCancelledRestoresLeaveNoFolder) {
  MakeProject({"A"});
  auto built = Set("Line7_A_20250114_093012_PC-07_0198abcd_ok", kRun1, "Line7", "p1", "A");
  auto [imp, ist] = app.History().SyncArchiveHistory(ctx, "Line7", {});
  ASSERT_TRUE(ist) << ist.error().Text();
  const fs::path target = tmp / "restored";
  // Only the derived context is cancelled; the later restores run on ctx, which stays live.
  auto [cctx, cancel] = WithCancel(ctx);
  fsops::RestoreOptions o;
  // Cancelling from the progress report makes the cancellation arrive in the middle of a restore
  // instead of before it starts.
  o.progress = [&](const fsops::RestoreProgress&) { cancel(); };
  auto [canceled, st1] = app.History().RestoreArchiveWith(cctx, kRun1, target.string(), o);
  ASSERT_FALSE(st1);
  EXPECT_EQ(st1.error().Text(), "restore: context canceled");
  EXPECT_TRUE(IsError(st1.error(), kErrCanceled));
  EXPECT_EQ(canceled.run.id, kRun1);
  // The target itself must remain, since is_empty throws on a missing path; only the folder made
  // inside it is taken away.
  EXPECT_TRUE(fs::is_empty(target));

  const std::string zip = built.archive_path;
  std::string bytes = testutil::ReadFile(zip);
  // One byte in the middle changes while the size stays the same, so the damage shows in the
  // checksum and not in the length.
  bytes[bytes.size() / 2] ^= 0x55;
  fs::remove(zip);
  testutil::WriteFile(zip, bytes);
  auto [damaged, st2] = app.History().RestoreArchive(ctx, kRun1, target.string());
  ASSERT_FALSE(st2);
  EXPECT_EQ(st2.error().Text(), "restore: SHA-256 не совпадает");
  EXPECT_TRUE(fs::is_empty(target));

  // The same XOR a second time brings the byte back: 0x0F becomes 0x5A and then 0x0F again. The
  // archive is whole once more.
  bytes[bytes.size() / 2] ^= 0x55;
  fs::remove(zip);
  testutil::WriteFile(zip, bytes);
  auto [ok, st3] = app.History().RestoreArchive(ctx, kRun1, target.string());
  ASSERT_TRUE(st3) << st3.error().Text();
  // The name has no "_2", which shows that neither failed attempt left its folder behind.
  EXPECT_EQ(ok.result.target, (target / "20250114_093012_PC-07_0198abcd_ok").string());
}

TEST_F(History, RestoreRefusals) {
  MakeProject({"A"});
  domain::ArchiveRun failed;
  failed.id = kRun2;
  failed.project_id = "p1";
  failed.project_folder_id = "f-A";
  failed.batch_id = "b";
  failed.status = "failed";
  failed.archive_path = "/nowhere.zip";
  failed.created_at = Time::Now();
  ASSERT_TRUE(store->RecordArchiveRun(ctx, failed));
  // A successful run that differs from the failed one in having only blanks as its archive path,
  // which must count as no path.
  domain::ArchiveRun pathless = failed;
  pathless.id = kRun3;
  pathless.status = "ok";
  pathless.archive_path = "  ";
  ASSERT_TRUE(store->RecordArchiveRun(ctx, pathless));

  // These refusals come before the run counts as fit for restoring. The report therefore carries
  // no run, the message lacks the "restore:" tag, and the target isn't created.
  struct Case {
    std::string run;
    std::string target;
    std::string error;
    bool has_run;
  } cases[] = {
      {kRun2, (tmp / "t").string(), "запуск \"" + std::string(kRun2) + "\" не завершён успешно: failed", false},
      {"nope", (tmp / "t").string(), "запуск архивации \"nope\" не найден", false},
      {kRun3, (tmp / "t").string(), "для запуска \"" + std::string(kRun3) + "\" не сохранён путь архива", false},
  };
  for (const auto& c : cases) {
    auto [rep, st] = app.History().RestoreArchive(ctx, c.run, c.target);
    ASSERT_FALSE(st) << c.run;
    EXPECT_EQ(st.error().Text(), c.error);
    EXPECT_EQ(rep.run.id.empty(), !c.has_run);
  }
  EXPECT_FALSE(fs::exists(tmp / "t"));

  // A target that is a file; an empty target.
  Set("Plain", kRun1, "Line7", "p1", "A");
  auto [imp, ist] = app.History().SyncArchiveHistory(ctx, "Line7", {});
  ASSERT_TRUE(ist);
  testutil::WriteFile(tmp / "file", "x");
  auto [asFile, st3] = app.History().RestoreArchive(ctx, kRun1, (tmp / "file").string());
  ASSERT_FALSE(st3);
  EXPECT_THAT(st3.error().Text(), testing::StartsWith("restore: папка назначения: "));
  // Here the run itself was fit and only the target was wrong, so the report names the run and the
  // message has the tag.
  EXPECT_EQ(asFile.run.id, kRun1);
  auto [blank, st4] = app.History().RestoreArchive(ctx, kRun1, "  ");
  ASSERT_FALSE(st4);
  EXPECT_EQ(st4.error().Text(), "restore: не указана папка назначения");
}

// The child half: a restore into a new folder killed at its first progress report, while the
// folder named after the run is still empty.
class HistoryChild : public History {};
// The prefix keeps this test out of normal runs; the parent test starts it by name in a process of
// its own.
TEST_F(HistoryChild, DISABLED_KilledRestore) {
  const char* target = std::getenv("ZANDORIC_KILL_TARGET");
  // Without the variable there is no target to restore into, so a run that merely includes
  // disabled tests skips it.
  if (target == nullptr) GTEST_SKIP() << "run by AKilledRestoresFolderGoesAtTheNextRestore";
  MakeProject({"A"});
  auto built = Set("Line7_A_20250114_093012_PC-07_0198abcd_ok", kRun1, "Line7", "p1", "A");
  auto [imp, ist] = app.History().SyncArchiveHistory(ctx, "Line7", {});
  ASSERT_TRUE(ist) << ist.error().Text();
  fsops::RestoreOptions o;
  // SIGKILL can't be caught, so no destructor or cleanup code of the restore gets to run.
  o.progress = [](const fsops::RestoreProgress&) { raise(SIGKILL); };
  (void)app.History().RestoreArchiveWith(ctx, kRun1, target, o);
}

TEST_F(History, AKilledRestoresFolderGoesAtTheNextRestore) {
  const fs::path target = tmp / "restored";
  const std::string name = "20250114_093012_PC-07_0198abcd_ok";
  auto r = testutil::RunProcess(testutil::ChildTest("HistoryChild.DISABLED_KilledRestore"), std::nullopt,
                                {"ZANDORIC_KILL_TARGET=" + target.string()});
  // A child ended by a signal is reported as 128 plus its number, here 128 + 9 = 137. A failed
  // assertion in the child would exit with another code.
  ASSERT_EQ(r.exit_code, 128 + SIGKILL) << r.stdout << r.stderr;
  ASSERT_TRUE(fs::is_directory(target / name)) << "the kill leaves the run's folder";
  ASSERT_TRUE(fs::is_empty(target / name));

  // A live restore's mark keeps its folder; a mark that names a path outside the folder is
  // only taken away.
  fs::create_directories(target / "live");
  // The lock lasts as long as this handle, which must stay in scope until the restore below is
  // done: it is what tells a live restore's mark from a dead one's.
  auto live = platform::CreateLocked(target / (std::string(kRestoreMarkPrefix) + "live"), 0600);
  ASSERT_TRUE(live) << live.error().Text();
  // The mark's content is the name of the folder it stands for.
  ASSERT_TRUE(platform::PwriteAll(live->get(), "live", 4, 0, target / "m"));
  // Seen from the target, "../outside" is this existing empty folder, so following the mark would
  // visibly remove it.
  fs::create_directories(tmp / "outside");
  testutil::WriteFile(target / (std::string(kRestoreMarkPrefix) + "planted"), "../outside");

  MakeProject({"A"});
  // The set has the same file name as the child's, so this restore computes the very folder name
  // the killed one left behind.
  auto built = Set("Line7_A_20250114_093012_PC-07_0198abcd_ok", kRun1, "Line7", "p1", "A");
  auto [imp, ist] = app.History().SyncArchiveHistory(ctx, "Line7", {});
  ASSERT_TRUE(ist) << ist.error().Text();
  auto [rep, st] = app.History().RestoreArchive(ctx, kRun1, target.string());
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_EQ(rep.result.target, (target / name).string()) << "the dead restore's folder was taken away";
  EXPECT_EQ(rep.result.files, 2);
  std::set<std::string> left;
  for (auto& e : fs::directory_iterator(target)) {
    // The dead restore's staging folder goes once it is old enough (the engine's own sweep).
    if (!e.is_directory() || !e.path().filename().string().starts_with(".")) left.insert(e.path().filename().string());
  }
  EXPECT_THAT(left, ElementsAre(std::string(kRestoreMarkPrefix) + "live", name, "live"));
  EXPECT_TRUE(fs::is_directory(tmp / "outside"));
}

TEST_F(History, TheThousandFirstRestoreNameFails) {
  domain::ArchiveRun run;
  run.archive_path = "/a/Set_20250101_000000_x.zip";
  const fs::path target = tmp / "full";
  fs::create_directories(target / "20250101_000000_x");
  // The plain name and the suffixes 2 to 1000 make 1 + 999 = 1000 taken names, all that are tried.
  for (int n = 2; n <= 1000; ++n) fs::create_directories(target / fmt::format("20250101_000000_x_{}", n));
  auto r = restoreTargetFor(target.string(), Time::Now(), run);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "restore: не удалось подобрать имя папки");
  // Freeing the last name shows that the limit includes 1000 itself.
  fs::remove(target / "20250101_000000_x_1000");
  auto last = restoreTargetFor(target.string(), Time::Now(), run);
  ASSERT_TRUE(last) << last.error().Text();
  EXPECT_EQ(last->path, target / "20250101_000000_x_1000");
}

TEST_F(History, ListAndDeleteRecords) {
  MakeProject({"A"});
  AddProject("p2", "Other", "m1", (tmp / "other").string());
  auto own = Set("own", kRun1, "Line7", "p1", "A");
  auto [imp, ist] = app.History().SyncArchiveHistory(ctx, "Line7", {});
  ASSERT_TRUE(ist);
  // A failed run of an older version that names another run's manifest.
  domain::ArchiveRun stale = RunOf(kRun2, "failed", own);
  // An hour ahead puts this run first in the list, without relying on two times taken close
  // together.
  stale.created_at = Time::Now().Add(std::chrono::hours(1));
  ASSERT_TRUE(store->RecordArchiveRun(ctx, stale));

  auto list = app.History().ListArchives(ctx, "Line7", 0);
  ASSERT_TRUE(list) << list.error().Text();
  ASSERT_THAT(*list, SizeIs(2));
  EXPECT_EQ((*list)[0].run_id, kRun2);  // newest first

  // Another project's run through this project: refused, nothing removed.
  auto across = app.History().DeleteArchiveRecord(ctx, "Other", kRun1);
  ASSERT_FALSE(across);
  // The message is the one for an unknown run, so the answer doesn't reveal that the run belongs
  // to another project.
  EXPECT_EQ(across.error().Text(), "архив \"" + std::string(kRun1) + "\" не найден");
  EXPECT_TRUE(fs::exists(own.manifest_path));

  // The stale row goes; the manifest, which is the other run's, stays.
  ASSERT_TRUE(app.History().DeleteArchiveRecord(ctx, "Line7", kRun2));
  EXPECT_TRUE(fs::exists(own.manifest_path));
  EXPECT_FALSE(*store->ArchiveRunByID(ctx, kRun2));

  auto details = app.History().ArchiveManifest(ctx, kRun1);
  ASSERT_TRUE(details) << details.error().Text();
  EXPECT_EQ(details->run_id, kRun1);

  // The run's own manifest goes with its row; the archive stays.
  ASSERT_TRUE(app.History().DeleteArchiveRecord(ctx, "Line7", kRun1));
  EXPECT_FALSE(fs::exists(own.manifest_path));
  EXPECT_TRUE(fs::exists(own.archive_path));
  EXPECT_THAT(*app.History().ListArchives(ctx, "Line7", 0), IsEmpty());
  auto gone = app.History().ArchiveManifest(ctx, kRun1);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Text(), "запуск архивации \"" + std::string(kRun1) + "\" не найден");
  auto missing = app.History().DeleteArchiveRecord(ctx, "Line7", kRun1);
  ASSERT_FALSE(missing);
  // Deleting twice is an error and not a silent success.
  EXPECT_EQ(missing.error().Text(), "архив \"" + std::string(kRun1) + "\" не найден");
}

TEST_F(History, DeleteRecordWhoseManifestIsGoneOrALink) {
  MakeProject({"A"});
  auto own = Set("own", kRun1, "Line7", "p1", "A");
  auto [imp, ist] = app.History().SyncArchiveHistory(ctx, "Line7", {});
  ASSERT_TRUE(ist);
  const fs::path real = own.manifest_path;
  const fs::path moved = tmp / "elsewhere.manifest.json";
  fs::rename(real, moved);
  // The manifest's path now holds a link to the moved file. Deleting the record must leave both,
  // since a link is not the run's own document.
  fs::create_symlink(moved, real);
  ASSERT_TRUE(app.History().DeleteArchiveRecord(ctx, "Line7", kRun1));
  EXPECT_TRUE(fs::is_symlink(real));
  EXPECT_TRUE(fs::exists(moved));

  // A row whose manifest is already gone goes too.
  Set("second", kRun2, "Line7", "p1", "A");
  auto [imp2, ist2] = app.History().SyncArchiveHistory(ctx, "Line7", {});
  ASSERT_TRUE(ist2);
  // Only the new set is imported: the first archive is still in the folder, but with a link for a
  // manifest it doesn't come back as a run.
  ASSERT_EQ(imp2.imported, 1);
  // The row is read before the deletion because its paths are needed afterwards.
  auto r = store->ArchiveRunByID(ctx, kRun2);
  fs::remove((*r)->manifest_path);
  ASSERT_TRUE(app.History().DeleteArchiveRecord(ctx, "Line7", kRun2));
  EXPECT_TRUE(fs::exists((*r)->archive_path));
}

}  // namespace
}  // namespace zandoric::app
