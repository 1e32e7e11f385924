/*
 * Tests the project lookup, the text and path normalisers, the journal helpers and the archive
 * stamp parser. Lookup tests share a fixture with a catalogue and a context, while the pure
 * functions are driven by tables of input and expected output. Tests that need a store of their
 * own open one in a temporary folder. Many expected values pin exact error texts, so rewording a
 * message means changing the table too.
 */
#include "app/app.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/internal/journal_hooks.h"
#include "app/internal/normalize.h"
#include "app/internal/workspaces.h"
#include "app/testutil/app_fixture.h"

namespace zandoric::app {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testlib::AppTest;

class Resolve : public AppTest {
 protected:
  // The id of what ref resolves to, "" for nothing, "error: <text>" for a failure.
  std::string Resolved(std::string_view ref) {
    auto r = resolve(app.Core(), ctx, ref);
    if (!r) return "error: " + r.error().Text();
    // The result has two layers: the outer one tells failure from success, the inner optional
    // tells a match from none.
    return *r ? (*r)->project.id : "";
  }
};

// The projects are chosen to collide: "p1" is both an id and another project's title, and "a/b" is
// a title that looks like a path. Changing the lookup order in resolve breaks these rows first.
TEST_F(Resolve, IdThenPathThenTitle) {
  AddProject("p1", "Line 1", "m1", "/w/Line1");
  AddProject("p2", "p1", "m1", "/w/Other");        // its title is the other's id
  AddProject("p3", "a/b", "m1", "/w/Slash");       // a title holding a slash
  AddProject("p4", "Elsewhere", "m2", "/w/Else");  // bound on another machine only
  struct Case {
    std::string ref, want;
  } cases[] = {
      {"p1", "p1"},         // the id wins over the title "p1"
      {"/w/Other", "p2"},   // a path on this machine
      {"/w/Other/", "p2"},  // compared cleaned
      {"/w/other", ""},     // byte for byte
      {"a/b", "p3"},        // a slash that matches no path falls through to the title
      {"LINE 1", "p1"},     // title without letter case
      {" Line 1", ""},      // never trimmed
      {"elsewhere", "p4"},  // found by title without a location here
      {"/w/Else", ""},      // but not by its path on another machine
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ref);
    EXPECT_EQ(Resolved(c.ref), c.want);
  }
  // A project bound only on m2 is still found by title, but its path comes back empty because m1
  // has no location for it. Callers must not take a found project to have a usable path.
  auto r = resolve(app.Core(), ctx, "elsewhere");
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->path, "");
  auto here = resolve(app.Core(), ctx, "Line 1");
  ASSERT_TRUE(here && *here);
  EXPECT_EQ((*here)->path, "/w/Line1");
}

TEST_F(Resolve, AmbiguousTitleNamesTheReferenceAndKeepsTheSentinel) {
  AddProject("p1", "Line 1", "m1", "/w/A");
  AddProject("p2", "LINE 1", "m1", "/w/B");
  AddProject("p3", "Цех \"2\"", "m1", "/w/C");
  AddProject("p4", "цех \"2\"", "m1", "/w/D");
  struct Case {
    std::string ref, quoted;
  } cases[] = {{"line 1", "\"line 1\""}, {"ЦЕХ \"2\"", "\"ЦЕХ \\\"2\\\"\""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ref);
    auto r = resolve(app.Core(), ctx, c.ref);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "несколько проектов с таким названием; укажите id или путь: " + c.quoted);
    EXPECT_TRUE(IsError(r.error(), store::kErrAmbiguousTitle));
  }
}

// Quoting doubles backslashes and writes a tab as \t, while outer spaces stay visible, so the user
// can see why " Проект " did not match.
TEST_F(Resolve, NotFoundQuotesTheReferenceAsGiven) {
  struct Case {
    std::string ref, text;
  } cases[] = {
      {"/w/X", "проект \"/w/X\" не найден"},
      {"D:\\Work\\X", "проект \"D:\\\\Work\\\\X\" не найден"},
      {"a\tb\"c", "проект \"a\\tb\\\"c\" не найден"},
      {" Проект ", "проект \" Проект \" не найден"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ref);
    auto r = resolveExisting(app.Core(), ctx, c.ref);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.text);
  }
}

