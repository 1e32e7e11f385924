/*
 * Checks the session adapters against a real catalogue and real folders on disk, apart from the
 * folder lookup, which is tested on plain values. The fixture supplies the project, the workspace
 * path ws and the open session; a test builds a Services on it, calls a method as the window
 * would, and then reads the result back through the core or after Reopen. The OpenSession tests
 * use database files of their own, most of them prepared by writeCatalogue. Expected texts are
 * spelled out, so a change of wording in the status texts shows up here.
 */
#include "shellwindow/services.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "fsops/restore.h"
#include "shellwindow/state.h"
#include "shellwindow/status_texts.h"
#include "shellwindow/testutil/session_fixture.h"
#include "testing/testutil.h"

namespace zandoric::shellwindow {
namespace {

namespace fs = std::filesystem;
using testlib::SessionFixture;

using ServicesTest = SessionFixture;

// A catalogue at db with one project bound on one machine, closed again.
void writeCatalogue(const fs::path& db, const std::string& title, const std::string& machine, const std::string& path) {
  // A failed ASSERT leaves this helper but not the test that called it, so the calling test runs
  // on and may then report further failures.
  const Context ctx = Context::Background();
  fs::create_directories(db.parent_path());
  auto s = store::Store::Open(ctx, db);
  ASSERT_TRUE(s) << s.error().Text();
  domain::Project p;
  p.id = "p-" + title;
  p.title = title;
  p.status = "act";
  p.created_at = Time::Now();
  p.updated_at = p.created_at;
  // The project is bound to this one machine name. Opening it under another name finds the project
  // but no path.
  domain::ProjectLocation loc{p.id, machine, path, true, p.created_at};
  ASSERT_TRUE((*s)->CreateProject(ctx, p, loc, {}, {}));
  // Closed before returning, so that OpenSession opens the file by itself, as at a program start.
  ASSERT_TRUE((*s)->Close());
}

// Ids are derived from the paths as written, before any cleaning, so an expected id tells exactly
// which entry was chosen: "Nested/./Deep/" gives "f-Nested/./Deep/".
std::vector<domain::ProjectFolder> foldersOf(const std::vector<std::string>& rels) {
  std::vector<domain::ProjectFolder> out;
  for (const std::string& r : rels) {
    domain::ProjectFolder f;
    f.id = "f-" + r;
    f.rel_path = r;
    out.push_back(f);
  }
  return out;
}

TEST(FolderForTabTest, LongestFolderWinsComparedByteForByte) {
  // The outer PROJ_A stands before PROJ_A/Sub, so taking the first match would fail. "proj_a"
  // differs in letter case alone, and "Nested/./Deep/" matches only after cleaning.
  const auto folders = foldersOf({"PROJ_A", "PROJ_A/Sub", "proj_a", "a\\b", "Nested/./Deep/", "B"});
  struct Case {
    std::string tab;
    std::string want;  // folder id, empty for none
  } cases[] = {
      {"/ws/PROJ_A", "f-PROJ_A"},
      {"/ws/PROJ_A/x/y", "f-PROJ_A"},
      {"/ws/PROJ_A/Sub", "f-PROJ_A/Sub"},  // the inner folder, whatever the order
      {"/ws/PROJ_A/Sub/z", "f-PROJ_A/Sub"},
      {"/ws/PROJ_A/sub", "f-PROJ_A"},  // letter case counts
      {"/ws/proj_a/q", "f-proj_a"},
      {"/ws/PROJ_AB", ""},  // a longer name is not inside
      {"/ws/a\\b/c", "f-a\\b"},
      {"/ws/a", ""},
      {"/ws/PROJ_A/../proj_a//x/", "f-proj_a"},
      {"/ws/Nested/Deep/x", "f-Nested/./Deep/"},
      {"/ws", ""},
      {"/elsewhere/PROJ_A", ""},
  };
  for (const Case& c : cases) {
    std::optional<domain::ProjectFolder> f = FolderForTab(folders, "/ws", c.tab);
    EXPECT_EQ(f ? f->id : "", c.want) << c.tab;
  }
  // On equal length the earlier folder stays.
  auto twins = foldersOf({"B", "./B"});
  // "B" and "./B" both clean to "/ws/B", five characters each, and the lookup replaces its choice
  // only for a longer path. The new id makes the two easy to tell apart.
  twins[1].id = "second";
  EXPECT_EQ(FolderForTab(twins, "/ws", "/ws/B/x")->id, "f-B");
}

TEST_F(ServicesTest, TheWorkspaceTabAndOutsideTabsAreRefusedWithoutARun) {
  MakeProject({"PROJ_A"});
  Services svc(*session, Logger::Discard(), ctx);
  int progress_calls = 0;
  auto count = [&](const ArchiveProgress&) { ++progress_calls; };
  // The first two are the workspace itself, with and without a trailing slash; "loose" lies in the
  // workspace but in no project folder; the last two lie outside it.
  for (const std::string& tab : {ws, ws + "/", ws + "/loose", tmp.path().string(), std::string("/elsewhere")}) {
    Result<std::string> r = svc.ArchiveTab(ctx, tab, {}, count);
    ASSERT_FALSE(r) << tab;
    EXPECT_EQ(r.error().Text(), "вкладка не входит в папку проекта");
  }
  // The refusal comes before the core is called, so there is neither progress nor a row in the run
  // history.
  EXPECT_EQ(progress_calls, 0);
  auto runs = session->catalogue->App().History().ListArchives(ctx, "p1", 50);
  ASSERT_TRUE(runs);
  EXPECT_TRUE(runs->empty());
  // The preview makes the same folder lookup, so the workspace tab is refused there too.
  Result<std::string> preview = svc.PreviewExclusions(ctx, ws, {});
  ASSERT_FALSE(preview);
  EXPECT_EQ(preview.error().Text(), "вкладка не входит в папку проекта");
}

TEST_F(ServicesTest, ASubFolderTabArchivesThatSubFolderAndRestoresIt) {
  MakeProject({"PROJ_A", "B"});
  Services svc(*session, Logger::Discard(), ctx);
  std::vector<ArchiveProgress> seen;
  ArchiveSettings settings;
  settings.Level = "fast";
  // The tab is one level below the project folder. The archive takes its name and its single file
  // from "sub", while the run is recorded under PROJ_A.
  Result<std::string> r =
      svc.ArchiveTab(ctx, ws + "/PROJ_A/sub", settings, [&](const ArchiveProgress& p) { seen.push_back(p); });
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_TRUE(r->starts_with("Архив: sub_")) << *r;
  EXPECT_TRUE(r->ends_with(".zip — файлов 1, 0.0 МБ")) << *r;
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(seen.back().Text.starts_with("Архивация: файлов ")) << seen.back().Text;
  // The last report has to reach 100, or the window's progress bar would stop short after a
  // finished archive.
  EXPECT_EQ(seen.back().Percent, 100);

  auto runs = session->catalogue->App().History().ListArchives(ctx, "p1", 50);
  ASSERT_TRUE(runs);
  ASSERT_EQ(runs->size(), 1u);
  EXPECT_EQ((*runs)[0].project_folder_id, "f-PROJ_A");
  EXPECT_EQ((*runs)[0].level, "fast");
  // unzip -t reads every entry and checks its CRC without extracting, so exit code 0 shows that
  // the file is a readable archive and not just present.
  EXPECT_EQ(testutil::RunProcess({"unzip", "-tq", (*runs)[0].archive_path}).exit_code, 0);

  // The list is per project: the tab argument is ignored, so passing the workspace, which could
  // not be archived itself, still returns the run.
  Result<std::vector<ArchiveRunInfo>> list = svc.ArchiveRuns(ctx, ws);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].Archive, fs::path((*runs)[0].archive_path).filename().string());

