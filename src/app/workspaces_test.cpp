/*
 * Runs the project operations through the app object on a temporary folder tree and checks both
 * the returned values and the rows left in the store. Fixtures build the tree first and then
 * register it, because adding a workspace needs an existing folder; later calls refer to the
 * project by the id kept from that step or by its title. The first group covers trash and ignore
 * policies, the rest covers adding, settings, deletion and rebinding. Several failure tests end by
 * reading the store again, to show that a refused call wrote nothing.
 */
#include "app/internal/workspaces.h"
#include "app/workspaces.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <functional>

#include "app/app.h"
#include "app/testutil/workspace_fixture.h"
#include "base/json.h"
#include "base/unicode.h"
#include "fsops/mask.h"

namespace zandoric::app {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using wstest::WorkspaceAppTest;
using StringList = std::vector<std::string>;

// Starts each policy test with one registered workspace, whose title is its folder name Work, so
// both that title and id resolve to the same project.
class PolicyTest : public WorkspaceAppTest {
 protected:
  void SetUp() override {
    // The base set-up comes first because tmp and app are used right after it, and the folder must
    // exist before Add.
    WorkspaceAppTest::SetUp();
    Dir("Work/PROJ_Line_V1");
    id = Add(tmp / "Work").project.id;
  }
  std::string id;
};

TEST_F(PolicyTest, SetProjectPolicyCleansStoresAndReadsBack) {
  domain::ProjectPolicy in;
  // Masks are split at semicolons and repeats are dropped without regard to case: three masks come
  // in, *.BAK repeats *.bak, and two stay in their first order.
  in.trash_patterns = StringList{"*.bak;*.tmp", "*.BAK"};
  // A comma also separates masks; blanks around the name are trimmed, and the empty pieces after
  // the comma and from the second entry vanish.
  in.trash_exclude = StringList{" keep.bak ,", ""};
  in.updated_at = Time::FromUnix(1700000000);
  auto got = app.Projects().SetProjectPolicy(ctx, "Work", in);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->trash_patterns, (StringList{"*.bak", "*.tmp"}));
  EXPECT_EQ(got->trash_exclude, (StringList{"keep.bak"}));
  // The fallback value tells an unset list from an empty one: a list the caller left out must come
  // back present and empty.
  EXPECT_EQ(got->ignore_patterns.value_or(StringList{"absent"}), StringList{});
  EXPECT_FALSE(got->updated_at.IsZero());
  auto again = app.Projects().ProjectPolicy(ctx, id);
  ASSERT_TRUE(again);
  // Compares the policy as a whole, so the setter's answer has to match what a later read gives.
  EXPECT_EQ(*again, *got);
}

TEST_F(PolicyTest, MalformedMaskStoresNothing) {
  domain::ProjectPolicy first;
  first.trash_patterns = StringList{"*.old"};
  ASSERT_TRUE(app.Projects().SetProjectPolicy(ctx, id, first));
  // One round for each list, reached through a member pointer, so a check that skipped one of the
  // three would show up.
  for (auto list : {&domain::ProjectPolicy::trash_patterns, &domain::ProjectPolicy::trash_exclude,
                    &domain::ProjectPolicy::ignore_patterns}) {
    domain::ProjectPolicy bad;
    // The unclosed bracket fails the list although the mask before it is valid; one bad mask
    // refuses the entire policy.
    bad.*list = StringList{"*.ok", "[a-"};
    auto got = app.Projects().SetProjectPolicy(ctx, id, bad);
    ASSERT_FALSE(got);
    EXPECT_TRUE(IsError(got.error(), fsops::kErrBadPattern)) << got.error().Text();
  }
  auto stored = app.Projects().ProjectPolicy(ctx, id);
  ASSERT_TRUE(stored);
  // In the exclude and ignore rounds trash_patterns was unset, so a partial write there would have
  // replaced *.old.
  EXPECT_EQ(stored->trash_patterns, StringList{"*.old"});
}