// With the context cancelled beforehand, the first catalogue lookup already fails. The error must
// keep its identity, or callers could not tell a cancelled call from a missing project.
TEST_F(Resolve, CatalogueErrorsPassUnchanged) {
  auto [cancelled, cancel] = WithCancel(ctx);
  cancel();
  auto r = resolve(app.Core(), cancelled, "x");
  ASSERT_FALSE(r);
  EXPECT_TRUE(IsError(r.error(), kErrCanceled)) << r.error().Text();
  auto list = app.Projects().ListProjects(cancelled);
  ASSERT_FALSE(list);
  EXPECT_TRUE(IsError(list.error(), kErrCanceled));
}

// A project bound only on another machine is still listed, with an empty path instead of that
// machine's "/w/B".
TEST_F(AppTest, ListProjectsGivesThisMachinesPaths) {
  AddProject("p1", "A", "m1", "/w/A");
  AddProject("p2", "B", "m2", "/w/B");
  auto list = app.Projects().ListProjects(ctx);
  ASSERT_TRUE(list) << list.error().Text();
  ASSERT_EQ(list->size(), 2u);
  for (const auto& s : *list) EXPECT_EQ(s.path, s.project.id == "p1" ? "/w/A" : "");
}

// Only the name is trimmed. A blank name falls back to the id exactly as stored, so " m1 " keeps
// its spaces.
TEST(MachineName, TrimmedNameElseTheId) {
  struct Case {
    std::string name, id, want;
  } cases[] = {{" PC-01\t", "m1", "PC-01"}, {"   ", "m1", "m1"}, {"", " m1 ", " m1 "}};
  testutil::TempDir tmp;
  auto s = store::Store::Open(Context::Background(), tmp / "catalogue.db");
  ASSERT_TRUE(s) << s.error().Text();
  for (const Case& c : cases) {
    // A new App for each row keeps settings from leaking between rows, while the open store is
    // shared.
    App a(**s);
    a.Core().MachineName = c.name;
    a.Core().MachineID = c.id;
    EXPECT_EQ(a.Core().DisplayName(), c.want) << c.name;
  }
}

// Containment is decided on cleaned path elements, not on a text prefix: "/w/AB" begins with
// "/w/A" yet lies outside it. "a/../.." cleans to "..", which leaves ".", whereas "..data" is an
// ordinary name. A relative path is never inside an absolute one, nor the reverse.
TEST(Within, PosixPathsElementByElement) {
  struct Case {
    std::string path, base;
    bool want;
  } cases[] = {
      {"/w/A", "/w/A", true},
      {"/w/A/", "/w/A", true},
      {"/w/A/b/c", "/w/A", true},
      {"/w/AB", "/w/A", false},
      {"/w/a/b", "/w/A", false},  // case-sensitive
      {"/w/A/../B", "/w/A", false},
      {"/w/A/./b", "/w//A", true},
      {"/w/A/..data", "/w/A", true},
      {"..data", ".", true},  // a name that begins with two dots is inside
      {"..data/x", "", true},
      {"..", ".", false},
      {"../x", ".", false},
      {"a/../..", ".", false},
      {"x", "..", false},
      {"../a/b", "../a", true},
      {"/x", "/", true},
      {"/", "/", true},
      {"w/A", "/w/A", false},  // one relative, one absolute
      {"/w/A", "w/A", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(within(c.path, c.base), c.want) << c.path << " in " << c.base;
  }
}

// Blank input is accepted and stays empty, which differs from a refused relative path. Other input
// is trimmed, checked for being absolute and cleaned, so " /out//x/ " becomes "/out/x" and
// "/../.." stops at "/". The error shows the trimmed text, uncleaned: "  ./out " is reported as
// "./out".
TEST(NormalizeArchiveOutDir, AbsoluteCleanedElseRefused) {
  struct Case {
    std::string in, want, err;
  } cases[] = {
      {"   ", "", ""},
      {"", "", ""},
      {" /out//x/ ", "/out/x", ""},
      {"/out/../x", "/x", ""},
      {"/../..", "/", ""},
      {"out", "", "папка архивов должна быть указана полным путём: out"},
      {"  ./out ", "", "папка архивов должна быть указана полным путём: ./out"},
      {"D:\\Out", "", "папка архивов должна быть указана полным путём: D:\\Out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto r = normalizeArchiveOutDir(c.in);
    if (c.err.empty()) {
      ASSERT_TRUE(r) << r.error().Text();
      EXPECT_EQ(*r, c.want);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Text(), c.err);
    }
  }
}

TEST(NormalizedProjectName, LettersAndDigitsLowerCased) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"Line-3 Press", "line3press"},
      {"line 3press", "line3press"},
      {"  Линия №5 — Пресс ", "линия5пресс"},
      {"ЁЛКА_2", "ёлка2"},
      {"Ⅻ ½ ٣", "٣"},  // a letter number and a fraction are neither; an Arabic-Indic digit is
      {"...", ""},
      {"Straße", "straße"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalizedProjectName(c.in), c.want) << c.in;
}