  std::vector<RestoreProgress> restored;
  const fs::path target = tmp / "restored";
  fs::create_directories(target);
  // The run is named by its id here; the test with a missing part leaves the id empty and gets the
  // first successful run.
  Result<std::string> back = svc.RestoreTab(
      ctx, ws, target.string(), [&](const RestoreProgress& p) { restored.push_back(p); }, false, (*runs)[0].run_id);
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(*back, "Распаковано: файлов 1, 0 КБ");  // the archive's size: a few bytes
  ASSERT_FALSE(restored.empty());
  EXPECT_TRUE(restored.back().Text.starts_with("Распаковка: ")) << restored.back().Text;
}

// A backslash is a name character: the folder "a\b" is matched and archived as it is named.
TEST_F(ServicesTest, AFolderNamedWithABackslashArchivesItsSubFolder) {
  // The folder "a" is there as a trap: if the backslash were taken for a separator, the tab would
  // fall into "a" instead.
  MakeProject({"a\\b", "a"});
  Services svc(*session, Logger::Discard(), ctx);
  Result<std::string> r = svc.ArchiveTab(ctx, ws + "/a\\b/sub", {}, {});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_TRUE(r->starts_with("Архив: sub_")) << *r;
  auto runs = session->catalogue->App().History().ListArchives(ctx, "p1", 50);
  ASSERT_TRUE(runs);
  ASSERT_EQ(runs->size(), 1u);
  EXPECT_EQ((*runs)[0].project_folder_id, "f-a\\b");
}

