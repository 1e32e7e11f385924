/*
 * Exercises the journal service against real files in a temporary folder: what it records, what it
 * shows, and what its saves write. One test builds the service directly on a fake seam; the others
 * open a whole Shell, and call its journal either directly or by method name with JSON arguments.
 * Order matters throughout: views and records need an open journal, and saves also need the host
 * that startup supplies. The fake host's dialog_answer stands for the path the user picks, and its
 * dialogs list keeps what was asked. Results are checked on disk, by reading the journal folder
 * back or unpacking the archive, as well as in the returned values.
 */
#include <algorithm>
#include <cerrno>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/environment.h"
#include "base/json.h"
#include "cmd/zandoric-ui/shell/fakes_test.h"
#include "cmd/zandoric-ui/shell/journal.h"
#include "cmd/zandoric-ui/shell/shell.h"
#include "platform/sys.h"
#include "testing/testutil.h"

namespace zandoric::ui {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testutil::ReadFile;
using testutil::RunProcess;
using testutil::TempDir;
using testutil::WriteFile;

// Sets just the three texts. With numbers left empty, an archive event adds a run to the summary
// but no folders, files or bytes.
journal::Event Ev(std::string action, std::string project, std::string result) {
  journal::Event e;
  e.action = std::move(action);
  e.project = std::move(project);
  e.result = std::move(result);
  return e;
}

// The service on its own seam: the names and the clock it was given go into its own events,
// and its save asks the host's dialog with the texts it was given.
TEST(JournalSeam, NamesClockAndDialog) {
  TempDir dir;
  FakeSeam seam;
  // The id and the display name differ on purpose: the header and the events are expected to carry
  // "Bench", not "env-1".
  MachineIdentity identity("env-1");
  domain::Environment env;
  env.id = "env-1";
  env.display_name = "Bench";
  identity.Set(env);
  // The clock is frozen at this value. An action started 1500 ms before it therefore gets a
  // duration of exactly 1500, with no tolerance needed.
  auto now = std::chrono::steady_clock::now();
  Journal journal(seam, DataPaths{dir / "data" / "zandoric.db"}, "2.0", identity,
                  Journal::Deps{[] { return dialogTextFor("en"); }, [&] { return now; }});
  // Before Open there is no journal to read, so the view refuses with an error rather than
  // returning an empty history.
  EXPECT_EQ(journal.JournalHistory("day").error().Text(), kNoJournal);
  journal.Open();
  ASSERT_NE(journal.session(), nullptr);
  EXPECT_EQ(journal.session()->Header().Version, "2.0");
  EXPECT_EQ(journal.session()->Header().Machine, "Bench");

  journal.recordUIAction("update_install", "p", now - std::chrono::milliseconds(1500), nullptr, nullptr);
  // A default Time as the start takes in the whole folder. The two events are the session line
  // written on opening, then the action, which is why back() is the one checked.
  auto ev = journal::ReadSince(dir / "data" / "journal", Time(), 10);
  ASSERT_TRUE(ev);
  ASSERT_EQ(ev->size(), 2u);
  EXPECT_EQ(ev->back().machine, "Bench");
  EXPECT_EQ(ev->back().duration_ms, 1500);

  // The journal is open here but the seam has no host yet, so there is nobody to show the dialog.
  // The same call succeeds once host_ is set below.
  EXPECT_EQ(journal.SaveJournal("day", false, {}).error().Text(), kNotReady);
  FakeHost host;
  seam.host_ = &host;
  host.dialog_answer = (dir / "out.zip").string();
  auto r = journal.SaveJournal("day", false, {});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_TRUE(fs::exists(dir / "out.zip"));
  ASSERT_EQ(host.dialogs.size(), 1u);
  EXPECT_EQ(host.dialogs[0].title, dialogTextFor("en").journal_save);
  journal.Close();
}

// Opens a Shell on a fresh folder for each test but does not start it. History and recording work
// in that state, while saves refuse until Start hands over the host.
class UIJournalTest : public ::testing::Test {
 protected:
  void SetUp() override { Open(); }
  void Open() {
    // A failed assertion leaves just this helper, but as it runs inside SetUp, GoogleTest then
    // skips the test body, so no test sees a null ui.
    auto u = Shell::Open(Context::Background(), {dir / "data" / "zandoric.db", "bench-7", "1.0.76"});
    ASSERT_TRUE(u) << u.error().Text();
    ui = std::move(*u);
  }
  void Start() { ui->startup(Context::Background(), &host, nullptr); }
  std::vector<journal::Event> Events() {
    // Reads the folder directly instead of through the view. That keeps the machine field, which
    // entries do not carry, and still works after the Shell has been closed.
    auto ev = journal::ReadSince(dir / "data" / "journal", Time(), 3000);
    EXPECT_TRUE(ev);
    return ev ? *ev : std::vector<journal::Event>{};
  }
  std::vector<journal::Event> Actions(std::string_view action) {
    // Keeps the order of the events, so callers can index the result by the order in which the
    // actions were made.
    std::vector<journal::Event> out;
    for (auto& e : Events())
      if (e.action == action) out.push_back(e);
    return out;
  }
  std::string Member(const fs::path& zip, const std::string& name) {
    // Gives the member's bytes as text. The exit code is not looked at, so a name absent from the
    // archive shows up as empty text in the caller's comparison.
    return RunProcess({"unzip", "-p", zip.string(), name}).stdout;
  }

