/*
 * Checks the conversion of journal events into entries, totals and JSON, first on events built in
 * memory, then on session files written to a temporary folder, and last against a real SQLite
 * catalogue. Action and At build events at fixed instants, so expected times and JSON can be
 * written out literally. WriteSession numbers its run ids in order, which lets a test tell from
 * the ids which events survived a limit or a start time. Tests that print local times set the
 * process's time zone themselves first.
 */
#include "cmd/zandoric-ui/shell/journal_view.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/json.h"
#include "store/store.h"
#include "testing/testutil.h"

namespace zandoric::ui {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAre;

// Second 0 is 2025-06-15T15:06:40Z, the instant that appears in the expected JSON and in the
// session file names.
Time At(int64_t sec) { return Time::FromUnix(1'750'000'000 + sec, 0); }

journal::Event Action(std::string action, std::string result = "ok", std::map<std::string, int64_t> numbers = {}) {
  journal::Event ev;
  ev.time = At(0);
  // Any kind but "session" would do. A session line would be renamed by journalEntry and skipped
  // by the summary.
  ev.kind = "action";
  ev.action = std::move(action);
  ev.result = std::move(result);
  ev.numbers = std::move(numbers);
  return ev;
}

TEST(JournalViewTest, LevelsFollowTheResultThenTheWarnings) {
  // The first row has both an error and warnings, which fixes their order of precedence. The third
  // shows that a warnings count of 0 is the same as none.
  struct Case {
    std::string result;
    std::map<std::string, int64_t> numbers;
    std::string level;
  } cases[] = {
      {"error", {{"warnings", 3}}, "error"},
      {"ok", {{"warnings", 3}}, "warn"},
      {"ok", {{"warnings", 0}}, "info"},
      {"ok", {}, "info"},
      {"Error", {}, "info"},  // only "error" exactly
  };
  for (const auto& c : cases) {
    EXPECT_EQ(journalEntry(Action("archive", c.result, c.numbers)).level, c.level) << c.result;
  }
}

TEST(JournalViewTest, RunsStartWithTheRunIdWithoutBlanksOrRepeats) {
  journal::Event ev = Action("archive");
  ev.run_id = "A";
  // Has the run_id again at both ends and a blank between, so each way an id can be dropped is met
  // once.
  ev.runs = {"A", "", "B", "A"};
  EXPECT_THAT(journalEntry(ev).runs, ElementsAre("A", "B"));
}

TEST(JournalViewTest, ASessionLineIsItsOwnAction) {
  journal::Event ev;
  ev.time = At(0);
  // No action or result is set: the action must come from the kind, and an empty result must give
  // "info".
  ev.kind = "session";
  ev.process = "worker";
  ev.machine = "PC1";
  const auto e = journalEntry(ev);
  EXPECT_EQ(e.kind, "session");
  EXPECT_EQ(e.action, "session");
  EXPECT_EQ(e.process, "worker");
  EXPECT_EQ(e.level, "info");
}

TEST(JournalViewTest, SummaryCountsByAction) {
  struct Case {
    journal::Event ev;
    JournalSummaryView want;
  };
  // Starts from zeroed counters, so a case names just the ones it expects to move. The whole
  // struct is then compared, and a stray increment in another group fails the case.
  auto sum = [](auto fill) {
    JournalSummaryView s;
    fill(s);
    return s;
  };
  // The rows that expect little matter most. A failed copies_enqueue adds a run but no failed
  // copy, and restore and hub_key change nothing, even with a files number or a hub_ prefix.
  Case cases[] = {
      {Action("archive", "error", {{"folders", 2}, {"files", 30}, {"bytes", 4000}}), sum([](auto& s) {
         s.archive_runs = 1;
         s.archive_errors = 1;
         s.archive_folders = 2;
         s.archive_files = 30;
         s.archive_bytes = 4000;
       })},
      {Action("copies_enqueue", "error"), sum([](auto& s) { s.copy_runs = 1; })},
      {Action("copies_send", "ok", {{"synced", 4}, {"failed", 1}}), sum([](auto& s) {
         s.copy_runs = 1;
         s.copies_sent = 4;
         s.copies_failed = 1;
       })},
      {Action("hub_read", "error"), sum([](auto& s) {
         s.hub_ops = 1;
         s.hub_errors = 1;
       })},
      {Action("hub_publish"), sum([](auto& s) { s.hub_ops = 1; })},
      {Action("sync_all", "error"), sum([](auto& s) {
         s.sync_runs = 1;
         s.sync_errors = 1;
       })},
      {Action("restore", "error", {{"files", 9}}), JournalSummaryView{}},
      {Action("hub_key"), JournalSummaryView{}},
  };
  for (const auto& c : cases) {
    JournalSummaryView got;
    addJournalSummary(got, c.ev);
    EXPECT_EQ(got, c.want) << c.ev.action;
  }
}

TEST(JournalViewTest, ActionNames) {
  // The bare "copies_" shows that the prefix alone decides. An unknown action, even an empty one,
  // comes back unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {"session", "Запуск"},
      {"archive", "Архивация"},
      {"copies_send", "Очередь копий"},
      {"copies_", "Очередь копий"},
      {"hub_pull", "Hub"},
      {"sync_all", "Доставка"},
      {"restore", "Распаковка"},
      {"import", "Импорт"},
      {"journal_export", "journal_export"},
      {"", ""},
  };
  for (const auto& [action, name] : cases) EXPECT_EQ(journalActionName(action), name) << action;
}

TEST(JournalViewTest, RangesStartFromNowOrTheSession) {
  const Time now = At(100'000'000);
  // The session starts 1000 seconds before now, far from the start of each named period, so a
  // fallback cannot be mistaken for a match.
  const Time session = At(99'999'000);
  EXPECT_EQ(journalRangeStart("24h", now, session), now.Add(-std::chrono::hours(24)));
  EXPECT_EQ(journalRangeStart("7d", now, session), now.Add(-std::chrono::hours(168)));
  EXPECT_EQ(journalRangeStart("30d", now, session), now.Add(-std::chrono::hours(720)));
  // Near misses in case or spacing count as other text, and so does "day".
  for (const char* other : {"day", "session", "", "24H", " 7d"}) {
    EXPECT_EQ(journalRangeStart(other, now, session), session) << other;
  }
}

TEST(JournalViewTest, JsonLeavesEmptyMembersOut) {
  // Times are formatted in the local zone, so it is pinned before the first one is made. tzset
  // makes the C library take up the new value.
  setenv("TZ", "UTC", 1);
  tzset();
  JournalHistoryView empty;
  empty.summary.since = FormatLocalRFC3339(At(0));
  // Comparing the full text fixes the order of the members as well as which of them appear. Zero
  // counters stay, and an empty list of entries becomes null.
  EXPECT_EQ(JsonCompact(ToJson(empty)),
            R"({"entries":null,"summary":{"since":"2025-06-15T15:06:40Z","archive_runs":0,"archive_errors":0,)"
            R"("archive_folders":0,"archive_files":0,"archive_bytes":0,"copy_runs":0,"copies_sent":0,)"
            R"("copies_failed":0,"hub_ops":0,"hub_errors":0,"sync_runs":0,"sync_errors":0}})");

  journal::Event ev = Action("archive", "ok", {{"files", 3}});
  ev.project = "Линия <7>";
  ev.run_id = "R1";
  ev.duration_ms = 1500;
  ev.storages = {"USB"};
  ev.machine = "PC1";   // never reaches the view
  ev.warnings = {"w"};  // nor does this
  auto e = journalEntry(ev);
  // Filled by hand, since journalEntry leaves archives empty until the catalogue has been asked.
  e.archives = {{"R1", "a.zip", "2025-06-15T15:06:40Z", "ok"}};
  EXPECT_EQ(JsonCompact(ToJson(e)),
            R"({"at":"2025-06-15T15:06:40Z","kind":"action","action":"archive","project":"Линия \u003c7\u003e",)"
            R"("result":"ok","duration_ms":1500,"numbers":{"files":3},"level":"info","runs":["R1"],)"
            R"("archives":[{"id":"R1","name":"a.zip","at":"2025-06-15T15:06:40Z","status":"ok"}],"storages":["USB"]})");
}

// A journal folder with one session file of n archive events, a second apart.
void WriteSession(const fs::path& dir, const std::string& name, int n, int64_t first = 0) {
  std::string text;
  for (int i = 0; i < n; ++i) {
    journal::Event ev = Action("archive", "ok", {{"files", 1}});
    // The run id is the event's index in its own file, and first shifts the times without changing
    // the ids.
    ev.time = At(first + i);
    ev.run_id = fmt::format("R{}", i);
    journal::AppendEncodedEvent(text, ev);
  }
  testutil::WriteFile(dir / name, text);
}

TEST(JournalViewTest, TheNewestEntriesAreSentAndAllReadAreCounted) {
  // Two limits apply in turn. Of 3500 events the newest 3000 are read and counted, R500 to R3499,
  // and the newest 2000 of those are sent, R1500 to R3499. With 2500 just the second limit cuts,
  // and with 10 neither does.
  struct Case {
    int events;
    size_t entries;
    int64_t counted;
  } cases[] = {{2500, 2000, 2500}, {3500, 2000, 3000}, {10, 10, 10}};
  for (const auto& c : cases) {
    testutil::TempDir tmp;
    WriteSession(tmp.path(), "20250615-150640.jsonl", c.events);
    // A null store means no archive lookup, although each entry names a run.
    auto v = readJournalHistory(Context::Background(), tmp.path(), Time(), nullptr, Logger::Stderr());
    ASSERT_TRUE(v) << v.error().Text();
    ASSERT_EQ(v->entries.size(), c.entries);
    EXPECT_EQ(v->summary.archive_runs, c.counted);
    // The last entry must be the last event written, which proves that both limits drop from the
    // old end.
    EXPECT_EQ(v->entries.back().runs, std::vector<std::string>{fmt::format("R{}", c.events - 1)});
  }
}

TEST(JournalViewTest, EveryProgramsSessionFileSinceTheStart) {
  testutil::TempDir tmp;
  WriteSession(tmp.path(), "20250615-150640.jsonl", 5);       // ours, from the start
  WriteSession(tmp.path(), "20250615-150700.jsonl", 3, 100);  // the worker's, later
  testutil::WriteFile(tmp / "notes.txt", "not a session file\n");
  // The start is inclusive: of the first file's events at seconds 0 to 4, those at 2, 3 and 4
  // remain.
  auto v = readJournalHistory(Context::Background(), tmp.path(), At(2), nullptr, Logger::Stderr());
  ASSERT_TRUE(v) << v.error().Text();
  EXPECT_EQ(v->entries.size(), 6u);  // 3 of the first (from R2 on) and all 3 of the second
  EXPECT_EQ(v->summary.archive_runs, 6);
}

TEST(JournalViewTest, NoFolderGivesAnEmptyView) {
  testutil::TempDir tmp;
  // The subfolder is never created. The result must be a success with nothing in it, not an error.
  auto v = readJournalHistory(Context::Background(), tmp / "journal", At(0), nullptr, Logger::Stderr());
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->entries.empty());
  EXPECT_EQ(v->summary.archive_runs, 0);
}

// Gives each test a catalogue that knows one run, B, and an entry that names two, A and B.
class JournalArchivesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Opened before the insert below, because opening creates the tables the insert needs.
    auto s = store::Store::Open(Context::Background(), db_);
    ASSERT_TRUE(s) << s.error().Text();
    store_ = std::move(*s);
    // No name is stored in the row: the expected "B.zip" is the last part of archive_path.
    Sql("INSERT INTO archive_runs (id, project_id, project_folder_id, batch_id, status, level, archive_path, "
        "manifest_path, created_at) VALUES ('B', 'p', 'f', 'b', 'ok', 'normal', '/w/0_bk/B.zip', '', "
        "'2025-06-15T15:06:40Z')");
  }
  // Through the sqlite3 shell, which leaves the foreign keys off.
  void Sql(const std::string& sql) {
    auto r = testutil::RunProcess({"sqlite3", db_.string(), sql});
    ASSERT_EQ(r.exit_code, 0) << r.stderr;
  }
  std::vector<JournalHistoryEntryView> Entries() {
    journal::Event ev = Action("archive");
    ev.run_id = "A";
    ev.runs = {"A", "", "B"};
    return {journalEntry(ev)};
  }

  // Declaration order matters: db_ is built from tmp_, and store_ is destroyed first, while its
  // database file still exists.
  testutil::TempDir tmp_;
  fs::path db_ = tmp_ / "zandoric.db";
  std::unique_ptr<store::Store> store_;
};