TEST_F(PolicyTest, UnknownReferenceIsNotFound) {
  auto got = app.Projects().SetProjectPolicy(ctx, "D:\\X", {});
  ASSERT_FALSE(got);
  // The message quotes the reference with its backslash escaped: D:\X is shown as D:\\X.
  EXPECT_EQ(got.error().Text(), "проект \"D:\\\\X\" не найден");
  auto read = app.Projects().ProjectPolicy(ctx, "nobody");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().Text(), "проект \"nobody\" не найден");
}

// Stored trash patterns and exclusions are taken together or not at all: a template or own
// exclusions in the request keep both out, while the ignore list is decided separately.
TEST_F(PolicyTest, WithProjectPolicyFillsOnlyWhatTheRequestLacks) {
  domain::ProjectPolicy p;
  p.trash_patterns = StringList{"*.bak"};
  p.trash_exclude = StringList{"keep*"};
  p.ignore_patterns = StringList{"*.log"};
  ASSERT_TRUE(app.Projects().SetProjectPolicy(ctx, id, p));

  struct Case {
    const char* name;
    ArchiveOptions in;
    StringList trash, exclude, ignore;
  };
  ArchiveOptions templ;
  templ.TrashTemplate = "tpl-1";
  ArchiveOptions blank_templ;
  blank_templ.TrashTemplate = "  ";
  ArchiveOptions excl_only;
  // Cleaned to x and y: the first entry is split at the semicolon and X repeats x. The stored
  // *.bak is not added beside them.
  excl_only.TrashExclude = {"x;y", "X"};
  ArchiveOptions ignore_only;
  ignore_only.IgnorePatterns = {"*.tmp"};
  Case cases[] = {
      {"empty request takes everything", {}, {"*.bak"}, {"keep*"}, {"*.log"}},
      {"a template fills only the ignore list", templ, {}, {}, {"*.log"}},
      {"a blank template counts as none", blank_templ, {"*.bak"}, {"keep*"}, {"*.log"}},
      {"own excludes keep the trash lists", excl_only, {}, {"x", "y"}, {"*.log"}},
      {"own ignore list stays", ignore_only, {"*.bak"}, {"keep*"}, {"*.tmp"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = withProjectPolicy(app.Core(), ctx, id, c.in);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->TrashPatterns, c.trash);
    EXPECT_EQ(got->TrashExclude, c.exclude);
    EXPECT_EQ(got->IgnorePatterns, c.ignore);
    // The template is handed back as given, even the blank one that was ignored when choosing the
    // lists.
    EXPECT_EQ(got->TrashTemplate, c.in.TrashTemplate);
  }
}

TEST_F(PolicyTest, WithProjectPolicyLeavesACompleteRequestAlone) {
  ArchiveOptions full;
  // Cleaning would split this into two masks and reduce them to one *.tmp; getting the single
  // string back shows that it was not touched.
  full.IgnorePatterns = {"*.tmp; *.TMP"};
  // Own trash patterns settle the trash side and the ignore list above settles the other, so
  // nothing is left to fill from the store.
  full.TrashPatterns = {"*.bak"};
  full.Note = "n";
  // No catalogue read is needed, so even an unknown project is no error; nothing is cleaned.
  auto got = withProjectPolicy(app.Core(), ctx, "no-such-project", full);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->IgnorePatterns, StringList{"*.tmp; *.TMP"});
  EXPECT_EQ(got->Note, "n");
}

TEST(ValidateTrashMasks, CleansThenChecksPatternsFirst) {
  // The blank entry is removed before the check, so it does not count as a malformed mask.
  EXPECT_TRUE(Projects::ValidateTrashMasks({"*.bak;*.tmp", " "}, {"keep?.bak"}));
  // Splitting at the comma leaves ok and [z-a, and the second has no closing bracket.
  auto bad_pattern = Projects::ValidateTrashMasks({"ok, [z-a"}, {"[also-bad"});
  ASSERT_FALSE(bad_pattern);
  EXPECT_TRUE(IsError(bad_pattern.error(), fsops::kErrBadPattern));
  // The patterns pass here, so the error can only come from the exclusions, where *.x;[ yields a
  // lone bracket.
  auto bad_exclude = Projects::ValidateTrashMasks({"*.bak"}, {"*.x;["});
  ASSERT_FALSE(bad_exclude);
  EXPECT_THAT(bad_exclude.error().Text(), HasSubstr("syntax error in pattern"));
}

}  // namespace
}  // namespace zandoric::app