  // Members are destroyed in reverse order: ui goes first, while the host it points to and the
  // folder holding its files still exist.
  TempDir dir;
  FakeHost host;
  std::unique_ptr<Shell> ui;
};

TEST_F(UIJournalTest, OwnActionsGoIntoTheViewWithTheHostMachine) {
  // Numbers and error are passed as pointers, with null for none. The first action below has just
  // numbers, the second just an error.
  const std::map<std::string, int64_t> numbers{{"files", 2}};
  ui->journal().recordUIAction("update_install", "", std::chrono::steady_clock::now(), &numbers, nullptr);
  const Error failed("boom");
  ui->journal().recordUIAction("backup_restore", "", std::chrono::steady_clock::now(), nullptr, &failed);
  auto v = ui->journal().JournalHistory("day");
  ASSERT_TRUE(v) << v.error().Text();
  // The session line written at opening comes first, then the two actions in the order they were
  // recorded.
  ASSERT_EQ(v->entries.size(), 3u);
  EXPECT_EQ(v->entries[0].action, "session");
  EXPECT_EQ(v->entries[0].process, "ui");
  EXPECT_EQ(v->entries[1].action, "update_install");
  EXPECT_EQ(v->entries[1].numbers, numbers);
  EXPECT_EQ(v->entries[2].result, "error");
  EXPECT_EQ(v->entries[2].error, "boom");
  EXPECT_EQ(v->entries[2].level, "error");
  // Entries have no machine field, so the machine is checked on the raw events.
  for (auto& e : Actions("backup_restore")) EXPECT_EQ(e.machine, ui->machineName());

  // The worker's file of the same folder is read too.
  journal::SessionHeader h{"1.0.76", "linux", "w", "bench-7", "worker"};
  // A second journal opened on the same folder while the Shell's own is still open, as another
  // process would do it.
  auto worker = journal::Journal::Open(dir / "data" / "journal", h);
  ASSERT_TRUE(worker);
  ASSERT_TRUE((*worker)->Append(Ev("hub_read", "", "error")));
  ASSERT_TRUE((*worker)->Close());
  Json j = CallMethod(*ui, "JournalHistory", nlohmann::json::array({"day"}));
  ASSERT_EQ(j["ok"], true) << j.dump();
  // Three entries from before, plus the worker's session line and its hub_read. Of the two
  // failures, just hub_read counts as a hub error; backup_restore belongs to no summary group.
  EXPECT_EQ(j["value"]["entries"].size(), 5u);
  EXPECT_EQ(j["value"]["summary"]["hub_errors"], 1);
}

TEST_F(UIJournalTest, AfterCloseAnOwnActionIsOnlyLogged) {
  auto file = Logger::OpenFile(dir / "t.log");
  ASSERT_TRUE(file);
  // The default logger is global to the process, so it is kept here and put back before the file
  // is closed. Otherwise later log lines would go to a closed file.
  const Logger before = DefaultLogger();
  SetDefaultLogger(*file);
  ASSERT_TRUE(ui->Close());
  // Recording returns nothing, so a caller cannot learn that the write failed. The log line is the
  // one trace of it.
  ui->journal().recordUIAction("update_install", "", std::chrono::steady_clock::now(), nullptr, nullptr);
  SetDefaultLogger(before);
  ASSERT_TRUE(file->Close());
  EXPECT_THAT(ReadFile(dir / "t.log"), HasSubstr("write journal"));
  EXPECT_TRUE(Actions("update_install").empty());
}

TEST(UIJournalNone, WithoutAJournalEverySaveAndViewRefuses) {
  TempDir dir;
  // A regular file occupies the path of the journal folder, so no journal can be opened there. The
  // Shell must still open without one.
  WriteFile(dir / "data" / "journal", "not a folder");
  auto u = Shell::Open(Context::Background(), {dir / "data" / "zandoric.db", "m", "dev"});
  ASSERT_TRUE(u) << u.error().Text();
  Shell& ui = **u;
  FakeHost host;
  // A usable answer and a completed startup rule out the other outcomes, a cancel and "not ready".
  // The refusals below can then come just from the absent journal.
  host.dialog_answer = (dir / "out.zip").string();
  ui.startup(Context::Background(), &host, nullptr);
  EXPECT_EQ(ui.journal().JournalHistory("24h").error().Text(), "журнал недоступен");
  EXPECT_EQ(ui.journal().Report("", "7d").error().Text(), "журнал недоступен");
  EXPECT_EQ(ui.journal().SaveJournal("day", false, {}).error().Text(), "журнал недоступен");
  EXPECT_EQ(ui.journal().SaveJournalHTML("day").error().Text(), "журнал недоступен");
  host.dialog_answer = (dir / "r.html").string();
  EXPECT_EQ(ui.journal().SaveReportHTML({}).error().Text(), "журнал недоступен");
  // With no journal the call must simply return, because the action it reports on has already
  // happened.
  ui.journal().recordUIAction("update_install", "", std::chrono::steady_clock::now(), nullptr, nullptr);
  EXPECT_FALSE(fs::exists(dir / "out.zip"));
  EXPECT_TRUE(host.dialogs.size() <= 1u);  // only the report asks before it reads
}

TEST_F(UIJournalTest, SavesRefuseBeforeStartupAndACancelWritesNothing) {
  EXPECT_EQ(ui->journal().SaveJournal("day", false, {}).error().Text(), "UI ещё не готова");
  EXPECT_EQ(ui->journal().SaveReportHTML({}).error().Text(), "UI ещё не готова");
  EXPECT_EQ(ui->journal().SaveJournalHTML("day").error().Text(), "UI ещё не готова");
  Start();
  // Blanks alone count as no path, the same as a dismissed dialog.
  host.dialog_answer = "  ";
  // A braced list is evaluated left to right, so the dialogs are recorded in the order the checks
  // below index them: export, report, detailed page.
  for (auto r : {ui->journal().SaveJournal("day", true, {}), ui->journal().SaveReportHTML({}),
                 ui->journal().SaveJournalHTML("day")}) {
    ASSERT_TRUE(r) << r.error().Text();
    // A cancel is a success with an empty path and zero counts. The caller tells it from a
    // finished save by the path.
    EXPECT_EQ(r->path, "");
    EXPECT_EQ(r->files, 0);
    EXPECT_EQ(r->bytes, 0);
  }
  // Three, not six: the refused calls before Start opened no dialog.
  ASSERT_EQ(host.dialogs.size(), 3u);
  EXPECT_EQ(host.dialogs[0].kind, DialogKind::kSaveFile);
  EXPECT_EQ(host.dialogs[0].title, "Сохранить журнал Zandoric");
  EXPECT_THAT(host.dialogs[0].default_name, ::testing::MatchesRegex("Zandoric-journal-[0-9]{8}-[0-9]{6}\\.zip"));
  EXPECT_EQ(host.dialogs[0].filters[0].pattern, "*.zip");
  EXPECT_EQ(host.dialogs[1].title, "Сохранить отчёт по журналу");
  EXPECT_THAT(host.dialogs[1].default_name, ::testing::MatchesRegex("Zandoric-report-[0-9]{8}-[0-9]{6}\\.html"));
  EXPECT_EQ(host.dialogs[2].title, "Сохранить подробный журнал");
  EXPECT_TRUE(Actions("journal_export").empty());
  // Walks the whole temporary folder, so an output left under another name or in the data folder
  // would be noticed too.
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
    EXPECT_NE(e.path().extension(), ".zip") << e.path();
    EXPECT_NE(e.path().extension(), ".html") << e.path();
  }
}

