/*
 * Runs Journal::Export against real files in a temporary folder and reads the resulting zip back,
 * through BundleReader and, in two of the tests, through the outside programs python3 and unzip,
 * which must be installed. The fixture opens a journal and appends one event, so each test starts
 * with one session file on disk. The tests cover output names, entry order, an empty selection, a
 * failed export and an export under concurrent appends.
 */
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "fsops/bundle.h"
#include "journal/journal.h"
#include "testing/testutil.h"

namespace zandoric::journal {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testutil::TempDir;

// An archive that does not open records a failure and yields an empty list, so the caller's
// comparison still runs.
std::vector<std::string> EntryNames(const fs::path& zip) {
  auto r = fsops::BundleReader::Open(zip);
  EXPECT_TRUE(r) << r.error().Text();
  return r ? r->Names() : std::vector<std::string>{};
}

// Problems come back as text in place of the content, so a failed comparison shows the reason.
std::string Entry(const fs::path& zip, std::string_view name) {
  auto r = fsops::BundleReader::Open(zip);
  if (!r) return "open: " + r.error().Text();
  auto i = r->Find(name);
  if (!i) return "absent";
  auto data = r->Read(*i, 1 << 30);
  return data ? *data : "read: " + data.error().Text();
}

// Temporaries the export left in a folder.
std::vector<std::string> Leftovers(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with(".journal-")) out.push_back(e.path().filename());
  }
  return out;
}

class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto j = Journal::Open(tmp / "journal", SessionHeader{"1.0.76", "Linux", "PC-01", "env-1", "ui"});
    ASSERT_TRUE(j) << j.error().Text();
    journal = std::move(*j);
    Event ev;
    ev.action = "archive";
    ASSERT_TRUE(journal->Append(ev));
  }
  // Declared before journal and so destroyed after it: the journal closes its file while the
  // folder still exists.
  TempDir tmp;
  std::unique_ptr<Journal> journal;
};

TEST_F(ExportTest, OutputNames) {
  struct Case {
    std::string given, want;
  } cases[] = {
      {"a", "a.zip"},
      {"b.ZIP", "b.ZIP"},
      {"c.Zip", "c.Zip"},
      {"x.tar", "x.tar.zip"},
      {"sub/d.zip", "sub/d.zip"},
      {"  e.zip ", "e.zip"},
      {"dir.zip/f", "dir.zip/f.zip"},
  };
  for (const Case& c : cases) {
    ExportOptions o;
    // The blanks must surround the whole absolute path; joined to tmp as given, the leading ones
    // would sit inside it, where trimming does not reach.
    o.out_path = c.given.starts_with(" ") ? "  " + (tmp / "e.zip").string() + " " : (tmp / c.given).string();
    auto r = journal->Export(o);
    ASSERT_TRUE(r) << c.given << ": " << r.error().Text();
    EXPECT_EQ(r->path, (tmp / c.want).string());
    EXPECT_TRUE(fs::is_regular_file(tmp / c.want)) << c.want;
  }
  ExportOptions blank;
  blank.out_path = "  ";
  auto r = journal->Export(blank);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "journal: export: empty path");
}

TEST_F(ExportTest, EntriesInOrderWithInfoLast) {
  testutil::WriteFile(tmp / "zandoric.log.txt", "log line\n");
  fs::create_directories(tmp / "cfg");
  testutil::WriteFile(tmp / "cfg" / "ui.json", "{\"ui\":1}");
  testutil::WriteFile(tmp / "cfg" / "UI.json", "{}");
  testutil::WriteFile(tmp / "cfg" / "secrets.json", "{}");
  const Time now = Time::FromUnix(1767268800, 250000000);  // 2026-01-01T12:00:00.25Z
  ExportOptions o;
  o.out_path = (tmp / "out" / "support").string();
  o.range = "24h";
  o.log_path = (tmp / "zandoric.log.txt").string();
  o.include_config = true;
  // Of four paths one survives: "UI.json" fails on case, "secrets.json" is not an allowed name,
  // "worker.json" does not exist, and the last is found once its leading blank is trimmed.
  o.config_files = {(tmp / "cfg" / "UI.json").string(), (tmp / "cfg" / "secrets.json").string(),
                    (tmp / "cfg" / "worker.json").string(),  // absent: skipped
                    " " + (tmp / "cfg" / "ui.json").string()};
  // With ui_log_name left empty the entry takes the default name "ui-journal.txt".
  o.ui_log = "page text";
  o.info.app_version = "1.0.76";
  o.info.os = "Linux";
  o.info.machine = "PC-01";
  o.now = now;
  auto r = journal->Export(o);
  ASSERT_TRUE(r) << r.error().Text();
  const fs::path zip = tmp / "out" / "support.zip";
  const std::string session = journal->Path().filename().string();
  EXPECT_THAT(EntryNames(zip), ElementsAre(session, "zandoric.log", "ui.json", "ui-journal.txt", "info.json"));
  EXPECT_EQ(r->files, 5);
  EXPECT_EQ(r->bytes, static_cast<int64_t>(fs::file_size(zip)));
  EXPECT_EQ(Entry(zip, "ui.json"), "{\"ui\":1}");
  EXPECT_EQ(Entry(zip, "ui-journal.txt"), "page text");
  EXPECT_EQ(Entry(zip, session), testutil::ReadFile(journal->Path()));

  const std::string info = Entry(zip, "info.json");
  EXPECT_TRUE(info.ends_with("}\n"));
  auto j = JsonParse(info);
  ASSERT_TRUE(j);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j->items()) keys.push_back(k);
  EXPECT_THAT(keys, ElementsAre("app_version", "os", "machine", "environment_id", "process", "range", "session",
                                "started_at", "exported_at", "files"));
  EXPECT_EQ((*j)["range"], "24h");
  EXPECT_EQ((*j)["session"], session);
  EXPECT_EQ((*j)["exported_at"], FormatLocalRFC3339Nano(now));
  EXPECT_EQ((*j)["started_at"], FormatLocalRFC3339Nano(journal->Started()));
  EXPECT_EQ((*j)["files"].size(), 5u);

  // The page's text carries the export time (DOS time in UTC, two-second steps).
  auto shown = testutil::RunProcess({"python3", "-c",
                                     "import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); "
                                     "print(z.getinfo('ui-journal.txt').date_time); z.testzip() is None or sys.exit(3)",
                                     zip.string()});
  EXPECT_EQ(shown.exit_code, 0) << shown.stderr;
  EXPECT_EQ(shown.stdout, "(2026, 1, 1, 12, 0, 0)\n");
}