namespace zandoric::app {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using wstest::WorkspaceAppTest;
using StringList = std::vector<std::string>;

// A clean workspace: two versioned project folders with tool files, an archive folder and one
// folder that is neither.
class AddWorkspaceTest : public WorkspaceAppTest {
 protected:
  // The .git folder turns up later neither among the project folders nor among the excluded ones,
  // so the scan counts two of each.
  void SetUp() override {
    WorkspaceAppTest::SetUp();
    File("Work/PROJ_Line_V1/main.sln");
    File("Work/PROJ_Line_V2/plc/main.tsproj");
    File("Work/0_bk_Work/PROJ_Line_V1_20240101_101010.zip");
    Dir("Work/Manuals");
    Dir("Work/.git");
  }
};

TEST_F(AddWorkspaceTest, StoresProjectFoldersLayoutAndSummary) {
  // The added slash must not reach the stored path, which is compared with the plain form below.
  auto ws = app.Projects().AddWorkspace(ctx, (tmp / "Work").string() + "/");
  ASSERT_TRUE(ws) << ws.error().Text();
  std::string path = (tmp / "Work").string();
  EXPECT_EQ(ws->path, path);
  EXPECT_EQ(ws->project.title, "Work");
  EXPECT_EQ(ws->project.folder_profile, "auto");
  EXPECT_EQ(ws->project.status, "dev");

  ASSERT_EQ(ws->folders.size(), 2u);
  // The newer version comes first, so V2 precedes V1; the version itself is given with two digits,
  // V2 becoming V02.
  EXPECT_EQ(ws->folders[0].rel_path, "PROJ_Line_V2");
  EXPECT_EQ(ws->folders[0].version, "V02");
  // The marker lies in the plc subfolder and is reported by file name alone.
  EXPECT_EQ(ws->folders[0].markers, StringList{"main.tsproj"});
  EXPECT_EQ(ws->folders[0].state, "active");
  EXPECT_TRUE(ws->folders[0].archive_selected);
  EXPECT_EQ(ws->folders[1].rel_path, "PROJ_Line_V1");

  // Two project folders share one layout entry: the pattern PROJ_* covers both, so the entry has
  // no path of its own. The backup folder gets a separate entry with its real path.
  ASSERT_EQ(ws->layout.size(), 2u);
  EXPECT_EQ(ws->layout[0].role, "project");
  EXPECT_EQ(ws->layout[0].pattern, "PROJ_*");
  EXPECT_EQ(ws->layout[0].rel_path, "");
  EXPECT_EQ(ws->layout[0].label, "Проект");
  EXPECT_EQ(ws->layout[1].role, "backup");
  EXPECT_EQ(ws->layout[1].rel_path, "0_bk_Work");
  EXPECT_EQ(ws->layout[1].order, 1);
  EXPECT_TRUE(ws->layout[1].visible);

  ASSERT_TRUE(ws->folder_scan);
  const FolderScan& s = *ws->folder_scan;
  EXPECT_EQ(s.profile, "auto");
  EXPECT_EQ(s.profile_reason, "auto");
  EXPECT_EQ(s.total, 2);
  EXPECT_EQ(s.selected, 2);
  ASSERT_EQ(s.excluded.size(), 2u);
  EXPECT_EQ(s.excluded[0], (FolderScanItem{"Manuals", "no_version", "", {}, true}));
  EXPECT_EQ(s.excluded[1], (FolderScanItem{"0_bk_Work", "backup", "", {}, false}));
  EXPECT_EQ(s.hints, (StringList{"profile_switch", "archive"}));
  // The classification always reminds that changes were not checked; that is no warning.
  EXPECT_TRUE(ws->warnings.empty()) << ws->warnings[0];

  // As stored: the project, its location here, folders and layout.
  EXPECT_EQ(Column("SELECT title || '|' || folder_profile FROM projects"), StringList{"Work|auto"});
  // The path is stored per machine, which is why the lookup below needs the machine id as well.
  EXPECT_EQ(Column("SELECT machine_id || '|' || path FROM project_locations"), StringList{"machine-1|" + path});
  EXPECT_EQ(Count("project_folders"), 2);
  EXPECT_EQ(Count("layout_entries"), 2);
  auto found = store->ProjectByPath(ctx, "machine-1", path);
  // Two levels are checked: the query succeeded, and it found a project.
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->project.id, ws->project.id);