TEST_F(UIJournalTest, ExportRangesSettingsAndThePageJournal) {
  Start();
  // Placed beside the database, where the export looks for the settings it adds when include is
  // true.
  WriteFile(dir / "data" / "ui.json", "{}");
  // An older session of the folder, which only a period reaches.
  journal::SessionHeader h{"1.0.76", "linux", "w", "bench-7", "worker"};
  auto worker = journal::Journal::Open(dir / "data" / "journal", h);
  ASSERT_TRUE(worker);
  ASSERT_TRUE((*worker)->Close());

  // want_range is what info.json must record, which can differ from the request. Here "day"
  // becomes "24h" and takes both session files, while "24h" is not a name the export knows and
  // falls back to the current session's single file. The history view reads the same texts
  // differently, through journalRangeStart.
  struct Case {
    std::string range;
    bool include;
    std::string want_range;
    size_t sessions;
    bool ui_json;
  } cases[] = {
      {"24h", false, "session", 1, false},
      {"session", true, "session", 1, true},
      {"day", true, "24h", 2, true},
      {"7d", false, "7d", 2, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    const fs::path out = dir / fmt::format("export-{}", ++n);  // ".zip" is added
    host.dialog_answer = out.string();
    auto r = ui->journal().SaveJournal(c.range, c.include, {});
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->path, out.string() + ".zip");
    // The size is taken from the finished file, so bytes must include the archive's closing
    // directory and not just the members' data.
    EXPECT_EQ(r->bytes, static_cast<int64_t>(fs::file_size(r->path)));
    EXPECT_EQ(RunProcess({"unzip", "-tq", r->path}).exit_code, 0);
    Json info = Json::parse(Member(r->path, "info.json"));
    EXPECT_EQ(info["range"], c.want_range);
    EXPECT_EQ(info["process"], "ui");
    EXPECT_EQ(info["machine"], ui->machineName());
    size_t sessions = 0;
    bool ui_json = false, worker_json = false;
    for (const auto& f : info["files"]) {
      const std::string name = f.get<std::string>();
      // Each true comparison adds one, and every .jsonl name in the list stands for one session
      // file.
      sessions += name.ends_with(".jsonl");
      ui_json |= name == "ui.json";
      worker_json |= name == "worker.json";
    }
    EXPECT_EQ(sessions, c.sessions);
    EXPECT_EQ(ui_json, c.ui_json);
    EXPECT_FALSE(worker_json);
    // No page lines were passed, so the member holds just its heading and a blank line. It is
    // present even then.
    EXPECT_EQ(Member(r->path, "ui-journal.txt"), "Zandoric — журнал интерфейса\n\n");
    EXPECT_EQ(static_cast<int64_t>(info["files"].size()), r->files);
  }
  auto exports = Actions("journal_export");
  // One event per case above, in the same order.
  ASSERT_EQ(exports.size(), 4u);
  EXPECT_EQ(exports[0].result, "ok");
  EXPECT_GT(exports[0].numbers["bytes"], 0);
  EXPECT_GT(exports[0].numbers["files"], 0);

  // A failed export is journalled with its error and zero numbers.
  fs::create_directories(dir / "taken.zip");
  host.dialog_answer = (dir / "taken.zip").string();
  Json bad = CallMethod(*ui, "SaveJournal",
                        nlohmann::json::array({"day", false, {{{"at", "x"}, {"level", "info"}, {"text", "t"}}}}));
  EXPECT_EQ(bad["ok"], false);
  exports = Actions("journal_export");
  ASSERT_EQ(exports.size(), 5u);
  EXPECT_EQ(exports[4].result, "error");
  // The numbers are reset on failure, so a journal reader never sees a size for an archive that
  // was not delivered.
  EXPECT_EQ(exports[4].numbers["bytes"], 0);
}