TEST_F(ServicesTest, APreviewCoversTheWholeProjectFolder) {
  MakeProject({"PROJ_A"});
  testutil::WriteFile(fs::path(ws) / "PROJ_A" / "sub" / "x.tmp", "t");
  // top.bak lies beside "sub", not in it, so a preview limited to the tab's own directory could
  // not take it into account.
  testutil::WriteFile(fs::path(ws) / "PROJ_A" / "top.bak", "t");
  Services svc(*session, Logger::Discard(), ctx);
  Result<std::string> all = svc.PreviewExclusions(ctx, ws + "/PROJ_A/sub", {});
  ASSERT_TRUE(all) << all.error().Text();
  Result<std::string> top = svc.PreviewExclusions(ctx, ws + "/PROJ_A", {});
  ASSERT_TRUE(top);
  EXPECT_EQ(*all, *top);
  // The same question put straight to the core with the whole folder as the source. Equal texts
  // show that the adapter widened the tab to its folder.
  auto direct = session->catalogue->App().Archives().PreviewArchiveExclusions(ctx, "p1", [] {
    app::ArchiveOptions o;
    o.FolderIDs = {"f-PROJ_A"};
    o.SourcePath = "PROJ_A";
    return o;
  }());
  ASSERT_TRUE(direct);
  EXPECT_EQ(*all, ExclusionText(*direct));
}

TEST_F(ServicesTest, TwentyFiveSuccessfulRunsOfferTheNewestTwenty) {
  MakeProject({"PROJ_A"});
  // Runs 5, 11, 17, 23 and 29 fail, which leaves 25 of 30. The last argument sets the place in the
  // list, with 0 first, so the twentieth success is r122 and the later ones are cut off.
  for (int i = 0; i < 30; ++i) {
    AddRun("r" + std::to_string(100 + i), i % 6 == 5 ? "failed" : "ok", i);
  }
  Services svc(*session, Logger::Discard(), ctx);
  Result<std::vector<ArchiveRunInfo>> list = svc.ArchiveRuns(ctx, "");
  ASSERT_TRUE(list) << list.error().Text();
  ASSERT_EQ(list->size(), 20u);
  EXPECT_EQ((*list)[0].RunID, "r100");
  EXPECT_EQ((*list)[0].Note, "note r100");
  EXPECT_EQ((*list)[0].Archive, "r100.zip");
  EXPECT_EQ((*list)[4].RunID, "r104");
  EXPECT_EQ((*list)[5].RunID, "r106");  // r105 failed
  EXPECT_TRUE((*list)[0].Label.ends_with(" · 2 файлов · 4 КБ")) << (*list)[0].Label;
}