// Both ";" and "," separate masks, and blank pieces vanish. Duplicates are dropped across the
// whole list, not just within one entry, and the first spelling wins: "*.TMP" in the second entry
// yields to "*.tmp" from the first.
TEST(CleanTrashList, SplitTrimDedupWithoutCase) {
  EXPECT_THAT(cleanTrashList({"*.tmp; *.BAK", "*.TMP", " ", "a,,b"}), ElementsAre("*.tmp", "*.BAK", "a", "b"));
  EXPECT_THAT(cleanTrashList({"*.ОТЧЁТ", "*.отчёт;Кэш", ";;,"}), ElementsAre("*.ОТЧЁТ", "Кэш"));
  EXPECT_THAT(cleanTrashList({}), IsEmpty());
  EXPECT_THAT(cleanTrashList({" , ; "}), IsEmpty());
}

// The folder references and the output folder deliberately hold values that cleaning would alter,
// such as " V17 " beside "v17". They must come back as given, which shows that only the mask lists
// are rewritten.
TEST(NormalizeArchiveOptions, OnlyTheThreeMaskListsChange) {
  ArchiveOptions in;
  in.FolderRefs = {" V17 ", "v17"};
  in.OutDir = " /out ";
  in.Level = "max";
  in.PartSize = 7;
  in.TrashPatterns = {"*.tmp;*.TMP"};
  in.TrashExclude = {" keep ,"};
  in.IgnorePatterns = {"a;b", "B"};
  in.TrashDelete = true;
  ArchiveOptions out = normalizeArchiveOptions(in);
  EXPECT_THAT(out.TrashPatterns, ElementsAre("*.tmp"));
  EXPECT_THAT(out.TrashExclude, ElementsAre("keep"));
  EXPECT_THAT(out.IgnorePatterns, ElementsAre("a", "b"));
  EXPECT_EQ(out.FolderRefs, in.FolderRefs);
  EXPECT_EQ(out.OutDir, " /out ");
  EXPECT_EQ(out.Level, "max");
  EXPECT_EQ(out.PartSize, 7);
  EXPECT_TRUE(out.TrashDelete);
  EXPECT_THAT(in.TrashPatterns, ElementsAre("*.tmp;*.TMP"));  // the request itself is untouched
}

// Outer dots go, while spaces and characters unfit for file names each become one underscore,
// without merging. ". Цех ." loses its dots and keeps the spaces as "_Цех_"; "PC-01: Line/2."
// gives a double underscore for the colon and space. If nothing is left, the result is "pc".
TEST(SanitizeToken, FileNameSafe) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "pc"},
      {"...", "pc"},
      {"  ", "__"},
      {"PC-01: Line/2.", "PC-01__Line_2"},
      {"<a>|b?*\"c\\d", "_a__b___c_d"},
      {". Цех .", "_Цех_"},
      {"..x..", "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(sanitizeToken(c.in), c.want) << c.in;
}

TEST(JournalHooks, UniqueAndEventFields) {
  EXPECT_THAT(journalUnique({" a", "b", "a ", "", "  ", "c", "b"}), ElementsAre("a", "b", "c"));
  EXPECT_THAT(journalUnique({}), IsEmpty());

  // The second run id equals the first once trimmed and the third is empty, so one run remains.
  // The third destination repeats the first, so two remain.
  std::vector<SyncCopyItem> copies(3);
  copies[0].run_id = "r1";
  copies[0].dest = "/s/1";
  copies[1].run_id = " r1 ";
  copies[1].dest = "/s/2";
  copies[2].dest = "/s/1";
  auto cf = copyEventFields(copies);
  EXPECT_THAT(cf.runs, ElementsAre("r1"));
  EXPECT_THAT(cf.destinations, ElementsAre("/s/1", "/s/2"));

  // The pulls share a destination and a machine, which are listed once each. The first has an
  // empty storage label, which is left out rather than recorded as a blank.
  std::vector<HubPullItem> pulls(2);
  pulls[0] = {"r1", "f", "/d/1", "PC-2", "", "ok", "", 1, 2};
  pulls[1] = {"r2", "f", "/d/1", "PC-2", "NAS", "ok", "", 1, 2};
  auto hf = hubPullEventFields(pulls);
  EXPECT_THAT(hf.runs, ElementsAre("r1", "r2"));
  EXPECT_THAT(hf.destinations, ElementsAre("/d/1"));
  EXPECT_THAT(hf.machines, ElementsAre("PC-2"));
  EXPECT_THAT(hf.storages, ElementsAre("NAS"));

  EXPECT_EQ(journalResult(std::optional<Error>()), "ok");
  EXPECT_EQ(journalResult(std::optional<Error>(Error("x"))), "error");
  Status bad = std::unexpected(Error("boom"));
  EXPECT_EQ(journalResult(bad), "error");
  EXPECT_EQ(journalError(bad), "boom");
  EXPECT_EQ(journalError(Status()), "");
  // The start point lies two seconds back and the result is in milliseconds. The check is "at
  // least 2000" because more time passes before the call reads the clock.
  EXPECT_GE(journalDuration(std::chrono::steady_clock::now() - std::chrono::seconds(2)), 2000);
}

}  // namespace
}  // namespace zandoric::app