TEST_F(UIJournalTest, ReportAndPagesFromTheJournal) {
  Start();
  // The first project differs from the one asked for in case and in a trailing blank, yet must
  // match. "abcd" must not, since names are compared whole. The journal_export event has the right
  // project but is not work the report lists. That leaves one row with one error.
  ASSERT_TRUE(ui->journal().session()->Append(Ev("archive", "ABC <1> ", "error")));
  ASSERT_TRUE(ui->journal().session()->Append(Ev("archive", "abcd", "ok")));
  ASSERT_TRUE(ui->journal().session()->Append(Ev("journal_export", "abc <1>", "ok")));
  auto rep = ui->journal().Report("abc <1>", "1y");
  ASSERT_TRUE(rep) << rep.error().Text();
  ASSERT_EQ(rep->rows.size(), 1u);
  EXPECT_EQ(rep->errors, 1);

  const fs::path page = dir / "report.html";
  host.dialog_answer = page.string();
  auto saved = ui->journal().SaveReportHTML(ReportOptions{"30d", "abc <1>", "foo", "", "", ""});
  ASSERT_TRUE(saved) << saved.error().Text();
  const std::string html = ReadFile(page);
  EXPECT_EQ(saved->path, page.string());
  EXPECT_EQ(saved->files, 1);
  // Both sides count bytes, not characters, which matters because the page contains Cyrillic text.
  EXPECT_EQ(saved->bytes, static_cast<int64_t>(html.size()));
  // The project name goes into the page as text, so its angle brackets must be escaped.
  EXPECT_THAT(html, HasSubstr("abc &lt;1&gt;"));
  EXPECT_THAT(html, HasSubstr("Показано: 1 из 1 · ошибок: 1"));

  const fs::path detailed = dir / "journal.html";
  host.dialog_answer = detailed.string();
  Json j = CallMethod(*ui, "SaveJournalHTML", nlohmann::json::array({"session"}));
  ASSERT_EQ(j["ok"], true) << j.dump();
  EXPECT_EQ(j["value"]["path"], detailed.string());
  EXPECT_THAT(ReadFile(detailed), HasSubstr("Zandoric — подробный журнал"));
  // The detailed page is not limited to a project, so it counts both archive events: "ABC <1> "
  // failed and "abcd" succeeded.
  EXPECT_THAT(ReadFile(detailed), HasSubstr("Архивация: 2 запусков, 1 ошибок"));
  // Pages are not journalled.
  EXPECT_TRUE(Actions("journal_export").size() == 1u);
}