  Json j = ToJson(*ws);
  // The empty version, the empty marker list and the false flag are left out of the JSON, so only
  // name and reason stay.
  EXPECT_EQ(j["folder_scan"]["excluded"][1].dump(), R"({"name":"0_bk_Work","reason":"backup"})");
  EXPECT_FALSE(j.contains("warnings"));
}

TEST_F(AddWorkspaceTest, CleanAddIsJournaledWithoutWarnings) {
  auto j = journal::Journal::Open(tmp / "journal", {"1.0.76", "linux", "PC-1", "machine-1", "test"});
  ASSERT_TRUE(j) << j.error().Text();
  // Core holds a plain pointer while j owns the journal, so the pointer is cleared at the end of
  // the test, before j is destroyed.
  app.Core().Journal = j->get();
  auto ws = Add(tmp / "Work");
  ASSERT_TRUE((*j)->Close());
  std::string text = testutil::ReadFile((*j)->Path());
  auto nl = text.find('\n');
  ASSERT_NE(nl, std::string::npos);
  // The text up to the first newline is a line of its own and is skipped; the event starts after
  // it.
  std::string line = text.substr(nl + 1);
  ASSERT_FALSE(line.empty());
  ASSERT_EQ(line.back(), '\n');
  line.pop_back();
  // With the final newline removed, another one would mean a second event.
  ASSERT_EQ(line.find('\n'), std::string::npos) << "one event";
  auto ev = JsonParse(line);
  ASSERT_TRUE(ev);
  ASSERT_TRUE(ev->contains("time"));
  // The time differs from run to run and would break the exact comparison.
  ev->erase("time");
  // The two excluded are Manuals and 0_bk_Work, the two folders V1 and V2. Key order matters too,
  // as the dump is compared as text.
  EXPECT_EQ(ev->dump(), R"({"kind":"action","machine":"PC-1","action":"project_add","project":"Work",)"
                        R"("project_id":")" +
                            ws.project.id +
                            R"(","result":"ok",)"
                            R"("numbers":{"excluded":2,"folders":2,"warnings":0}})");
  app.Core().Journal = nullptr;
}

TEST_F(AddWorkspaceTest, PassesOtherWarningsOn) {
  Dir("Work/PROJ_Misc");  // no version, no markers
  auto ws = Add(tmp / "Work");
  // The match is on the full list, so the reminder about unchecked changes must not appear beside
  // this warning.
  EXPECT_THAT(ws.warnings, ElementsAre("версия не распознана: PROJ_Misc"));
}