TEST_F(ServicesTest, ARunBeyondTheNewestHundredIsNotFound) {
  MakeProject({"PROJ_A"});
  // r1000 to r1100 are 101 runs, one more than the restore search reads, so r1100 falls out even
  // before the failed run is added.
  for (int i = 0; i < 101; ++i) AddRun("r" + std::to_string(1000 + i), "ok", i);
  // The negative value puts this run ahead of the others, so it is within the search and is passed
  // over for its status alone.
  AddRun("bad", "failed", -5);
  Services svc(*session, Logger::Discard(), ctx);
  // Three different causes, one error: too far down the list, not successful, and not there at
  // all.
  for (const char* id : {"r1100", "bad", "nope"}) {
    Result<std::string> r = svc.RestoreTab(ctx, ws, (tmp / "t").string(), {}, false, id);
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error().Text(), "успешный архив проекта не найден");
  }
}

TEST_F(ServicesTest, AMissingPartIsAPartialRestoreUnlessAllowed) {
  MakeProject({"PROJ_A"});
  std::string big(400 * 1024, '\0');
  // Gives the file varied contents instead of one repeated byte.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
  testutil::WriteFile(fs::path(ws) / "PROJ_A" / "big.bin", big);
  Services svc(*session, Logger::Discard(), ctx);
  ArchiveSettings settings;
  settings.Level = "store";
  // 400 KiB of data against a part size of 128 KiB cannot fit in one part, so the set has to be
  // split.
  settings.PartSize = 128 * 1024;
  Result<std::string> r = svc.ArchiveTab(ctx, ws + "/PROJ_A", settings, {});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_TRUE(r->starts_with("Архив: ")) << *r;
  EXPECT_NE(r->find(" — частей "), std::string::npos) << *r;
  auto runs = session->catalogue->App().History().ListArchives(ctx, "p1", 50);
  ASSERT_TRUE(runs);
  ASSERT_EQ(runs->size(), 1u);
  ASSERT_GE((*runs)[0].parts, 2);
  // Remove the second part of the set.
  const fs::path dir = fs::path((*runs)[0].manifest_path).parent_path();
  std::vector<fs::path> parts;
  for (const auto& e : fs::directory_iterator(dir)) {
    // Leaves out the JSON manifest in the same directory and keeps the files with ".z" in their
    // names.
    if (e.path().extension() != ".json" && e.path().filename().string().find(".z") != std::string::npos) {
      parts.push_back(e.path());
    }
  }
  ASSERT_GE(parts.size(), 2u);
  // directory_iterator promises no order, so without sorting the removed part could differ from
  // run to run.
  std::sort(parts.begin(), parts.end());
  // The first name in sorted order goes; ".z01", for instance, sorts before ".zip". The partial
  // restore below reports part 1 as the absent one.
  fs::remove(parts[0]);

  const fs::path target = tmp / "out";
  fs::create_directories(target);
  Result<std::string> off = svc.RestoreTab(ctx, ws, target.string(), {}, false, "");
  ASSERT_FALSE(off);
  // One error answers to both kinds: the window's, which lets it ask about a partial restore, and
  // the file layer's, which names the cause.
  EXPECT_TRUE(IsError(off.error(), kErrPartialRestore)) << off.error().Text();
  EXPECT_TRUE(IsError(off.error(), fsops::kErrMissingPart));
  EXPECT_TRUE(off.error().Text().starts_with("restore: missing parts: ")) << off.error().Text();
  // The same call with allow_partial set succeeds on the same damaged set, and the summary itself
  // says what is absent.
  Result<std::string> on = svc.RestoreTab(ctx, ws, target.string(), {}, true, "");
  ASSERT_TRUE(on) << on.error().Text();
  EXPECT_TRUE(on->starts_with("Распаковано: частей 1/2, файлов 2, ")) << *on;
  EXPECT_NE(on->find(" · часть 1 отсутствует"), std::string::npos) << *on;
}