// A full disk fails the save and leaves the file the user chose as it was: the pages and the
// export are written beside it and renamed into place.
TEST_F(UIJournalTest, AFullDiskKeepsTheOldPagesAndExport) {
  Start();
  ASSERT_TRUE(ui->journal().session()->Append(Ev("archive", "abc", "ok")));
  // A folder apart from the journal's own. The write fault can target it without disturbing the
  // journal, and its listing holds nothing but these outputs.
  const fs::path out = dir / "out";
  const std::string old(10000, 'o');
  struct Case {
    const char* name;
    // Run twice for each case, once with the disk full and once with room.
    std::function<bool()> save;
  };
  const std::vector<Case> cases = {
      {"report.html",
       [&] {
         return ui->journal().SaveReportHTML(ReportOptions{"30d", "", "", "", "", ""}).has_value();
       }},
      {"journal.html", [&] { return ui->journal().SaveJournalHTML("session").has_value(); }},
      {"journal.zip", [&] { return ui->journal().SaveJournal("session", false, {}).has_value(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(out / c.name, old);
    host.dialog_answer = (out / c.name).string();
    {
      // The fault lasts as long as this object, so the inner block ends it before the second save.
      platform::sys::FaultForTest full(platform::sys::Call::kWrite, out, ENOSPC);
      EXPECT_FALSE(c.save());
    }
    EXPECT_EQ(ReadFile(out / c.name), old);
    // No temporary is left beside it.
    for (const auto& e : fs::directory_iterator(out)) EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
    // With room again the save replaces it.
    EXPECT_TRUE(c.save());
    EXPECT_NE(ReadFile(out / c.name), old);
  }
  std::vector<std::string> names;
  // Listing order is unspecified, hence the sort. Comparing the exact set of names also catches a
  // temporary whose name does not begin with a dot.
  for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"journal.html", "journal.zip", "report.html"}));
}

}  // namespace
}  // namespace zandoric::ui
