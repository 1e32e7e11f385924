/*
 * Checks the report, both HTML pages, the text export and the JSON readers against fixed journal
 * entries. Most expectations are literal strings, while the two full pages are compared with
 * golden files that can be rewritten through an environment variable. The tests share a fixture
 * that pins the time zone, because display times and file names are in local time. FixtureView
 * supplies the mixed journal for the page tests, and Entry builds smaller ones in place.
 */
#include "cmd/zandoric-ui/shell/journal_report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "base/json.h"
#include "testing/testutil.h"

namespace zandoric::ui {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs each test in Moscow time (UTC+3) and restores the previous zone afterwards, so the expected
// local times do not depend on the machine.
class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // Copied into a string before setenv, which may invalidate the pointer getenv returned.
    old_tz_ = tz != nullptr ? tz : "";
    had_tz_ = tz != nullptr;
    ::setenv("TZ", "Europe/Moscow", 1);
    ::tzset();
  }
  void TearDown() override {
    // An unset TZ and an empty one mean different things to the C library, so a variable that was
    // absent is removed again and not set to "".
    if (had_tz_) {
      ::setenv("TZ", old_tz_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

  std::string old_tz_;
  bool had_tz_ = false;
};

// The level follows the result, and the remaining members keep their defaults for the caller to
// fill in.
JournalHistoryEntryView Entry(std::string at, std::string action, std::string project = "Линия 7",
                              std::string result = "ok") {
  JournalHistoryEntryView e;
  e.at = std::move(at);
  e.kind = "action";
  e.action = std::move(action);
  e.project = std::move(project);
  e.result = std::move(result);
  e.level = e.result == "error" ? "error" : "info";
  return e;
}

// The fixture journal of the golden pages: one of each kind of operation, a failure with three
// archives, foreign text that must be escaped.
JournalHistoryView FixtureView() {
  // The summary is set by hand and is independent of the entries below, as journalHTML prints it
  // without recounting.
  JournalHistoryView v;
  v.summary.since = "2025-06-14T10:00:00+03:00";
  v.summary.archive_runs = 2;
  v.summary.archive_errors = 1;
  v.summary.archive_folders = 4;
  v.summary.archive_files = 120;
  v.summary.archive_bytes = 1048576;
  v.summary.copy_runs = 1;
  v.summary.copies_sent = 2;
  v.summary.hub_ops = 1;
  v.summary.hub_errors = 1;
  v.summary.sync_runs = 1;

  // A session is not a report operation, so it appears on the journal page but not in the report.
  JournalHistoryEntryView session = Entry("2025-06-15T09:00:00+03:00", "session", "");
  session.kind = "session";
  session.process = "ui";
  v.entries.push_back(session);

  JournalHistoryEntryView archive = Entry("2025-06-15T09:10:00+03:00", "archive");
  archive.duration_ms = 5300;
  archive.archives = {{"R1", "Line7_PROJ_A_20250615.zip", "2025-06-15T09:10:00+03:00", "ok"}};
  v.entries.push_back(archive);

  JournalHistoryEntryView failed = Entry("2025-06-15T09:20:00+03:00", "archive", "Линия 7", "error");
  failed.error = "archive: нет места на диске";
  // The archive times differ by a second, but the rows sort by the entry's time, so a, b and c
  // must stay in this order.
  failed.archives = {{"R2", "a.zip", "2025-06-15T09:20:00+03:00", "failed"},
                     {"R3", "b.zip", "2025-06-15T09:20:01+03:00", "failed"},
                     {"R4", "c.zip", "2025-06-15T09:20:02+03:00", "failed"}};
  v.entries.push_back(failed);

  JournalHistoryEntryView copies = Entry("2025-06-15T09:30:00+03:00", "copies_send");
  // The blank and the repeated path are there for reportDirection to drop, leaving two lines out
  // of four items.
  copies.destinations = {"/media/usb/Zandoric", "", "/media/usb/Zandoric", "/mnt/nas"};
  copies.storages = {"USB \"<b>\"", "NAS"};
  copies.numbers = {{"synced", 2}};
  v.entries.push_back(copies);

  JournalHistoryEntryView hub = Entry("2025-06-15T09:40:00+03:00", "hub_pull", "Линия 7", "error");
  hub.sources = {"/mnt/hub/line7/inbox/PC1"};
  // Markup inside a machine name: the pages must print it as text, both in the cells and in the
  // report's filter list.
  hub.machines = {"PC2 <img src=x onerror=alert(1)>", "PC3"};
  hub.error = "hub: доставка 'R9' & прочее";
  v.entries.push_back(hub);

  JournalHistoryEntryView sync = Entry("2025-06-15T09:50:00+03:00", "sync_all", "линия 7 ");
  sync.machines = {"PC3"};
  v.entries.push_back(sync);

  // These three actions have no report operation; they show that the report skips them while the
  // journal page lists them.
  v.entries.push_back(Entry("2025-06-15T09:55:00+03:00", "restore"));
  v.entries.push_back(Entry("2025-06-15T09:56:00+03:00", "backup_auto"));
  v.entries.push_back(Entry("2025-06-15T09:57:00+03:00", "journal_export"));
  return v;
}

// Compares with the file under testdata/; ZANDORIC_UPDATE_GOLDEN=1 rewrites it instead.
void ExpectGolden(const std::string& got, const std::string& name) {
  const char* src = std::getenv("ZANDORIC_SOURCE_DIR");
  // Stops here when the variable is missing, since building a path from a null pointer is
  // undefined.
  ASSERT_NE(src, nullptr);
  const fs::path file = fs::path(src) / "cmd/zandoric-ui/shell/testdata" / name;
  // Only the presence of the variable matters. In this mode the test passes without comparing
  // anything, and binary mode writes the line ends exactly as generated.
  if (std::getenv("ZANDORIC_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(file, std::ios::binary) << got;
    return;
  }
  EXPECT_EQ(got, testutil::ReadFile(file)) << "golden " << name;
}

// Of the nine fixture entries four have no report operation. The other five give seven rows,
// because the failed archiving has three archives.
TEST_F(ReportTest, OneRowPerArchiveNewestFirstAndOnlyReportedOperations) {
  const ReportView r = buildReport(FixtureView(), "");
  std::vector<std::string> ops, archives;
  for (const auto& row : r.rows) {
    ops.push_back(row.op);
    archives.push_back(row.archive);
  }
  EXPECT_THAT(ops, ElementsAre("sync", "hub", "copies", "archive", "archive", "archive", "archive"));
  EXPECT_THAT(archives, ElementsAre("", "", "", "a.zip", "b.zip", "c.zip", "Line7_PROJ_A_20250615.zip"));
  EXPECT_EQ(r.errors, 4);  // the failed archive's three rows and the hub pull
  EXPECT_EQ(r.rows[3].archive_at, "15.06.2025 09:20:00");
  EXPECT_EQ(r.rows[3].at, "15.06.2025 09:20:00");
  // The names come out sorted and without repeats: PC3 occurs in two entries, and NAS precedes USB
  // although the entry lists it second.
  EXPECT_THAT(r.machines, ElementsAre("PC2 <img src=x onerror=alert(1)>", "PC3"));
  EXPECT_THAT(r.storages, ElementsAre("NAS", "USB \"<b>\""));
  EXPECT_EQ(r.since, "14.06.2025 10:00:00");
  EXPECT_EQ(r.rows[2].direction, "→ /media/usb/Zandoric\n→ /mnt/nas");
  EXPECT_EQ(r.rows[1].direction, "← /mnt/hub/line7/inbox/PC1");
}

// The entries go in oldest first and come out newest first, so partial is row 2, clean row 1 and
// refused row 0.
TEST_F(ReportTest, ASendWithFailedCopiesIsAnError) {
  JournalHistoryView v;
  JournalHistoryEntryView partial = Entry("2025-06-15T09:30:00+03:00", "copies_send");
  // The result stays "ok" here; the failed count of 3 alone makes the row an error and supplies
  // its text.
  partial.numbers = {{"items", 5}, {"synced", 2}, {"failed", 3}};
  partial.archives = {{"R1", "a.zip", "2025-06-15T09:00:00+03:00", "ok"}};
  JournalHistoryEntryView clean = Entry("2025-06-15T09:31:00+03:00", "copies_send");
  clean.numbers = {{"items", 2}, {"synced", 2}, {"failed", 0}};
  JournalHistoryEntryView refused = Entry("2025-06-15T09:32:00+03:00", "copies_send", "Линия 7", "error");
  refused.error = "context canceled";
  // Has both an error text and a count, to show that the text is the one reported.
  refused.numbers = {{"failed", 1}};
  v.entries = {partial, clean, refused};
  const ReportView r = buildReport(v, "");
  // An ASSERT, because the lines below index the rows.
  ASSERT_EQ(r.rows.size(), 3u);
  EXPECT_EQ(r.errors, 2);
  EXPECT_EQ(r.rows[0].result_key, "error");
  EXPECT_EQ(r.rows[0].error, "context canceled");
  EXPECT_EQ(r.rows[1].result_key, "ok");
  EXPECT_EQ(r.rows[1].error, "");
  EXPECT_EQ(r.rows[2].result_key, "error");
  EXPECT_EQ(r.rows[2].result, "ошибка");
  EXPECT_EQ(r.rows[2].error, "ошибок: 3");
  EXPECT_EQ(r.rows[2].archive, "a.zip");
}

TEST_F(ReportTest, TheProjectFilterFoldsCaseAndTrims) {
  JournalHistoryView v;
  v.entries = {Entry("2025-06-15T09:00:00+03:00", "archive", "ABC "),
               Entry("2025-06-15T09:01:00+03:00", "archive", "abcd"),
               Entry("2025-06-15T09:02:00+03:00", "archive", "Проект")};
  // "ABC " matches after trimming and folding, while "abcd" shows that a common prefix is not
  // enough.
  EXPECT_EQ(buildReport(v, " abc ").rows.size(), 1u);
  // The report keeps the filter trimmed but in the letter case the caller used.
  EXPECT_EQ(buildReport(v, " abc ").project, "abc");
  // Folding has to work beyond ASCII, as project names may be Cyrillic.
  EXPECT_EQ(buildReport(v, "ПРОЕКТ").rows.size(), 1u);
  EXPECT_EQ(buildReport(v, "").rows.size(), 3u);
}

TEST_F(ReportTest, OperationsOfTheReport) {
  const std::pair<const char*, const char*> kept[] = {{"archive", "archive"},
                                                      {"copies_enqueue", "copies"},
                                                      {"copies_send", "copies"},
                                                      {"hub_read", "hub"},
                                                      {"sync_all", "sync"}};
  for (const auto& [action, op] : kept) {
    auto got = reportOperation(action);
    // Must stop the test on an empty result, since the next line dereferences it.
    ASSERT_TRUE(got) << action;
    EXPECT_EQ(got->op, op);
  }
  for (const char* action : {"session", "restore", "import", "backup_auto", "journal_export", ""}) {
    EXPECT_FALSE(reportOperation(action)) << action;
  }
  EXPECT_EQ(reportPeriod("1y"), "30d");
  EXPECT_EQ(reportPeriod("24h"), "24h");
  EXPECT_EQ(reportPeriod("7d"), "7d");
}

// Two of the choices exist in the report and stay selected ("error" and PC3); the storage "nope"
// falls back to "all". The golden page still contains all seven rows, because filtering happens in
// the browser.
TEST_F(ReportTest, ReportPageGolden) {
  ReportOptions o;
  o.operation = "foo";  // unknown: "all" is selected
  o.result = "error";
  o.machine = "PC3";
  o.storage = "nope";
  ExpectGolden(reportHTML(buildReport(FixtureView(), ""), o), "report.html");
}

TEST_F(ReportTest, JournalPageGolden) { ExpectGolden(journalHTML(FixtureView()), "journal.html"); }

// The project text reaches the page's first paragraph, so it is expected there in escaped form.
TEST_F(ReportTest, PagesEscapeEveryForeignText) {
  ReportView r = buildReport(FixtureView(), "Проект <x> & 'y'");
  const std::string page = reportHTML(r, {});
  EXPECT_THAT(page, HasSubstr("Проект: Проект &lt;x&gt; &amp; &#39;y&#39;"));
  EXPECT_THAT(page, Not(HasSubstr("<img")));
  // The hub entry's machine name is printed on this page, so its tag must appear as "&lt;img".
  EXPECT_THAT(journalHTML(FixtureView()), Not(HasSubstr("<img")));
  EXPECT_EQ(htmlEscape("<a href=\"x\">'&'</a>"), "&lt;a href=&#34;x&#34;&gt;&#39;&amp;&#39;&lt;/a&gt;");
}

// Default options are empty strings, which select "all" in each list.
TEST_F(ReportTest, AnEmptyReportSaysSo) {
  const std::string page = reportHTML(buildReport({}, ""), {});
  EXPECT_THAT(page, HasSubstr("<td class=\"muted\" colspan=\"9\">Нет операций за период.</td>"));
  EXPECT_THAT(page, HasSubstr("Показано: 0 из 0 · ошибок: 0"));
  EXPECT_THAT(page, HasSubstr("Проект: все проекты"));
  EXPECT_THAT(page, HasSubstr("<option value=\"all\" selected>Все операции</option>"));
}

// Compares the whole compact text, so it fixes member names, their order and the empty arrays. The
// error stays "" because an entry marked "error" without text gets no substitute.
TEST_F(ReportTest, ReportJsonKeepsEveryMember) {
  JournalHistoryView v;
  v.entries = {Entry("2025-06-15T09:00:00+03:00", "hub_read", "P", "error")};
  EXPECT_EQ(JsonCompact(ToJson(buildReport(v, ""))),
            R"({"project":"","since":"","rows":[{"at":"15.06.2025 09:00:00","operation":"Hub","op":"hub",)"
            R"("archive":"","archive_at":"","direction":"","machines":[],"storages":[],"result":"ошибка",)"
            R"("result_key":"error","error":""}],"machines":[],"storages":[],"errors":1})");
}

TEST_F(ReportTest, DisplayTimes) {
  // 11:07 UTC becomes 14:07 in the pinned zone; the next case has an offset equal to that zone and
  // a fraction that is dropped.
  EXPECT_EQ(journalHTMLTime("2025-03-05T11:07:09Z"), "05.03.2025 14:07:09");
  EXPECT_EQ(journalHTMLTime("2025-03-05T14:07:09.123456+03:00"), "05.03.2025 14:07:09");
  EXPECT_EQ(journalHTMLTime("вчера"), "вчера");
  EXPECT_EQ(journalHTMLTime(""), "");
  EXPECT_EQ(saveFileName("Zandoric-journal-", Time::FromUnix(1741172829), ".zip"),
            "Zandoric-journal-20250305-140709.zip");
}

// The first entry covers trimming, a two-line text and a source; the second an unparsable time,
// kept as it is, and a blank source, left out together with its tab.
TEST_F(ReportTest, PageJournalText) {
  EXPECT_EQ(uiJournalText({}), "Zandoric — журнал интерфейса\n\n");
  EXPECT_EQ(uiJournalText({{" 2025-03-05T11:07:09.5Z ", "error", " две\nстроки ", " Архивация "},
                           {"не время", "info", "текст", "  "}}),
            "Zandoric — журнал интерфейса\n\n"
            "05.03.2025 14:07:09\terror\tдве\n\tстроки\tАрхивация\n"
            "не время\tinfo\tтекст\n");
}

TEST_F(ReportTest, ConfigFilesOnlyWhenTheyAreFiles) {
  testutil::TempDir tmp;
  EXPECT_TRUE(journalConfigFiles(tmp.path()).empty());
  testutil::WriteFile(tmp / "worker.json", "{}");
  // A folder with the name of a config file must be skipped, so only worker.json is listed until a
  // real file replaces it.
  fs::create_directory(tmp / "ui.json");
  EXPECT_THAT(journalConfigFiles(tmp.path()), ElementsAre((tmp / "worker.json").string()));
  fs::remove(tmp / "ui.json");
  testutil::WriteFile(tmp / "ui.json", "{}");
  EXPECT_THAT(journalConfigFiles(tmp.path()), ElementsAre((tmp / "ui.json").string(), (tmp / "worker.json").string()));
}

// An unknown member and a missing source are accepted, but the number 5 is not converted to text
// and an array is refused.
TEST_F(ReportTest, RequestRecordsReadStrictTypes) {
  auto entry = UIJournalEntryFromJson(Json::parse(R"({"at":"x","level":"info","text":"t","extra":1})"));
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->text, "t");
  EXPECT_FALSE(UIJournalEntryFromJson(Json::parse(R"({"text":5})")));
  EXPECT_FALSE(UIJournalEntryFromJson(Json::parse(R"([1])")));
  auto opts = ReportOptionsFromJson(Json::parse(R"({"period":"7d","machine":"PC1"})"));
  ASSERT_TRUE(opts);
  EXPECT_EQ(opts->period, "7d");
  EXPECT_EQ(opts->machine, "PC1");
  EXPECT_FALSE(ReportOptionsFromJson(Json::parse(R"({"period":7})")));
}

}  // namespace
}  // namespace zandoric::ui