TEST_F(ExportTest, SinceAfterEverySessionLeavesOnlyInfo) {
  ExportOptions o;
  o.out_path = (tmp / "late.zip").string();
  // The only session started moments ago, about 48 hours before this bound, so the selection is
  // empty and the export still succeeds.
  o.since = Time::Now().Add(std::chrono::hours(48));
  auto r = journal->Export(o);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_THAT(EntryNames(tmp / "late.zip"), ElementsAre("info.json"));
  EXPECT_EQ(r->files, 1);
  auto j = JsonParse(Entry(tmp / "late.zip", "info.json"));
  ASSERT_TRUE(j);
  // An empty session drops its key, while an empty range is still written as an empty string.
  EXPECT_FALSE(j->contains("session"));
  EXPECT_EQ((*j)["range"], "");
  EXPECT_EQ((*j)["files"], Json::array({"info.json"}));
}

TEST_F(ExportTest, FailureLeavesTheOldOutputAndNoTemporary) {
  const fs::path out = tmp / "out.zip";
  testutil::WriteFile(out, "previous export");
  ExportOptions o;
  o.out_path = out.string();
  // This session file does not exist. Its path is accepted at first, so the export fails with its
  // temporary already created, which is what gives the check for leftovers its meaning.
  o.session_path = (tmp / "journal" / "20200101-000000.jsonl").string();
  auto r = journal->Export(o);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Text(), HasSubstr("journal: export 20200101-000000.jsonl: "));
  EXPECT_EQ(testutil::ReadFile(out), "previous export");
  EXPECT_THAT(Leftovers(tmp.path()), ::testing::IsEmpty());

  // Without a span and without a session file of its own.
  ASSERT_TRUE(journal->Close());
  // Close gave up the descriptor but kept the path, and that path is the fallback once neither a
  // session nor a span is given.
  o.session_path.clear();
  auto ok = journal->Export(o);  // a closed journal still knows its file
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_NE(testutil::ReadFile(out), "previous export");
}

TEST_F(ExportTest, ExportDuringConcurrentAppendsIsAValidZip) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int t = 0; t < 16; ++t) {
    // The thread number t is captured by value because the loop changes it while the threads run;
    // the rest is shared by reference.
    writers.emplace_back([&, t] {
      Event ev;
      ev.action = "archive";
      ev.project = "project " + std::to_string(t);
      ev.error = std::string(200, 'x');
      while (!stop.load()) (void)journal->Append(ev);
    });
  }
  // Let the file grow well past a compression chunk, then export while it still grows.
  while (fs::file_size(journal->Path()) < (3u << 20)) std::this_thread::yield();
  ExportOptions o;
  o.out_path = (tmp / "live.zip").string();
  auto r = journal->Export(o);
  // The threads are stopped and joined before the result is asserted: ASSERT_TRUE returns from the
  // test on failure, and destroying a joinable std::thread ends the program.
  stop = true;
  for (auto& w : writers) w.join();
  ASSERT_TRUE(r) << r.error().Text();
  // Two independent readers test the stored checksums, so an entry that did not match the bytes
  // taken from the growing file would show up.
  auto unzip = testutil::RunProcess({"unzip", "-tq", (tmp / "live.zip").string()});
  EXPECT_EQ(unzip.exit_code, 0) << unzip.stdout << unzip.stderr;
  auto py = testutil::RunProcess({"python3", "-m", "zipfile", "-t", (tmp / "live.zip").string()});
  EXPECT_EQ(py.exit_code, 0) << py.stdout << py.stderr;
}

}  // namespace
}  // namespace zandoric::journal