TEST_F(AddWorkspaceTest, BadFoldersFailAndWriteNothing) {
  // A plain file gets the same answer as a missing folder.
  File("file.txt");
  std::string path = (tmp / "Work").string();
  auto first = app.Projects().AddWorkspace(ctx, path);
  ASSERT_TRUE(first);
  struct Case {
    std::string in, message;
  };
  // The last input differs from the stored path only by //./, which normalises away, so it counts
  // as the same folder and the message names the existing id.
  Case cases[] = {
      {(tmp / "Nope").string(), "рабочая папка не найдена: " + (tmp / "Nope").string()},
      {(tmp / "file.txt").string(), "рабочая папка не найдена: " + (tmp / "file.txt").string()},
      {(tmp / "bad\xff").string(), "рабочая папка не найдена: " + (tmp / "bad\xff").string()},
      {path, "рабочая папка \"" + path + "\" уже добавлена (id " + first->project.id + ")"},
      {path + "//./", "рабочая папка \"" + path + "\" уже добавлена (id " + first->project.id + ")"},
  };
  // Creating this folder makes its name, which is not valid UTF-8, the reason for the refusal and
  // not its absence.
  Dir("bad\xff");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = app.Projects().AddWorkspace(ctx, c.in);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), c.message);
  }
  // The counts are those of the first, successful add.
  EXPECT_EQ(Count("projects"), 1);
  EXPECT_EQ(Count("project_folders"), 2);
  EXPECT_EQ(Count("layout_entries"), 2);
}

TEST_F(AddWorkspaceTest, RelativeFolderIsTakenFromTheCurrentDirectory) {
  auto cwd = std::filesystem::current_path();
  // The working directory belongs to the whole process; it is put back before the assertion, so a
  // failed check cannot leave later tests in the temporary tree.
  std::filesystem::current_path(tmp.path());
  auto ws = app.Projects().AddWorkspace(ctx, "Work/../Work");
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(ws) << ws.error().Text();
  EXPECT_EQ(ws->path, (tmp / "Work").string());
}

TEST_F(AddWorkspaceTest, LinkToAFolderKeepsTheLinkPath) {
  std::filesystem::create_directory_symlink(tmp / "Work", tmp / "Link");
  auto ws = Add(tmp / "Link");
  EXPECT_EQ(ws.path, (tmp / "Link").string());
  // The title comes from the link's own name, although the two project folders are found by going
  // through the link to Work.
  EXPECT_EQ(ws.project.title, "Link");
  EXPECT_EQ(ws.folders.size(), 2u);
}

// ---- settings ----

class SettingsTest : public WorkspaceAppTest {
 protected:
  void SetUp() override {
    WorkspaceAppTest::SetUp();
    Dir("Work/PROJ_A");
    id = Add(tmp / "Work").project.id;
  }
  // Takes an SQL expression over the project's row, for example two columns joined with ||. No row
  // gives an empty string, so a deleted project looks the same as an empty column.
  std::string Col(const std::string& col) {
    auto rows = Column("SELECT " + col + " FROM projects WHERE id = '" + id + "'");
    return rows.empty() ? "" : rows[0];
  }
  std::string id;
};