TEST_F(ServicesTest, SavesReachTheCatalogueAndComeBack) {
  MakeProject({"PROJ_A", "B"});
  Services svc(*session, Logger::Discard(), ctx);
  State s;
  s.Bounds = Rect{10, 20, 1210, 820};
  // One tab lies outside the project and has to vanish with its view, so four tabs and four views
  // come back as three. It stands after the active tab, so index 1 still means PROJ_A/sub.
  s.Tabs = {ws + "/B", ws + "/PROJ_A/sub", "/elsewhere", ws};
  s.ActiveTab = 1;
  s.Views = {{4, 32, {{"B725F130-47EF-101A-A5F1-02608C9EEBAC-10", 240}}, {}}, {1, 16, {}, {{"X-1", true}}}, {}, {}};
  s.PathViews = {{"proj_a/sub", {6, 96, {}, {}}}, {"/elsewhere", {2, 0, {}, {}}}};
  svc.SaveLiveWindow(s);
  Reopen();
  const domain::WindowState& w = session->res.window;
  EXPECT_FALSE(session->res.is_new);
  EXPECT_EQ(w.bounds, (domain::Bounds{10, 20, 1210, 820}));
  // Tabs are stored relative to the project path, and the workspace itself becomes ".".
  EXPECT_EQ(w.tabs, (domain::StringList{"B", "PROJ_A/sub", "."}));
  EXPECT_EQ(w.active_tab, 1);
  // A live save leaves no closing time; SaveWindow at the end of the test sets one.
  EXPECT_FALSE(w.closed_at.has_value());
  ASSERT_TRUE(w.views.has_value());
  ASSERT_EQ(w.views->size(), 3u);
  EXPECT_EQ((*w.views)[0].columns[0].id, "B725F130-47EF-101A-A5F1-02608C9EEBAC-10");

  // What the window is given at the next start.
  Options o = WindowOptions(*session, ctx, Logger::Discard(), "en");
  EXPECT_EQ(o.Title, "Line7 — Zandoric");
  EXPECT_EQ(o.Language, "en");
  EXPECT_EQ(o.Root, ws);
  // The way back: each stored tab is joined to the project path again, and "." turns into the
  // workspace.
  EXPECT_EQ(o.Tabs, (std::vector<std::string>{ws + "/B", ws + "/PROJ_A/sub", ws}));
  EXPECT_EQ(o.ActiveTab, 1);
  EXPECT_EQ(o.Bounds, (Rect{10, 20, 1210, 820}));
  EXPECT_EQ(o.Views[1].Sort[0].ID, "X-1");
  // Views kept by path are not filtered as tabs are: the entry for "/elsewhere" survives although
  // its tab was dropped.
  EXPECT_EQ(o.PathViews.at("/elsewhere").Mode, 2);
  EXPECT_EQ(o.PathViews.at("proj_a/sub").IconSize, 96);

  svc.SaveWindow(s);
  Reopen();
  EXPECT_TRUE(session->res.window.closed_at.has_value());
}

// An interrupt cancels the root context before the close save: the save still happens.
TEST_F(ServicesTest, SavesOutliveACancelledRootContext) {
  MakeProject({"PROJ_A"});
  auto [root, cancel] = WithCancel(ctx);
  cancel();
  Services svc(*session, Logger::Discard(), root);
  State s;
  s.Bounds = Rect{1, 1, 901, 601};
  s.Tabs = {ws + "/PROJ_A"};
  // A save that took the root context as it is would start already cancelled and write nothing.
  svc.SaveWindow(s);
  Reopen();
  EXPECT_EQ(session->res.window.bounds, (domain::Bounds{1, 1, 901, 601}));
  EXPECT_TRUE(session->res.window.closed_at.has_value());
}