namespace zandoric::app {
namespace {

// Covers the paths of Record: no journal, a working journal and a closed one. The blank machine
// name makes the fallback to the id visible in the stored event.
TEST(RecordJournal, FillsTimeAndMachineAndLogsFailures) {
  testutil::TempDir tmp;
  auto s = store::Store::Open(Context::Background(), tmp / "catalogue.db");
  ASSERT_TRUE(s) << s.error().Text();
  App a(**s);
  a.Core().MachineID = "m1";
  a.Core().MachineName = "  ";
  journal::Event ev;
  ev.action = "project_add";
  a.Core().Record(ev);  // no journal: nothing happens

  auto j = journal::Journal::Open(tmp / "journal", {});
  ASSERT_TRUE(j) << j.error().Text();
  auto log = Logger::OpenFile(tmp / "log.txt", LogLevel::kDebug);
  ASSERT_TRUE(log);
  a.Core().Journal = j->get();
  a.Core().Logger = *log;
  const Time before = Time::Now();
  a.Core().Record(ev);
  journal::Event named = ev;
  named.machine = "other";
  a.Core().Record(named);
  // Closing the journal while the Core still points to it makes the next append fail, which is how
  // the warning checked at the end is produced.
  ASSERT_TRUE((*j)->Close());
  a.Core().Record(ev);  // logged, not returned
  // The log is closed before its file is read back below.
  ASSERT_TRUE(log->Close());

  auto evs = journal::ReadSince(tmp / "journal", Time(), 0);
  ASSERT_TRUE(evs);
  // The test itself stores two events, but three are expected, and its own sit at indexes 1 and 2.
  // The Record calls made before the journal was set and after it was closed add nothing.
  ASSERT_EQ(evs->size(), 3u);
  EXPECT_EQ((*evs)[1].machine, "m1");
  EXPECT_EQ((*evs)[1].kind, "action");
  EXPECT_GE((*evs)[1].time, before);
  EXPECT_EQ((*evs)[2].machine, "other");
  const std::string text = testutil::ReadFile(tmp / "log.txt");
  EXPECT_THAT(text, ::testing::HasSubstr("level=WARN msg=\"write journal\" error=\"journal: not open\""));
}

}  // namespace
}  // namespace zandoric::app

#include "app/internal/module_values.h"
#include "app/internal/workspaces.h"
#include "base/json.h"

namespace zandoric::app {
namespace {

// A stamp is eight digits, an underscore and six digits, and one from 1999 is not accepted. In
// "2020240501_1015001" the first eight digits are not followed by an underscore, so the match
// starts two characters later and ignores the final digit. A seven-digit date, a hyphen or a
// missing last digit gives no stamp at that place, though a later one in the same name can still
// match.
TEST(ModuleValues, BackupNamesAndArchiveStamps) {
  EXPECT_EQ(backupConfigNames(), (std::set<std::string, std::less<>>{"ui.json", "worker.json"}));
  struct Case {
    std::string name;
    std::optional<std::string> want;
  } cases[] = {
      {"Line_PC-01_act_20240501_101500.zip", "20240501_101500"},
      {"x_19991231_235959.zip", std::nullopt},
      {"2020240501_1015001", "20240501_101500"},  // leftmost place where the whole stamp fits
      {"a_2024050_101500_20240501_101500", "20240501_101500"},
      {"20240501-101500", std::nullopt},
      {"", std::nullopt},
      {"20240501_10150", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = archiveStamp(c.name);
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, c.want) << c.name;
  }
}

}  // namespace
}  // namespace zandoric::app