// Bad values are paired with the unknown reference nobody: a message about the value proves that
// its check ran before the lookup, and a good value then gives the not-found message.
TEST_F(SettingsTest, ChecksComeInOrderAndValuesAreCleaned) {
  struct Case {
    const char* name;
    // Kept as a call and not as a result, so each one runs inside the loop under its own trace.
    std::function<std::string()> call;  // the error text, "" on success
    std::string want;
  };
  // Generic because some setters return a Status and others a Result; both convert to bool and
  // carry an error.
  auto text = [](const auto& r) { return r ? std::string() : r.error().Text(); };
  Case cases[] = {
      {"empty level before the lookup", [&] { return text(app.Projects().SetArchiveOptions(ctx, "nobody", "", 0)); },
       "неизвестный уровень сжатия \"\""},
      {"level is trimmed and lower-cased",
       [&] { return text(app.Projects().SetArchiveOptions(ctx, "nobody", " Turbo ", 0)); },
       "неизвестный уровень сжатия \"turbo\""},
      {"negative part size before the lookup",
       [&] { return text(app.Projects().SetArchiveOptions(ctx, "nobody", "max", -1)); },
       "размер части не может быть отрицательным"},
      {"then the reference", [&] { return text(app.Projects().SetArchiveOptions(ctx, "nobody", "max", 0)); },
       "проект \"nobody\" не найден"},
      {"apply to all checks too", [&] { return text(app.Projects().ApplyArchiveOptionsToAll(ctx, "fast", -5)); },
       "размер части не может быть отрицательным"},
      {"relative output folder before the lookup",
       [&] { return text(app.Projects().SetArchiveOutDir(ctx, "nobody", " out ")); },
       "папка архивов должна быть указана полным путём: out"},
      {"mode", [&] { return text(app.Projects().SetArchiveNameMode(ctx, "nobody", "Project")); },
       "неизвестный режим имени архива \"project\""},
      {"status", [&] { return text(app.Projects().SetProjectStatus(ctx, "nobody", "active")); },
       "project: неизвестный статус \"active\""},
      {"status lookup", [&] { return text(app.Projects().SetProjectStatus(ctx, "nobody", "act")); },
       "проект \"nobody\" не найден"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), c.want);
  }
  // None of the refused calls, not even the one aimed at all projects, changed this project's
  // level.
  EXPECT_EQ(Col("archive_level"), "");

  // A part size of zero is accepted, only negative ones are refused; the level is stored trimmed
  // and in lower case.
  ASSERT_TRUE(app.Projects().SetArchiveOptions(ctx, id, "Normal ", 0));
  EXPECT_EQ(Col("archive_level || '|' || archive_part_size"), "normal|0");
  // The count is one because Work is the only project; 1 << 20 is stored as 1048576.
  auto all = app.Projects().ApplyArchiveOptionsToAll(ctx, " MAX", 1 << 20);
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, 1);
  EXPECT_EQ(Col("archive_level || '|' || archive_part_size"), "max|1048576");

  auto st = app.Projects().SetProjectStatus(ctx, "Work", " ACT ");
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_EQ(st->status, "act");
  EXPECT_EQ(Col("status"), "act");

  auto mode = app.Projects().SetArchiveNameMode(ctx, id, " Workspace_Folder");
  ASSERT_TRUE(mode);
  EXPECT_EQ(mode->archive_name_mode, "workspace_folder");
  EXPECT_EQ(Col("archive_name_mode"), "workspace_folder");

  // After trimming, the double slash collapses and x/.. cancels out, leaving /arch/out.
  auto out = app.Projects().SetArchiveOutDir(ctx, id, " /arch//x/../out ");
  ASSERT_TRUE(out);
  EXPECT_EQ(out->archive_out_dir, "/arch/out");
  auto located = store->Project(ctx, id, "machine-1");
  ASSERT_TRUE(located && *located);
  EXPECT_EQ((*located)->project.archive_out_dir, "/arch/out");
  // Blanks alone clear the setting; they are not refused as a relative path.
  auto cleared = app.Projects().SetArchiveOutDir(ctx, id, "   ");
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->archive_out_dir, "");
  located = store->Project(ctx, id, "machine-1");
  EXPECT_EQ((*located)->project.archive_out_dir, "");
}

// Only the catalogue rows go; the workspace on disk stays, and a second delete fails because the
// title no longer resolves.
TEST_F(SettingsTest, DeleteProjectRemovesItsRows) {
  ASSERT_TRUE(app.Projects().DeleteProject(ctx, "Work"));
  EXPECT_EQ(Count("projects"), 0);
  EXPECT_EQ(Count("project_folders"), 0);
  EXPECT_EQ(Count("project_locations"), 0);
  EXPECT_TRUE(std::filesystem::exists(tmp / "Work/PROJ_A"));
  auto again = app.Projects().DeleteProject(ctx, "Work");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Text(), "проект \"Work\" не найден");
}

// ---- rebinding ----

class RebindTest : public WorkspaceAppTest {
 protected:
  // A project at `old_name` with the title `title` and the output folder `out`.
  std::string Make(const std::string& old_name, const std::string& title, const std::string& out) {
    Dir(old_name + "/PROJ_A");
    auto ws = Add(tmp / old_name);
    // The title is written directly so that it can differ from the folder name. Values are pasted
    // into the SQL, so they must not hold a single quote.
    Sql("UPDATE projects SET title = '" + title + "' WHERE id = '" + ws.project.id + "'");
    // The output folder is set after the add, as it needs the new id; an empty one leaves the
    // setting alone.
    if (!out.empty()) {
      EXPECT_TRUE(app.Projects().SetArchiveOutDir(ctx, ws.project.id, out));
    }
    return ws.project.id;
  }
};