TEST_F(ServicesTest, HandEditedTabsAreDroppedOnOpen) {
  MakeProject({"PROJ_A", "B"});
  Services svc(*session, Logger::Discard(), ctx);
  domain::WindowState w = session->res.window;
  // Written straight to the store, past the snapshot that would have filtered the tabs. "../x" and
  // "/etc" lead out of the project, and "gone" names a folder that was never made.
  w.tabs = domain::StringList{"../x", "/etc", "B", "gone", "PROJ_A"};
  w.active_tab = 4;
  ASSERT_TRUE(session->catalogue->Store().SaveWindowState(ctx, w));
  Reopen();
  Options o = WindowOptions(*session, ctx, Logger::Discard(), "ru");
  EXPECT_EQ(o.Tabs, (std::vector<std::string>{ws + "/B", ws + "/PROJ_A"}));
  // The active tab was PROJ_A at index 4; with three tabs dropped before it, it is at index 1.
  // WindowOptions copies the index as it finds it, so the reopened session already holds the new
  // one.
  EXPECT_EQ(o.ActiveTab, 1);
}

TEST_F(ServicesTest, OpenSessionRefusesAProjectBoundOnlyElsewhere) {
  const fs::path db = tmp / "data" / "Zandoric" / "zandoric.db";
  writeCatalogue(db, "Remote", "other-machine", "/srv/remote");
  // The project is found by its title, but its path belongs to another machine, so the refusal
  // comes from the path check after OpenProject.
  auto r = OpenSession(ctx, db, "m-here", "", "Remote", Logger::Discard());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "project path is not set for this machine");
  // Opens the same database right after the failed attempt, which has closed its catalogue. This
  // time OpenProject itself fails, with an error of its own.
  auto missing = OpenSession(ctx, db, "m-here", "", "nothing", Logger::Discard());
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().Text().find("не найден"), std::string::npos) << missing.error().Text();
}

TEST_F(ServicesTest, OpenSessionOpensAProjectOfThisMachine) {
  const fs::path db = tmp / "fresh" / "z.db";
  const std::string here = (tmp / "Here").string();
  // The project's directory has to exist on disk, since the options built below are expected to
  // contain at least one tab.
  fs::create_directories(here + "/PROJ_A");
  writeCatalogue(db, "Here", "m-here", here);
  auto r = OpenSession(ctx, db, "m-here", "desk", "Here", Logger::Discard());
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ((*r)->res.path, here);
  // The machine name passed to OpenSession ends up as the core's machine id, which decides whose
  // project path is used.
  EXPECT_EQ((*r)->catalogue->App().Core().MachineID, "m-here");
  EXPECT_EQ((*r)->alias, "desk");
  Options o = WindowOptions(**r, ctx, Logger::Discard(), "ru");
  EXPECT_FALSE(o.Tabs.empty());
  (*r)->Close(Logger::Discard());
  // Close drops the catalogue but not the Session, so the pointer can still be read and has to be
  // null.
  EXPECT_EQ((*r)->catalogue, nullptr);
}

TEST_F(ServicesTest, OpenSessionReportsAnUncreatableFolder) {
  // An ordinary file stands where a directory is needed, so nothing can be created beneath it,
  // whatever rights the test runs with.
  testutil::WriteFile(tmp / "file", "x");
  auto r = OpenSession(ctx, tmp / "file" / "sub" / "z.db", "m", "", "x", Logger::Discard());
  ASSERT_FALSE(r);
  // This fails in the first step, before there is a catalogue to close, and the text comes through
  // unchanged.
  EXPECT_TRUE(r.error().Text().starts_with("create db dir: ")) << r.error().Text();
}

}  // namespace
}  // namespace zandoric::shellwindow