TEST_F(JournalArchivesTest, OnlyTheRunsTheCatalogueKnows) {
  // A zone three hours ahead of UTC shows that the stored time is converted: 15:06:40Z must come
  // out as 18:06:40+03:00.
  setenv("TZ", "Europe/Moscow", 1);
  tzset();
  auto entries = Entries();
  attachJournalArchives(Context::Background(), store_.get(), Logger::Stderr(), entries);
  // A is not in the catalogue and is passed over without an error.
  ASSERT_EQ(entries[0].archives.size(), 1u);
  EXPECT_EQ(entries[0].archives[0], (JournalArchiveView{"B", "B.zip", "2025-06-15T18:06:40+03:00", "ok"}));
}

TEST_F(JournalArchivesTest, AFailedLookupLeavesTheEntriesAndWarns) {
  // A creation time that cannot be parsed makes the lookup itself fail, unlike an unknown id,
  // which is merely not found.
  Sql("UPDATE archive_runs SET created_at = 'spoiled'");
  auto entries = Entries();
  const fs::path logPath = tmp_ / "zandoric.log";
  auto log = Logger::OpenFile(logPath);
  ASSERT_TRUE(log);
  attachJournalArchives(Context::Background(), store_.get(), *log, entries);
  // The entries stay usable, just without details. The warning in the log is the sole sign of the
  // failure, as the function returns nothing.
  EXPECT_TRUE(entries[0].archives.empty());
  EXPECT_THAT(testutil::ReadFile(logPath), ::testing::HasSubstr("journal archive details"));
}

}  // namespace
}  // namespace zandoric::ui