TEST_F(RebindTest, OutputFolderMovesOnlyFromInsideTheOldWorkspace) {
  std::string old_ws = (tmp / "line_3").string();
  std::string new_ws = (tmp / "Line-4").string();
  struct Case {
    std::string out, want;
  };
  // The comparison goes by whole path parts: line_3x begins with the text line_3 but lies outside
  // that folder and keeps its path, while line_3/0_bk becomes Line-4/0_bk and the old workspace
  // itself maps to the new one.
  Case cases[] = {
      {old_ws + "/0_bk", new_ws + "/0_bk"},
      {old_ws, new_ws},
      {(tmp / "line_3x/out").string(), (tmp / "line_3x/out").string()},
      {"/elsewhere/out", "/elsewhere/out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    // Each round starts over, because adding the same folder again would be refused as already
    // registered.
    std::filesystem::remove_all(tmp / "line_3");
    std::filesystem::remove_all(tmp / "Line-4");
    Sql("DELETE FROM projects");
    // Title Line-3 and folder line_3 differ in case and separator, yet they count as the same
    // name, so the title becomes Line-4.
    std::string id = Make("line_3", "Line-3", c.out);
    Dir("Line-4");
    auto got = app.Projects().RebindProjectPath(ctx, id, new_ws);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->archive_out_dir, c.want);
    EXPECT_EQ(got->title, "Line-4");
    auto stored = store->Project(ctx, id, "machine-1");
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->path, new_ws);
    EXPECT_EQ((*stored)->project.archive_out_dir, c.want);
    EXPECT_EQ((*stored)->project.title, "Line-4");
  }
}

TEST_F(RebindTest, TitleFollowsOnlyTheFolderName) {
  // This title does not match the folder name line_3, so it stays; it also serves as the reference
  // in the call below.
  std::string id = Make("line_3", "Customer X", "");
  Dir("Line-4");
  auto got = app.Projects().RebindProjectPath(ctx, "Customer X", (tmp / "Line-4").string());
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->title, "Customer X");
  EXPECT_EQ(Column("SELECT title FROM projects"), StringList{"Customer X"});
}

TEST_F(RebindTest, FailuresWriteNothing) {
  std::string a = Make("A", "A", "");
  Make("B", "B", "");
  auto taken = app.Projects().RebindProjectPath(ctx, a, (tmp / "B").string());
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().Text(), "новая папка уже используется другим проектом");
  auto missing = app.Projects().RebindProjectPath(ctx, a, (tmp / "C").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "рабочая папка не найдена: " + (tmp / "C").string());
  // With the folder now present, the unknown reference is the only thing left to fail.
  Dir("C");
  auto unknown = app.Projects().RebindProjectPath(ctx, "nobody", (tmp / "C").string());
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Text(), "проект \"nobody\" не найден");
  auto stored = store->Project(ctx, a, "machine-1");
  EXPECT_EQ((*stored)->path, (tmp / "A").string());
}

TEST_F(RebindTest, ProjectNotBoundHereIsBoundAtTheNewFolder) {
  std::string id = Make("Old", "Old", "");
  // The copy acts as a second machine on the same store: it can resolve the id, but has no folder
  // recorded for the project.
  App other = app;
  other.Core().MachineID = "machine-2";
  Dir("Moved");
  auto got = other.Projects().RebindProjectPath(ctx, id, (tmp / "Moved").string());
  ASSERT_TRUE(got) << got.error().Text();
  // With no old folder on this machine there is no name to compare the title with, so Old stays
  // even though it matches the folder on machine-1.
  EXPECT_EQ(got->title, "Old");
  auto there = store->Project(ctx, id, "machine-2");
  EXPECT_EQ((*there)->path, (tmp / "Moved").string());
}

}  // namespace
}  // namespace zandoric::app
